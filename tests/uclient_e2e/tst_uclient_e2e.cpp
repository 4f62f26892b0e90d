// The U-Boot client against the real USB-boot service on the simulated USB bus, wired the way a
// burn page wires them. The service's state is process-wide and StartBurn runs once per process,
// so CTest runs each scenario in a process of its own (CMakeLists.txt beside this file).

#include <QtTest>

#include <QProgressBar>

#include <set>

#include "BurnPageStandIn.h"
#include "Log.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "TempAppDir.h"
#include "UsbBootBurn.h"
#include "UsbBootBurnPriv.h"

namespace
{
const int kWaitMs = 30000;

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool WriteText(const std::string& path, const std::string& text)
{
    QFile f(Q(path));
    QDir().mkpath(QFileInfo(f).absolutePath());
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
}

QByteArray ReadAll(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The U-Boot file set a board asks for at boot (simusb::DefaultBoot); "06_IMAGE" and "07_IMAGE"
// are answered by the service itself.
const char* const kUbootFiles[] = {"bcm_erom.bin.usb", "drm_erom.img",      "minildr.img",
                                   "ddr_phy_fw_06.img", "ddr_phy_fw_07.img", "ddr_phy_fw_08.img",
                                   "sysinit.img",       "u-boot-auto-cmd.txt"};

struct Image
{
    std::string name;
    std::uint64_t size;
    std::string target;
};

// A small eMMC package: a tiny image, one of several bulk blocks, one of one block, and a
// format action; the image list names them in this order.
const std::vector<Image> kImages = {
    {"tiny.subimg", 100, "sd1"},
    {"boot.subimg", 300 * 1024, "sd2"},
    {"system.subimg", 2 * 1024 * 1024 + 4321, "sd3"},
};
const char kFormatTarget[] = "sd4";

// Writes the U-Boot files, the eMMC package and a SPI-flash image under `root` (ending in "/").
// The content depends on `seed` only, so two roots written alike hold the same bytes.
bool WritePackage(const std::string& root, unsigned seed = 1)
{
    unsigned s = seed;
    for (const char* f : kUbootFiles)
    {
        if (!harness::WritePatternFile(root + f, 2000 + 53 * s, s))
            return false;
        ++s;
    }
    std::string list;
    for (const Image& im : kImages)
    {
        if (!harness::WritePatternFile(root + "eMMCimg/" + im.name, im.size, s++))
            return false;
        list += im.name + "," + im.target + "\r\n";
    }
    list += std::string("format,") + kFormatTarget + "\r\n";
    return WriteText(root + "eMMCimg/emmc_image_list", list) &&
           harness::WritePatternFile(root + "SpiFlash/u-boot-spi.bin", 96 * 1024, s++);
}

// The records a burn page makes for the package: weights in KiB, the format item last.
std::list<ImageFileRecord> EmmcRecords(int* piTotal)
{
    std::list<ImageFileRecord> records;
    *piTotal = 0;
    for (const Image& im : kImages)
    {
        records.push_back({Q(im.name), int(im.size / 1024), QStringLiteral("2024-03-05 14:07:09")});
        *piTotal += records.back().iWeight;
    }
    records.push_back({QString::fromLatin1(kFormatTarget), 1024, QString()});
    *piTotal += 1024;
    return records;
}

// What the client's bar shows.
struct Bar
{
    QString strText;
    int iValue = -1;
    QString strStyle;
};
Bar BarOf(UsbBootClient* c)
{
    const QProgressBar* p = c->findChild<QProgressBar*>(QStringLiteral("objProgressBar"));
    return p ? Bar{p->format(), p->value(), p->styleSheet()} : Bar{};
}
const QString kGreen = QStringLiteral("QProgressBar::chunk{background:#18D46C}");
const QString kRed = QStringLiteral("QProgressBar::chunk{background:#FF3A3A}");

// Every progress a client published, in order.
struct ProgressLog : QObject
{
    explicit ProgressLog(UsbBootClient* c)
    {
        connect(c, &UsbBootClient::SendProc, this, [this](float f, int) { values << f; });
    }
    QList<float> values;
};
}

class TestUClientE2e : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<BurnPageStandIn> m_page;
    UsbBootBurn m_burn;
    std::string m_img;
    int m_port = 0;
    bool m_bStarted = false;
    std::vector<int> m_boards;
    std::map<int, std::vector<std::string>> m_expectedErrors;  // board id: what it may complain of

