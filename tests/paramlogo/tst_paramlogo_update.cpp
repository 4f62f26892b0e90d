// The boot-logo update end to end: the page, the command layer and the device-command library
// against the fake adb/fastboot, with the simulated board leaving and coming back on the
// simulated USB bus across its two mode switches. One scenario per process (CMakeLists.txt).
#include <QtTest>

#include <memory>

#include <QLabel>

#include "FakeAndroidTools.h"
#include "GlobalClass.h"
#include "PageSignals.h"
#include "LogoFile.h"
#include "LogoTestSupport.h"
#include "MiddleLayer.h"
#include "SimAndroidBoard.h"
#include "UpdateLogoWnd.h"

namespace
{
const char* const kRemoved = "检测到升级设备被移除，设备重新上电后进行升级";
const char* const kAbnormalStatus = "检测到设备异常，请拔插后重新升级";
}

// One board on the simulated bus in adb mode, the fake tools, a ready logo file, and the page as
// the parameter page host leaves it: WorkMode 20, refreshed, its buttons enabled for one board.
class Rig
{
public:
    explicit Rig(int iStepMs)
    {
        qputenv("KESTRA_STEP_TIMEOUT_MS", QByteArray::number(iStepMs));
        board.AttachTools(tools);
        board.HoldReturns();
        board.Plug(SimAndroidBoard::Mode::Adb);
        strLogo = tools.AppDir() + "/images_vs680/fastlogo.subimg";
        QDir().mkpath(tools.AppDir() + "/images_vs680");
        QFile f(strLogo);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(LogoFile::kFileSize, 'L'));
        f.close();
        QDir().mkpath(tools.AppDir() + "/config");
        QFile cfg(tools.AppDir() + "/config/InitPara.xml");
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n\t<paracfg>\n\t\t<cfgcnt>1</cfgcnt>\n"
                      "\t\t<para0 paraname=\"Logo\" parapath=\"/pictures/logo.png\"/>\n\t</paracfg>\n</root>\n");
        cfg.close();

        GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
        page = std::make_unique<UpdateLogoWnd>();
        page->RefreshDevs();
        page->SetBtnEnable(true);
        spyLog = std::make_unique<QSignalSpy>(page.get(), &UpdateLogoWnd::SendLog);
        spyEdit = std::make_unique<QSignalSpy>(page.get(), &UpdateLogoWnd::SendEdit);
        // The host unlocks only while no sub-page says it is busy.
        QObject::connect(page.get(), &UpdateLogoWnd::SendEdit, [this] { busyAtEdit << page->IsBusy(); });
        // On a bench a board takes seconds to come back from a reboot, long after the command's
        // answer: the simulated one comes back once the page has handled that answer (this
        // connection is queued after the page's own).
        QObject::connect(
            GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, &answered,
            [this](int iCmdCode, int, int) {
                if (iCmdCode == CmdRebootBootloader || iCmdCode == CmdFastbootReboot)
                    board.ReleaseReturn();
            },
            Qt::QueuedConnection);
    }

    void Start() { Child(*page, "objUpdateLogo")->click(); }
    bool Ended() const { return !page->IsBusy() && spyEdit->size() == 2; }
    // "tool arg arg..." of every run of the fakes, in order.
    QStringList Calls() const
    {
        QStringList lst;
        for (const FakeAndroidTools::Call& c : tools.Calls())
            lst << QString(c.strTool + ' ' + c.args.join(' ')).replace(strLogo, "LOGO");
        return lst;
    }
    QString Status() const { return Child<QLabel>(*page, "objDevStatus")->text(); }

    FakeAndroidTools tools; // before the testbed: see FakeAndroidTools.h
    UsbTestbed bed;
    SimAndroidBoard board{bed};
    BoxAnswerer operatorYes{QMessageBox::Yes};
    QString strLogo;
    std::unique_ptr<UpdateLogoWnd> page;
    std::unique_ptr<QSignalSpy> spyLog;
    std::unique_ptr<QSignalSpy> spyEdit;
    QList<bool> busyAtEdit;
    QObject answered; // the context of the answers' connection: gone first
};

