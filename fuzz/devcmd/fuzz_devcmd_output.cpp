// libFuzzer target: adb, fastboot and board-shell outputs through the classification and the
// shell session framing. Input: byte 0 picks the command code, byte 1 the end (bit 0: abnormal)
// and the chunk size for the framing; the rest is the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "MiddleLayer.h"
#include "ShellFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize < 2)
        return 0;
    const int iCode = pData[0] % 33;
    const bool bAbnormal = (pData[1] & 1) != 0;
    const int iChunk = 1 + (pData[1] >> 1);
    const std::string out(reinterpret_cast<const char*>(pData + 2), uSize - 2);

    OutputClassifier c;
    const int iRet = c.Classify(iCode, out, bAbnormal);
    if (iRet < 0 || iRet > 18)
        __builtin_trap();
    c.ParseAdbDevs(out, "\tdevice");

    // The same bytes as a session's output, arriving in chunks, cut for lines 0 (probe) and 1.
    ShellFraming f("F00D");
    QByteArray buf;
    QByteArray cut;
    int iStatus = 0;
    unsigned uLine = 0;
    for (size_t i = 0; i < out.size(); i += size_t(iChunk))
    {
        buf += QByteArray::fromRawData(out.data() + i, int(std::min(out.size() - i, size_t(iChunk))));
        while (f.Cut(buf, uLine, uLine == 0, cut, iStatus))
            ++uLine;
        f.After(buf, uLine);
    }
    return 0;
}