    void Start()
    {
        usbboot_tuning::scan_interval_ms = 100;
        BurnPageStandIn* page = m_page.get();
        m_burn.SetDevAttachCallback([page](bool b, char* p) { page->HandleDevAttach(b, p); });
        m_burn.SetConnDevCallback([page](char* p) { page->HandleConnDev(p); });
        m_burn.StartBurn(0x06CB, 0x00B1, m_img, m_port);
        m_bStarted = true;
    }

    simusb::BoardSpec Spec(std::vector<std::uint8_t> ports, std::uint8_t bus = 1) const
    {
        simusb::BoardSpec setup;
        setup.bus = bus;
        setup.ports = std::move(ports);
        setup.imageDir = m_img;
        return setup;
    }

    // Hands the package's records to every client, as the page does after a check; the total.
    int GiveEmmcRecords()
    {
        int iTotal = 0;
        const std::list<ImageFileRecord> records = EmmcRecords(&iTotal);
        m_page->SetImageList(iTotal, records);
        return iTotal;
    }

    int Plug(const simusb::BoardSpec& setup)
    {
        m_boards.push_back(simusb::Plug(setup));
        return m_boards.back();
    }

    // The board's client has reported READY `n` times.
    bool Ready(const QString& path, int n = 1)
    {
        (void)QTest::qWaitFor([&] { return m_page->Count(QStringLiteral("start %1 2").arg(path)) >= n; }, kWaitMs);
        return m_page->Count(QStringLiteral("start %1 2").arg(path)) == n && m_page->Client(path) != nullptr;
    }

    bool BatchOver()
    {
        return QTest::qWaitFor([&] { return !m_page->Running(); }, kWaitMs);
    }

    // Every file the board asked for arrived whole (the board checked size and CRC-32), and
    // these names are among them.
    static void VerifyReceived(int board, const std::vector<std::string>& names)
    {
        const simusb::BoardState st = simusb::State(board);
        for (const simusb::ReceivedFile& f : st.files)
            QVERIFY2(f.ok, (st.path + ": " + f.problem).c_str());
        for (const std::string& name : names)
        {
            const bool bThere = std::any_of(st.files.begin(), st.files.end(),
                                            [&](const simusb::ReceivedFile& f) { return f.name == name && f.ok; });
            QVERIFY2(bThere, (st.path + " never received " + name).c_str());
        }
    }

    static std::vector<std::string> EmmcNames(const std::string& dir = "eMMCimg")
    {
        std::vector<std::string> names{dir + "/emmc_image_list"};
        for (const Image& im : kImages)
            names.push_back(dir + "/" + im.name);
        return names;
    }

    static void VerifyDoneGreen(UsbBootClient* c)
    {
        QCOMPARE(c->State(), int(DONE));
        QTRY_COMPARE_WITH_TIMEOUT(BarOf(c).strText, QStringLiteral("烧写完成(100%)"), kWaitMs);
        QCOMPARE(BarOf(c).iValue, 100);
        QCOMPARE(BarOf(c).strStyle, kGreen);
    }

    // Failed: red, below 100, and stays so.
    static void VerifyFailedRed(UsbBootClient* c)
    {
        QCOMPARE(c->State(), int(FAILED));
        QTRY_VERIFY_WITH_TIMEOUT(BarOf(c).strText.startsWith(QStringLiteral("烧写失败(")), kWaitMs);
        QVERIFY2(BarOf(c).iValue < 100, qPrintable(BarOf(c).strText));
        QCOMPARE(BarOf(c).strText, QStringLiteral("烧写失败(%1%)").arg(BarOf(c).iValue));
        QCOMPARE(BarOf(c).strStyle, kRed);
    }

