// Interrupt IN transfers of a board, as received (at most 1024 bytes each): byte 0 says where
// the input is cut into two transfers, which go through the request joiner in turn.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FileRequest.h"

namespace
{
// What is cut out of a transfer for its requests.
std::size_t RequestBytes(const std::vector<filereq::Request>& reqs)
{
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
    return cut;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t cutAt = data[0];
    ++data;
    --size;
    if (size > 2 * filereq::kIntrBufSize)
        size = 2 * filereq::kIntrBufSize;

    // One transfer: exactly the received bytes in a block of their own, so any read past them
    // is caught; what is cut out plus what is left is what came in.
    const std::size_t first = std::min(size, filereq::kIntrBufSize);
    std::vector<std::uint8_t> buf(data, data + first);
    std::vector<filereq::Request> reqs;
    const std::size_t left = filereq::SplitIntrInData(buf.data(), buf.size(), reqs);
    if (left + RequestBytes(reqs) != first)
        std::abort();

    // Two transfers through the joiner: nothing is lost or made up, and what it holds back
    // never exceeds one transfer.
    filereq::RequestJoiner joiner;
    std::vector<filereq::Request> joined;
    std::uint8_t out[filereq::RequestJoiner::kOutSize];
    const std::size_t a = std::min(std::min(cutAt * 8, size), filereq::kIntrBufSize);
    const std::size_t b = std::min(size - a, filereq::kIntrBufSize);
    std::size_t passed = 0;
    for (const auto& part : {std::vector<std::uint8_t>(data, data + a), std::vector<std::uint8_t>(data + a, data + a + b)})
    {
        passed += joiner.Feed(part.data(), part.size(), joined, out);
        if (joiner.Held() >= filereq::kIntrBufSize)
            std::abort();
    }
    if (passed + joiner.Held() + RequestBytes(joined) != a + b)
        std::abort();
    return 0;
}
