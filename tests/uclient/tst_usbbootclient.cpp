#include <QtTest>

#include <memory>

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>

#include "FakeBoardConsole.h"
#include "TempAppDir.h"
#include "UsbBootClient.h"
#include "UsbBootClientLog.h"

// The client against a fake bridge and board on 127.0.0.1.

namespace
{
const QString kPath = QStringLiteral("1-2.3");
const QStringList kImages{QStringLiteral("boot.subimg"), QStringLiteral("system.subimg")};
const QList<FakeTranscripts::Partition> kPartsA{{"factory_setting", 0x800, 0x17ff}, {"boot", 0x1800, 0x3fff}, {"userdata", 0x4000, 0xffff}};
const QList<FakeTranscripts::Partition> kPartsB{{"factory_setting", 0x800, 0x17ff}, {"misc", 0x1800, 0x27ff}};

std::list<ImageFileRecord> EmmcRecords() { return {{kImages[0], 100, {}}, {kImages[1], 900, {}}}; }

// What a page sees of a client, in the order it arrives on the GUI thread.
struct Recorder : QObject
{
    explicit Recorder(UsbBootClient* c)
    {
        connect(c, &UsbBootClient::SendLog, this,
                [this](const QString& s, bool b) { events << (b ? QStringLiteral("log+ ") : QStringLiteral("log- ")) + s; });
        connect(c, &UsbBootClient::SendDevStartStatus, this,
                [this](const QString& p, int i) { events << QStringLiteral("start %1 %2").arg(p).arg(i); });
        connect(c, &UsbBootClient::SendDevBurnStatus, this,
                [this](const QString& p, bool b) { events << QStringLiteral("burn %1 %2").arg(p, b ? "failed" : "ok"); });
        connect(c, &UsbBootClient::SendBurnLog, this, [this](const QString& s, bool) { console += s; });
        connect(c, &UsbBootClient::SendProc, this, [this](float f, int) {
            ++iProcs;
            fLastProc = f;
        });
        connect(c, &UsbBootClient::SendStartErase, this, [this](quint64) { ++iStartErase; });
    }
    int Count(const QString& e) const { return events.count(e); }

    QStringList events;
    QString console;
    int iProcs = 0;
    float fLastProc = -1;
    int iStartErase = 0;
};

// Gives the client its board path, connects it and waits for the n-th READY of that path.
#define WAIT_READY(client, rec, path, n)                                                           \
    do                                                                                             \
    {                                                                                              \
        (client).SetDevPath(path);                                                                 \
        (client).ConnectServer();                                                                  \
        QTRY_COMPARE_WITH_TIMEOUT((rec).Count(QStringLiteral("start ") + (path) + " 2"), (n), 10000); \
    } while (0)

QByteArray ReadAll(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}

class TestUsbBootClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempAppDir> m_pApp;  // the diagnostic log of this process lands here
    std::unique_ptr<QTemporaryDir> m_pTmp;
    std::unique_ptr<FakeBoardConsole> m_pFake;

    UsbBootClientSettings Settings(int iWindowMs = 2000) const
    {
        UsbBootClientSettings s;
        s.iPort = m_pFake->Port();
        s.strImageRoot = m_pTmp->filePath("images_vs680") + "/";
        s.strLogDir = m_pTmp->filePath("logs");
        s.iPromptWindowMs = iWindowMs;
        return s;
    }

    void StandardReplies()
    {
        using namespace FakeTranscripts;
        m_pFake->SetReply("l2emmc eMMCimg", Strings(EmmcBurn(kImages)));
        m_pFake->SetReply("mmc part", Strings(EraseListing(kPartsA), Packing::Packed));
        m_pFake->SetReply("l2emmc EraseEMMC", Strings(EraseRun(4)));
        m_pFake->SetReply("imgload usbs SpiFlash/", Strings(SpiOk()));
    }


private Q_SLOTS:
    void initTestCase() { m_pApp = std::make_unique<TempAppDir>(true); }

    void init()
    {
        m_pTmp = std::make_unique<QTemporaryDir>();
        m_pFake = std::make_unique<FakeBoardConsole>();
        QVERIFY(m_pFake->Listen());
        StandardReplies();
    }

