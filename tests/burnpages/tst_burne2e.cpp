// The burn pages end to end: the host with both pages, the real USB-boot service on the
// simulated bus, its console bridge on a test port, the clients, and boards that check every
// file they receive against the image package. The service's state is process-wide and starts
// once, so CTest runs each scenario in a process of its own (CMakeLists.txt beside this file).

#include <QtTest>

#include <QMessageBox>

#include <algorithm>

#include "BurnPackageFixture.h"
#include "BurnPageProbe.h"
#include "ImageBurnMainWnd.h"
#include "ImageBurnSpiFlashWnd.h"
#include "ImageBurnWnd.h"
#include "Log.h"
#include "ModalHook.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "TempAppDir.h"
#include "UsbBootBurnPriv.h"

namespace
{
const int kWaitMs = 60000;

std::vector<std::string> Std(const QStringList& lst)
{
    std::vector<std::string> out;
    for (const QString& s : lst)
        out.push_back(s.toStdString());
    return out;
}
}

class TestBurnE2e : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppDir> m_pApp;
    std::unique_ptr<ImageBurnMainWnd> m_pHost;
    QString m_strRoot;  // the image root, with its trailing "/"
    std::vector<int> m_boards;
    std::map<int, std::vector<std::string>> m_expectedErrors;
    QStringList m_log;

    ImageBurnWnd* Emmc() const { return m_pHost->ui.objEmmcBurnWnd; }
    ImageBurnSpiFlashWnd* Spi() const { return m_pHost->ui.objSpiFlashBurnWnd; }

    // The host as the main window starts it: built whole, its log wired, then started.
    void StartHost()
    {
        m_pHost = std::make_unique<ImageBurnMainWnd>();
        connect(m_pHost.get(), &ImageBurnMainWnd::SendLog, this,
                [this](QString s, bool b) { m_log << (b ? "+" : "-") + s; });
        m_pHost->StartUsbboot();
        Emmc()->StartInitCopy();
    }
    void Start()
    {
        StartHost();
        QVERIFY(QTest::qWaitFor([&] { return Emmc()->ImageReady(); }, kWaitMs));
    }

    simusb::BoardSpec Setup(std::vector<std::uint8_t> ports) const
    {
        simusb::BoardSpec setup;
        setup.ports = std::move(ports);
        setup.imageDir = m_strRoot.toStdString();
        return setup;
    }

    int Plug(const simusb::BoardSpec& setup)
    {
        m_boards.push_back(simusb::Plug(setup));
        return m_boards.back();
    }

    // Ten boards on bus 1, ports 1 to 10, all READY in the page's rows.
    std::vector<int> PlugTen(BurnPageBase* pPage)
    {
        std::vector<int> boards;
        for (std::uint8_t p = 1; p <= 10; ++p)
            boards.push_back(Plug(Setup({p})));
        const BurnPageProbe probe(pPage);
        (void)QTest::qWaitFor(
            [&] {
                for (int p = 1; p <= 10; ++p)
                    if (!probe.Ready(QStringLiteral("1-%1").arg(p)))
                        return false;
                return true;
            },
            kWaitMs);
        return boards;
    }

    bool BatchOver(BurnPageBase* pPage)
    {
        return QTest::qWaitFor([&] { return !pPage->IsRunning(); }, kWaitMs);
    }

    // Every file the board asked for arrived whole (the board checked size and CRC-32), and
    // these names are among them.
    static void VerifyReceived(int board, const QStringList& names)
    {
        const simusb::BoardState st = simusb::State(board);
        for (const simusb::ReceivedFile& f : st.files)
            QVERIFY2(f.ok, (st.path + ": " + f.problem).c_str());
        for (const std::string& name : Std(names))
        {
            const bool bThere = std::any_of(st.files.begin(), st.files.end(),
                                            [&](const simusb::ReceivedFile& f) { return f.name == name && f.ok; });
            QVERIFY2(bThere, (st.path + " never received " + name).c_str());
        }
        for (const simusb::ReceivedFile& f : st.files)
            QVERIFY2(f.name.find("devinfo") == std::string::npos, (st.path + " was sent " + f.name).c_str());
    }