#define AWAIT_END(rig) QTRY_VERIFY_WITH_TIMEOUT((rig).Ended(), 30000)

class TestLogoUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lockedBoard();
    void unlockedBoard();
    void immediateEnds();
    void failedSteps_data();
    void failedSteps();
    void switchTimeout();
    void commandTimeout();
    void removedDuringCommand();
    void backInFastbootAfterReboot();
    void waitingForDevice();
    void unauthorizedBoardBounded();
    void updateAfterAbnormal();
};

void TestLogoUpdate::lockedBoard()
{
    Rig rig(60000);
    QVERIFY(rig.tools.IsValid());
    QTRY_COMPARE(rig.Status(), QString("  检测到 1 个设备，可启动写入  "));
    rig.Start();
    QVERIFY(rig.page->IsBusy());
    QVERIFY(!rig.page->isEnabled());
    QCOMPARE(GlobalClass::GetInstance()->m_iWorkMode, int(ModeUpdateLogo));
    AWAIT_END(rig);

    QCOMPARE(rig.operatorYes.m_texts, (QStringList{"确定要修改开机Logo么？", "Logo修改成功"}));
    QCOMPARE(LogLinesOf(*rig.spyLog), (LogLines{{"正在进入FASTBOOT模式", true},
                                      {"设备已成功进入FASTBOOT模式", true},
                                      {"正在解锁，预计需要40秒，请耐心等待", true},
                                      {"解锁成功", true},
                                      {"fastlogo_a分区升级成功", true},
                                      {"fastlogo_b分区升级成功", true},
                                      {"正在加锁，预计需要40秒，请耐心等待", true},
                                      {"加锁成功, 正在退出FASTBOOT模式", true},
                                      {"成功退出FASTBOOT模式", true}}));
    QCOMPARE(EditsOf(*rig.spyEdit), (QList<bool>{false, true}));
    QCOMPARE(rig.busyAtEdit, (QList<bool>{true, false}));
    QVERIFY(rig.page->isEnabled());
    QTRY_COMPARE(rig.Calls(), (QStringList{"adb start-server", "adb devices", "adb -s KESTRA0001 reboot bootloader",
                                           "fastboot devices", "fastboot getvar unlocked", "fastboot flashing unlock",
                                           "fastboot flash -- fastlogo_a LOGO", "fastboot flash -- fastlogo_b LOGO",
                                           "fastboot flashing lock", "fastboot reboot", "adb kill-server"}));
    QCOMPARE(rig.board.CurrentMode(), SimAndroidBoard::Mode::Adb);
    QTRY_VERIFY(!rig.tools.AnyAlive());
}

void TestLogoUpdate::unlockedBoard()
{
    Rig rig(60000);
    rig.tools.SetVar("unlocked", "yes");
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog).mid(0, 4), (LogLines{{"正在进入FASTBOOT模式", true},
                                                {"设备已成功进入FASTBOOT模式", true},
                                                {"解锁成功", true},
                                                {"fastlogo_a分区升级成功", true}}));
    QCOMPARE(LogLinesOf(*rig.spyLog).last(), qMakePair(QString("成功退出FASTBOOT模式"), true));
    QVERIFY(!rig.Calls().contains("fastboot flashing unlock"));
    QVERIFY(rig.Calls().contains("fastboot flashing lock"));
    QCOMPARE(rig.operatorYes.m_texts.last(), QString("Logo修改成功"));
}