    void cleanup()
    {
        m_pFake.reset();
        m_pTmp.reset();
    }

    void commandBytesSentOnce_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("eMMC burn") << 0 << QByteArray("l2emmc eMMCimg\n");
        QTest::newRow("eMMC erase") << 2 << QByteArray("mmc part\nl2emmc EraseEMMC\n");
        QTest::newRow("SPI burn") << 3
                                  << QByteArray("imgload usbs SpiFlash/u.bin 0x100000 && spinit && erase f0000000 +200000 "
                                                "&& cp.b 0x100000 0xf0000000 0x200000\n");
    }

    void commandBytesSentOnce()
    {
        QFETCH(int, op);
        QFETCH(QByteArray, bytes);
        UsbBootClient c(nullptr, Settings());
        Recorder rec(&c);
        c.SetImageList(1000, op == SPI_BURN ? std::list<ImageFileRecord>{{"u.bin", 1000, {}}} : EmmcRecords());
        WAIT_READY(c, rec, kPath, 1);
        c.WriteDevCmd(kPath, op);
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("burn 1-2.3 ok"), 1, 10000);
        QCOMPARE(c.State(), int(DONE));
        // A second operation as a fence: a stray repeat of the first would arrive before it.
        c.WriteDevCmd(kPath, EMMC_BURN);
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("burn 1-2.3 ok"), 2, 10000);
        QCOMPARE(m_pFake->Received(), bytes + "l2emmc eMMCimg\n");
        QCOMPARE(rec.Count("burn 1-2.3 failed"), 0);
        QTRY_COMPARE(rec.fLastProc, 100.0f);
        if (op == EMMC_ERASE)
        {
            QVERIFY(rec.events.contains(QStringLiteral("log+ 设备 1-2.3 擦除eMMC完成,请手动退出USBBOOT模式")));
            const QString strFolder = m_pTmp->filePath("images_vs680/EraseEMMC");
            QCOMPARE(ReadAll(strFolder + "/emmc_part_list"),
                     QByteArray("#GPT\r\nfactory_setting,16,2,\r\nboot,0,5,\r\nuserdata,0,24,\r\n"));
            QCOMPARE(ReadAll(strFolder + "/emmc_image_list"), QByteArray("erase,b1\r\nerase,b2\r\nerase,sd2\r\nerase,sd3\r\n"));
        }
    }

    void readyInOneAndInFiveWrites_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::newRow("one write") << 1;
        QTest::newRow("five writes") << 5;
    }

    void readyInOneAndInFiveWrites()
    {
        QFETCH(int, pieces);
        const QByteArray all = QByteArray("\xFF\xFD\x00\xFF\xFC\x01\xFF\xFD\x03\xFF\xFB\x00\xFF\xFB\x03", 15) +
                               FakeTranscripts::Bytes(FakeTranscripts::Boot());
        QList<int> cuts;
        for (int i = 1; i < pieces; ++i)
            cuts << all.size() * i / pieces;
        m_pFake->SetNegotiate(false);
        m_pFake->SetBoot(FakeTranscripts::Raw(all, cuts, 30));
        const int iWindowMs = 400;
        UsbBootClient c(nullptr, Settings(iWindowMs));
        Recorder rec(&c);
        WAIT_READY(c, rec, kPath, 1);
        QCOMPARE(rec.Count(QStringLiteral("log+ 设备 1-2.3 已在USBBOOT模式")), 1);
        // Past the window's end: the board stays ready, nothing more is reported.
        QTest::qWait(iWindowMs + 200);
        QCOMPARE(rec.events, (QStringList{QStringLiteral("log+ 设备 1-2.3 已在USBBOOT模式"), "start 1-2.3 2"}));
        QCOMPARE(c.State(), int(READY));
    }

    void latePrompt()
    {
        using namespace FakeTranscripts;
        ConsoleScript boot = Strings(BootWithoutPrompt());
        boot << ConsolePiece{Bytes({Prompt()}), 1200} << ConsolePiece{Bytes({"after the prompt\r\n"}), 20};
        m_pFake->SetBoot(boot);
        UsbBootClient c(nullptr, Settings(300));
        Recorder rec(&c);
        c.SetDevPath(kPath);
        c.ConnectServer();
        QTRY_VERIFY_WITH_TIMEOUT(rec.console.contains("after the prompt"), 10000);
        QCOMPARE(rec.events, (QStringList{QStringLiteral("log- 设备 1-2.3 请重新进USBBOOT模式"), "start 1-2.3 1"}));
        QCOMPARE(c.State(), int(NOT_READY));
    }

    void connectionFails_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused") << true;
        QTest::newRow("closed before the negotiation") << false;
    }

    void connectionFails()
    {
        QFETCH(bool, refused);
        UsbBootClientSettings s = Settings();
        if (refused)
            s.iPort = FakeBoardConsole::UnusedPort();
        else
            m_pFake->SetCloseAtOnce(true);
        UsbBootClient c(nullptr, s);
        Recorder rec(&c);
        c.SetDevPath(kPath);
        c.ConnectServer();
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("start 1-2.3 1"), 1, 10000);
        QCOMPARE(rec.events, (QStringList{QStringLiteral("log- 设备 1-2.3 连接USBBOOT服务失败,请重新进USBBOOT模式"), "start 1-2.3 1"}));
        QCOMPARE(c.State(), int(NOT_READY));
    }

    void unplugWhileRunning()
    {
        using namespace FakeTranscripts;
        m_pFake->ClearReplies();
        m_pFake->SetReply("l2emmc eMMCimg", Strings({"l2emmc eMMCimg\r\n", "write image data success!\r\n"}));
        UsbBootClient c(nullptr, Settings());
        Recorder rec(&c);
        c.SetImageList(1000, EmmcRecords());
        WAIT_READY(c, rec, kPath, 1);
        c.WriteDevCmd(kPath, EMMC_BURN);
        QTRY_COMPARE_WITH_TIMEOUT(rec.fLastProc, 10.0f, 10000);
        m_pFake->GoSilent();
        rec.events.clear();
        c.DevAbDisConn(kPath, true);
        QCOMPARE(rec.events, (QStringList{"start 1-2.3 6", "burn 1-2.3 failed"}));
        QCOMPARE(c.State(), int(FAILED));
        QTRY_VERIFY_WITH_TIMEOUT(!m_pFake->IsOpen(), 1000);
        // The bar turns red where it stood.
        QTRY_COMPARE(rec.fLastProc, 10.0f);
        // The path is gone: nothing matches it any more.
        c.WriteDevCmd(kPath, EMMC_BURN);
        QCOMPARE(c.State(), int(FAILED));
        QCOMPARE(m_pFake->Received(), QByteArray("l2emmc eMMCimg\n"));
    }

    void unplugWhileIdle()
    {
        UsbBootClient c(nullptr, Settings());
        Recorder rec(&c);
        WAIT_READY(c, rec, kPath, 1);
        rec.events.clear();
        c.DevAbDisConn("9-9", false);  // another board's path
        QVERIFY(rec.events.isEmpty());
        c.DevAbDisConn(kPath, false);
        QCOMPARE(rec.events, QStringList{"start 1-2.3 6"});
        QCOMPARE(c.State(), int(NOT_READY));
        QTRY_VERIFY_WITH_TIMEOUT(!m_pFake->IsOpen(), 1000);
    }

    void staleEraseNeverReachesTheNextBoard()
    {
        using namespace FakeTranscripts;
        UsbBootClient c(nullptr, Settings());
        Recorder rec(&c);
        WAIT_READY(c, rec, kPath, 1);
        // The moment board A's listing is handed to the erase-list writer, A is unplugged and
        // board B comes up on the same path; A's writer result is still on its way.
        bool bSwapped = false;
        connect(
            &c, &UsbBootClient::SendMMCPartLog, this,
            [&] {
                if (bSwapped)
                    return;
                bSwapped = true;
                c.DevAbDisConn(kPath, true);
                m_pFake->ClearReplies();
                m_pFake->SetReply("mmc part", Strings(EraseListing(kPartsB), Packing::Packed));
                m_pFake->SetReply("l2emmc EraseEMMC", Strings(EraseRun(3)));
                c.SetDevPath(kPath);
                c.ConnectServer();
            },
            Qt::QueuedConnection);
        c.WriteDevCmd(kPath, EMMC_ERASE);
        QTRY_VERIFY_WITH_TIMEOUT(bSwapped, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rec.iStartErase, 1, 10000);  // A's lists written, and ignored
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("start 1-2.3 2"), 2, 10000);
        QCOMPARE(m_pFake->Received(0), QByteArray("mmc part\n"));
        QCOMPARE(m_pFake->Received(1), QByteArray());
        // B's own erase runs on B's listing alone.
        c.WriteDevCmd(kPath, EMMC_ERASE);
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("burn 1-2.3 ok"), 1, 10000);
        QCOMPARE(m_pFake->Received(1), QByteArray("mmc part\nl2emmc EraseEMMC\n"));
        QCOMPARE(rec.Count("burn 1-2.3 failed"), 1);  // A, unplugged during the batch
        QCOMPARE(ReadAll(m_pTmp->filePath("images_vs680/EraseEMMC/emmc_part_list")),
                 QByteArray("#GPT\r\nfactory_setting,16,2,\r\nmisc,0,2,\r\n"));
        QCOMPARE(ReadAll(m_pTmp->filePath("images_vs680/EraseEMMC/emmc_image_list")),
                 QByteArray("erase,b1\r\nerase,b2\r\nerase,sd2\r\n"));
    }

    void eraseWithoutPartitionTableFails()
    {
        using namespace FakeTranscripts;
        m_pFake->ClearReplies();
        m_pFake->SetReply("mmc part", Strings(EraseNoTable()));
        m_pFake->SetBoot(Strings(Boot(30)));  // the listing rule looks beyond the first 500 characters
        // Lists of an earlier erase are on disk: they must not be used.
        const QString strFolder = m_pTmp->filePath("images_vs680/EraseEMMC");
        QVERIFY(QDir().mkpath(strFolder));
        QFile old(strFolder + "/emmc_image_list");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("erase,b1\r\n");
        old.close();
        UsbBootClient c(nullptr, Settings());
        Recorder rec(&c);
        WAIT_READY(c, rec, kPath, 1);
        c.WriteDevCmd(kPath, EMMC_ERASE);
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("burn 1-2.3 failed"), 1, 10000);
        QVERIFY(rec.events.contains(QStringLiteral("log- 设备 1-2.3 擦除失败,未读取到eMMC分区表")));
        QCOMPARE(c.State(), int(FAILED));
        QTRY_VERIFY(rec.fLastProc < 100);
        QCOMPARE(m_pFake->Received(), QByteArray("mmc part\n"));
        QCOMPARE(ReadAll(strFolder + "/emmc_image_list"), QByteArray("erase,b1\r\n"));
    }

    void reconnectWithNewPath()
    {
        UsbBootClient c(nullptr, Settings());
        Recorder rec(&c);
        WAIT_READY(c, rec, kPath, 1);
        c.DevAbDisConn(kPath, false);
        WAIT_READY(c, rec, QStringLiteral("2-1.4.2"), 1);
        QCOMPARE(m_pFake->Connections(), 2);
        QCOMPARE(c.LogFile(), UsbBootClientLog::FileName(m_pTmp->filePath("logs"), QDate::currentDate(), "2-1.4.2"));
        c.WriteDevCmd(kPath, EMMC_BURN);  // the old path
        QCOMPARE(c.State(), int(READY));
        c.WriteDevCmd("2-1.4.2", EMMC_BURN);
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("burn 2-1.4.2 ok"), 1, 10000);
        QCOMPARE(m_pFake->Received(0), QByteArray());
        QCOMPARE(m_pFake->Received(1), QByteArray("l2emmc eMMCimg\n"));
    }

    void logFileUnderABurst()
    {
        using namespace FakeTranscripts;
        UsbBootClient c(nullptr, Settings());
        Recorder rec(&c);
        QVERIFY(!QFileInfo::exists(m_pTmp->filePath("logs")));
        WAIT_READY(c, rec, kPath, 1);
        QStringList burst;
        for (int i = 0; i < 3000; ++i)
            burst << QStringLiteral("burst line %1: 0123456789abcdef\r\n").arg(i);
        burst << QStringLiteral("end of burst\n");
        m_pFake->Send(Strings(burst));
        const QString strFile = m_pTmp->filePath("logs/kestra-" + QDate::currentDate().toString("yyyy-MM-dd") + "-1-2.3.log");
        QCOMPARE(c.LogFile(), strFile);
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(strFile).endsWith("end of burst\r\n"), 20000);

        // Everything the board said, in order, NULs dropped, with CR LF as CR and LF as CR LF;
        // the time headers stand before the chunks that came while the board was ready.
        QByteArray sent;
        for (const ConsolePiece& p : Negotiation())
            sent += p.bytes;
        sent += Bytes(Boot()) + Bytes(burst);
        sent.replace('\0', QByteArray());
        QString strFileText = QString::fromUtf8(ReadAll(strFile));
        const int iHeaders = strFileText.count(QRegularExpression("---\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d---\r\n"));
        QVERIFY(iHeaders > 0);
        strFileText.remove(QRegularExpression("---\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d---\r\n"));
        QCOMPARE(strFileText, QString::fromUtf8(UsbBootClientLog::FormatChunk(QString::fromUtf8(sent), QString())));
    }

    void commandWithoutConnectionFailsTheBoard()
    {
        UsbBootClientSettings st = Settings();
        st.iPort = FakeBoardConsole::UnusedPort();
        UsbBootClient c(nullptr, st);
        Recorder rec(&c);
        c.SetDevPath(kPath);
        c.SetImageList(1000, EmmcRecords());
        c.ConnectServer();
        QTRY_COMPARE_WITH_TIMEOUT(rec.Count("start 1-2.3 1"), 1, 10000);
        rec.events.clear();
        c.WriteDevCmd(kPath, EMMC_BURN);
        QCOMPARE(rec.events, (QStringList{QStringLiteral("log+ 设备 1-2.3 启动烧写"), QStringLiteral("log- 设备 1-2.3 无法发送U-Boot命令"),
                                          "burn 1-2.3 failed"}));
        QCOMPARE(c.State(), int(FAILED));
    }

    void destroyingRunningClientsIsQuick()
    {
        // With a one-minute estimator tick, an uninterruptible wait would show at once.
        m_pFake->ClearReplies();  // the boards never finish
        UsbBootClientSettings s = Settings();
        s.iEstimateTickMs = 60000;
        std::vector<std::unique_ptr<UsbBootClient>> clients;
        std::vector<std::unique_ptr<Recorder>> recs;
        for (int i = 0; i < 10; ++i)
        {
            clients.push_back(std::make_unique<UsbBootClient>(nullptr, s));
            recs.push_back(std::make_unique<Recorder>(clients.back().get()));
            const QString strPath = QStringLiteral("1-%1").arg(i + 1);
            clients.back()->SetImageList(1000, {{"u.bin", 1000, {}}});
            WAIT_READY(*clients.back(), *recs.back(), strPath, 1);
            clients.back()->WriteDevCmd(strPath, SPI_BURN);  // progress 1, the estimator runs
            QCOMPARE(clients.back()->State(), int(RUNNING));
        }
        for (auto& r : recs)
            QTRY_COMPARE(r->fLastProc, 1.0f);
        QElapsedTimer t;
        t.start();
        recs.clear();
        clients.clear();
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    }

    void detailWindowShowsPlainText()
    {
        UsbBootClientLogWnd w;
        w.AppendLog("<b>U-Boot</b> & co", true);
        w.AppendLog("abc\r\ndef", false);
        QCOMPARE(w.Text(), QStringLiteral("<b>U-Boot</b> & co\nabc\ndef"));
        QTextEdit* pEdit = w.findChild<QTextEdit*>("objBurnLog");
        QVERIFY(pEdit && pEdit->isReadOnly());
        const QTextBlock first = pEdit->document()->firstBlock();
        const QTextBlock last = pEdit->document()->lastBlock();
        QCOMPARE(first.begin().fragment().charFormat().foreground().color(), QColor(Qt::black));
        QCOMPARE(last.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
        w.ClearLog();
        QCOMPARE(w.Text(), QString());
    }
};

QTEST_MAIN(TestUsbBootClient)
#include "tst_usbbootclient.moc"