private Q_SLOTS:
    void init()
    {
        static int s_iScenarios = 0;
        if (++s_iScenarios > 1)
            QSKIP("one scenario per process: run the binary with the scenario's name");
        m_pApp = std::make_unique<TempAppDir>(true);
        InitLog(7);
        m_strRoot = m_pApp->FilePath("images_vs680") + "/";
        // The U-Boot set already at the root too, as after an earlier run: a board plugged
        // before the first copy boots all the same.
        QVERIFY(burnpkg::WriteImageRoot(m_strRoot, burnpkg::DefaultImages(), true));
        usbboot_tuning::scan_interval_ms = 100;
    }

    void cleanup()
    {
        ModalHook::Set(nullptr);
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("USBBOOT_SHOW_LOG"))
        {
            qInfo().noquote() << m_log.join('\n');
            qInfo().noquote() << QString::fromStdString(harness::LogText());
        }
        m_pHost.reset();
        for (int b : m_boards)
        {
            QVERIFY(!simusb::State(b).open);
            QCOMPARE(simusb::State(b).errors, m_expectedErrors[b]);
        }
        QCOMPARE(simusb::BusErrors(), std::vector<std::string>{});
    }

    // A board already plugged when the program starts is found, served from the image root
    // and driven through the bridge: the page was bound before the service started.
    void boardPresentAtStart()
    {
        const int b = Plug(Setup({4, 2}));
        simusb::BoardSpec other = Setup({7});
        other.vendorId = 0x1234;
        const int iOther = Plug(other);
        Start();
        const BurnPageProbe probe(Emmc());
        QVERIFY(QTest::qWaitFor([&] { return probe.Ready("1-4.2"); }, kWaitMs));
        QCOMPARE(probe.RowOf("1-4.2"), 0);
        QVERIFY(m_log.contains("+接入设备 1-4.2"));
        QVERIFY(m_log.contains("+设备 1-4.2 已在USBBOOT模式"));
        VerifyReceived(b, {"bcm_erom.bin.usb", "06_IMAGE", "07_IMAGE", "u-boot-auto-cmd.txt"});
        QTRY_VERIFY(probe.Button("StartBurn")->isEnabled());
        // Only boards of the USB boot mode's vendor and product are taken.
        QCOMPARE(simusb::State(iOther).opens, 0);
        QCOMPARE(m_log.filter("1-7").size(), 0);
    }

    // The default U-Boot set lacks a file at start-up (the boards still boot from the copy an
    // earlier run left in the image root): the operator is told which file, in red, and no burn
    // can start, with the package checked and a board ready.
    void ubootSetIncompleteAtStart()
    {
        QVERIFY(QFile::remove(m_strRoot + "UBoot_SDK/sysinit.img"));
        const int b = Plug(Setup({2}));
        StartHost();
        const BurnPageProbe probe(Emmc());
        QVERIFY(QTest::qWaitFor([&] { return probe.Ready("1-2"); }, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(m_log.filter("检测完成！镜像烧写:选择镜像路径").size() == 1, kWaitMs);
        QVERIFY(QTest::qWaitFor([&] { return m_log.contains("-UBoot路径无效，未包含sysinit.img文件"); }, kWaitMs));
        QTRY_COMPARE(probe.Label("objDevStatus"), QStringLiteral("  检测到设备 1 个  "));
        QVERIFY(!Emmc()->ImageReady());
        QVERIFY(!probe.Button("StartBurn")->isEnabled());
        Emmc()->ConfirmStart();
        QVERIFY(!Emmc()->IsRunning());
        QCOMPARE(simusb::State(b).linesIn, std::vector<std::string>{});
    }

    // A board that finished a burn prints U-Boot's usage text while idle; the next batch starts
    // as soon as its client has read it: the board burns the package again and its row says
    // 成功, once. Text from before an operation's command line decides nothing.
    void idleUsageTextBeforeBatch()
    {
        Start();
        const int b = Plug(Setup({3}));
        const BurnPageProbe probe(Emmc());
        QVERIFY(QTest::qWaitFor([&] { return probe.Ready("1-3"); }, kWaitMs));
        Emmc()->ConfirmStart();
        QVERIFY(BatchOver(Emmc()));
        QCOMPARE(probe.ResultRows(), QStringList{"1-3 成功"});

        simusb::Say(b, "usage manual: l2emmc <image dir> | imgload usbs <file> <address>\r\n");
        simusb::Say(b, "=> ");
        // Read and parsed: the client's board log holds it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile f(probe.Client("1-3")->LogFile());
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("usage manual");
            },
            kWaitMs));
        QTRY_VERIFY(probe.Button("StartBurn")->isEnabled());
        Emmc()->ConfirmStart();
        QVERIFY(Emmc()->IsRunning());
        QVERIFY(BatchOver(Emmc()));
        QCOMPARE(probe.ResultRows(), QStringList{"1-3 成功"});
        QCOMPARE(probe.Label("objSuccessNum"), QStringLiteral("1"));
        QCOMPARE(probe.Label("objFailedNum"), QStringLiteral("0"));
        QCOMPARE(probe.Client("1-3")->State(), int(DONE));
        QCOMPARE(simusb::State(b).linesIn, (std::vector<std::string>{"l2emmc eMMCimg\n", "l2emmc eMMCimg\n"}));
        VerifyReceived(b, burnpkg::BurntNames(burnpkg::DefaultImages()));
        QCOMPARE(m_log.filter("镜像烧写完成,请手动退出USBBOOT模式").size(), 2);
        QCOMPARE(m_log.filter(QRegularExpression("^-")), QStringList{});
    }

    // Ten boards plugged at once take ten rows, become ready and burn the package; every board
    // received every image whole, and none the devinfo image.
    void tenBoards()
    {
        Start();
        const std::vector<int> boards = PlugTen(Emmc());
        const BurnPageProbe probe(Emmc());
        // One row each; in the order the service opened them, which is libusb's list order
        // (the board connected last first), not the order they were plugged in.
        QStringList rows = probe.Rows().split(QLatin1Char(' '));
        std::sort(rows.begin(), rows.end(), [](const QString& a, const QString& b) { return a.mid(2).toInt() < b.mid(2).toInt(); });
        QCOMPARE(rows.join(QLatin1Char(' ')), QStringLiteral("1-1 1-2 1-3 1-4 1-5 1-6 1-7 1-8 1-9 1-10"));
        QTRY_COMPARE(probe.Label("objDevStatus"), QStringLiteral("  检测到设备 10 个  "));
        QTRY_VERIFY(probe.Button("StartBurn")->isEnabled());
        Emmc()->ConfirmStart();
        QCOMPARE(probe.Label("objSum"), QStringLiteral("10"));
        QVERIFY(BatchOver(Emmc()));
        QCOMPARE(probe.ResultRows().filter(QStringLiteral(" 成功")).size(), 10);
        QCOMPARE(probe.Label("objSuccessNum"), QStringLiteral("10"));
        QCOMPARE(probe.Label("objFailedNum"), QStringLiteral("0"));
        for (int b : boards)
        {
            VerifyReceived(b, burnpkg::BurntNames(burnpkg::DefaultImages()));
            QCOMPARE(simusb::State(b).linesIn, std::vector<std::string>{"l2emmc eMMCimg\n"});
        }
        QCOMPARE(m_log.filter("镜像烧写完成,请手动退出USBBOOT模式").size(), 10);
        QCOMPARE(m_log.filter(QRegularExpression("^-")).size(), 0);
    }

    // One board of ten unplugged in the middle of its system image fails alone.
    void unplugOneOfTen()
    {
        Start();
        // Past the U-Boot set (its boot) and well into the package.
        const std::uint64_t uCut = 2 * 1048580 + 70000;
        const std::vector<int> boards = PlugTen(Emmc());
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(boards[6]).idle; }, kWaitMs));
        simusb::InjectFault(boards[6], {simusb::FaultKind::UnplugAtByte, 0, 0, 1, simusb::State(boards[6]).bulkBytes + uCut});
        const BurnPageProbe probe(Emmc());
        const int iRow = probe.RowOf("1-7");
        QVERIFY(iRow >= 0);
        Emmc()->ConfirmStart();
        QVERIFY(BatchOver(Emmc()));
        QStringList results = probe.ResultRows();
        QCOMPARE(results.filter(QStringLiteral(" 成功")).size(), 9);
        QCOMPARE(results.filter(QStringLiteral(" 失败")), QStringList{"1-7 失败"});
        QCOMPARE(probe.Label("objFailedNum"), QStringLiteral("1"));
        // The lost board keeps its row; the others got everything.
        QCOMPARE(probe.RowOf("1-7"), iRow);
        for (std::size_t i = 0; i < boards.size(); ++i)
            if (i != 6)
                VerifyReceived(boards[i], burnpkg::BurntNames(burnpkg::DefaultImages()));
        QVERIFY(m_log.contains("+移除设备 1-7"));
        QVERIFY(QTest::qWaitFor([&] { return !simusb::State(boards[6]).open; }, kWaitMs));
    }

    // An erase batch: the erase lists made from the board's partition listing, both stages.
    void eraseBatch()
    {
        Start();
        const int a = Plug(Setup({5}));
        const int b = Plug(Setup({6}));
        const BurnPageProbe probe(Emmc());
        QVERIFY(QTest::qWaitFor([&] { return probe.Ready("1-5") && probe.Ready("1-6"); }, kWaitMs));
        ModalHook::Set([](QDialog&) { return int(QMessageBox::Yes); });
        emit Emmc()->ui.StartErase->clicked();
        QVERIFY(Emmc()->IsRunning());
        QVERIFY(BatchOver(Emmc()));
        QCOMPARE(probe.ResultRows().filter(QStringLiteral(" 成功")).size(), 2);
        for (int board : {a, b})
        {
            QCOMPARE(simusb::State(board).linesIn, (std::vector<std::string>{"mmc part\n", "l2emmc EraseEMMC\n"}));
            VerifyReceived(board, {"EraseEMMC/emmc_image_list"});
        }
        QFile parts(m_strRoot + "EraseEMMC/emmc_part_list");
        QVERIFY(parts.open(QIODevice::ReadOnly));
        QCOMPARE(parts.readAll(), QByteArray("#GPT\r\nfactory_setting,16,2,\r\nboot,0,5,\r\nuserdata,0,24,\r\n"));
    }

    // A board that stops taking data in the middle of its package never finishes: the batch
    // waits for it with the start locked, its row shows no result, and the operator ends it by
    // unplugging the board, which then fails alone.
    void hangingBoardEndedByUnplug()
    {
        Start();
        const int ok = Plug(Setup({1}));
        const int hung = Plug(Setup({2}));
        const BurnPageProbe probe(Emmc());
        QVERIFY(QTest::qWaitFor([&] { return probe.Ready("1-1") && probe.Ready("1-2"); }, kWaitMs));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(hung).idle; }, kWaitMs));
        simusb::InjectFault(hung, {simusb::FaultKind::HangBulk, 0, 0, 1, simusb::State(hung).bulkBytes + 1048580 + 500});
        Emmc()->ConfirmStart();
        // The page's loop keeps turning: the boards of a batch are started from it.
        QVERIFY(QTest::qWaitFor([&] { return simusb::State(hung).bulkHung; }, kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(probe.ResultRows(), QStringList{"1-1 成功"}, kWaitMs);
        QVERIFY(Emmc()->IsRunning());
        QCOMPARE(probe.Button("StartBurn")->text(), QStringLiteral(" 烧写中 "));
        QVERIFY(!probe.Button("StartBurn")->isEnabled());
        QCOMPARE(probe.Client("1-2")->State(), int(RUNNING));

        simusb::Unplug(hung);
        QVERIFY(BatchOver(Emmc()));
        QCOMPARE(probe.ResultRows(), (QStringList{"1-1 成功", "1-2 失败"}));
        QCOMPARE(probe.Label("objFailedNum"), QStringLiteral("1"));
        QVERIFY(m_log.contains("+移除设备 1-2"));
        VerifyReceived(ok, burnpkg::BurntNames(burnpkg::DefaultImages()));
        QVERIFY(QTest::qWaitFor([&] { return !simusb::State(hung).open; }, kWaitMs));
    }

    // File requests that reach the service split over two console transfers are answered like
    // any other: the board burns and succeeds.
    void splitRequests()
    {
        Start();
        const int b = Plug(Setup({3}));
        const BurnPageProbe probe(Emmc());
        QVERIFY(QTest::qWaitFor([&] { return probe.Ready("1-3"); }, kWaitMs));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(b).idle; }, kWaitMs));
        simusb::InjectFault(b, {simusb::FaultKind::SplitRequest, 0, 0, 3, 12});
        Emmc()->ConfirmStart();
        QVERIFY(BatchOver(Emmc()));
        QCOMPARE(probe.ResultRows(), QStringList{"1-3 成功"});
        VerifyReceived(b, burnpkg::BurntNames(burnpkg::DefaultImages()));
    }

    // The SPI-flash page, once bound, burns three boards.
    void spiThreeBoards()
    {
        Start();
        m_pHost->ui.tabWidget->setCurrentIndex(1);
        QCOMPARE(m_pHost->ui.tabWidget->currentIndex(), 1);
        QVERIFY(QTest::qWaitFor([&] { return Spi()->ImageReady(); }, kWaitMs));
        std::vector<int> boards;
        for (std::uint8_t p : {2, 3, 4})
            boards.push_back(Plug(Setup({p})));
        const BurnPageProbe probe(Spi());
        QVERIFY(QTest::qWaitFor([&] { return probe.Ready("1-2") && probe.Ready("1-3") && probe.Ready("1-4"); }, kWaitMs));
        QCOMPARE(Emmc()->GetDevCnt(), 0);
        QTRY_VERIFY(probe.Button("StartBurn")->isEnabled());
        Spi()->ConfirmStart();
        QVERIFY(BatchOver(Spi()));
        QCOMPARE(probe.ResultRows().filter(QStringLiteral(" 成功")).size(), 3);
        for (int b : boards)
        {
            VerifyReceived(b, {"SpiFlash/spi_uboot_en.bin"});
            QCOMPARE(simusb::State(b).linesIn.size(), std::size_t(1));
        }
    }
};

QTEST_MAIN(TestBurnE2e)
#include "tst_burne2e.moc"