    // The progress of a successful operation climbs and reaches 100 only at its end.
    static void VerifyClimb(const QList<float>& values)
    {
        QVERIFY(!values.isEmpty());
        for (int i = 1; i < values.size(); ++i)
            QVERIFY2(values[i] >= values[i - 1], qPrintable(QStringLiteral("%1 after %2").arg(values[i]).arg(values[i - 1])));
        QCOMPARE(values.count(100.0f), 1);
        QCOMPARE(values.last(), 100.0f);
    }

private Q_SLOTS:
    void init()
    {
        static int s_iScenarios = 0;
        if (++s_iScenarios > 1)
            QSKIP("one scenario per process: run the binary with the scenario's name");
        m_dir = std::make_unique<TempAppDir>(true);
        InitLog(7);
        m_img = m_dir->Path().toStdString() + "/images_vs680/";
        QVERIFY(WritePackage(m_img));
        m_port = harness::FreeTcpPort();
        UsbBootClientSettings s;
        s.iPort = m_port;
        s.strImageRoot = Q(m_img);
        s.strLogDir = m_dir->FilePath(QStringLiteral("boardlogs"));
        // The window is a board's promise, not what this test measures: wide, so that a slow
        // (sanitizer) build can't miss it.
        s.iPromptWindowMs = 30000;
        m_page = std::make_unique<BurnPageStandIn>(s);
    }

