// Serves a file (page cache hot) from the USB-boot service to 1 board and then to 10 boards at
// once (boards only count what they receive), first on the simulated bus, then, from the same
// source built on Debian's libusb (the product library), with the boards emulated at the usbfs
// level under umockdev. The simulated build runs the libusb build (built beside it in
// libusb/) and prints both, so one run shows them side by side.
//
// On libusb every ioctl crosses a socket to umockdev's handler thread, so the emulation costs
// more than the service. Its share is measured by a do-nothing host: the same transfers (the
// header, then blocks of 1,048,580 bytes, one in flight) from a bare libusb loop with no file,
// no log and no bookkeeping. The service's own cost is what it spends beyond that loop.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <libusb.h>

#include "FileRequest.h"
#include "Log.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "UsbBootBurn.h"
#include "UsbBootBurnPriv.h"
#ifndef KESTRA_ON_SIMULATED_BUS
#include "UsbEmu.h"
#endif

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double kMB = 1e6;
#ifdef KESTRA_ON_SIMULATED_BUS
constexpr std::uint64_t kFileSize = 1ull << 30;
const char* const kTitle = "simulated bus";
#else
// Each ioctl is a socket round trip: a smaller file keeps the run short.
constexpr std::uint64_t kFileSize = 256ull << 20;
const char* const kTitle = "libusb, usbfs emulated";
#endif

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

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
    double emuPerGB = 0;          // of which in the emulation's own threads
};

std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

double EmulationSeconds()
{
#ifdef KESTRA_ON_SIMULATED_BUS
    return 0;
#else
    return usbemu::GetStats().threadsCpuNs / 1e9;
#endif
}

// Every board asks for the file at once; each one's time ends when its reply was complete (as
// the board saw it). The bench looks only now and then, so as not to compete for the bus.
Round Serve(const std::vector<int>& boards)
{
    std::vector<std::size_t> filesBefore;
    for (int b : boards)
        filesBefore.push_back(simusb::State(b).files.size());
    const double cpu0 = CpuSeconds();
    const double emu0 = EmulationSeconds();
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
    const double gb = double(kFileSize) * double(boards.size()) / 1e9;
    r.aggregate = gb * 1e3 / last;
    r.cpuPerGB = cpu / gb;
    r.emuPerGB = (EmulationSeconds() - emu0) / gb;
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
    std::printf("  %s: per board %.0f MB/s", title, lo);
    if (r.perBoard.size() > 1)
        std::printf(" to %.0f MB/s", hi);
    std::printf(", in all %.0f MB/s (%.2f of a plain read), CPU %.3f s per GB", r.aggregate, r.aggregate / plain,
                r.cpuPerGB);
    if (r.emuPerGB > 0)
        std::printf(" (%.3f in the emulation's threads)", r.emuPerGB);
    std::printf("\n");
}

simusb::BoardSpec BenchBoard(std::uint8_t port, const std::string& img)
{
    simusb::BoardSpec setup;
    setup.ports = {port};
    setup.imageDir = img;
    setup.boot = simusb::UBootPrompt();
    setup.verify = false;
    return setup;
}

#ifndef KESTRA_ON_SIMULATED_BUS
// The do-nothing host's board has a product id of its own, so that the service leaves it alone.
constexpr std::uint16_t kBareProduct = 0x00B2;

// The do-nothing host: one board, the reply's transfers from a bare libusb loop on this thread
// (no file, no log, no bookkeeping). Returns CPU seconds per GB of the whole process, and in
// *pEmuPerGB those in the emulation's threads.
double BareHost(int board, std::uint64_t size, double* pMBs, double* pEmuPerGB)
{
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) < 0)
        return -1;
    libusb_device_handle* h = nullptr;
    const std::string path = simusb::State(board).path;
    // The board joins the testbed a moment after it is plugged.
    for (int tries = 0; tries < 500 && !h; ++tries)
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n && !h; ++i)
        {
            libusb_device_descriptor d;
            std::uint8_t ports[8];
            if (libusb_get_device_descriptor(list[i], &d) < 0 || d.idVendor != 0x06CB || d.idProduct != kBareProduct)
                continue;
            const int np = libusb_get_port_numbers(list[i], ports, 8);
            if (np == 1 && path == "1-" + std::to_string(ports[0]))
                libusb_open(list[i], &h);
        }
        libusb_free_device_list(list, 1);
        if (!h)
            usleep(10000);
    }
    if (!h || libusb_claim_interface(h, 0) != 0)
        return -1;

    struct Loop
    {
        std::uint64_t left;
        bool header = true;
        bool done = false;
        bool failed = false;
        std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(filereq::kImgBlockSize);
    } loop{size};
    // One transfer in flight: the next block is submitted from the completion, as the service does.
    const libusb_transfer_cb_fn next = [](libusb_transfer* t) {
        auto* l = static_cast<Loop*>(t->user_data);
        if (t->status != LIBUSB_TRANSFER_COMPLETED)
        {
            l->failed = l->done = true;
            return;
        }
        if (!l->header)
            l->left -= static_cast<std::uint64_t>(t->actual_length);
        l->header = false;
        if (l->left == 0)
        {
            l->done = true;
            return;
        }
        t->length = static_cast<int>(std::min<std::uint64_t>(l->left, filereq::kImgBlockSize));
        if (libusb_submit_transfer(t) < 0)
            l->failed = l->done = true;
    };
    // The board asks first; its request is read and the reply follows.
    std::uint8_t in[1024];
    simusb::Ask(board, "big.bin");
    for (bool bAsked = false; !bAsked;)
    {
        int got = 0;
        if (libusb_interrupt_transfer(h, 0x82, in, sizeof in, &got, 5000) != 0)
            return -1;
        bAsked = std::string(reinterpret_cast<char*>(in), static_cast<std::size_t>(got)).find(filereq::kMarker) !=
                 std::string::npos;
    }

    const double cpu0 = CpuSeconds();
    const double emu0 = EmulationSeconds();
    const auto t0 = Clock::now();
    libusb_transfer* x = libusb_alloc_transfer(0);
    filereq::WriteReplyHeader(loop.buf.data(), static_cast<std::uint32_t>(size));
    libusb_fill_bulk_transfer(x, h, 0x01, loop.buf.data(), static_cast<int>(filereq::kHeaderSize), next, &loop, 0);
    libusb_submit_transfer(x);
    while (!loop.done)
        libusb_handle_events(ctx);
    const auto t1 = Clock::now();
    const double cpu = CpuSeconds() - cpu0;
    *pEmuPerGB = (EmulationSeconds() - emu0) / (size / 1e9);
    libusb_free_transfer(x);
    libusb_release_interface(h, 0);
    libusb_close(h);
    libusb_exit(ctx);
    if (loop.failed)
        return -1;
    *pMBs = size / kMB / Seconds(t0, t1);
    return cpu / (size / 1e9);
}
#endif
}

