// Serial number and MAC on the simulated Android board, through the parameter page host.
#include <QtTest>

#include <QElapsedTimer>

#include "BurnSNMACWnd.h"
#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ParamBench.h"

namespace
{
using Answers = QList<QPair<QString, QByteArray>>; // shell line pattern, answer

const QString kSnFailed = QStringLiteral("-读取SN失败,请检查设备连接状态");

bool Idle(ParamBench& b) { return QTest::qWaitFor([&] { return !b.SnMac().IsBusy(); }, 20000); }
}

class TestParamSnMac : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void writeCutOff_data();
    void writeCutOff();
    void countUpdateDuringRead();
    void endPaths_data();
    void endPaths();
    void inputChecks();

private:
    std::unique_ptr<ParamBench> m_pBench;
};

void TestParamSnMac::init()
{
    m_pBench = std::make_unique<ParamBench>();
    QVERIFY(m_pBench->m_tools.IsValid());
    QVERIFY(m_pBench->WaitOneBoard());
    QVERIFY(m_pBench->SnMac().ui.objBtnReadSN->isEnabled());
}

void TestParamSnMac::cleanup() { m_pBench.reset(); }

void TestParamSnMac::reads_data()
{
    QTest::addColumn<bool>("bSn");
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("log");
    const QString sdk = QStringLiteral("getprop ro.build.version.sdk");
    QTest::newRow("SN by infotool") << true << Answers{{"infotool -get sn", "sn= AB12 \r\n"}}
                                    << QStringList{sdk, "su", "infotool -get sn"} << "AB12" << "+读取SN完成";
    // infotool is missing on the board; the property answers.
    QTest::newRow("SN by the property") << true << Answers{} << QStringList{sdk, "su", "infotool -get sn", "getprop ro.serialno"}
                                        << "KESTRA0001" << "+读取SN完成";
    QTest::newRow("SN, infotool answers nothing")
        << true << Answers{{"infotool -get sn", "sn=\n"}}
        << QStringList{sdk, "su", "infotool -get sn", "getprop ro.serialno"} << "KESTRA0001" << "+读取SN完成";
    // An unset property answers an empty line: a failed read, asked a bounded number of times.
    QTest::newRow("SN, no property anywhere")
        << true << Answers{{"getprop ro.serialno", "\n"}}
        << QStringList{sdk, "su", "infotool -get sn", "getprop ro.serialno", "getprop ro.serialno", "getprop ro.serialno"}
        << "" << kSnFailed;
    // Not Android: the variable read is all there is, and it is empty.
    QTest::newRow("SN on a board that is not Android")
        << true << Answers{{sdk, "sh: getprop: inaccessible\n"}}
        << QStringList{sdk, "su", "echo $xxx", "echo $xxx", "echo $xxx", "echo $xxx"} << "" << kSnFailed;
    QTest::newRow("SN on a board that is not Android, with a value")
        << true << Answers{{sdk, "unknown\n"}, {"echo $xxx", "XY99\n"}} << QStringList{sdk, "su", "echo $xxx"}
        << "XY99" << "+读取SN完成";
    QTest::newRow("MAC by infotool") << false << Answers{{"infotool -get mac", "mac=AC:82:0c:e0:EE:B3\n"}}
                                     << QStringList{sdk, "su", "infotool -get mac"} << "AC:82:0c:e0:EE:B3"
                                     << "+读取MAC完成";
    QTest::newRow("MAC by the address file")
        << false << Answers{{"cat /sys/class/net/eth0/address", "ac:82:0c:e0:ee:b3\n"}}
        << QStringList{sdk, "su", "infotool -get mac", "cat /sys/class/net/eth0/address"} << "ac:82:0c:e0:ee:b3"
        << "+读取MAC完成";
}