    void cleanup()
    {
        if (m_bStarted)
            m_burn.StopBurn();
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("USBBOOT_SHOW_LOG"))
        {
            qInfo().noquote() << m_page->Events().join('\n');
            qInfo().noquote() << Q(harness::LogText());
        }
        m_page.reset();
        for (int b : m_boards)
        {
            QVERIFY(!simusb::State(b).open);
            QCOMPARE(simusb::State(b).errors, m_expectedErrors[b]);
        }
        QCOMPARE(simusb::BusErrors(), std::vector<std::string>{});
    }

    // One board: boot files served, READY, an eMMC burn of the package ending green at 100 with
    // every image received whole, the user-log lines and the per-board log.
    void emmcBurnOneBoard()
    {
        Start();
        const int b = Plug(Spec({3, 2}));
        QVERIFY(Ready("1-3.2"));
        VerifyReceived(b, {"bcm_erom.bin.usb", "06_IMAGE", "07_IMAGE", "u-boot-auto-cmd.txt"});
        // The records come after the client was made, as after a package check.
        GiveEmmcRecords();

        UsbBootClient* c = m_page->Client("1-3.2");
        ProgressLog progress(c);
        QCOMPARE(m_page->StartBatch(EMMC_BURN), QStringList{"1-3.2"});
        QVERIFY(BatchOver());
        QCOMPARE(m_page->Results(), QStringList{"1-3.2 ok"});
        VerifyDoneGreen(c);
        VerifyClimb(progress.values);
        VerifyReceived(b, EmmcNames());
        QCOMPARE(simusb::State(b).linesIn, std::vector<std::string>{"l2emmc eMMCimg\n"});

        QCOMPARE(m_page->Count("attach 1-3.2"), 1);
        QCOMPARE(m_page->Count("log+ 设备 1-3.2 已在USBBOOT模式"), 1);
        QCOMPARE(m_page->Count("log+ 设备 1-3.2 启动烧写"), 1);
        QCOMPARE(m_page->Count("log+ 设备 1-3.2 镜像烧写完成,请手动退出USBBOOT模式"), 1);
        QCOMPARE(m_page->Events().filter("log- ").size(), 0);
        QCOMPARE(m_page->Status("1-3.2"), int(READY));

        // The per-board log holds the whole console, CR LF folded to CR.
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(c->LogFile()).contains("CMD_PART: list2emmc success\r"), kWaitMs);
        const QByteArray log = ReadAll(c->LogFile());
        QVERIFY(log.contains("BootROM: USB boot mode"));
        QCOMPARE(log.count("write image data success!"), int(kImages.size()) + 1);
        QVERIFY(!log.contains("\r\r\n"));
    }

    // Four boards plugged at once, behind hubs and on two buses: each gets its own row and
    // client, and one batch burns them all.
    void emmcBurnFourBoards()
    {
        GiveEmmcRecords();
        Start();
        const QStringList paths{"1-1", "1-2.1", "2-1.4.2", "2-3"};
        const std::vector<int> boards{Plug(Spec({1})), Plug(Spec({2, 1})), Plug(Spec({1, 4, 2}, 2)), Plug(Spec({3}, 2))};
        for (const QString& p : paths)
            QVERIFY2(Ready(p), qPrintable(p));
        std::set<UsbBootClient*> clients;
        for (const QString& p : paths)
            clients.insert(m_page->Client(p));
        QCOMPARE(clients.size(), std::size_t(4));

        QCOMPARE(m_page->StartBatch(EMMC_BURN).size(), 4);
        QVERIFY(BatchOver());
        QStringList results = m_page->Results();
        results.sort();
        QCOMPARE(results, (QStringList{"1-1 ok", "1-2.1 ok", "2-1.4.2 ok", "2-3 ok"}));
        for (std::size_t i = 0; i < boards.size(); ++i)
        {
            VerifyDoneGreen(m_page->Client(paths[int(i)]));
            VerifyReceived(boards[i], EmmcNames());
            QCOMPARE(simusb::State(boards[i]).linesIn, std::vector<std::string>{"l2emmc eMMCimg\n"});
        }
    }

    // An erase: the listing, the erase lists written from it (and served to the board), the
    // second stage sent once, and a green 100 at the end.
    void eraseTwoStages()
    {
        Start();
        const int b = Plug(Spec({5}));
        QVERIFY(Ready("1-5"));
        // Erase records as the page builds them from the erase part list: boot1, boot2 and
        // the partitions other than factory_setting.
        const std::list<ImageFileRecord> erase{
            {"boot1", 4096, {}}, {"boot2", 4096, {}}, {"boot", 5 * 1024, {}}, {"userdata", 24 * 1024, {}}};
        m_page->SetImageList(4096 * 2 + 29 * 1024, erase);
        UsbBootClient* c = m_page->Client("1-5");
        ProgressLog progress(c);
        QCOMPARE(m_page->StartBatch(EMMC_ERASE), QStringList{"1-5"});
        QVERIFY(BatchOver());
        QCOMPARE(m_page->Results(), QStringList{"1-5 ok"});
        VerifyDoneGreen(c);
        VerifyClimb(progress.values);

        QCOMPARE(simusb::State(b).linesIn, (std::vector<std::string>{"mmc part\n", "l2emmc EraseEMMC\n"}));
        VerifyReceived(b, {"EraseEMMC/emmc_image_list"});
        QCOMPARE(ReadAll(Q(m_img + "EraseEMMC/emmc_part_list")),
                 QByteArray("#GPT\r\nfactory_setting,16,2,\r\nboot,0,5,\r\nuserdata,0,24,\r\n"));
        QCOMPARE(ReadAll(Q(m_img + "EraseEMMC/emmc_image_list")),
                 QByteArray("erase,b1\r\nerase,b2\r\nerase,sd2\r\nerase,sd3\r\n"));
        QCOMPARE(QByteArray::fromStdString(simusb::State(b).console).count("Erasing "), 4);
        QCOMPARE(m_page->Count("log+ 设备 1-5 启动擦除"), 1);
        QCOMPARE(m_page->Count("log+ 设备 1-5 擦除eMMC完成,请手动退出USBBOOT模式"), 1);
        QCOMPARE(m_page->Events().filter("log- ").size(), 0);
    }

    // Three boards erased at once: their clients write the same two erase lists (one writer at
    // a time, each file replaced whole) while the boards fetch them; every board gets whole
    // lists and is erased once.
    void eraseThreeBoards()
    {
        Start();
        const QStringList paths{"1-5", "1-6", "1-7"};
        const std::vector<int> boards{Plug(Spec({5})), Plug(Spec({6})), Plug(Spec({7}))};
        for (const QString& p : paths)
            QVERIFY2(Ready(p), qPrintable(p));
        m_page->SetImageList(4096 * 2 + 29 * 1024, {{"boot1", 4096, {}}, {"boot2", 4096, {}}, {"boot", 5 * 1024, {}},
                                                    {"userdata", 24 * 1024, {}}});
        QCOMPARE(m_page->StartBatch(EMMC_ERASE).size(), 3);
        QVERIFY(BatchOver());
        QStringList results = m_page->Results();
        results.sort();
        QCOMPARE(results, (QStringList{"1-5 ok", "1-6 ok", "1-7 ok"}));
        for (std::size_t i = 0; i < boards.size(); ++i)
        {
            VerifyDoneGreen(m_page->Client(paths[int(i)]));
            VerifyReceived(boards[i], {"EraseEMMC/emmc_image_list"});
            QCOMPARE(simusb::State(boards[i]).linesIn, (std::vector<std::string>{"mmc part\n", "l2emmc EraseEMMC\n"}));
        }
    }

    // A SPI-flash burn on two boards: the one with SPI flash ends green at 100 with the image
    // received whole, the one without ends red below 100.
    void spiBurn()
    {
        m_page->SetImageList(96 + 100, {{"u-boot-spi.bin", 96 + 100, {}}});
        Start();
        const int ok = Plug(Spec({6}));
        auto noFlash = Spec({7});
        noFlash.spiFlash = false;
        const int bad = Plug(noFlash);
        QVERIFY(Ready("1-6"));
        QVERIFY(Ready("1-7"));
        QCOMPARE(m_page->StartBatch(SPI_BURN).size(), 2);
        QVERIFY(BatchOver());
        QStringList results = m_page->Results();
        results.sort();
        QCOMPARE(results, (QStringList{"1-6 ok", "1-7 failed"}));

        const std::string line =
            "imgload usbs SpiFlash/u-boot-spi.bin 0x100000 && spinit && erase f0000000 +200000 && cp.b 0x100000 "
            "0xf0000000 0x200000\n";
        VerifyDoneGreen(m_page->Client("1-6"));
        VerifyReceived(ok, {"SpiFlash/u-boot-spi.bin"});
        QCOMPARE(simusb::State(ok).linesIn, std::vector<std::string>{line});
        QCOMPARE(m_page->Count("log+ 设备 1-6 镜像烧写完成,请手动退出USBBOOT模式"), 1);

        VerifyFailedRed(m_page->Client("1-7"));
        VerifyReceived(bad, {"SpiFlash/u-boot-spi.bin"});
        QCOMPARE(simusb::State(bad).linesIn, std::vector<std::string>{line});
        QCOMPARE(m_page->Count("log- 设备 1-7 镜像烧写失败,未检测到SPI Flash"), 1);
    }

    // A burn that U-Boot fails after the first images: red, where the bar stood, never green.
    void failingBurnShowsRed()
    {
        GiveEmmcRecords();
        Start();
        // The board's own idea of the package differs in its system image: it refuses what it
        // is sent and prints U-Boot's usage text.
        const std::string other = m_dir->Path().toStdString() + "/other/";
        QVERIFY(WritePackage(other));
        QVERIFY(harness::WritePatternFile(other + "eMMCimg/system.subimg", kImages[2].size, 99));
        auto setup = Spec({8});
        setup.imageDir = other;
        const int b = Plug(setup);
        m_expectedErrors[b] = {"eMMCimg/system.subimg: checksum differs from the package"};
        QVERIFY(Ready("1-8"));
        UsbBootClient* c = m_page->Client("1-8");
        ProgressLog progress(c);
        QCOMPARE(m_page->StartBatch(EMMC_BURN), QStringList{"1-8"});
        QVERIFY(BatchOver());
        QCOMPARE(m_page->Results(), QStringList{"1-8 failed"});
        // Where the bar stood: the markers before the failure count only when they came in a
        // chunk of their own (a fast board packs the whole run into one).
        VerifyFailedRed(c);
        QVERIFY(!progress.values.contains(100.0f));
        QCOMPARE(m_page->Events().filter("镜像烧写完成").size(), 0);
    }

    // A board unplugged in the middle of its system image: removed (6), the burn failed, the bar
    // red below 100, and the board released by the service once its client let go.
    void unplugMidBurn()
    {
        GiveEmmcRecords();
        Start();
        const int b = Plug(Spec({9}));
        QVERIFY(Ready("1-9"));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(b).idle; }, kWaitMs));
        // Cut one MiB into the system image.
        const std::uint64_t before = simusb::State(b).bulkBytes +
                                     std::uint64_t(QFileInfo(Q(m_img + "eMMCimg/emmc_image_list")).size()) +
                                     kImages[0].size + kImages[1].size;
        simusb::InjectFault(b, {simusb::FaultKind::UnplugAtByte, 0, 0, 1, before + 1024 * 1024});

        UsbBootClient* c = m_page->Client("1-9");
        QCOMPARE(m_page->StartBatch(EMMC_BURN), QStringList{"1-9"});
        QVERIFY(BatchOver());
        QCOMPARE(m_page->Results(), QStringList{"1-9 failed"});
        const QStringList events = m_page->Events();
        QVERIFY(events.indexOf("detach 1-9") >= 0);
        QVERIFY(events.indexOf("start 1-9 6") > events.indexOf("detach 1-9"));
        QVERIFY(events.indexOf("burn 1-9 failed") > events.indexOf("start 1-9 6"));
        QCOMPARE(m_page->Count("detach 1-9"), 1);
        // Where the bar stood when the removal arrived (the console may not have caught up).
        VerifyFailedRed(c);
        QVERIFY(c->DevPath().isEmpty());
        QCOMPARE(m_page->Status("1-9"), -1);
        // A board lost during a batch keeps its row.
        QCOMPARE(m_page->RowOf("1-9"), 0);
        QVERIFY(simusb::WaitUntil([&] { return !simusb::State(b).open; }, kWaitMs));
        QVERIFY(harness::WaitLog("1-9 service thread for target device is exiting", kWaitMs));
        const auto files = simusb::State(b).files;
        QVERIFY(std::none_of(files.begin(), files.end(),
                             [](const simusb::ReceivedFile& f) { return f.name == "eMMCimg/system.subimg"; }));
    }

    // A board lost in the second stage of an erase and plugged back at the same USB port: the
    // same row's client takes it afresh (READY again) and nothing of the lost erase reaches it;
    // the next burn is the only command it gets.
    void replugGetsFreshClient()
    {
        const std::list<ImageFileRecord> erase{
            {"boot1", 4096, {}}, {"boot2", 4096, {}}, {"boot", 5 * 1024, {}}, {"userdata", 24 * 1024, {}}};
        m_page->SetImageList(4096 * 2 + 29 * 1024, erase);
        Start();
        const auto setup = Spec({4, 1});
        const int first = Plug(setup);
        QVERIFY(Ready("1-4.1"));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(first).idle; }, kWaitMs));
        // Gone while the erase image list arrives, after the second stage was sent.
        simusb::InjectFault(first, {simusb::FaultKind::UnplugAtByte, 0, 0, 1, simusb::State(first).bulkBytes + 10});
        UsbBootClient* c = m_page->Client("1-4.1");
        QCOMPARE(m_page->StartBatch(EMMC_ERASE), QStringList{"1-4.1"});
        QVERIFY(BatchOver());
        QCOMPARE(m_page->Results(), QStringList{"1-4.1 failed"});
        QCOMPARE(simusb::State(first).linesIn, (std::vector<std::string>{"mmc part\n", "l2emmc EraseEMMC\n"}));
        QVERIFY(simusb::WaitUntil([&] { return !simusb::State(first).open; }, kWaitMs));

        const int second = Plug(setup);
        QVERIFY(Ready("1-4.1", 2));
        QCOMPARE(m_page->Client("1-4.1"), c);
        QCOMPARE(c->State(), int(READY));
        QCOMPARE(m_page->Count("attach 1-4.1"), 2);

        GiveEmmcRecords();
        QCOMPARE(m_page->StartBatch(EMMC_BURN), QStringList{"1-4.1"});
        QVERIFY(BatchOver());
        QCOMPARE(m_page->Results(), QStringList{"1-4.1 ok"});
        VerifyDoneGreen(c);
        VerifyReceived(second, EmmcNames());
        QCOMPARE(simusb::State(second).linesIn, std::vector<std::string>{"l2emmc eMMCimg\n"});
        QCOMPARE(m_page->Count("log+ 设备 1-4.1 擦除eMMC完成,请手动退出USBBOOT模式"), 0);
    }
};

QTEST_MAIN(TestUClientE2e)
#include "tst_uclient_e2e.moc"