void TestLogoUpdate::immediateEnds()
{
    Rig rig(60000);
    // The operator says no: nothing at all.
    rig.operatorYes.SetAnswer(QMessageBox::No);
    rig.Start();
    QVERIFY(!rig.page->IsBusy());
    QVERIFY(rig.spyLog->isEmpty() && rig.spyEdit->isEmpty());

    // A second board waits in fastboot mode: the update ends before any command.
    SimAndroidBoard other(rig.bed, "3-2", "OTHER01");
    other.Plug(SimAndroidBoard::Mode::Fastboot);
    QTRY_COMPARE(rig.Status(), QString("  检测到设备  2  个,请保留1个启动注入  "));
    // The command layer reports on its own thread; the codes are recorded on this one.
    QObject resultContext;
    QList<int> lstResults;
    QObject::connect(
        GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, &resultContext,
        [&lstResults](int iCmdCode, int, int) { lstResults << iCmdCode; }, Qt::QueuedConnection);
    rig.operatorYes.SetAnswer(QMessageBox::Yes);
    rig.Start();
    QVERIFY(rig.Ended());
    QCOMPARE(LogLinesOf(*rig.spyLog), (LogLines{{"更新Logo: 存在FASTBOOT模式设备，请移除后重试", false}}));
    // Only the two kills went to the command layer.
    QTRY_COMPARE(lstResults.size(), 2);
    QCOMPARE(lstResults, (QList<int>{CmdKillFastboot, CmdKillAdb}));
    QCOMPARE(rig.Calls(), QStringList());
}

void TestLogoUpdate::failedSteps_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("lastCall"); // before the kill
    QTest::newRow("no fastboot device") << "fastboot" << "devices" << QByteArray() << "未检测到FASTBOOT设备，请查看设备管理器中是否有该设备/或须安装USB驱动"
                                        << "fastboot devices";
    QTest::newRow("unlock refused") << "fastboot" << "flashing unlock" << QByteArray("FAILED (remote: 'not allowed')\n")
                                    << "解锁失败" << "fastboot flashing unlock";
    // Neither the second partition nor the lock is touched.
    QTest::newRow("first flash fails") << "fastboot" << "flash -- fastlogo_a *"
                                       << QByteArray("FAILED (remote: 'partition not found')\n") << "fastlogo_a分区升级失败"
                                       << "fastboot flash -- fastlogo_a LOGO";
    QTest::newRow("reboot fails") << "fastboot" << "reboot" << QByteArray("FAILED (remote: 'busy')\n")
                                  << "退出FASTBOOT模式失败" << "fastboot reboot";
}

void TestLogoUpdate::failedSteps()
{
    QFETCH(QString, tool);
    QFETCH(QString, args);
    QFETCH(QByteArray, out);
    QFETCH(QString, line);
    QFETCH(QString, lastCall);
    Rig rig(60000);
    rig.tools.AnswerText(tool, args, out, out.isEmpty() ? 0 : 1);
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog).last(), qMakePair(line, false));
    QCOMPARE(rig.busyAtEdit, (QList<bool>{true, false}));
    QTRY_COMPARE(rig.Calls().last(), QString("adb kill-server"));
    const QStringList calls = rig.Calls();
    QCOMPARE(calls.at(calls.size() - 2), lastCall);
    QCOMPARE(rig.operatorYes.m_texts, QStringList{"确定要修改开机Logo么？"});
}

void TestLogoUpdate::switchTimeout()
{
    Rig rig(1000);
    // The board never leaves for its bootloader.
    rig.tools.AnswerText("adb", "-s * reboot bootloader", "");
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog), (LogLines{{"正在进入FASTBOOT模式", true},
                                      {"模式跳转超时，拔插设备后如果无法升级请重新烧写镜像", false}}));
    QCOMPARE(rig.Status(), QString(kAbnormalStatus));
}

void TestLogoUpdate::commandTimeout()
{
    Rig rig(1000);
    rig.tools.AnswerHang("fastboot", "flash -- fastlogo_a *");
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog).last(), qMakePair(QString("升级命令响应超时，请拔插设备后重新升级"), false));
    QCOMPARE(rig.Status(), QString(kAbnormalStatus));
    // The flash that hung is ended with the update.
    QTRY_VERIFY(!rig.tools.AnyAlive());
}