void TestParamSnMac::reads()
{
    QFETCH(bool, bSn);
    QFETCH(Answers, answers);
    QFETCH(QStringList, lines);
    QFETCH(QString, field);
    QFETCH(QString, log);
    ParamBench& b = *m_pBench;
    BurnSNMACWnd& p = b.SnMac();
    for (const auto& a : answers)
        b.m_tools.ShellText(a.first, a.second);
    QLineEdit* pField = bSn ? p.ui.objSN : p.ui.objMAC;
    pField->setText(QStringLiteral("old value"));
    b.Clear();

    QTest::mouseClick(bSn ? p.ui.objBtnReadSN : p.ui.objBtnReadMAC, Qt::LeftButton);
    QVERIFY(p.IsBusy());
    QCOMPARE(GlobalClass::GetInstance()->m_iWorkMode, bSn ? int(ModeReadSN) : int(ModeReadMAC));
    QVERIFY(!b.m_pHost->isEnabled());
    QVERIFY(Idle(b));

    const bool bOk = log.startsWith('+');
    if (bOk)
        QVERIFY(b.WaitResult(CmdKillAdb));
    QCOMPARE(b.ShellLines(), lines);
    QStringList calls{"start-server", "devices", "shell"};
    if (bOk)
        calls << QStringLiteral("kill-server");
    QCOMPARE(b.AdbCalls(), calls);
    QCOMPARE(pField->text(), field);
    QCOMPARE(b.Logs(), QStringList{log});
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QVERIFY(b.m_pHost->isEnabled());
    QVERIFY(p.isEnabled());
}

void TestParamSnMac::writes_data()
{
    QTest::addColumn<bool>("bSn");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("bInfotool");
    QTest::addColumn<QStringList>("lines");
    const QString sdk = QStringLiteral("getprop ro.build.version.sdk");
    QTest::newRow("SN by infotool") << true << "AB12" << true
                                    << QStringList{sdk, "su", "infotool -set sn AB12", "sync", "reboot"};
    QTest::newRow("SN by ftsbox") << true << "AB12" << false
                                  << QStringList{sdk, "su", "infotool -set sn AB12", "touch /data/sn.txt",
                                                 "touch /data/mac.txt", "echo \"AB12\" > /data/sn.txt",
                                                 "cat /sys/class/net/eth0/address > /data/mac.txt",
                                                 "ftsbox /data/mac.txt /data/sn.txt", "reboot"};
    QTest::newRow("MAC by infotool") << false << "AC:82:0c:e0:EE:B3" << true
                                     << QStringList{sdk, "su", "infotool -set mac AC:82:0c:e0:EE:B3", "sync", "reboot"};
    QTest::newRow("MAC by ftsbox") << false << "AC:82:0c:e0:EE:B3" << false
                                   << QStringList{sdk, "su", "infotool -set mac AC:82:0c:e0:EE:B3",
                                                  "touch /data/sn.txt", "touch /data/mac.txt",
                                                  "echo \"AC:82:0c:e0:EE:B3\" > /data/mac.txt",
                                                  "getprop ro.serialno > /data/sn.txt",
                                                  "ftsbox /data/mac.txt /data/sn.txt", "reboot"};
}

void TestParamSnMac::writes()
{
    QFETCH(bool, bSn);
    QFETCH(QString, value);
    QFETCH(bool, bInfotool);
    QFETCH(QStringList, lines);
    ParamBench& b = *m_pBench;
    BurnSNMACWnd& p = b.SnMac();
    if (bInfotool)
        b.m_tools.ShellText(QStringLiteral("infotool -set *"), "");
    // The fake shell would run an echo into the build machine's /data.
    b.m_tools.ShellText(QStringLiteral("echo *> /data/*"), "");
    (bSn ? p.ui.objSN : p.ui.objMAC)->setText(value);
    b.Clear();
    b.AnswerBoxes(true);
    QSignalSpy spyBoard(&b.m_board, &SimAndroidBoard::ModeChanged);

    QTest::mouseClick(bSn ? p.ui.objBtnBurnSN : p.ui.objBtnBurnMAC, Qt::LeftButton);
    QCOMPARE(b.BoxTexts(), QStringList{bSn ? "提示|确定要更新SN么？" : "提示|确定要更新MAC么？"});
    QVERIFY(Idle(b));
    QCOMPARE(b.Logs(), QStringList{bSn ? "+写入SN完成,自动重启完生效" : "+写入MAC完成,自动重启完生效"});
    // Locked until the board's reboot is counted.
    QCOMPARE(b.Edits(), QList<bool>{false});
    QVERIFY(!p.isEnabled());

    QVERIFY(b.WaitResult(CmdKillAdb));
    QTRY_COMPARE(spyBoard.count(), 2); // off, then back in adb mode
    QTRY_VERIFY(b.m_pHost->isEnabled());
    QTRY_VERIFY(p.ui.objBtnReadSN->isEnabled());
    QCOMPARE(b.Edits().last(), true);
    QCOMPARE(b.ShellLines(), lines);
    QCOMPARE(b.AdbCalls(), (QStringList{"start-server", "devices", "shell", "kill-server"}));
    // The board leaving is no failure of the finished write.
    QCOMPARE(b.Logs().size(), 1);
}

