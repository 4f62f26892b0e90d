// libFuzzer target: adb, fastboot and board-shell outputs through the classification and the
// shell session framing. Input: byte 0 picks the command code, byte 1 the end (bit 0: abnormal)
// and the chunk size for the framing; the rest is the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "MiddleLayer.h"
#include "ShellFraming.h"

namespace
{
// The reference the line reader is held to: line n cut from the whole buffer at once. When its
// end has come, sets out and iStatus, removes everything through the end marker's line and
// returns true; text before the begin marker is dropped on the way.
bool Cut(const ShellFraming& f, QByteArray& buf, unsigned n, bool bProbe, QByteArray& out, int& iStatus)
{
    int iFrom = 0;
    if (!bProbe)
    {
        const QByteArray begin = f.Marker(n, 'B') + '\n';
        const int iBegin = buf.indexOf(begin);
        if (iBegin < 0)
            return false;
        buf.remove(0, iBegin);
        iFrom = begin.size();
    }
    const QByteArray end = f.Marker(n, 'E');
    const int iEnd = buf.indexOf(end, iFrom);
    if (iEnd < 0)
        return false;
    const int iEol = buf.indexOf('\n', iEnd + end.size());
    if (iEol < 0)
        return false;
    bool bOk = false;
    iStatus = buf.mid(iEnd + end.size(), iEol - iEnd - end.size()).trimmed().toInt(&bOk);
    if (!bOk)
        iStatus = -1;
    out = buf.mid(iFrom, iEnd - iFrom);
    buf.remove(0, iEol + 1);
    return true;
}

// What line n printed so far: the text after its begin marker; empty before it.
QByteArray After(const ShellFraming& f, const QByteArray& buf, unsigned n)
{
    const QByteArray begin = f.Marker(n, 'B') + '\n';
    const int iBegin = buf.indexOf(begin);
    return iBegin < 0 ? QByteArray() : buf.mid(iBegin + begin.size());
}
}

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

    // The same bytes as a session's output, arriving in chunks, cut for lines 0 (probe), 1, ...
    // The line reader, fed the same chunks, ends each line where the reference Cut does, with its status and
    // (within what it keeps) its output. A line's reader starts on what Cut left of the buffer.
    ShellFraming f("F00D");
    const int iKeep = 1 + pData[1] % 23;
    QByteArray buf;
    QByteArray cut;
    int iStatus = 0;
    unsigned uLine = 0;
    std::unique_ptr<ShellLineReader> pReader(new ShellLineReader(f, 0, true, iKeep));
    for (size_t i = 0; i < out.size(); i += size_t(iChunk))
    {
        const QByteArray chunk = QByteArray(out.data() + i, int(std::min(out.size() - i, size_t(iChunk))));
        buf += chunk;
        QByteArray pending = chunk;
        for (;;)
        {
            const bool bCut = Cut(f, buf, uLine, uLine == 0, cut, iStatus);
            const bool bRead = pReader->Feed(pending);
            if (bRead != bCut)
                __builtin_trap();
            if (pReader->Output().size() > 2 * iKeep + f.Marker(uLine, 'E').size())
                __builtin_trap();
            if (!bCut)
            {
                // Before its status line ends, After also holds the end marker.
                if (uLine != 0 && !After(f, buf, uLine).contains(pReader->Output()))
                    __builtin_trap();
                break;
            }
            if (pReader->Status() != iStatus || !cut.endsWith(pReader->Output()) ||
                pReader->Output().size() < std::min(cut.size(), iKeep))
                __builtin_trap();
            ++uLine;
            pReader.reset(new ShellLineReader(f, uLine, false, iKeep));
            pending = buf;
        }
    }
    return 0;
}
