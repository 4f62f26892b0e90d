#include <QtTest>

#include "ConsoleRules.h"
#include "UsbBootClientLog.h"

// The client's logic without threads or sockets: chunks in, effects out.

namespace
{
const QString kPath = QStringLiteral("1-2.3");
const QByteArray kNeg("\xFF\xFD\x00\xFF\xFC\x01\xFF\xFD\x03", 9);
const QByteArray kBoot("U-Boot 2019.10 for Synaptics USB boot\r\nrun script u-boot-auto-cmd.txt done!\r\n=> ");
const QByteArray kMarker("write image data success!\r\n");

std::list<ImageFileRecord> Records()
{
    return {{QStringLiteral("a.subimg"), 100, {}}, {QStringLiteral("b.subimg"), 200, {}}, {QStringLiteral("c.subimg"), 700, {}}};
}

QString Line(const char* pSuffix) { return QStringLiteral("设备 ") + kPath + QString::fromUtf8(pSuffix); }

// Everything but the console log, one short line per effect.
QStringList Summary(const ConsoleEffects& effects)
{
    QStringList s;
    for (const ConsoleEffect& e : effects)
    {
        switch (e.eKind)
        {
        case ConsoleEffect::BurnLog: break;
        case ConsoleEffect::UserLog: s << (e.bFlag ? QStringLiteral("log+ ") : QStringLiteral("log- ")) + e.strText; break;
        case ConsoleEffect::StartStatus: s << QStringLiteral("start %1 %2").arg(e.strPath).arg(e.iValue); break;
        case ConsoleEffect::BurnStatus: s << QStringLiteral("burn %1 %2").arg(e.strPath, e.bFlag ? "failed" : "ok"); break;
        case ConsoleEffect::Publish: s << QStringLiteral("publish"); break;
        case ConsoleEffect::PartListing: s << QStringLiteral("listing"); break;
        case ConsoleEffect::SendCommand: s << QStringLiteral("cmd ") + e.strText; break;
        case ConsoleEffect::ZeroBar: s << QStringLiteral("zerobar"); break;
        case ConsoleEffect::ClearDetail: s << QStringLiteral("clear"); break;
        case ConsoleEffect::CloseSocket: s << QStringLiteral("close"); break;
        }
    }
    return s;
}

// Like the progress emitter: every published progress is shown.
ConsoleEffects Shown(ConsoleRules& r, const ConsoleEffects& e)
{
    for (const ConsoleEffect& x : e)
        if (x.eKind == ConsoleEffect::Publish)
            r.TakeProgress();
    return e;
}

ConsoleEffects Feed(ConsoleRules& r, const QByteArray& chunk, qint64 llNow = 0)
{
    return Shown(r, r.Feed(chunk, 1, llNow));
}

// A connected board whose U-Boot is at its prompt, with the standard records.
void MakeReady(ConsoleRules& r, bool bBanner = true, int iBootPad = 0)
{
    r.SetDevPath(kPath);
    r.SetImageList(1000, Records());
    r.NewConnection(1);
    QByteArray boot = kBoot;
    if (!bBanner)
        boot.replace("Synaptics", "our");
    boot.insert(boot.indexOf("run script"), QByteArray(iBootPad, '.'));
    Feed(r, kNeg + boot, 0);
    QCOMPARE(r.State(), int(READY));
}
}

class TestConsoleRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void promptWindow_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<qint64>("checkAt");  // the window's end is checked then (-1: not)
        QTest::addColumn<QStringList>("expected");

        const QStringList ready{QStringLiteral("log+ ") + Line(" 已在USBBOOT模式"), "publish", "start 1-2.3 2"};
        const QStringList late{QStringLiteral("log- ") + Line(" 请重新进USBBOOT模式"), "publish", "start 1-2.3 1"};
        QTest::newRow("negotiation and prompt in one chunk") << QByteArrayList{kNeg + kBoot} << QList<qint64>{0} << qint64(5000) << ready;
        QByteArrayList five;
        for (int i = 0; i < 5; ++i)
            five << (kNeg + kBoot).mid(i * 20, i == 4 ? -1 : 20);
        QTest::newRow("prompt in five chunks") << five << QList<qint64>{0, 10, 20, 30, 40} << qint64(5000) << ready;
        QTest::newRow("prompt split inside its texts")
            << QByteArrayList{kNeg, "run script u-boot-auto-", "cmd.txt done!\r\n=", "> "} << QList<qint64>{0, 1, 2, 3}
            << qint64(5000) << ready;
        QTest::newRow("late prompt") << QByteArrayList{kNeg, kBoot} << QList<qint64>{0, 2300} << qint64(5000) << late;
        QTest::newRow("no prompt: window ends")
            << QByteArrayList{kNeg, "run script u-boot-auto-cmd.txt done!\r\n"} << QList<qint64>{0, 100} << qint64(2000)
            << late;
        QTest::newRow("window still open") << QByteArrayList{kNeg} << QList<qint64>{0} << qint64(1999) << QStringList();
        QTest::newRow("second negotiation restarts the window")
            << QByteArrayList{kNeg, kNeg, kBoot} << QList<qint64>{0, 1500, 3000} << qint64(5000) << ready;
        QTest::newRow("no negotiation, no window") << QByteArrayList{kBoot} << QList<qint64>{0} << qint64(5000) << QStringList();
        QTest::newRow("IAC DO not at the start opens nothing")
            << QByteArrayList{"x" + kNeg, kBoot} << QList<qint64>{0, 1} << qint64(5000) << QStringList();
    }

    void promptWindow()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QList<qint64>, times);
        QFETCH(qint64, checkAt);
        QFETCH(QStringList, expected);
        ConsoleRules r(2000);
        r.SetDevPath(kPath);
        r.NewConnection(1);
        QStringList got;
        for (int i = 0; i < chunks.size(); ++i)
            got += Summary(r.Feed(chunks.at(i), 1, times.at(i)));
        if (checkAt >= 0)
            got += Summary(r.CheckPromptWindow(checkAt));
        QCOMPARE(got, expected);
        // Exactly one outcome: nothing follows it.
        if (!expected.isEmpty())
            QCOMPARE(Summary(r.CheckPromptWindow(100000)), QStringList());
    }

    void chunksOfAnEarlierConnectionAreIgnored()
    {
        ConsoleRules r;
        r.SetDevPath(kPath);
        r.NewConnection(1);
        r.NewConnection(2);
        QVERIFY(r.Feed(kNeg + kBoot, 1, 0).empty());
        QCOMPARE(r.State(), int(RESET));
        QCOMPARE(Summary(r.Feed(kNeg + kBoot, 2, 0)).last(), QStringLiteral("start 1-2.3 2"));
    }

    void bannerAndDetailWindow()
    {
        ConsoleRules r;
        r.SetDevPath(kPath);
        r.NewConnection(1);
        // Before the banner: in the log, not in the window, and no operation rule runs.
        ConsoleEffects e = r.Feed(QByteArrayLiteral("miniloader\0 CMD_PART: list2emmc success\r\n"), 1, 0);
        QCOMPARE(e.size(), size_t(1));
        QCOMPARE(e[0].eKind, ConsoleEffect::BurnLog);
        QCOMPARE(e[0].strText, QStringLiteral("miniloader CMD_PART: list2emmc success\r\n"));
        QVERIFY(!e[0].bFlag);
        // A banner split over two chunks is still the banner; its second half shows.
        e = r.Feed("U-Boot for Synap", 1, 1);
        QVERIFY(!r.BannerSeen());
        e = r.Feed("tics\r\nDRAM: 2 GiB\r\n", 1, 2);
        QVERIFY(r.BannerSeen());
        QVERIFY(e[0].bFlag);
        QCOMPARE(r.BurnBuffer(), QStringLiteral("tics\rDRAM: 2 GiB\r"));
        // The banner's tail alone is no second banner.
        Feed(r, "write image data success!\r\n");
        QCOMPARE(r.MarkerCount(), 1);
        Feed(r, "x");
        QCOMPARE(r.MarkerCount(), 1);
        QVERIFY(!r.BurnBuffer().isEmpty());
    }

    // A board that never stops printing: the burn buffer stays bounded, and the rules still
    // see what follows the cut, a key split over it included.
    void floodKeepsTheBurnBufferBounded_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QByteArray>("floodEnd");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("idle board") << int(OPER_NONE) << QByteArray() << QByteArray("CMD_PART: list2emmc success\r\n")
                                    << QStringList();
        QTest::newRow("marker over the cut") << int(EMMC_BURN) << QByteArray("write image data succ")
                                             << QByteArray("ess!\r\n") << QStringList{"publish"};
        QTest::newRow("completion over the cut")
            << int(EMMC_BURN) << QByteArray("CMD_PART: list2") << QByteArray("emmc success\r\n")
            << QStringList{QStringLiteral("log+ ") + Line(" 镜像烧写完成,请手动退出USBBOOT模式"), "publish", "burn 1-2.3 ok"};
        QTest::newRow("erase listing after the flood") << int(EMMC_ERASE) << QByteArray("\r\n=") << QByteArray("> ")
                                                       << QStringList{"listing"};
    }

    void floodKeepsTheBurnBufferBounded()
    {
        QFETCH(int, op);
        QFETCH(QByteArray, floodEnd);
        QFETCH(QByteArray, tail);
        QFETCH(QStringList, expected);
        ConsoleRules r;
        MakeReady(r);
        if (op != OPER_NONE)
            r.StartOperation(op);
        const QByteArray line = QByteArray(1023, 'x') + '\n';
        QByteArray chunk;
        for (int i = 0; i < 1024; ++i)
            chunk += line;
        // The chunk that passes the bound ends in the first part of the key.
        for (int i = 0; i < ConsoleRules::kBurnBufMax / chunk.size(); ++i)
            QCOMPARE(Summary(Feed(r, chunk)), QStringList());
        QCOMPARE(Summary(Feed(r, chunk + floodEnd)), QStringList());
        QVERIFY2(r.BurnBuffer().size() <= ConsoleRules::kBurnBufMax, qPrintable(QString::number(r.BurnBuffer().size())));
        QCOMPARE(Summary(Feed(r, tail)), expected);
        QVERIFY(r.BurnBuffer().size() <= ConsoleRules::kBurnBufMax);
    }

    void timeHeaderOnlyWhileReady()
    {
        ConsoleRules r;
        MakeReady(r);
        QCOMPARE(r.Feed("abc", 1, 0).front().iValue, 1);
        r.StartOperation(EMMC_BURN);
        QCOMPARE(r.Feed("abc", 1, 0).front().iValue, 0);
    }

    void operationRules_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<int>("bootPad");
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("state");
        QTest::addColumn<float>("progress");  // -1: not checked

        const QString burnOk = QStringLiteral("burn 1-2.3 ok");
        const QString burnFailed = QStringLiteral("burn 1-2.3 failed");
        const QString emmcDone = QStringLiteral("log+ ") + Line(" 镜像烧写完成,请手动退出USBBOOT模式");
        const QByteArray m = kMarker;

        QTest::newRow("marker advances one record") << 0 << true << 0 << QByteArrayList{m} << QStringList{"publish"} << int(RUNNING) << 10.0f;
        QTest::newRow("two markers in one chunk advance one record")
            << 0 << true << 0 << QByteArrayList{m + m} << QStringList{"publish"} << int(RUNNING) << 10.0f;
        QTest::newRow("the next chunk advances the next record")
            << 0 << true << 0 << QByteArrayList{m + m, m} << QStringList{"publish", "publish"} << int(RUNNING) << 30.0f;
        QTest::newRow("marker split across chunks")
            << 0 << true << 0 << QByteArrayList{"write image da", "ta success!\r\n"} << QStringList{"publish"} << int(RUNNING) << 10.0f;
        QTest::newRow("the last record publishes nothing")
            << 0 << true << 0 << QByteArrayList{m, m, m} << QStringList{"publish", "publish"} << int(RUNNING) << 100.0f;
        QTest::newRow("burn completion") << 0 << true << 0 << QByteArrayList{"CMD_PART: list2emmc success\r\n"}
                                         << QStringList{emmcDone, "publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("completion split across chunks") << 0 << true << 0 << QByteArrayList{"CMD_PART: list2", "emmc success"}
                                                        << QStringList{emmcDone, "publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("usage manual fails without a line")
            << 0 << true << 0 << QByteArrayList{"see the usage manual\r\n"} << QStringList{"publish", burnFailed} << int(FAILED) << 0.0f;
        QTest::newRow("tftp2emmc fails") << 0 << true << 0 << QByteArrayList{"tftp2emmc: error\r\n"}
                                         << QStringList{"publish", burnFailed} << int(FAILED) << 0.0f;
        QTest::newRow("failure after the last image stays below 100")
            << 0 << true << 0 << QByteArrayList{m, m, m, "usage manual"}
            << QStringList{"publish", "publish", "publish", burnFailed} << int(FAILED) << 30.0f;
        QTest::newRow("a failure text in two transfers fails once")
            << 0 << true << 0 << QByteArrayList{"usage manual:", "tftp2emmc <dir>\r\n"} << QStringList{"publish", burnFailed}
            << int(FAILED) << 0.0f;
        QTest::newRow("a finished board printing usage text stays done")
            << 0 << true << 0 << QByteArrayList{"CMD_PART: list2emmc success\r\n=> ", "help\r\nusage manual: l2emmc"}
            << QStringList{emmcDone, "publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("a finished SPI burn printing the no-flash text stays done")
            << 3 << true << 0 << QByteArrayList{"Copy to Flash... done\r\n", "exit not allowed from main input shell"}
            << QStringList{emmcDone, "publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("markers after a failure move nothing")
            << 0 << true << 0 << QByteArrayList{m, "usage manual", m, m}
            << QStringList{"publish", "publish", burnFailed} << int(FAILED) << 10.0f;
        QTest::newRow("an idle board's help text reports nothing")
            << -1 << true << 0 << QByteArrayList{"help\r\nusage manual: l2emmc <dir>\r\n", "tftp2emmc", m, "CMD_PART: list2emmc success"}
            << QStringList() << int(READY) << 0.0f;
        QTest::newRow("completion and failure in one chunk") << 0 << true << 0
                                                             << QByteArrayList{"CMD_PART: list2emmc success\r\nusage manual"}
                                                             << QStringList{emmcDone, "publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("text before the banner ends nothing")
            << 0 << false << 0 << QByteArrayList{m, "CMD_PART: list2emmc success", "usage manual"} << QStringList()
            << int(RUNNING) << -1.0f;
        QTest::newRow("eMMC completion during a SPI burn has no line")
            << 3 << true << 0 << QByteArrayList{"CMD_PART: list2emmc success"} << QStringList{"publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("SPI copy done across a NUL")
            << 3 << true << 0 << QByteArrayList{QByteArray("Copy to Flash... \0done\r\n", 24)}
            << QStringList{emmcDone, "publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("SPI without flash") << 3 << true << 0 << QByteArrayList{"exit not allowed from main input shell.\r\n"}
                                           << QStringList{QStringLiteral("log- ") + Line(" 镜像烧写失败,未检测到SPI Flash"), "publish", burnFailed}
                                           << int(FAILED) << 1.0f;
        QTest::newRow("SPI texts mean nothing to an eMMC burn")
            << 0 << true << 0 << QByteArrayList{"Copy to Flash... done", "exit not allowed from main input shell"}
            << QStringList() << int(RUNNING) << 0.0f;
        QTest::newRow("marker on an empty list only counts, later rules still run")
            << 3 << true << 0 << QByteArrayList{"done!!!", "done!!!", "done!!!", "done!!! Copy to Flash... done"}
            << QStringList{"publish", "publish", emmcDone, "publish", burnOk} << int(DONE) << 100.0f;
        QTest::newRow("listing within the first 500 characters stays")
            << 2 << true << 0 << QByteArrayList{"mmc part\r\nPartition GUID\r\n  1\t0x800\t0x17ff\t\"boot\"\r\n=> "}
            << QStringList() << int(RUNNING) << -1.0f;
        QTest::newRow("listing beyond 500 characters goes once")
            << 2 << true << 0 << QByteArrayList{QByteArray(500, '.') + "Partition GUID\r\n=> ", "=> ", "=> "}
            << QStringList{"listing"} << int(RUNNING) << -1.0f;
        QTest::newRow("a prompt from before the command is no listing")
            << 2 << true << 600 << QByteArrayList{"mmc part\r\n", "Partition Map for MMC device 0\r\n"} << QStringList()
            << int(RUNNING) << -1.0f;
        QTest::newRow("prompt after the command beyond 500")
            << 2 << true << 600 << QByteArrayList{"mmc part\r\n", "## Unknown partition table type 0\r\n=> "}
            << QStringList{"listing"} << int(RUNNING) << -1.0f;
        QTest::newRow("a burn hands over no listing")
            << 0 << true << 0 << QByteArrayList{QByteArray(600, '.') + "=> "} << QStringList() << int(RUNNING) << -1.0f;
    }

    void operationRules()
    {
        QFETCH(int, op);
        QFETCH(bool, banner);
        QFETCH(int, bootPad);
        QFETCH(QByteArrayList, chunks);
        QFETCH(QStringList, expected);
        QFETCH(int, state);
        QFETCH(float, progress);
        ConsoleRules r;
        MakeReady(r, banner, bootPad);
        if (op >= 0)  // -1: no operation, the board idles at its prompt
        {
            Shown(r, r.StartOperation(op));
            QCOMPARE(r.State(), int(RUNNING));
        }
        QStringList got;
        for (const QByteArray& c : chunks)
            got += Summary(Feed(r, c));
        QCOMPARE(got, expected);
        QCOMPARE(r.State(), state);
        if (progress >= 0)
            QCOMPARE(r.Progress(), progress);
    }

    // What the board printed before an operation's command decides nothing of it: text parsed
    // while the board idled (before the start), and text received before the command but parsed
    // only after the start (numbered at or below the start's last chunk). The operation's own
    // text still decides. Chunks: "i:" idle, "l:" late, anything else after the command.
    void textBeforeTheCommand_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QStringList>("expected");  // the effects of the operation's chunks
        QTest::addColumn<int>("state");

        const QString burnOk = QStringLiteral("burn 1-2.3 ok");
        const QString burnFailed = QStringLiteral("burn 1-2.3 failed");
        const QString emmcDone = QStringLiteral("log+ ") + Line(" 镜像烧写完成,请手动退出USBBOOT模式");
        const QByteArray m = kMarker;
        const QByteArray done("CMD_PART: list2emmc success\r\n=> ");
        const QByteArray usage("i:usage manual: l2emmc <image dir> | imgload usbs <file> <address>\r\n=> ");

        QTest::newRow("usage text while idle") << 0 << QByteArrayList{usage, "l2emmc eMMCimg\r\n", m, m, m, done}
                                               << QStringList{"publish", "publish", emmcDone, "publish", burnOk} << int(DONE);
        QTest::newRow("usage text received before the command, parsed after the start")
            << 0 << QByteArrayList{"l:usage manual: l2emmc\r\n=> ", "l2emmc eMMCimg\r\n", m, m, m, done}
            << QStringList{"publish", "publish", emmcDone, "publish", burnOk} << int(DONE);
        QTest::newRow("tftp2emmc while idle, then late") << 0 << QByteArrayList{"i:tftp2emmc", "l:tftp2emmc", m}
                                                         << QStringList{"publish"} << int(RUNNING);
        QTest::newRow("a failure text cut by the command is idle text")
            << 0 << QByteArrayList{"i:usage man", "ual\r\n", m} << QStringList{"publish"} << int(RUNNING);
        QTest::newRow("the operation's own usage text fails it")
            << 0 << QByteArrayList{usage, "l:=> ", "usage manual\r\n"} << QStringList{"publish", burnFailed} << int(FAILED);
        QTest::newRow("a completion text from before completes nothing")
            << 0 << QByteArrayList{"i:CMD_PART: list2emmc success", "l:CMD_PART: list2emmc success", m}
            << QStringList{"publish"} << int(RUNNING);
        QTest::newRow("markers from before advance nothing")
            << 0 << QByteArrayList{"i:" + m + m, "l:" + m, m} << QStringList{"publish"} << int(RUNNING);
        QTest::newRow("SPI: the no-flash text while idle") << 3 << QByteArrayList{"i:exit not allowed from main input shell", "Copy to Flash... done"}
                                                           << QStringList{emmcDone, "publish", burnOk} << int(DONE);
        QTest::newRow("SPI: copy done from before") << 3 << QByteArrayList{"l:Copy to Flash... done\r\n", "done!!!"}
                                                    << QStringList{"publish"} << int(RUNNING);
        // The listing's 500 characters count from the banner, idle text included, as they did
        // while the buffer kept it; the prompt must come after the command.
        QTest::newRow("erase: a prompt from before is no listing")
            << 2 << QByteArrayList{"i:" + QByteArray(600, '.'), "l:=> ", "mmc part\r\nPartition GUID\r\n"} << QStringList{}
            << int(RUNNING);
        QTest::newRow("erase: listing after idle text beyond 500")
            << 2 << QByteArrayList{"i:" + QByteArray(300, '.'), "l:" + QByteArray(300, '.'), "mmc part\r\nPartition GUID\r\n=> "}
            << QStringList{"listing"} << int(RUNNING);
    }

    void textBeforeTheCommand()
    {
        QFETCH(int, op);
        QFETCH(QByteArrayList, chunks);
        QFETCH(QStringList, expected);
        QFETCH(int, state);
        ConsoleRules r;
        MakeReady(r);
        // First the board's run up to the command (the operation starts once the client has
        // received every "i:" and "l:" chunk), then the parser's run after the start.
        quint64 uReceived = 0;
        for (const QByteArray& c : chunks)
            if (c.startsWith("i:"))
                QVERIFY(Summary(Shown(r, r.Feed(c.mid(2), 1, 0, ++uReceived))).isEmpty());
        quint64 uLate = uReceived;
        for (const QByteArray& c : chunks)
            uReceived += c.startsWith("l:");
        Shown(r, r.StartOperation(op, uReceived));
        QStringList got;
        for (const QByteArray& c : chunks)
        {
            if (c.startsWith("l:"))
                QVERIFY(Summary(Shown(r, r.Feed(c.mid(2), 1, 0, ++uLate))).isEmpty());
            else if (!c.startsWith("i:"))
                got += Summary(Shown(r, r.Feed(c, 1, 0, ++uReceived)));
        }
        QCOMPARE(got, expected);
        QCOMPARE(r.State(), state);
    }

    void startOperation_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("state");

        const QStringList tail{"zerobar", "clear"};
        QTest::newRow("eMMC burn") << 0
                                   << (QStringList{QStringLiteral("log+ ") + Line(" 启动烧写")} + tail + QStringList{"cmd l2emmc eMMCimg\n"})
                                   << int(RUNNING);
        QTest::newRow("eMMC erase") << 2 << (QStringList{QStringLiteral("log+ ") + Line(" 启动擦除")} + tail + QStringList{"cmd mmc part\n"})
                                    << int(RUNNING);
        QTest::newRow("SPI burn") << 3
                                  << (QStringList{QStringLiteral("log+ ") + Line(" 启动烧写")} + tail +
                                      QStringList{"cmd imgload usbs SpiFlash/a.subimg 0x100000 && spinit && erase f0000000 "
                                                  "+200000 && cp.b 0x100000 0xf0000000 0x200000\n",
                                                  "publish"})
                                  << int(RUNNING);
        QTest::newRow("second erase stage only records") << 1 << QStringList() << int(READY);
        QTest::newRow("unknown operation") << 7 << QStringList() << int(READY);
    }

    void startOperation()
    {
        QFETCH(int, op);
        QFETCH(QStringList, expected);
        QFETCH(int, state);
        ConsoleRules r;
        MakeReady(r);
        QCOMPARE(Summary(r.StartOperation(op)), expected);
        QCOMPARE(r.State(), state);
        QCOMPARE(r.OperType(), op);
        if (op == SPI_BURN)
        {
            QCOMPARE(r.Progress(), 1.0f);
            QCOMPARE(r.NextProgress(), 100);
        }
    }

    void spiNameRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "u-boot_spi.v2.bin" << true;
        QTest::newRow("longest that fits") << QString(1024 - ConsoleRules::SpiCommandLine(QString()).toUtf8().size(), 'a') << true;
        QTest::newRow("one too long") << QString(1025 - ConsoleRules::SpiCommandLine(QString()).toUtf8().size(), 'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "a b.bin" << false;
        QTest::newRow("tab") << "a\tb.bin" << false;
        QTest::newRow("line feed") << "a\nreset" << false;
        QTest::newRow("semicolon") << "a.bin;reset" << false;
        QTest::newRow("and") << "a.bin&&reset" << false;
        QTest::newRow("pipe") << "a|b" << false;
        QTest::newRow("hash") << "a#b" << false;
        QTest::newRow("dollar") << "$addr" << false;
        QTest::newRow("double quote") << "\"a\"" << false;
        QTest::newRow("single quote") << "'a'" << false;
        // The board's echo of the command line would end the burn.
        QTest::newRow("failure marker") << "tftp2emmc.bin" << false;
        QTest::newRow("record marker") << "spi_done!!!.bin" << false;
        QTest::newRow("banner") << "Synaptics.bin" << false;
        QTest::newRow("marker word apart") << "tftp_2emmc.bin" << true;
    }

    void spiNameRefused()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(ConsoleRules::IsSafeSpiName(name), safe);
        ConsoleRules r;
        MakeReady(r);
        r.SetImageList(10, {{name, 10, {}}});
        const QStringList got = Summary(r.StartOperation(SPI_BURN));
        if (safe)
        {
            QVERIFY(got.contains("cmd " + ConsoleRules::SpiCommandLine(name)));
            return;
        }
        QCOMPARE(got, (QStringList{"publish", QStringLiteral("log- ") + Line(" 镜像烧写失败,SPI Flash镜像文件名无效: ") + name,
                                   "burn 1-2.3 failed"}));
        QCOMPARE(r.State(), int(FAILED));
    }

    void spiWithoutImageFails()
    {
        ConsoleRules r;
        MakeReady(r);
        r.SetImageList(0, {});
        QCOMPARE(Summary(r.StartOperation(SPI_BURN)),
                 (QStringList{"publish", QStringLiteral("log- ") + Line(" 镜像烧写失败,未选择SPI Flash镜像文件"), "burn 1-2.3 failed"}));
        QCOMPARE(r.State(), int(FAILED));
        // Nothing of the refused burn reacts to the console afterwards.
        QVERIFY(Summary(Feed(r, "Copy to Flash... done")).isEmpty());
    }

    void eraseSecondStageOnce()
    {
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_ERASE);
        const quint64 uSerial = r.Serial();
        QCOMPARE(Summary(r.StartEraseRun(uSerial + 1)), QStringList());
        QCOMPARE(Summary(r.StartEraseRun(uSerial)), QStringList{"cmd l2emmc EraseEMMC\n"});
        QCOMPARE(r.OperType(), int(EMMC_ERASE_RUN));
        QCOMPARE(Summary(r.StartEraseRun(uSerial)), QStringList());
        QCOMPARE(Summary(Feed(r, "CMD_PART: list2emmc success\r\n")),
                 (QStringList{QStringLiteral("log+ ") + Line(" 擦除eMMC完成,请手动退出USBBOOT模式"), "publish", "burn 1-2.3 ok"}));
    }

    void staleEraseNeverActs_data()
    {
        QTest::addColumn<int>("withdraw");  // 0 disconnect, 1 reset, 2 a new erase
        QTest::newRow("board gone") << 0;
        QTest::newRow("client reset") << 1;
        QTest::newRow("next erase started") << 2;
    }

    void staleEraseNeverActs()
    {
        QFETCH(int, withdraw);
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_ERASE);
        const quint64 uOld = r.Serial();
        if (withdraw == 0)
        {
            r.Disconnect(true);
            r.SetDevPath(kPath);  // a new board on the same path
            r.NewConnection(2);
            r.Feed(kNeg + kBoot, 2, 0);
            QCOMPARE(r.State(), int(READY));
        }
        else if (withdraw == 1)
            r.Reset();
        else
            r.StartOperation(EMMC_ERASE);
        QCOMPARE(Summary(r.StartEraseRun(uOld)), QStringList());
        QCOMPARE(Summary(r.FailOperation(uOld, "x")), QStringList());
        if (withdraw == 2)
            QCOMPARE(Summary(r.StartEraseRun(r.Serial())), QStringList{"cmd l2emmc EraseEMMC\n"});
    }

    void eraseListFailureFailsTheBoard()
    {
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_ERASE);
        QCOMPARE(Summary(r.FailOperation(r.Serial(), QStringLiteral("擦除失败,未读取到eMMC分区表"))),
                 (QStringList{"publish", QStringLiteral("log- ") + Line(" 擦除失败,未读取到eMMC分区表"), "burn 1-2.3 failed"}));
        QCOMPARE(r.State(), int(FAILED));
        QVERIFY(r.Progress() < 100);
        // Only a running operation fails, once.
        QCOMPARE(Summary(r.FailOperation(r.Serial(), "x")), QStringList());
    }

    void disconnect_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QByteArrayList>("before");  // console chunks before the board goes
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("state");
        QTest::addColumn<float>("progress");
        const QStringList removedOnly{"close", "start 1-2.3 6"};
        QTest::newRow("during a batch") << true << QByteArrayList() << QStringList{"publish", "close", "start 1-2.3 6", "burn 1-2.3 failed"}
                                        << int(FAILED) << 10.0f;
        QTest::newRow("idle") << false << QByteArrayList() << QStringList{"zerobar", "close", "clear", "start 1-2.3 6"} << int(NOT_READY)
                              << 0.0f;
        QTest::newRow("done, during a batch") << true << QByteArrayList{"CMD_PART: list2emmc success"} << removedOnly << int(DONE)
                                              << 100.0f;
        QTest::newRow("failed, during a batch") << true << QByteArrayList{"usage manual"} << removedOnly << int(FAILED) << 10.0f;
        QTest::newRow("failed, window closed since, during a batch")
            << true << QByteArrayList{"usage manual", kNeg} << removedOnly << int(NOT_READY) << 10.0f;
    }

    void disconnect()
    {
        QFETCH(bool, running);
        QFETCH(QByteArrayList, before);
        QFETCH(QStringList, expected);
        QFETCH(int, state);
        QFETCH(float, progress);
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_BURN);
        Feed(r, kMarker);
        for (const QByteArray& chunk : before)
            Feed(r, chunk, 100);
        Shown(r, r.CheckPromptWindow(100 + 5000));
        QCOMPARE(Summary(r.Disconnect(running)), expected);
        QCOMPARE(r.State(), state);
        QCOMPARE(r.Progress(), progress);
        QCOMPARE(r.OperType(), int(OPER_NONE));
        QVERIFY(r.DevPath().isEmpty());
        QVERIFY(!r.BannerSeen());
        QVERIFY(!r.PromptWindowOpen());
        // The old connection's text reaches nothing.
        QVERIFY(r.Feed("CMD_PART: list2emmc success", 1, 0).empty());
    }

    // The progress emitter runs on its own thread and may not have taken the markers' progress
    // yet when the failure comes: the failure still stands where the markers put the bar.
    void failureBeforeTheEmitterRan_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::newRow("usage manual") << false;
        QTest::newRow("board gone during a batch") << true;
    }

    void failureBeforeTheEmitterRan()
    {
        QFETCH(bool, unplugged);
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_BURN);
        r.Feed(kMarker, 1, 0);
        r.Feed(kMarker, 1, 0);
        if (unplugged)
            r.Disconnect(true);
        else
            r.Feed("usage manual", 1, 0);
        QCOMPARE(r.State(), int(FAILED));
        QCOMPARE(r.TakeProgress(), 30.0f);
    }

    void windowAfterFailureNeverShowsGreen()
    {
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_BURN);
        Feed(r, kMarker);
        Feed(r, "usage manual");
        QCOMPARE(r.State(), int(FAILED));
        // The board goes on printing markers up to the last image, then the negotiation bytes
        // reopen the prompt window, which ends without a prompt.
        for (int i = 0; i < 3; ++i)
            Feed(r, kMarker);
        Feed(r, kNeg, 100);
        Shown(r, r.CheckPromptWindow(100 + 5000));
        QCOMPARE(r.State(), int(NOT_READY));
        QVERIFY(r.Progress() < 100.0f);
    }

    // A running operation's console may hold the negotiation's bytes at a chunk's start: they
    // open no prompt window, whose end or prompt would leave the operation without a result.
    void negotiationBytesNeverWithdrawAnOperation_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::newRow("window would end") << kNeg;
        QTest::newRow("prompt in it") << kNeg + QByteArray("run script u-boot-auto-cmd.txt done!\r\n=> ");
    }

    void negotiationBytesNeverWithdrawAnOperation()
    {
        QFETCH(QByteArray, chunk);
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_BURN);
        QCOMPARE(Summary(Feed(r, chunk, 100)), QStringList());
        QCOMPARE(Summary(Shown(r, r.CheckPromptWindow(100 + 5000))), QStringList());
        QCOMPARE(r.State(), int(RUNNING));
        QCOMPARE(Summary(Feed(r, "CMD_PART: list2emmc success\r\n", 5100)),
                 (QStringList{QStringLiteral("log+ ") + Line(" 镜像烧写完成,请手动退出USBBOOT模式"), "publish", "burn 1-2.3 ok"}));
    }

    void disconnectAfterCompletionKeepsTheGreenBar()
    {
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(EMMC_BURN);
        Feed(r, "CMD_PART: list2emmc success");
        r.Disconnect(true);
        QCOMPARE(r.Progress(), 100.0f);
    }

    void connectionFailed()
    {
        ConsoleRules r;
        r.SetDevPath(kPath);
        QCOMPARE(Summary(r.ConnectionFailed()),
                 (QStringList{QStringLiteral("log- ") + Line(" 连接USBBOOT服务失败,请重新进USBBOOT模式"), "publish", "start 1-2.3 1"}));
        QCOMPARE(r.State(), int(NOT_READY));
    }

    void resetWithdrawsTheOperation()
    {
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(SPI_BURN);
        QCOMPARE(Summary(r.Reset()), QStringList{"publish"});
        QCOMPARE(r.State(), int(RESET));
        QCOMPARE(r.Progress(), 0.0f);
        QVERIFY(Summary(Feed(r, "exit not allowed from main input shell")).isEmpty());
    }

    void zeroTotalWeight()
    {
        ConsoleRules r;
        MakeReady(r);
        r.SetImageList(0, {{QStringLiteral("tiny.subimg"), 0, {}}, {QStringLiteral("tiny2.subimg"), 0, {}}});
        r.StartOperation(EMMC_BURN);
        QCOMPARE(Summary(Feed(r, kMarker)), QStringList());
        QCOMPARE(r.Progress(), 0.0f);
        float f = -1;
        QCOMPARE(r.EstimateStep(&f), ConsoleRules::Estimate::Idle);
        QCOMPARE(f, -1.0f);
    }

    void weightsBeyond32Bits()
    {
        // An erase of a large eMMC: weight x 100 no longer fits 32 bits.
        ConsoleRules r;
        MakeReady(r);
        r.SetImageList(250000000, {{QStringLiteral("boot1"), 50000000, {}}, {QStringLiteral("userdata"), 200000000, {}}});
        r.StartOperation(EMMC_ERASE);
        Feed(r, "done!!!");
        QCOMPARE(r.Progress(), 20.0f);
        QCOMPARE(r.NextProgress(), 100);
        // The estimate climbs at 300000 per second from there.
        float f = 0;
        QCOMPARE(r.EstimateStep(&f), ConsoleRules::Estimate::Show);
        QCOMPARE(f, 20.0f);
        for (int i = 0; i < 100; ++i)
            r.CountSecond();
        QCOMPARE(r.EstimateStep(&f), ConsoleRules::Estimate::Show);
        QCOMPARE(f, 32.0f);
    }

    void estimatorClimbsToTheBound()
    {
        ConsoleRules r;
        MakeReady(r);
        r.SetImageList(1000000, {{"a", 100000, {}}, {"b", 200000, {}}, {"c", 700000, {}}});
        r.StartOperation(EMMC_BURN);
        // Nothing moves before the first marker.
        float f = 0;
        QCOMPARE(r.EstimateStep(&f), ConsoleRules::Estimate::Idle);
        Feed(r, kMarker);
        QCOMPARE(r.NextProgress(), 30);
        QList<float> shown;
        for (;;)
        {
            const ConsoleRules::Estimate step = r.EstimateStep(&f);
            if (step == ConsoleRules::Estimate::Idle)
                break;
            if (step == ConsoleRules::Estimate::Show)
                shown << f;
            r.CountSecond();
        }
        // 10000 per second on 1000000 is one percent a second, from 10 up to below 30.
        QCOMPARE(shown.size(), 20);
        QCOMPARE(shown.first(), 10.0f);
        QCOMPARE(shown.last(), 29.0f);
    }

    void estimateNeverOverwritesDone()
    {
        ConsoleRules r;
        MakeReady(r);
        r.StartOperation(SPI_BURN);
        r.TakeProgress();
        Feed(r, "Copy to Flash... done");
        QCOMPARE(r.Progress(), 100.0f);
        float f = -1;
        QCOMPARE(r.EstimateStep(&f), ConsoleRules::Estimate::Idle);
        QCOMPARE(r.Progress(), 100.0f);
    }

    void formatProgress_data()
    {
        QTest::addColumn<float>("proc");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("value");
        const QString green = QStringLiteral("QProgressBar::chunk{background:#18D46C}");
        const QString red = QStringLiteral("QProgressBar::chunk{background:#FF3A3A}");
        QTest::newRow("99.9 running") << 99.9f << int(RUNNING) << "正在烧写(99%)" << green << 99;
        QTest::newRow("100 whatever the state") << 100.0f << int(FAILED) << "烧写完成(100%)" << green << 100;
        QTest::newRow("failed 42.5") << 42.5f << int(FAILED) << "烧写失败(42%)" << red << 42;
        QTest::newRow("37.8 ready") << 37.8f << int(READY) << "(37%)" << QString() << 37;
        QTest::newRow("0 reset") << 0.0f << int(RESET) << "(0%)" << QString() << 0;
        QTest::newRow("below 0 clamps") << -3.0f << int(RUNNING) << "正在烧写(0%)" << green << 0;
        QTest::newRow("above 100 clamps") << 250.0f << int(RUNNING) << "正在烧写(100%)" << green << 100;
    }

    void formatProgress()
    {
        QFETCH(float, proc);
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(QString, style);
        QFETCH(int, value);
        const ProgressView v = FormatProgress(proc, state);
        QCOMPARE(v.strText, text);
        QCOMPARE(v.strStyleSheet, style);
        QCOMPARE(v.iValue, value);
    }

    void logChunk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CR LF becomes CR") << "abc\r\ndef\r\n" << QString() << QByteArray("abc\rdef\r");
        QTest::newRow("with the time header") << "abc\r\ndef\r\n" << "2024-03-05 14:07:09"
                                              << QByteArray("---2024-03-05 14:07:09---\r\nabc\rdef\r");
        QTest::newRow("a lone LF is written CR LF") << "a\nb\r" << QString() << QByteArray("a\r\nb\r");
        QTest::newRow("UTF-8") << "设备" << QString() << QString("设备").toUtf8();
    }

    void logChunk()
    {
        QFETCH(QString, text);
        QFETCH(QString, time);
        QFETCH(QByteArray, bytes);
        QCOMPARE(UsbBootClientLog::FormatChunk(text, time), bytes);
    }

    void logFileName()
    {
        QCOMPARE(UsbBootClientLog::FileName("/x/logs", QDate(2024, 3, 5), "1-2.3"),
                 QStringLiteral("/x/logs/kestra-2024-03-05-1-2.3.log"));
    }
};

QTEST_GUILESS_MAIN(TestConsoleRules)
#include "tst_consolerules.moc"