// The board's shell goes away (unplugged, or a line that never answers) before the value is
// written: the write has failed, whichever of its lines was cut off.
void TestParamSnMac::writeCutOff_data()
{
    QTest::addColumn<bool>("bSn");
    QTest::addColumn<QString>("cut"); // the shell line the session ends at
    QTest::addColumn<QString>("log");
    QTest::newRow("SN, at infotool") << true << "infotool -set sn *" << "-写入SN失败,请检查设备连接状态";
    QTest::newRow("SN, at ftsbox") << true << "ftsbox *" << "-写入SN失败,请检查设备连接状态";
    QTest::newRow("MAC, at infotool") << false << "infotool -set mac *" << "-写入MAC失败,请检查设备连接状态";
    QTest::newRow("MAC, at the fall-back's first line") << false << "touch /data/sn.txt" << "-写入MAC失败,请检查设备连接状态";
}

void TestParamSnMac::writeCutOff()
{
    QFETCH(bool, bSn);
    QFETCH(QString, cut);
    QFETCH(QString, log);
    ParamBench& b = *m_pBench;
    BurnSNMACWnd& p = b.SnMac();
    FakeAndroidTools::Answer gone;
    gone.strMode = QStringLiteral("end");
    b.m_tools.AddShellAnswer(cut, gone);
    b.m_tools.ShellText(QStringLiteral("echo *> /data/*"), "");
    (bSn ? p.ui.objSN : p.ui.objMAC)->setText(bSn ? QStringLiteral("AB12") : QStringLiteral("AC:82:0c:e0:EE:B3"));
    b.Clear();
    b.AnswerBoxes(true);

    QTest::mouseClick(bSn ? p.ui.objBtnBurnSN : p.ui.objBtnBurnMAC, Qt::LeftButton);
    QVERIFY(Idle(b));
    QCOMPARE(b.Logs(), QStringList{log});
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QVERIFY(p.isEnabled());
    QVERIFY(b.m_pHost->isEnabled());
    // What the board's shell still gets after the cut-off line is nobody's: no success follows.
    QVERIFY(b.WaitResult(CmdShell));
    QCoreApplication::processEvents();
    QCOMPARE(b.Logs(), QStringList{log});
}

void TestParamSnMac::countUpdateDuringRead()
{
    ParamBench& b = *m_pBench;
    BurnSNMACWnd& p = b.SnMac();
    FakeAndroidTools::Answer slow;
    slow.out = "sn=LATE\n";
    slow.strDelaySec = QStringLiteral("0.5");
    b.m_tools.AddShellAnswer(QStringLiteral("infotool -get sn"), slow);
    b.Clear();
    QTest::mouseClick(p.ui.objBtnReadSN, Qt::LeftButton);
    QTRY_VERIFY(b.ShellLines().contains(QStringLiteral("infotool -get sn")));

    SimAndroidBoard second(b.m_bed, QStringLiteral("1-2"), QStringLiteral("KESTRA0002"));
    second.Plug(SimAndroidBoard::Mode::Adb);
    QTRY_COMPARE(b.Logs(), QStringList{kSnFailed});
    QVERIFY(!p.IsBusy());
    QVERIFY(p.isEnabled());
    QVERIFY(b.m_pHost->isEnabled());
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QCOMPARE(b.m_pHost->ui.objDevStatus->text(), QStringLiteral("  检测到设备  2  个,请保留1个启动写入  "));
    QVERIFY(!p.ui.objBtnReadSN->isEnabled());
    QVERIFY(!p.ui.objBtnBurnMAC->isEnabled());

    // The answer that comes in late is nobody's: no success, no field, no kill.
    QVERIFY(b.WaitResult(CmdGetSN));
    QCoreApplication::processEvents();
    QCOMPARE(b.Logs(), QStringList{kSnFailed});
    QVERIFY(p.ui.objSN->text().isEmpty());
    QVERIFY(!b.AdbCalls().contains(QStringLiteral("kill-server")));
}

