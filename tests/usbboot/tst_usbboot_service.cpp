// End-to-end scenarios of the USB-boot service, built twice from this source: on the simulated
// bus (tst_usbboot_service, KESTRA_ON_SIMULATED_BUS) and on Debian's libusb, the product
// library kestra_usbboot, with the same boards emulated at the usbfs level under umockdev
// (tst_realusb). The expectations are the same, so whatever differs between the two paths fails
// on one of them. The service's state is process-wide and StartBurn runs once per process, so
// CTest runs each scenario in a process of its own (tests/usbboot/CMakeLists.txt).

#include <QtTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Log.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "TempAppDir.h"
#include "UsbBootBurn.h"
#include "UsbBootBurnPriv.h"
#ifdef KESTRA_ON_SIMULATED_BUS
constexpr bool kSimulatedBus = true;
#else
#include "UsbEmu.h"
constexpr bool kSimulatedBus = false;
#endif

using harness::Event;
using simusb::FaultKind;

namespace
{
const int kWaitMs = 15000;

// Whether the process runs in a network of its own (the bridge-address scenarios), or why not.
bool g_bOwnNetwork = false;
std::string g_strNoOwnNetwork = "the scenario was not started by its name";

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int v : bytes)
        s += static_cast<char>(v);
    return s;
}

bool WriteText(const std::string& path, const std::string& text)
{
    QFile f(QString::fromStdString(path));
    QDir().mkpath(QFileInfo(f).absolutePath());
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
}

// A sparse file of `size` bytes with a few marked bytes, so that an offset error shows.
bool WriteSparse(const std::string& path, std::uint64_t size)
{
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        return false;
    for (std::uint64_t at : {std::uint64_t(0), (std::uint64_t(1) << 31) - 3, size - 7})
        if (at + 7 <= size && pwrite(fd, "marked!", 7, static_cast<off_t>(at)) != 7)
            return false;
    return close(fd) == 0;
}

bool PortIsFree(int port)
{
    // As a restarted program would bind: connections of the run before may linger in TIME_WAIT,
    // a listening socket must not.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bFree = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return bFree;
}

// A listening socket on the port, as another program holding it would have; -1 on failure.
int ListenOn(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 1) != 0)
    {
        close(s);
        return -1;
    }
    return s;
}

// Milliseconds since midnight of the first diagnostic record that holds `text` (-1 if none).
double LogTimeMs(const std::string& text)
{
    const std::string log = harness::LogText();
    const std::size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    const std::size_t nl = log.rfind('\n', at);
    int h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(log.c_str() + (nl == std::string::npos ? 0 : nl + 1), "[%*d-%*d-%*d,%d:%d:%lf", &h, &m, &sec) != 3)
        return -1;
    return (h * 3600 + m * 60 + sec) * 1000;
}

// One file request as a board puts it in its console.
std::string Request(const std::string& name) { return std::string("i*m*g*r*q*\xff") + name + '\0'; }

bool Serving(int board)
{
    return simusb::WaitUntil([&] { return simusb::State(board).serving; }, kWaitMs);
}

bool Idle(int board, int timeoutMs = kWaitMs)
{
    return simusb::WaitUntil([&] { return simusb::State(board).idle; }, timeoutMs);
}

// The host has closed the board's device (-1: every board's).
bool Closed(int board)
{
#ifdef KESTRA_ON_SIMULATED_BUS
    if (board < 0)
        return true; // the cleanup looks at each board
    return simusb::WaitUntil([&] { return !simusb::State(board).open; }, kWaitMs);
#else
    // Nothing tells when a descriptor is closed: looked at now and then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (usbemu::OpenNodes(board) != 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
#endif
}
}

class TestUsbBootService : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<harness::Recorder> m_rec;
    UsbBootBurn m_burn;
    std::string m_img;
    int m_port = 0;
    std::vector<int> m_boards;
    bool m_bStarted = false;

    void Bind(harness::Recorder* rec)
    {
        m_burn.SetConnDevCallback([rec](char* p) { rec->OnConn(p); });
        m_burn.SetDevAttachCallback([rec](bool b, char* p) { rec->OnAttach(b, p); });
        m_burn.SetDevDeniedCallback([rec](char* p) { rec->OnDenied(p); });
    }

    void Start(int scanMs)
    {
        usbboot_tuning::scan_interval_ms = scanMs;
        Bind(m_rec.get());
        m_burn.StartBurn(0x06CB, 0x00B1, m_img, m_port);
        m_bStarted = true;
    }

    simusb::BoardSpec Spec(std::vector<std::uint8_t> ports, std::uint8_t bus = 1) const
    {
        simusb::BoardSpec setup;
        setup.bus = bus;
        setup.ports = std::move(ports);
        setup.imageDir = m_img;
        setup.boot = simusb::UBootPrompt();
        return setup;
    }

    int Plug(const simusb::BoardSpec& setup)
    {
        m_boards.push_back(simusb::Plug(setup));
        return m_boards.back();
    }

    bool File(const std::string& name, std::uint64_t size, unsigned seed = 1)
    {
        return harness::WritePatternFile(m_img + name, size, seed);
    }

    // Whether the log holds the text (the lines of interest are written before the reports
    // the scenarios wait for).
    static bool Logged(const std::string& text) { return harness::LogText().find(text) != std::string::npos; }