void TestLogoUpdate::removedDuringCommand()
{
    Rig rig(60000);
    rig.tools.AnswerHang("fastboot", "flash -- fastlogo_a *");
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Calls().contains("fastboot flash -- fastlogo_a LOGO"), 30000);
    rig.board.Unplug();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog).last(), qMakePair(QString(kRemoved), false));
    QCOMPARE(rig.Status(), QString(kAbnormalStatus));
    QTRY_VERIFY(!rig.tools.AnyAlive());
}

// The board comes back in fastboot mode after "fastboot reboot": the update ends instead of
// keeping the page and the navigation locked until somebody unplugs the board.
void TestLogoUpdate::backInFastbootAfterReboot()
{
    Rig rig(60000);
    FakeAndroidTools::Answer back;
    back.err = "Rebooting  OKAY [  0.001s]\nFinished. Total time: 0.001s\n";
    back.script = "request bootloader\n";
    rig.tools.AddAnswer("fastboot", "reboot", back);
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog).mid(LogLinesOf(*rig.spyLog).size() - 2),
             (LogLines{{"成功退出FASTBOOT模式", true}, {"模式跳转异常，请确保镜像正确并拔插设备重新升级", false}}));
    QCOMPARE(rig.Status(), QString(kAbnormalStatus));
    QCOMPARE(rig.board.CurrentMode(), SimAndroidBoard::Mode::Fastboot);
}

void TestLogoUpdate::waitingForDevice()
{
    Rig rig(60000);
    rig.tools.AnswerWaiting("adb", "start-server");
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog), (LogLines{{"升级命令收到异常响应，设备重新上电后进行升级", false}}));
    QCOMPARE(rig.Status(), QString(kAbnormalStatus));
}

// A board that is not authorised is asked about again about once a second, until the step time
// has passed; then the update ends.
void TestLogoUpdate::unauthorizedBoardBounded()
{
    Rig rig(2500);
    rig.tools.AnswerText("adb", "devices", "List of devices attached\nKESTRA0001\tunauthorized\n\n");
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog), (LogLines{{"未发现ADB设备", false}}));
    const int iAsked = rig.Calls().count("adb devices");
    QVERIFY2(iAsked >= 2 && iAsked <= 5, qPrintable(QString::number(iAsked)));
    QTRY_COMPARE(rig.Calls().last(), QString("adb kill-server"));
}

// An update that met an abnormal event leaves nothing behind for the next one: a device count
// that arrives while the next one runs does not end it.
void TestLogoUpdate::updateAfterAbnormal()
{
    Rig rig(60000);
    rig.tools.AnswerText("fastboot", "flash -- fastlogo_a *", "FAILED (remote: 'busy')\n", 1);
    rig.Start();
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog).last(), qMakePair(QString("fastlogo_a分区升级失败"), false));

    QDir(rig.tools.StateDir() + "/answers").removeRecursively();
    rig.board.SwitchTo(SimAndroidBoard::Mode::Adb);
    QTRY_COMPARE(rig.board.CurrentMode(), SimAndroidBoard::Mode::Adb);
    rig.page->RefreshDevs();
    rig.spyLog->clear();
    rig.spyEdit->clear();
    rig.Start();
    QVERIFY(rig.page->IsBusy());
    Q_EMIT rig.page->SendDevs(1);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Calls().contains("fastboot getvar unlocked"), 30000);
    QVERIFY(rig.page->IsBusy());
    AWAIT_END(rig);
    QCOMPARE(LogLinesOf(*rig.spyLog).last(), qMakePair(QString("成功退出FASTBOOT模式"), true));
    QCOMPARE(rig.operatorYes.m_texts.last(), QString("Logo修改成功"));
}

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    TestLogoUpdate t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_paramlogo_update.moc"
