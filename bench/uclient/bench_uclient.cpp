// Console rules throughput: a whole eMMC burn's console fed in 1 KiB chunks, as the client's
// parser gets it. Prints MiB/s and the peak memory each run adds, for 1 MiB and 8 MiB.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleRules.h"

namespace
{
const int kChunk = 1024;
const int kMarkerEvery = 64 * 1024;

// U-Boot-like lines after the banner, with a success marker every 64 KiB.
QByteArray MakeConsole(int iBytes)
{
    QByteArray out;
    out.reserve(iBytes + 256);
    int iLine = 0;
    int iNextMarker = kMarkerEvery;
    while (out.size() < iBytes)
    {
        out += "l2emmc: block " + QByteArray::number(iLine++) + " written to sd5, 512 sectors ok\r\n";
        out.append('\0');
        if (out.size() >= iNextMarker)
        {
            out += "write image data success!\r\n";
            out.append('\0');
            iNextMarker += kMarkerEvery;
        }
    }
    out.resize(iBytes);
    return out;
}

long StatusKiB(const char* pKey)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = pKey;
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

void ResetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

struct Result
{
    double dSeconds;
    long lPeakKiB;
};

Result Run(const QByteArray& console)
{
    ResetPeak();
    const long lBase = StatusKiB("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    size_t uEffects = 0;
    {
        ConsoleRules rules;
        rules.SetDevPath(QStringLiteral("1-1"));
        std::list<ImageFileRecord> records(static_cast<size_t>(console.size() / kMarkerEvery + 1), {QStringLiteral("x.subimg"), 1, {}});
        rules.SetImageList(static_cast<int>(records.size()), records);
        rules.NewConnection(1);
        rules.Feed(QByteArray("\xFF\xFD\x00", 3) + "U-Boot for Synaptics\r\nrun script u-boot-auto-cmd.txt done!\r\n=> ", 1, 0);
        rules.StartOperation(EMMC_BURN);
        for (int i = 0; i < console.size(); i += kChunk)
            uEffects += rules.Feed(console.mid(i, kChunk), 1, 0).size();
        const auto t1 = std::chrono::steady_clock::now();
        const Result r{std::chrono::duration<double>(t1 - t0).count(), StatusKiB("VmHWM:") - lBase};
        if (uEffects == 0 || rules.MarkerCount() == 0)
            std::printf("unexpected: no effects\n");
        return r;
    }
}

Result Best(const QByteArray& console)
{
    Result best{1e9, 0};
    for (int i = 0; i < 3; ++i)
    {
        const Result r = Run(console);
        best.dSeconds = std::min(best.dSeconds, r.dSeconds);
        best.lPeakKiB = std::max(best.lPeakKiB, r.lPeakKiB);
    }
    return best;
}
}

int main()
{
    const QByteArray one = MakeConsole(1 << 20);
    const QByteArray eight = MakeConsole(8 << 20);
    const Result r1 = Best(one);
    const Result r8 = Best(eight);
    std::printf("console rules, 1 MiB in 1 KiB chunks: %8.1f MiB/s, %.3f s, peak +%.1f MiB\n", 1 / r1.dSeconds,
                r1.dSeconds, r1.lPeakKiB / 1024.0);
    std::printf("console rules, 8 MiB in 1 KiB chunks: %8.1f MiB/s, %.3f s, peak +%.1f MiB\n", 8 / r8.dSeconds,
                r8.dSeconds, r8.lPeakKiB / 1024.0);
    const double dRatio = r8.dSeconds / r1.dSeconds;
    std::printf("cost of 8 MiB / cost of 1 MiB: %.2f (linear: 8) %s\n", dRatio, dRatio <= 10.0 ? "ok" : "TOO HIGH");
    return 0;
}