private Q_SLOTS:
    void init()
    {
        static int s_iScenarios = 0;
        if (++s_iScenarios > 1)
            QSKIP("one scenario per process: run the binary with the scenario's name");
        m_dir = std::make_unique<TempAppDir>(true);
        InitLog(7);
        m_img = m_dir->Path().toStdString() + "/images_vs680/";
        QDir().mkpath(QString::fromStdString(m_img));
        m_port = harness::FreeTcpPort();
        m_rec = std::make_unique<harness::Recorder>(m_port);
#ifndef KESTRA_ON_SIMULATED_BUS
        usbemu::Options options;
        options.scatterGather = std::strcmp(QTest::currentTestFunction(), "bulkInSmallUrbs") != 0;
        QVERIFY(usbemu::Start(options));
#endif
    }

    void cleanup()
    {
#ifndef KESTRA_ON_SIMULATED_BUS
        usbemu::Settle(); // no udev event after libusb has stopped watching
#endif
        if (m_bStarted)
            m_burn.StopBurn();
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("USBBOOT_SHOW_LOG"))
            qInfo().noquote() << QString::fromStdString(harness::LogText());
        QVERIFY(Closed(-1));
        for (int b : m_boards)
        {
            if (kSimulatedBus)
                QVERIFY(!simusb::State(b).open);
            QVERIFY(!simusb::State(b).claimed);
            QCOMPARE(simusb::State(b).errors, std::vector<std::string>{});
        }
        QCOMPARE(simusb::BusErrors(), std::vector<std::string>{});
#ifndef KESTRA_ON_SIMULATED_BUS
        usbemu::Stop();
