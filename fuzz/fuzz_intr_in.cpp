// One interrupt IN transfer of a board, as received (at most 1024 bytes).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FileRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > filereq::kIntrBufSize)
        size = filereq::kIntrBufSize;
    // Exactly the received bytes in a block of their own: any read past them is caught.
    std::vector<std::uint8_t> buf(data, data + size);
    std::vector<filereq::Request> reqs;
    const std::size_t left = filereq::SplitIntrInData(buf.data(), buf.size(), reqs);

    // What is cut out plus what is left is what came in.
    std::size_t cut = 0;
    for (const auto& r : reqs)
    {
        cut += filereq::kMarkerLen + 1;
        if (r.index == filereq::kIndexByName)
            cut += r.name.size() + 1;
        else if (r.name != filereq::IndexRequestName(r.index))
            std::abort();
        if (r.name.find('\0') != std::string::npos)
            std::abort();
        filereq::ClassifyRequest(r.name);
        filereq::IsSafeImageName(r.name);
    }
    if (left + cut != size)
        std::abort();
    return 0;
}