void TestParamSnMac::endPaths_data()
{
    QTest::addColumn<bool>("bSn");
    QTest::addColumn<QString>("pattern"); // the adb command line answered
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("log");
    QTest::newRow("server waits for a device") << true << "start-server" << QByteArray() << "waiting"
                                               << QStringList{"start-server"} << kSnFailed;
    // Listed again, paced and bounded, then given up.
    QStringList devices{"start-server"};
    for (int i = 0; i < 10; ++i)
        devices << QStringLiteral("devices");
    QTest::newRow("unauthorized board") << false << "devices"
                                        << QByteArray("List of devices attached\nKESTRA0001\tunauthorized\n\n") << ""
                                        << devices << "-读取MAC失败,请检查设备连接状态";
    QTest::newRow("shell waits for a device") << true << "shell" << QByteArray() << "waiting"
                                              << QStringList{"start-server", "devices", "shell"} << kSnFailed;
    QTest::newRow("su without a shell") << false << "shell" << QByteArray() << "opened, then gone"
                                        << QStringList{"start-server", "devices", "shell"}
                                        << "-读取MAC失败,请检查设备连接状态";
}

void TestParamSnMac::endPaths()
{
    QFETCH(bool, bSn);
    QFETCH(QString, pattern);
    QFETCH(QByteArray, output);
    QFETCH(QString, mode);
    QFETCH(QStringList, calls);
    QFETCH(QString, log);
    ParamBench& b = *m_pBench;
    BurnSNMACWnd& p = b.SnMac();
    b.AnswerAdb(pattern, output, mode);
    const int iPaceMs = 50;
    p.SetRetryPaceMs(iPaceMs);
    b.Clear();

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(bSn ? p.ui.objBtnReadSN : p.ui.objBtnReadMAC, Qt::LeftButton);
    QVERIFY(Idle(b));
    if (pattern == QLatin1String("devices"))
        QVERIFY(timer.elapsed() >= 9 * iPaceMs * 9 / 10);

    QCOMPARE(b.AdbCalls(), calls);
    QCOMPARE(b.Logs(), QStringList{log});
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QVERIFY(b.m_pHost->isEnabled());
    QVERIFY(p.isEnabled());
    QVERIFY(p.ui.objBtnReadSN->isEnabled());
}

void TestParamSnMac::inputChecks()
{
    ParamBench& b = *m_pBench;
    BurnSNMACWnd& p = b.SnMac();
    const QString strMacRule = QStringLiteral("-MAC格式为 X0:XX:XX:XX:XX:XX,高字节低位为偶数，X0可替换为X2/X4/X6/X8/XA/XC/XE，"
                                              "例AC:82:0c:e0:EE:B3，全0无效");
    struct Row
    {
        bool bSn;
        QString strValue;
        QString strLog;
    };
    const QList<Row> rows = {
        {true, "", "-SN由数字、字母组成，长度1-30"},
        {true, "AB-12", "-SN由数字、字母组成，长度1-30"},
        {false, "A1:22:33:44:55:66", strMacRule},
        {false, "00:00:00:00:00:00", strMacRule},
        {false, "AC-82-0C-E0-EE-B3", strMacRule},
    };
    b.AnswerBoxes(true);
    for (const Row& r : rows)
    {
        (r.bSn ? p.ui.objSN : p.ui.objMAC)->setText(r.strValue);
        b.Clear();
        QTest::mouseClick(r.bSn ? p.ui.objBtnBurnSN : p.ui.objBtnBurnMAC, Qt::LeftButton);
        QCOMPARE(b.Logs(), QStringList{r.strLog});
        QVERIFY(b.BoxTexts().isEmpty());
        QVERIFY(!p.IsBusy());
    }
    // No to either question starts nothing.
    p.ui.objSN->setText(QStringLiteral("ABC123"));
    p.ui.objMAC->setText(QStringLiteral("AC:82:0c:e0:EE:B3"));
    b.Clear();
    b.AnswerBoxes(false);
    QTest::mouseClick(p.ui.objBtnBurnSN, Qt::LeftButton);
    QTest::mouseClick(p.ui.objBtnBurnMAC, Qt::LeftButton);
    QCOMPARE(b.BoxTexts(), (QStringList{"提示|确定要更新SN么？", "提示|确定要更新MAC么？"}));
    QVERIFY(!p.IsBusy());
    QVERIFY(b.Edits().isEmpty());
    QVERIFY(b.AdbCalls().isEmpty());
}

PARAM_TEST_MAIN(TestParamSnMac)
#include "tst_param_snmac.moc"