#endif
    }

    // Two boards plugged at once: one bring-up at a time, the second only a scan after the
    // first has its client; paths from bus and port path; the boot files, the board path and
    // the last file's size served to each. Which comes first is the device list's order.
    void twoBoardsOneScanApart()
    {
        const char* files[] = {"minildr.img",       "ddr_phy_fw_06.img", "ddr_phy_fw_07.img",
                               "ddr_phy_fw_08.img", "drm_erom.img",      "sysinit.img",
                               "bcm_erom.bin.usb",  "u-boot-auto-cmd.txt", "06_IMAGE", "07_IMAGE"};
        unsigned seed = 1;
        for (const char* f : files)
        {
            QVERIFY(File(f, 1000 + 37 * seed, seed));
            ++seed;
        }
        Start(1000);
        // The first board reported gets no client until the test says so.
        std::string held;
        m_rec->SetConnectPolicy([&held](const std::string& path) {
            if (!held.empty())
                return true;
            held = path;
            return false;
        });
        auto a = Spec({3, 2});
        a.boot = simusb::DefaultBoot();
        auto b = Spec({1, 4, 2}, 2);
        b.boot = simusb::DefaultBoot();
        const int ia = Plug(a);
        const int ib = Plug(b);

        QVERIFY(m_rec->WaitKind(Event::Conn, 1, kWaitMs));
        QVERIFY(held == "1-3.2" || held == "2-1.4.2");
        const int first = held == "1-3.2" ? ia : ib;
        const int second = first == ia ? ib : ia;
        const std::string secondPath = simusb::State(second).path;
        // While the first waits for its client, the second is not opened.
        QVERIFY(!simusb::WaitUntil([&] { return simusb::State(second).opens > 0; }, 1500));
        QVERIFY(m_rec->ConnectNow(held));
        QVERIFY(m_rec->WaitCount(Event::Conn, secondPath, 1, kWaitMs));
        QVERIFY(Serving(second));
        QVERIFY(simusb::State(second).openedMs - simusb::State(first).servingMs >= 1000);

        const std::vector<std::pair<Event::Kind, std::string>> expected = {
            {Event::Attached, held}, {Event::Conn, held}, {Event::Attached, secondPath}, {Event::Conn, secondPath}};
        std::vector<std::pair<Event::Kind, std::string>> got;
        for (const Event& e : m_rec->Events())
            got.emplace_back(e.kind, e.path);
        QVERIFY(got == expected);

        for (int board : {ia, ib})
        {
            QVERIFY(Idle(board));
            const auto st = simusb::State(board);
            QCOMPARE(st.files.size(), std::size_t(10));
            for (const auto& f : st.files)
                QVERIFY2(f.ok, f.problem.c_str());
            QCOMPARE(st.files[2].name, std::string("06_IMAGE"));
            QCOMPARE(st.opens, 1);
            QVERIFY(m_rec->Client(st.path)->WaitFor("run script u-boot-auto-cmd.txt done!", kWaitMs));
        }
    }

    // A board unplugged in the middle of a file leaves service, is reported detached once, and
    // is found again at the same path when plugged back; the file then arrives whole.
    void unplugMidFileAndReplug()
    {
        const std::uint64_t size = 5 * 1024 * 1024 + 123;
        QVERIFY(File("big.bin", size));
        Start(100);
        const auto setup = Spec({2});
        const int a = Plug(setup);
        const int other = Plug(Spec({7}));
        QVERIFY(Serving(a));
        QVERIFY(Serving(other));
        simusb::InjectFault(a, {FaultKind::UnplugAtByte, 0, 0, 1, 2 * 1024 * 1024});
        simusb::Ask(a, "big.bin");
        simusb::Ask(other, "big.bin");
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-2", 1, kWaitMs));
        QVERIFY(Closed(a));
        QVERIFY(Logged("1-2 img transfer status "));
        QVERIFY(simusb::State(a).files.empty());
        // The other board goes on.
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(other).files.size() == 1; }, kWaitMs));
        QVERIFY(simusb::State(other).files[0].ok);

        const int b = Plug(setup);
        QVERIFY(m_rec->WaitCount(Event::Attached, "1-2", 2, kWaitMs));
        QVERIFY(Serving(b));
        simusb::Ask(b, "big.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(b).files.size() == 1; }, kWaitMs));
        const auto f = simusb::State(b).files[0];
        QVERIFY2(f.ok, f.problem.c_str());
        QCOMPARE(f.size, size);
        QCOMPARE(f.crc, simusb::FileCrc32(m_img + "big.bin"));
        QCOMPARE(m_rec->Count(Event::Detached, "1-2"), 1);
        QCOMPARE(m_rec->Count(Event::Detached, "1-7"), 0);
    }

    // StopBurn while one board waits for its client and another is in service: both leave,
    // every thread has ended when StopBurn returns, and no report follows.
    void stopDuringClientWait()
    {
        Start(100);
        m_rec->SetConnectPolicy([](const std::string& path) { return path != "1-3"; });
        const int served = Plug(Spec({4}));
        QVERIFY(Serving(served));
        const int waiting = Plug(Spec({3}));
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-3", 1, kWaitMs));

        m_burn.StopBurn();
        const std::size_t reports = m_rec->Events().size();
        for (int b : {served, waiting})
        {
            QVERIFY(Closed(b));
            QVERIFY(!simusb::State(b).claimed);
        }
        QVERIFY(Logged("1-3 service thread for target device is exiting"));
        QVERIFY(Logged("1-4 service thread for target device is exiting"));
        QVERIFY(Logged("polling thread exiting"));
        QVERIFY(Logged("]:exiting"));
        QVERIFY(PortIsFree(m_port));
        QCOMPARE(m_rec->Count(Event::Detached, "1-3"), 0);
        QCOMPARE(m_rec->Events().size(), reports);
    }

    // Callbacks replaced while boards are in service: later reports, including the detach of a
    // board reported attached before, go to the new receiver.
    void callbacksReplacedWhileInService()
    {
        Start(100);
        const int a = Plug(Spec({4}));
        QVERIFY(Serving(a));
        harness::Recorder second(m_port);
        Bind(&second);
        const std::size_t before = m_rec->Events().size();

        simusb::Unplug(a);
        QVERIFY(second.WaitCount(Event::Detached, "1-4", 1, kWaitMs));
        // The first receiver's client was never closed: the service ends the board regardless.
        QVERIFY(Closed(a));
        QVERIFY(m_rec->Client("1-4")->WaitClosed(kWaitMs));

        const int b = Plug(Spec({5}));
        QVERIFY(second.WaitCount(Event::Conn, "1-5", 1, kWaitMs));
        QVERIFY(Serving(b));
        QCOMPARE(m_rec->Events().size(), before);

        m_burn.StopBurn();
        QCOMPARE(second.Count(Event::Detached, "1-5"), 0);
    }

    // A 2.5 GiB file is announced and sent whole; a file over 4 GiB - 1 can't be announced: the
    // reply ends as a failed open would, and no header with a wrapped size goes out.
    void largeFiles()
    {
        const std::uint64_t big = 5ull << 29;
        QVERIFY(WriteSparse(m_img + "sparse.bin", big));
        QVERIFY(WriteSparse(m_img + "huge.bin", (4ull << 30) + 1));
        Start(100);
        const int a = Plug(Spec({6}));
        QVERIFY(Serving(a));
        simusb::Ask(a, "sparse.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 1; }, 240000));
        auto f = simusb::State(a).files[0];
        QVERIFY2(f.ok, f.problem.c_str());
        QCOMPARE(f.size, big);
        // "07_IMAGE" answers with that size (the board checks it against what it received).
        simusb::AskIndex(a, 0x07);
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 2; }, kWaitMs));
        f = simusb::State(a).files[1];
        QVERIFY2(f.ok, f.problem.c_str());

        const int headers = simusb::State(a).headers;
        simusb::Ask(a, "huge.bin");
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-6", 1, kWaitMs));
        QCOMPARE(simusb::State(a).headers, headers);
        QVERIFY(Logged("a reply can announce at most 4294967295"));
    }

    // An eMMC image set through U-Boot's command: files of exactly one block, one byte more,
    // a small one and one over 2 GiB (sparse) arrive whole, each checked by the board.
    void imageSetArrivesWhole()
    {
        const std::uint64_t big = (2ull << 30) + 4097;
        QVERIFY(File("eMMCimg/one.subimg", 1048580, 2));
        QVERIFY(File("eMMCimg/more.subimg", 1048581, 3));
        QVERIFY(File("eMMCimg/small.subimg", 100, 4));
        QVERIFY(WriteSparse(m_img + "eMMCimg/big.subimg", big));
        QVERIFY(WriteText(m_img + "eMMCimg/emmc_image_list",
                          "one.subimg,sd2\r\nmore.subimg,sd3\r\nsmall.subimg,sd4\r\nbig.subimg,sd5\r\n"));
        Start(100);
        const int a = Plug(Spec({5}));
        QVERIFY(Serving(a));
        harness::RawClient* c = m_rec->Client("1-5");
        QVERIFY(c->WaitFor("=> ", kWaitMs));
        QVERIFY(c->Send("l2emmc eMMCimg\n"));
        QVERIFY(c->WaitFor("CMD_PART: list2emmc success", 240000));
        auto st = simusb::State(a);
        QCOMPARE(st.files.size(), std::size_t(5));
        for (const auto& f : st.files)
            QVERIFY2(f.ok, f.problem.c_str());
        QCOMPARE(st.files[1].size, std::uint64_t(1048580));
        QCOMPARE(st.files[2].size, std::uint64_t(1048581));
        QCOMPARE(st.files[4].size, big);
        // The size of the last file, asked by index, is the big one's.
        simusb::AskIndex(a, 0x07);
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 6; }, kWaitMs));
        QVERIFY(simusb::State(a).files[5].ok);
    }

    // StopBurn while boards are in the middle of files: it returns promptly, every transfer has
    // been given back before its interface was released, and no report follows.
    void stopBurnMidFile()
    {
        QVERIFY(File("long.bin", 64 * 1024 * 1024));
        Start(100);
        std::vector<int> boards;
        for (std::uint8_t port : {11, 12, 13})
        {
            auto setup = Spec({port});
            setup.bulkBytesPerSecond = 4 * 1000 * 1000; // 16 s for the file: still going at the stop
            boards.push_back(Plug(setup));
        }
        for (int b : boards)
        {
            QVERIFY(Serving(b));
            simusb::Ask(b, "long.bin");
        }
        for (int b : boards)
            QVERIFY(simusb::WaitUntil([&] { return simusb::State(b).bulkBytes > 1024 * 1024; }, kWaitMs));
        const auto t0 = std::chrono::steady_clock::now();
        m_burn.StopBurn();
        const auto took = std::chrono::steady_clock::now() - t0;
        const std::size_t reports = m_rec->Events().size();
        QVERIFY2(took < std::chrono::seconds(10), "StopBurn did not return in time");
        for (int b : boards)
        {
            const auto st = simusb::State(b);
            QVERIFY(Closed(b));
            QVERIFY(!st.claimed);
            QVERIFY(st.files.empty());
            QVERIFY(Logged(st.path + " service thread for target device is exiting"));
        }
        QVERIFY(Logged("polling thread exiting"));
        QCOMPARE(m_rec->Events().size(), reports);
    }

    // A board serving a 2 GiB file whose client leaves mid-file leaves service promptly, while
    // the board beside it is being served: reported detached, its transfers given back, its
    // handle closed. The leave time is printed; the bound checked is one only a hang misses.
    void clientLeavesMidFile()
    {
        QVERIFY(WriteSparse(m_img + "two-gib.bin", 2ull << 30));
        // Long enough to be streaming throughout the leave (usbfs emulated is the slower).
        QVERIFY(WriteSparse(m_img + "beside.bin", kSimulatedBus ? 1ull << 30 : 256ull << 20));
        Start(100);
        const int a = Plug(Spec({26}));
        const int b = Plug(Spec({27}));
        QVERIFY(Serving(a));
        QVERIFY(Serving(b));
        simusb::Ask(a, "two-gib.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).bulkBytes > 16 * 1024 * 1024; }, kWaitMs));
        simusb::Ask(b, "beside.bin");

        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        m_rec->Client("1-26")->Close();
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-26", 1, kWaitMs));
        const double detachedMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // The board's thread says it ends once its handle is closed and its transfers freed. (The
        // handle itself is no witness: the board is still plugged in, and a later scan opens it
        // again.) The leave's length is read from the records' own time stamps.
        const std::string gone = "1-26 service thread for target device is exiting";
        QVERIFY(harness::WaitLog(gone, kWaitMs));
        const double leaveMs = LogTimeMs(gone) - LogTimeMs("1-26 client disconnected.");
        qInfo("client closed mid-file: reported detached %.1f ms after the close; the board left service %.1f ms "
              "after its telnet thread saw the close",
              detachedMs, leaveMs);
        QVERIFY(Logged("1-26 client disconnected."));
        QVERIFY(simusb::State(a).files.empty());
        QCOMPARE(m_rec->Count(Event::Detached, "1-26"), 1);

        QVERIFY(simusb::WaitUntil([&] { return simusb::State(b).files.size() == 1; }, kWaitMs * 4));
        QVERIFY2(simusb::State(b).files[0].ok, simusb::State(b).files[0].problem.c_str());
        QCOMPARE(m_rec->Count(Event::Detached, "1-27"), 0);
    }

    // A host controller without scatter-gather: libusb sends each block as 16 KiB URBs. A file
    // arrives whole, a board unplugged mid-block leaves service once, and one stopped mid-block
    // has all its URBs given back (checked at cleanup, after StopBurn).
    void bulkInSmallUrbs()
    {
        const std::uint64_t size = 3 * 1024 * 1024 + 77;
        QVERIFY(File("data.bin", size, 8));
        QVERIFY(File("long.bin", 64 * 1024 * 1024, 9));
        Start(100);
        const int a = Plug(Spec({14}));
        auto slow = Spec({15});
        slow.bulkBytesPerSecond = 4 * 1000 * 1000;
        const int p = Plug(slow);
        QVERIFY(Serving(a));
        QVERIFY(Serving(p));
        simusb::Ask(p, "long.bin");
        simusb::Ask(a, "data.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 1; }, kWaitMs));
        QVERIFY2(simusb::State(a).files[0].ok, simusb::State(a).files[0].problem.c_str());
        QCOMPARE(simusb::State(a).files[0].size, size);

        simusb::InjectFault(a, {FaultKind::UnplugAtByte, 0, 0, 1, simusb::State(a).bulkBytes + 1500000});
        simusb::Ask(a, "data.bin");
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-14", 1, kWaitMs));
        QVERIFY(Closed(a));
        QCOMPARE(simusb::State(a).files.size(), std::size_t(1));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(p).bulkBytes > 1024 * 1024; }, kWaitMs));
        QCOMPARE(m_rec->Count(Event::Detached, "1-15"), 0);
    }

    // A board that gets no client leaves service after the bound, the board behind it is
    // served, and the first is opened again only after its hold-off.
    void clientWaitIsBounded()
    {
        usbboot_tuning::client_wait_ms = 300;
        usbboot_tuning::client_holdoff_ms = 2000;
        Start(100);
        m_rec->SetConnectPolicy([](const std::string& path) { return path != "1-7"; });
        Plug(Spec({7}));
        const int b = Plug(Spec({8}));
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-7", 1, kWaitMs));
        QVERIFY(Logged("1-7 got no telnet client within 300 ms"));
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-8", 1, kWaitMs));
        QVERIFY(Serving(b));
        QVERIFY(!m_rec->WaitCount(Event::Attached, "1-7", 2, 1500));
        QVERIFY(m_rec->WaitCount(Event::Attached, "1-7", 2, kWaitMs));
    }

    // Faults that end a board's service: each board is reported detached, its handle closed,
    // its transfers released while libusb no longer holds them.
    void faultsEndService()
    {
        QVERIFY(File("ok.bin", 300000));
        QVERIFY(File("two.bin", 1536 * 1024));
        QVERIFY(WriteText(m_dir->Path().toStdString() + "/secret.txt", "host file"));
        Start(100);
        struct Case
        {
            std::uint8_t port;
            std::vector<simusb::Fault> faults;
            std::string ask;   // file asked for once in service ("" none)
            std::string line;  // console line sent once in service ("" none)
            std::string logged;
            bool simOnly = false; // a fault that usbfs has no counterpart for
        };
        const std::vector<Case> cases = {
            {10, {}, "nope.img", "", "1-10 failed to open image file " + m_img + "nope.img,err"},
            {11, {}, "../secret.txt", "", "1-11 failed to open image file " + m_img + "../secret.txt,errname leaves"},
            {12, {}, "/etc/hostname", "", "1-12 failed to open image file " + m_img + "/etc/hostname,errname leaves"},
            // The system's own words for the error, in the language of the machine's locale.
            {13, {}, "eMMCimg", "", "1-13 failed to open image file " + m_img + "eMMCimg,err" + SysErrText(EISDIR)},
            {14, {{FaultKind::StatusError, 0x01, LIBUSB_TRANSFER_ERROR, 1, 0}}, "ok.bin", "", "1-14 img transfer status 1"},
            {15, {{FaultKind::SubmitError, 0x01, LIBUSB_ERROR_IO, 1, 0}}, "ok.bin", "", "1-15 Error, write image failed"},
            {16, {{FaultKind::StatusError, 0x02, LIBUSB_TRANSFER_STALL, 1, 0}}, "", "help\n", "1-16 img transfer status 4"},
            {17, {{FaultKind::SubmitError, 0x82, LIBUSB_ERROR_IO, 1, 0}}, "", "", "1-17 libusb_submit_transfer error"},
            // Busy for good once the first block is in: the event thread gives up, it does not spin.
            {19, {{FaultKind::Busy, 0x01, 0, -1, 1}}, "two.bin", "", "1-19 libusb_submit_transfer err -6", true},
        };
        QDir().mkpath(QString::fromStdString(m_img + "eMMCimg"));
        for (const Case& c : cases)
        {
            if (c.simOnly && !kSimulatedBus)
                continue;
            auto setup = Spec({c.port});
            setup.faults = c.faults;
            const std::string path = "1-" + std::to_string(c.port);
            const int b = Plug(setup);
            QVERIFY(m_rec->WaitCount(Event::Conn, path, 1, kWaitMs));
            if (!c.ask.empty() || !c.line.empty())
            {
                QVERIFY(Serving(b));
                if (!c.ask.empty())
                    simusb::Ask(b, c.ask);
                if (!c.line.empty())
                    QVERIFY(m_rec->Client(path)->Send(c.line));
            }
            QVERIFY2(m_rec->WaitCount(Event::Detached, path, 1, kWaitMs), path.c_str());
            QVERIFY2(Logged(c.logged), c.logged.c_str());
            QVERIFY(Closed(b));
            QVERIFY(simusb::State(b).files.empty());
            simusb::Unplug(b);
        }

        if (!kSimulatedBus)
            return; // no usbfs counterpart
        // A claim that fails: reported detached too, and opened again by a later scan.
        auto claim = Spec({18});
        claim.faults = {{FaultKind::ClaimError, 0, LIBUSB_ERROR_BUSY, 1, 0}};
        const int c = Plug(claim);
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-18", 1, kWaitMs));
        QVERIFY(Logged("1-18 usb_claim_interface error"));
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-18", 1, kWaitMs));
        QVERIFY(Serving(c));
    }

    // Faults the service rides out: a short bulk transfer, busy answers, garbage on the console.
    void faultsRecovered()
    {
        const std::uint64_t size = 3 * 1024 * 1024 + 5;
        QVERIFY(File("data.bin", size));
        Start(100);
        const int a = Plug(Spec({20}));
        QVERIFY(Serving(a));
        harness::RawClient* client = m_rec->Client("1-20");

        simusb::InjectFault(a, {FaultKind::ShortBulk, 0x01, 0, 1, 1000});
        simusb::Ask(a, "data.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 1; }, kWaitMs));
        auto f = simusb::State(a).files[0];
        QVERIFY2(f.ok, f.problem.c_str());

        simusb::InjectFault(a, {FaultKind::Busy, 0x01, 0, 3, 0});
        simusb::Ask(a, "data.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 2; }, kWaitMs));
        f = simusb::State(a).files[1];
        QVERIFY2(f.ok, f.problem.c_str());

        // Garbage, with a marker cut short: passed on as console text, no request.
        const std::string garbage = Bytes({0xFF, 0xFE, 0x00, 0x01, 0x80}) + "garbage-XYZ" + "i*m*g*r*q" + Bytes({0});
        client->Take();
        simusb::SendTransfer(a, garbage);
        QVERIFY(client->WaitFor(garbage, kWaitMs));
        QVERIFY(simusb::State(a).serving);

        simusb::InjectFault(a, {FaultKind::Busy, 0x02, 0, 2, 0});
        QVERIFY(client->Send("help\n"));
        QVERIFY(simusb::WaitUntil([&] { return !simusb::State(a).linesIn.empty(); }, kWaitMs));
        QCOMPARE(simusb::State(a).linesIn.back(), std::string("help\n"));

        simusb::AskIndex(a, 0x07);
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 3; }, kWaitMs));
        f = simusb::State(a).files[2];
        QVERIFY2(f.ok, f.problem.c_str());
        QCOMPARE(m_rec->Count(Event::Detached, "1-20"), 0);
    }

    // Requests cut in two by the board's console are joined and answered, wherever the cut
    // falls; of several requests in one transfer only the last is answered, the others logged.
    void splitAndBundledRequests()
    {
        QVERIFY(File("eMMCimg/boot.subimg", 70000, 3));
        QVERIFY(File("one.bin", 1000, 4));
        QVERIFY(File("two.bin", 2000, 5));
        Start(100);
        auto setup = Spec({21});
        for (std::uint64_t cut : {3, 10, 11, 14, 30})
            setup.faults.push_back({FaultKind::SplitRequest, 0, 0, 1, cut});
        const int a = Plug(setup);
        QVERIFY(Serving(a));
        harness::RawClient* client = m_rec->Client("1-21");
        QVERIFY(client->WaitFor("=> ", kWaitMs));
        client->Take();
        for (int i = 0; i < 4; ++i)
            simusb::Ask(a, "eMMCimg/boot.subimg");
        simusb::AskIndex(a, 0x07);
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 5; }, kWaitMs));
        for (const auto& f : simusb::State(a).files)
            QVERIFY2(f.ok, f.problem.c_str());
        // Nothing of a request reaches the client.
        QVERIFY(client->Take().find("i*m") == std::string::npos);

        simusb::SendTransfer(a, Request("one.bin") + Request("two.bin"), "two.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(a).files.size() == 6 && simusb::State(a).idle; }, kWaitMs));
        QCOMPARE(simusb::State(a).files.back().name, std::string("two.bin"));
        QVERIFY(simusb::State(a).files.back().ok);
        QVERIFY(Logged("1-21 request for " + m_img + "one.bin dropped"));
        QCOMPARE(m_rec->Count(Event::Detached, "1-21"), 0);
    }

    // A paced board takes its time and holds up no other board; a board that stops taking data
    // holds up no other board either, and is ended by unplugging it.
    void pacedAndHungBoards()
    {
        const std::uint64_t paced = 4 * 1024 * 1024;
        QVERIFY(File("paced.bin", paced, 6));
        QVERIFY(File("quick.bin", 3 * 1024 * 1024, 7));
        Start(100);
        auto slow = Spec({22});
        slow.bulkBytesPerSecond = 2 * 1000 * 1000;
        const int p = Plug(slow);
        const int q = Plug(Spec({23}));
        auto hang = Spec({24});
        hang.faults = {{FaultKind::HangBulk, 0, 0, 1, 1024 * 1024 + 5}};
        const int h = Plug(hang);
        for (int b : {p, q, h})
            QVERIFY(Serving(b));

        simusb::Ask(h, "quick.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(h).bulkHung; }, kWaitMs));
        QCOMPARE(simusb::State(h).bulkBytes, std::uint64_t(1024 * 1024 + 5));

        const std::int64_t t0 = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
        simusb::Ask(p, "paced.bin");
        simusb::Ask(q, "quick.bin");
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(q).files.size() == 1; }, kWaitMs));
        QVERIFY(simusb::State(q).files[0].ok);
        QVERIFY(simusb::State(p).files.empty());
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(p).files.size() == 1; }, kWaitMs));
        const auto f = simusb::State(p).files[0];
        QVERIFY2(f.ok, f.problem.c_str());
        // No sooner than its pace allows.
        QVERIFY(f.doneUs - t0 >= std::int64_t(paced * 1000000 / slow.bulkBytesPerSecond));

        // Still hung; unplugged, it leaves service once, and its transfer is given back.
        QVERIFY(simusb::State(h).files.empty());
        QCOMPARE(m_rec->Count(Event::Detached, "1-24"), 0);
        simusb::Unplug(h);
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-24", 1, kWaitMs));
        QVERIFY(Closed(h));
        QVERIFY(Logged("1-24 img transfer status 5"));
        QCOMPARE(m_rec->Count(Event::Detached, "1-22"), 0);
        QCOMPARE(m_rec->Count(Event::Detached, "1-23"), 0);
    }

    // Another program holds the bridge's port at start: the failure is an error, and the bridge
    // comes up by itself once the port is free.
    void bridgePortTakenThenFreed()
    {
        usbboot_tuning::bind_retry_ms = 100;
        const int holder = ListenOn(m_port);
        QVERIFY(holder >= 0);
        m_rec->SetConnectPolicy([](const std::string&) { return false; });
        Start(100);
        QVERIFY(Logged("][error]:bind failed with error: 98"));
        QVERIFY(harness::WaitLog("][error]:the console bridge can't listen on port " + std::to_string(m_port), kWaitMs));
        const int a = Plug(Spec({25}));
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-25", 1, kWaitMs));
        close(holder);
        QVERIFY(harness::WaitLogCount("telnet server listening on port: " + std::to_string(m_port), 2, kWaitMs));
        QVERIFY(m_rec->ConnectNow("1-25"));
        QVERIFY(Serving(a));
        QVERIFY(m_rec->Client("1-25")->WaitFor("=> ", kWaitMs));
    }

    // A board that can't be opened for lack of permission: the hint is logged and reported once,
    // the boards behind it are served, and it is opened once permitted.
    void permissionHintAndRetry()
    {
        Start(100);
        auto setup = Spec({30});
        setup.faults = {{FaultKind::OpenError, 0, LIBUSB_ERROR_ACCESS, -1, 0}};
        const int a = Plug(setup);
        const int b = Plug(Spec({31}));
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-31", 1, kWaitMs));
        QVERIFY(Serving(b));
        QVERIFY(harness::WaitLog("1-30 can't be opened: no permission", kWaitMs));
        QVERIFY(harness::WaitLogCount("open device failed -3", 3, kWaitMs));
        QCOMPARE(harness::LogCount("can't be opened: no permission"), 1);
        QCOMPARE(m_rec->Count(Event::Denied, "1-30"), 1);
        QCOMPARE(m_rec->Count(Event::Denied, "1-31"), 0);
        QVERIFY(Logged("packaging/60-kestra.rules"));
        simusb::ClearFaults(a);
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-30", 1, kWaitMs));
        QVERIFY(Serving(a));
    }

    // By default the bridge listens on the loopback address alone. In a network of its own
    // whose lo carries a second address, as a bench PC has its LAN address, a connection to
    // that address is refused and binds no board; the waiting board is then served through
    // 127.0.0.1 as usual.
    void bridgeAddressLoopbackByDefault()
    {
        if (!g_bOwnNetwork)
            QSKIP(g_strNoOwnNetwork.c_str());
        qputenv("KESTRA_BRIDGE_ADDRESS", QByteArray());  // the default; an unset would race the emulation's reads
        m_rec->SetConnectPolicy([](const std::string&) { return false; });
        Start(100);
        QVERIFY(Logged("][info]:console bridge listening on 127.0.0.1:" + std::to_string(m_port) + " (this PC only)"));
        const int a = Plug(Spec({50}));
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-50", 1, kWaitMs));

        int err = 0;
        QVERIFY(!harness::RawClient::Connect(m_port, harness::kOtherAddress, &err));
        QCOMPARE(err, ECONNREFUSED);
        QCOMPARE(harness::LogCount("a client connected."), 0);
        QVERIFY(!simusb::State(a).serving);

        QVERIFY(m_rec->ConnectNow("1-50"));
        QVERIFY(Serving(a));
        QVERIFY(m_rec->Client("1-50")->WaitFor("=> ", kWaitMs));
        QCOMPARE(harness::LogCount("a client connected."), 1);
    }

    // KESTRA_BRIDGE_ADDRESS=0.0.0.0 brings back listening on every interface: the same
    // connection to the second address is bound to the waiting board and gets its console.
    void bridgeAddressAllInterfaces()
    {
        if (!g_bOwnNetwork)
            QSKIP(g_strNoOwnNetwork.c_str());
        qputenv("KESTRA_BRIDGE_ADDRESS", "0.0.0.0");
        m_rec->SetConnectPolicy([](const std::string&) { return false; });
        Start(100);
        QVERIFY(Logged("][info]:console bridge listening on 0.0.0.0:" + std::to_string(m_port) +
                       " (reachable from the network"));
        const int a = Plug(Spec({51}));
        QVERIFY(m_rec->WaitCount(Event::Conn, "1-51", 1, kWaitMs));

        auto foreign = harness::RawClient::Connect(m_port, harness::kOtherAddress);
        QVERIFY(foreign);
        QVERIFY(foreign->WaitFor(Bytes({255, 253, 0, 255, 252, 1}), kWaitMs));
        QVERIFY(Serving(a));
        QVERIFY(foreign->WaitFor("=> ", kWaitMs));
        QVERIFY(foreign->Send("mmc part\n"));
        QVERIFY(foreign->WaitFor("\"userdata\"", kWaitMs));
        foreign->Close();
        QVERIFY(m_rec->WaitCount(Event::Detached, "1-51", 1, kWaitMs));
    }

    // The simulated board answers U-Boot command lines as our boards do (the reference the
    // U-Boot client and the burn pages are tested against).
    void ubootCommandsOnTheSimulatedBoard()
    {
        QVERIFY(WriteText(m_img + "eMMCimg/emmc_image_list",
                          "boot.subimg,sd2\r\nsystem.subimg,sd3\r\nformat,sd4\r\nerase,sd5\r\n"));
        QVERIFY(File("eMMCimg/boot.subimg", 200 * 1024, 2));
        QVERIFY(File("eMMCimg/system.subimg", 1536 * 1024, 3));
        QVERIFY(WriteText(m_img + "EraseEMMC/emmc_image_list", "erase,b1\r\nerase,b2\r\nerase,sd2\r\n"));
        QVERIFY(File("SpiFlash/u.bin", 64 * 1024, 4));
        Start(100);

        const int a = Plug(Spec({40}));
        QVERIFY(Serving(a));
        harness::RawClient* c = m_rec->Client("1-40");
        QVERIFY(c->WaitFor("=> ", kWaitMs));
        c->Take();
        QVERIFY(c->Send("l2emmc eMMCimg\n"));
        QVERIFY(c->WaitFor("CMD_PART: list2emmc success", kWaitMs));
        QCOMPARE(QByteArray::fromStdString(c->Take()).count("write image data success!"), 3);
        auto st = simusb::State(a);
        QCOMPARE(st.files.size(), std::size_t(3));
        for (const auto& f : st.files)
            QVERIFY2(f.ok, f.problem.c_str());

        QVERIFY(c->Send("mmc part\n"));
        QVERIFY(c->WaitFor("\"userdata\"", kWaitMs));
        QVERIFY(c->WaitFor("=> ", kWaitMs));
        const std::string listing = c->Take();
        QVERIFY(listing.find("\tPartition GUID\r\n") != std::string::npos);
        QVERIFY(listing.find("  1\t0x00000800\t0x000017ff\t\"factory_setting\"\r\n") != std::string::npos);

        QVERIFY(c->Send("l2emmc EraseEMMC\n"));
        QVERIFY(c->WaitFor("CMD_PART: list2emmc success", kWaitMs));
        QCOMPARE(QByteArray::fromStdString(c->Take()).count("done!!!"), 3);

        QVERIFY(c->Send("imgload usbs SpiFlash/u.bin 0x100000 && spinit && erase f0000000 +200000 && "
                        "cp.b 0x100000 0xf0000000 0x200000\n"));
        QVERIFY(c->WaitFor(std::string("Copy to Flash... \0done", 22), kWaitMs));

        // No SPI flash; a package that differs from the board's: the failure texts.
        auto noSpi = Spec({41});
        noSpi.spiFlash = false;
        const int b = Plug(noSpi);
        QVERIFY(Serving(b));
        QVERIFY(m_rec->Client("1-41")->Send("imgload usbs SpiFlash/u.bin 0x100000 && spinit\n"));
        QVERIFY(m_rec->Client("1-41")->WaitFor("exit not allowed from main input shell", kWaitMs));

        const std::string other = m_dir->Path().toStdString() + "/other/";
        QVERIFY(WriteText(other + "eMMCimg/emmc_image_list", "boot.subimg,sd2\r\n"));
        QVERIFY(harness::WritePatternFile(other + "eMMCimg/boot.subimg", 200 * 1024, 9));
        auto differs = Spec({42});
        differs.imageDir = other;
        const int d = Plug(differs);
        QVERIFY(Serving(d));
        QVERIFY(m_rec->Client("1-42")->Send("l2emmc eMMCimg\n"));
        QVERIFY(m_rec->Client("1-42")->WaitFor("usage manual", kWaitMs));
        QVERIFY(!simusb::State(d).files.back().ok);
        // Its complaint is about the other package, not about the host: left out of cleanup's check.
        m_boards.pop_back();
    }
};

int main(int argc, char** argv)
{
#ifndef KESTRA_ON_SIMULATED_BUS
    usbemu::EnsurePreload(argc, argv);
#endif
    // Before the process has a second thread: without root, a network namespace takes a user
    // namespace, which a process with threads can't enter.
    if (argc > 1 && std::strncmp(argv[1], "bridgeAddress", 13) == 0)
        g_bOwnNetwork = harness::EnterOwnNetwork(&g_strNoOwnNetwork);
    QCoreApplication app(argc, argv);
    TestUsbBootService test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_usbboot_service.moc"
