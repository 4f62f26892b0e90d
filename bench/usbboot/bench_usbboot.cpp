// Serves a 1 GiB file (page cache hot) from the USB-boot service to 1 board and then to 10
// boards at once on the simulated bus (boards only count what they receive), and compares the
// throughput with a plain read of the same file in 1,048,580-byte blocks.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FileRequest.h"
#include "Log.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "UsbBootBurn.h"
#include "UsbBootBurnPriv.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kFileSize = 1ull << 30;
constexpr double kMB = 1e6;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Resident set now, in KiB.
long RssKiB()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// MB/s of reading the file with read() in blocks of the service's size.
double PlainRead(const std::string& path)
{
    std::vector<char> buf(filereq::kImgBlockSize);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto t0 = Clock::now();
    std::uint64_t total = 0;
    ssize_t n = 0;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        total += static_cast<std::uint64_t>(n);
    const auto t1 = Clock::now();
    close(fd);
    return total / kMB / Seconds(t0, t1);
}

struct Round
{
    std::vector<double> perBoard; // MB/s
    double aggregate = 0;         // MB/s
    double cpuPerGB = 0;          // CPU seconds per GB served
};

std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Every board asks for the file at once; each one's time ends when its reply was complete (as
// the board saw it). The bench looks only now and then, so as not to compete for the bus.
Round Serve(const std::vector<int>& boards)
{
    std::vector<std::size_t> filesBefore;
    for (int b : boards)
        filesBefore.push_back(simusb::State(b).files.size());
    const double cpu0 = CpuSeconds();
    const std::int64_t t0 = NowUs();
    for (int b : boards)
        simusb::Ask(b, "big.bin");
    std::vector<simusb::ReceivedFile> got(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i)
    {
        for (;;)
        {
            const auto st = simusb::State(boards[i]);
            if (st.files.size() > filesBefore[i])
            {
                got[i] = st.files.back();
                break;
            }
            usleep(20000);
        }
    }
    const double cpu = CpuSeconds() - cpu0;
    Round r;
    double last = 0;
    for (std::size_t i = 0; i < boards.size(); ++i)
    {
        if (got[i].size != kFileSize)
        {
            std::fprintf(stderr, "board %d did not receive the whole file\n", boards[i]);
            std::exit(1);
        }
        const double secs = (got[i].doneUs - t0) / 1e6;
        r.perBoard.push_back(kFileSize / kMB / secs);
        last = std::max(last, secs);
    }
    const double bytes = double(kFileSize) * double(boards.size());
    r.aggregate = bytes / kMB / last;
    r.cpuPerGB = cpu / (bytes / 1e9);
    return r;
}

void Print(const char* title, const Round& r, double plain)
{
    double lo = r.perBoard[0], hi = r.perBoard[0];
    for (double v : r.perBoard)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    std::printf("%s: per board %.0f MB/s", title, lo);
    if (r.perBoard.size() > 1)
        std::printf(" to %.0f MB/s", hi);
    std::printf(", in all %.0f MB/s, ratio to plain read %.2f, CPU %.3f s per GB\n", r.aggregate,
                r.aggregate / plain, r.cpuPerGB);
}
}

int main()
{
    char tmpl[] = "/tmp/bench_usbboot-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (chdir(dir.c_str()) != 0)
        return 1;
    InitLog(7); // as in the product: the service writes its per-block lines
    const std::string img = dir + "/images_vs680/";
    const std::string file = img + "big.bin";
    if (!harness::WritePatternFile(file, kFileSize, 7))
    {
        std::fprintf(stderr, "can't write %s\n", file.c_str());
        return 1;
    }
    PlainRead(file); // page cache hot
    double plain = 0;
    for (int i = 0; i < 3; ++i)
        plain = std::max(plain, PlainRead(file));

    usbboot_tuning::scan_interval_ms = 20; // bring-up only; serving does not depend on it
    const int port = harness::FreeTcpPort();
    harness::Recorder rec(port);
    UsbBootBurn burn;
    burn.SetConnDevCallback([&](char* p) { rec.OnConn(p); });
    burn.SetDevAttachCallback([&](bool b, char* p) { rec.OnAttach(b, p); });
    burn.StartBurn(0x06CB, 0x00B1, img, port);

    auto plug = [&](std::uint8_t port) {
        simusb::BoardSpec setup;
        setup.ports = {port};
        setup.imageDir = img;
        setup.boot = simusb::UBootPrompt();
        setup.verify = false;
        return simusb::Plug(setup);
    };
    auto ready = [](const std::vector<int>& boards) {
        return simusb::WaitUntil([&] {
            for (int b : boards)
            {
                const auto st = simusb::State(b);
                if (!st.serving || !st.idle)
                    return false;
            }
            return true;
        }, 60000);
    };

    const long rssBase = RssKiB();
    const std::vector<int> one = {plug(1)};
    if (!ready(one))
        return 1;
    const Round r1 = Serve(one);

    std::vector<int> ten;
    for (std::uint8_t p = 2; p <= 11; ++p)
        ten.push_back(plug(p));
    if (!ready(ten))
        return 1;
    const Round r10 = Serve(ten);
    const long rssPeak = PeakRssKiB();

    burn.StopBurn();
    std::filesystem::remove_all(dir);

    std::printf("file 1 GiB, page cache hot; plain read in %zu-byte blocks: %.0f MB/s\n",
                filereq::kImgBlockSize, plain);
    Print("1 board  ", r1, plain);
    Print("10 boards", r10, plain);
    std::printf("peak RSS %.1f MiB, base %.1f MiB: %.2f MiB per board in service (11 boards)\n",
                rssPeak / 1024.0, rssBase / 1024.0, (rssPeak - rssBase) / 1024.0 / 11);
    return 0;
}