int main(int argc, char** argv)
{
#ifndef KESTRA_ON_SIMULATED_BUS
    usbemu::EnsurePreload(argc, argv);
    if (!usbemu::Start())
        return 1;
#endif
    (void)argc;
    (void)argv;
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
    const std::vector<int> one = {simusb::Plug(BenchBoard(1, img))};
    if (!ready(one))
        return 1;
    const Round r1 = Serve(one);

    std::vector<int> ten;
    for (std::uint8_t p = 2; p <= 11; ++p)
        ten.push_back(simusb::Plug(BenchBoard(p, img)));
    if (!ready(ten))
        return 1;
    const Round r10 = Serve(ten);
    const long rssPeak = PeakRssKiB();
#ifndef KESTRA_ON_SIMULATED_BUS
    // Plugged while the service's libusb still watches udev: umockdev aborts on an event that no
    // monitor takes.
    auto bareSpec = BenchBoard(12, img);
    bareSpec.productId = kBareProduct;
    const int bare = simusb::Plug(bareSpec);
    usbemu::Settle();
#endif
    burn.StopBurn();

    std::printf("%s: file %llu MiB, page cache hot; plain read in %zu-byte blocks: %.0f MB/s\n", kTitle,
                static_cast<unsigned long long>(kFileSize >> 20), filereq::kImgBlockSize, plain);
    Print("1 board  ", r1, plain);
    Print("10 boards", r10, plain);
    std::printf("  peak RSS %.1f MiB, base %.1f MiB: %.2f MiB per board in service (11 boards)\n", rssPeak / 1024.0,
                rssBase / 1024.0, (rssPeak - rssBase) / 1024.0 / 11);

#ifndef KESTRA_ON_SIMULATED_BUS
    // The same transfers from a host that does nothing else: what the emulation and libusb cost.
    // Three runs, the cheapest kept: the machine's other load only ever adds.
    double bareMBs = 0;
    double bareEmu = 0;
    double bareCpu = -1;
    for (int i = 0; i < 3; ++i)
    {
        double mbs = 0, emu = 0;
        const double cpu = BareHost(bare, kFileSize, &mbs, &emu);
        if (cpu < 0)
        {
            std::fprintf(stderr, "the do-nothing host failed\n");
            return 1;
        }
        if (bareCpu < 0 || cpu - emu < bareCpu - bareEmu)
        {
            bareCpu = cpu;
            bareEmu = emu;
            bareMBs = mbs;
        }
    }
    std::printf("  do-nothing host, 1 board: %.0f MB/s, CPU %.3f s per GB (%.3f in the emulation's threads)\n",
                bareMBs, bareCpu, bareEmu);
    // Beyond the do-nothing host, with each side's emulation threads taken out (ten boards keep
    // them busier than one board does).
    std::printf("  the service's own share: %.3f s per GB (1 board), %.3f s per GB (10 boards)\n",
                (r1.cpuPerGB - r1.emuPerGB) - (bareCpu - bareEmu), (r10.cpuPerGB - r10.emuPerGB) - (bareCpu - bareEmu));
    usbemu::Stop();
#else
    // The same on libusb, from the twin built beside this program.
    std::fflush(stdout);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string twin = std::filesystem::path(self).parent_path() / "libusb" / "bench_usbboot";
    if (access(twin.c_str(), X_OK) == 0)
    {
        const int rc = std::system(twin.c_str());
        if (rc != 0)
            std::printf("libusb, usbfs emulated: failed (%d)\n", rc);
    }
    else
        std::printf("libusb, usbfs emulated: %s not built\n", twin.c_str());
#endif
    std::filesystem::remove_all(dir);
    return 0;
}
