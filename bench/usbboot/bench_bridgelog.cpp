// What a stuck or hostile telnet client costs the diagnostic log, on the simulated bus, with the
// product's log set-up (10 MiB files, 30 MiB kept) over a day that already holds 26 MiB of
// earlier files:
//   A. a client that never reads while its board prints about 1 MB/s of console text, for 90 s
//      (real time; the first argument gives other seconds);
//   B. a client that sends 4 MiB of random bytes (the board answers each line it makes) and
//      reads nothing.
// Prints the bytes each adds to the log (counted by a second sink without limits) and whether
// the earlier files of the day are all still there.
//
//   bench_bridgelog [seconds of A]

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "UsbBootBurn.h"
#include "UsbBootBurnPriv.h"

namespace fs = std::filesystem;

namespace
{
using Clock = std::chrono::steady_clock;

std::uintmax_t DirBytes(const char* dir)
{
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        n += e.is_regular_file() ? e.file_size() : 0;
    return n;
}

struct Earlier
{
    std::string path;
    std::uintmax_t size;
};

// Earlier files of today as the product names them, oldest first (the collector deletes the
// oldest first), filled with records of the usual shape.
std::vector<Earlier> WriteEarlierFiles()
{
    char date[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    fs::create_directories("logs");
    const std::string line = std::string("[") + date +
                             ",08:00:00.000000][info]:1-3 read bytes from image file : 1048580 (an earlier burn)\n";
    std::vector<Earlier> files;
    const int mib[] = {7, 10, 9};
    for (int i = 0; i < 3; ++i)
    {
        const std::string path = std::string("logs/debug-") + date + "_" + std::to_string(i) + ".log";
        std::ofstream f(path, std::ios::binary);
        const std::uintmax_t size = std::uintmax_t(mib[i]) << 20;
        for (std::uintmax_t at = 0; at + line.size() <= size; at += line.size())
            f << line;
        f.close();
        // An hour apart, in the order written.
        const timeval times[2] = {{now - 3600 * (3 - i), 0}, {now - 3600 * (3 - i), 0}};
        utimes(path.c_str(), times);
        files.push_back({path, fs::file_size(path)});
    }
    return files;
}

std::uintmax_t Logged() { return DirBytes("measure"); }

void Report(const char* what, std::uintmax_t bytes, double seconds)
{
    std::printf("  %-52s %10ju bytes (%.2f MiB) in %.1f s\n", what, bytes, bytes / 1048576.0, seconds);
}
}

int main(int argc, char** argv)
{
    const int iSecondsA = argc > 1 ? std::atoi(argv[1]) : 90;
    char tmpl[] = "/tmp/bench_bridgelog-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (chdir(dir.c_str()) != 0)
        return 1;
    const std::vector<Earlier> earlier = WriteEarlierFiles();
    InitLog(7); // the product's sink over ./logs, which counts the earlier files
    klog::FileSinkSettings all;
    all.strFileName = "./measure/all_%N.log";
    all.strTarget = "measure";
    all.uRotationSize = std::uintmax_t(1) << 40;
    all.uMaxTotalSize = std::uintmax_t(1) << 40;
    all.uMinFreeSpace = 0;
    if (!klog::AddFileSink(7, all))
        return 1;

    const std::string img = dir + "/images_vs680/";
    fs::create_directories(img);
    usbboot_tuning::scan_interval_ms = 100;
    const int port = harness::FreeTcpPort();
    harness::Recorder rec(port);
    UsbBootBurn burn;
    burn.SetConnDevCallback([&](char* p) { rec.OnConn(p); });
    burn.SetDevAttachCallback([&](bool b, char* p) { rec.OnAttach(b, p); });
    burn.StartBurn(0x06CB, 0x00B1, img, port);

    std::vector<int> boards;
    for (std::uint8_t p : {1, 2})
    {
        simusb::BoardSpec setup;
        setup.ports = {p};
        setup.imageDir = img;
        setup.boot = simusb::UBootPrompt();
        setup.verify = false;
        boards.push_back(simusb::Plug(setup));
        if (!simusb::WaitUntil([&] { return simusb::State(boards.back()).serving; }, 30000))
            return 1;
    }
    harness::RawClient* clientB = rec.Client("1-2");
    if (!clientB)
        return 1;

    // A: the board prints 1000 strings of 1000 bytes a second; its client reads nothing.
    std::uintmax_t before = Logged();
    auto t0 = Clock::now();
    const std::string text(999, 'c');
    while (Clock::now() - t0 < std::chrono::seconds(iSecondsA))
    {
        for (int i = 0; i < 10; ++i)
            simusb::Say(boards[0], text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The board's console drained: what it printed has reached the bridge.
    simusb::WaitUntil([&] { return simusb::State(boards[0]).idle; }, 60000);
    const std::uintmax_t grownA = Logged() - before;
    const double secondsA = std::chrono::duration<double>(Clock::now() - t0).count();

    // B: 4 MiB of random bytes, then a line the board must get; the client reads nothing.
    std::mt19937 rng(17);
    std::string flood(4u << 20, '\0');
    for (char& c : flood)
        c = static_cast<char>(rng());
    flood += std::string(300, 'x') + "\nhelp\n";
    before = Logged();
    t0 = Clock::now();
    std::thread sender([&] { clientB->Send(flood); });
    const bool bArrived = simusb::WaitUntil(
        [&] {
            const auto st = simusb::State(boards[1]);
            return !st.linesIn.empty() && st.linesIn.back() == "help\n";
        },
        900000);
    if (!bArrived)
        clientB->Close();
    sender.join();
    simusb::WaitUntil([&] { return simusb::State(boards[1]).idle; }, 60000);
    const std::uintmax_t grownB = Logged() - before;
    const double secondsB = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::size_t linesB = simusb::State(boards[1]).linesIn.size();

    burn.StopBurn();

    std::printf("bridge against the diagnostic log (simulated bus, 26 MiB of earlier files today)\n");
    char what[96];
    std::snprintf(what, sizeof what, "A. client never reads, board prints ~1 MB/s, %d s:", iSecondsA);
    Report(what, grownA, secondsA);
    std::snprintf(what, sizeof what, "B. client sends 4 MiB of random bytes (%zu lines):", linesB);
    Report(what, grownB, secondsB);
    if (!bArrived)
        std::printf("  (B: the last line never reached the board)\n");
    int kept = 0;
    for (const Earlier& e : earlier)
    {
        std::error_code ec;
        const bool bThere = fs::exists(e.path, ec) && fs::file_size(e.path, ec) == e.size;
        kept += bThere;
        if (!bThere)
            std::printf("  earlier file deleted or changed: %s (%ju bytes)\n", e.path.c_str(), e.size);
    }
    std::printf("  earlier files of the day kept: %d of %zu; the day's log folder now %ju bytes\n", kept,
                earlier.size(), DirBytes("logs"));
    std::fflush(stdout);
    fs::remove_all(dir);
    return 0;
}
