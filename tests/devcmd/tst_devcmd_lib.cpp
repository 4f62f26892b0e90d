// The device-command library and the command layer against the fake adb/fastboot.
#include <QtTest>

#include <QCryptographicHash>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceInterface.h"
#include "FakeAndroidTools.h"
#include "MiddleLayer.h"

namespace
{
struct Delivery
{
    int iCode = 0;
    QByteArray out;
    int iLen = 0;
    bool bOnLibThread = false;
};

// Collects the library's callbacks (they come on its own thread).
class Sink
{
public:
    DevDriver::CmdOutputCallback Callback()
    {
        return [this](int iCode, const char* p, int iLen) {
            std::lock_guard<std::mutex> lk(m_mtx);
            m_lst.append({iCode, QByteArray(p), iLen, QThread::currentThread() != m_pMain});
        };
    }
    int Count()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_lst.size();
    }
    Delivery At(int i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_lst.value(i);
    }

private:
    std::mutex m_mtx;
    QList<Delivery> m_lst;
    QThread* m_pMain = QThread::currentThread();
};

// The library object with its callback, freed at the end of the test.
struct Lib
{
    Lib() : p(CreateObject(DevDriver::CommUsb)) { p->RegCallback(sink.Callback()); }
    ~Lib() { DestoryObject(p); }
    Sink sink;
    DevDriver::DeviceInterface* p;
};

// Sets an environment variable for the life of the object.
struct EnvGuard
{
    EnvGuard(const char* pName, const QByteArray& value) : m_pName(pName), m_old(qgetenv(pName))
    {
        qputenv(pName, value);
    }
    ~EnvGuard() { qputenv(m_pName, m_old); }
    const char* m_pName;
    QByteArray m_old;
};

// Waits until the layer has given n results in all (leaves the test function on failure).
#define AWAIT(n) QTRY_VERIFY_WITH_TIMEOUT(m_pResults->Count() >= (n), 15000)

QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// An image file with its folder.
bool WriteImage(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

std::string Cmd(const FakeAndroidTools& t, const QString& strTool, const QString& strArgs)
{
    return (Quoted(t.ToolPath(strTool)) + QLatin1Char(' ') + strArgs).toStdString();
}
}

// CmdResult as the pages see it: queued to the test's thread.
class Results : public QObject
{
    Q_OBJECT
public:
    struct R
    {
        int iCode, iRet, iRow;
    };
    QList<R> lst;
    int Count() const { return lst.size(); }
public Q_SLOTS:
    void On(int iCode, int iRet, int iRow) { lst.append({iCode, iRet, iRow}); }
};

class TestDevCmdLib : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void mergedOutputInOrder();
    void waitingEndsAtOnce();
    void timeLimitEndsProcessGroup();
    void missingProgramAndNoSession();
    void argumentsStayLiteral();
    void oneCallbackPerCommandInOrder();
    void shellTimeoutClosesSession();
    void shellFloodKeepsTheNewestOutput();
    void shutdownEndsEverything();

    void senderCommandTexts();
    void dataNeverReadAsOptions();
    void rebootBootloaderSerialChoice();
    void lockGuards();
    void shellSessionSequence();
    void sessionEndEndsPendingLines();
    void serialWriteBurstThenKill();
    void killDuringHungFlash();
    void missingToolGivesFailureValues_data();
    void missingToolGivesFailureValues();
    // Last: quitting shuts the layer's library down for good.
    void quitEndsEverything();

private:
    QStringList LastArgs(const FakeAndroidTools& t, const QString& strTool);

    std::unique_ptr<QTemporaryDir> m_pCwd;
    QString m_strOldCwd;
    std::unique_ptr<MiddleLayer> m_pLayer;
    std::unique_ptr<Results> m_pResults;
};

void TestDevCmdLib::initTestCase()
{
    // One command layer for the process, as in the program; its diagnostic log lands here.
    m_pCwd.reset(new QTemporaryDir);
    m_strOldCwd = QDir::currentPath();
    QDir::setCurrent(m_pCwd->path());
    m_pLayer.reset(new MiddleLayer);
    m_pResults.reset(new Results);
    connect(m_pLayer.get(), &MiddleLayer::CmdResult, m_pResults.get(), &Results::On);
}

void TestDevCmdLib::cleanupTestCase()
{
    m_pLayer.reset();
    m_pResults.reset();
    QDir::setCurrent(m_strOldCwd);
}

void TestDevCmdLib::init() { m_pResults->lst.clear(); }

QStringList TestDevCmdLib::LastArgs(const FakeAndroidTools& t, const QString& strTool)
{
    const auto calls = t.Calls(strTool);
    return calls.isEmpty() ? QStringList{QStringLiteral("<none>")} : calls.last().args;
}

// ---------------------------------------------------------------------------------------------
// The library alone

void TestDevCmdLib::mergedOutputInOrder()
{
    FakeAndroidTools t(false);
    FakeAndroidTools::Answer a;
    a.script = "echo o1; echo e1 >&2; echo o2; echo e2 >&2\n";
    a.iExit = 3;
    t.AddAnswer(QStringLiteral("adb"), QStringLiteral("devices"), a);
    Lib lib;
    QCOMPARE(lib.p->ExecCmd(11, Cmd(t, QStringLiteral("adb"), QStringLiteral("devices")), 0), 0);
    QTRY_COMPARE(lib.sink.Count(), 1);
    const Delivery d = lib.sink.At(0);
    QCOMPARE(d.iCode, 11);
    QCOMPARE(d.out, QByteArray("o1\ne1\no2\ne2\n"));
    QCOMPARE(d.iLen, d.out.size());
    QVERIFY(d.bOnLibThread);
}

void TestDevCmdLib::waitingEndsAtOnce()
{
    FakeAndroidTools t(false); // the board is in adb mode: fastboot waits for it
    Lib lib;
    lib.p->SetTimeLimit(8, 600000);
    lib.p->ExecCmd(8, Cmd(t, QStringLiteral("fastboot"), QStringLiteral("getvar unlocked")), 0);
    QTRY_COMPARE(lib.sink.Count(), 1);
    const Delivery d = lib.sink.At(0);
    // A normal delivery (not the time limit), and neither the tool nor its child is left.
    QCOMPARE(d.iLen, d.out.size());
    QVERIFY(d.out.contains("< waiting for any device >"));
    QTRY_VERIFY(!t.AnyAlive());
}

void TestDevCmdLib::timeLimitEndsProcessGroup()
{
    // The limit must outlast the script's way into its hang (it prints, starts a sleep and
    // waits); a run whose limit came first, on a loaded machine, is tried again with more time.
    for (int iLimitMs = 300;; iLimitMs *= 4)
    {
        FakeAndroidTools t(false);
        FakeAndroidTools::Answer a;
        a.out = "partial\n";
        a.strMode = QStringLiteral("hang");
        t.AddAnswer(QStringLiteral("adb"), QStringLiteral("root"), a);
        Lib lib;
        lib.p->SetTimeLimit(14, iLimitMs);
        lib.p->ExecCmd(14, Cmd(t, QStringLiteral("adb"), QStringLiteral("root")), 0);
        lib.p->ExecCmd(10, Cmd(t, QStringLiteral("adb"), QStringLiteral("start-server")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lib.sink.Count(), 2, iLimitMs + 15000);
        // The script, the sleep it started, and the second command's script.
        if (t.Pids().size() < 3 && iLimitMs < 20000)
            continue;
        QCOMPARE(lib.sink.At(0).iLen, int(DevDriver::EndTimedOut));
        QCOMPARE(lib.sink.At(0).out, QByteArray("partial\n"));
        QCOMPARE(lib.sink.At(1).iCode, 10);
        QCOMPARE(lib.sink.At(1).iLen, 0);
        // The hung script and the sleep it started are both gone.
        QTRY_VERIFY(!t.AnyAlive());
        QCOMPARE(t.Pids().size(), 3);
        return;
    }
}

void TestDevCmdLib::missingProgramAndNoSession()
{
    QTemporaryDir dir;
    Lib lib;
    lib.p->ExecCmd(10, Quoted(dir.filePath(QStringLiteral("Adb/adb"))).toStdString() + " start-server", 0);
    lib.p->ExecCmd(11, "error cmd", 0);
    lib.p->ExecCmd(18, "getprop ro.build.version.sdk", 0);
    lib.p->ExecCmd(11, "", 0);
    QTRY_COMPARE(lib.sink.Count(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(lib.sink.At(i).iLen, int(DevDriver::EndFailedToStart));
    QCOMPARE(lib.sink.At(2).iCode, 18);
}

void TestDevCmdLib::argumentsStayLiteral()
{
    FakeAndroidTools t(false);
    QTemporaryDir dir;
    const QString strMark = dir.filePath(QStringLiteral("P"));
    const QString strArg = QStringLiteral("a b; $(touch %1) `touch %1` | x").arg(strMark);
    Lib lib;
    lib.p->ExecCmd(15, Cmd(t, QStringLiteral("adb"), QStringLiteral("push \"%1\" mnt").arg(strArg)), 0);
    QTRY_COMPARE(lib.sink.Count(), 1);
    QCOMPARE(LastArgs(t, QStringLiteral("adb")), (QStringList{QStringLiteral("push"), strArg, QStringLiteral("mnt")}));
    QVERIFY(!QFileInfo::exists(strMark));
}

void TestDevCmdLib::oneCallbackPerCommandInOrder()
{
    FakeAndroidTools t(false);
    t.SetMode(QStringLiteral("fastboot"));
    Lib lib;
    // Two threads submit at once; each one's commands come back in its own order, each once.
    const int kEach = 15;
    std::thread other([&] {
        for (int i = 0; i < kEach; ++i)
            lib.p->ExecCmd(100 + i, Cmd(t, QStringLiteral("fastboot"), QStringLiteral("getvar product")), 0);
    });
    for (int i = 0; i < kEach; ++i)
        lib.p->ExecCmd(200 + i, Cmd(t, QStringLiteral("adb"), QStringLiteral("devices")), 0);
    other.join();
    QTRY_COMPARE_WITH_TIMEOUT(lib.sink.Count(), 2 * kEach, 30000);
    int iNext[2] = {100, 200};
    for (int i = 0; i < 2 * kEach; ++i)
    {
        const Delivery d = lib.sink.At(i);
        QVERIFY(d.bOnLibThread);
        const int k = d.iCode >= 200 ? 1 : 0;
        QCOMPARE(d.iCode, iNext[k]++);
        QVERIFY(d.out.contains(k ? "List of devices attached" : "product: vs680"));
    }
    QCOMPARE(t.Calls().size(), 2 * kEach);
}

void TestDevCmdLib::shellTimeoutClosesSession()
{
    FakeAndroidTools t(false);
    FakeAndroidTools::Answer hang;
    hang.strMode = QStringLiteral("hang");
    t.AddShellAnswer(QStringLiteral("cat /slow"), hang);
    Lib lib;
    lib.p->SetTimeLimit(28, 300);
    lib.p->ExecCmd(17, Cmd(t, QStringLiteral("adb"), QStringLiteral("shell")), 0);
    lib.p->ExecCmd(28, "cat /slow", 0);
    lib.p->ExecCmd(18, "getprop ro.build.version.sdk", 0);
    QTRY_COMPARE(lib.sink.Count(), 3);
    QCOMPARE(lib.sink.At(0).iLen, 0);
    QCOMPARE(lib.sink.At(1).iLen, int(DevDriver::EndTimedOut));
    // The stuck session was ended; the next line has none.
    QCOMPARE(lib.sink.At(2).iLen, int(DevDriver::EndFailedToStart));
    QTRY_VERIFY(!t.AnyAlive());
}

// A board line that prints far more than any answer: of its output the newest part is delivered
// (at least 16 MiB, at most twice that), as of a host command, and the session goes on.
void TestDevCmdLib::shellFloodKeepsTheNewestOutput()
{
    const int kCap = 16 * 1024 * 1024;
    FakeAndroidTools t(false);
    FakeAndroidTools::Answer flood;
    flood.script = "head -c 50331648 /dev/zero | tr '\\0' x; echo; echo tail-end\n";
    t.AddShellAnswer(QStringLiteral("cat /flood"), flood);
    Lib lib;
    lib.p->ExecCmd(17, Cmd(t, QStringLiteral("adb"), QStringLiteral("shell")), 0);
    lib.p->ExecCmd(28, "cat /flood", 0);
    lib.p->ExecCmd(18, "getprop ro.build.version.sdk", 0);
    QTRY_COMPARE_WITH_TIMEOUT(lib.sink.Count(), 3, 30000);
    const Delivery d = lib.sink.At(1);
    QCOMPARE(d.iLen, d.out.size());
    QVERIFY(d.out.endsWith("xxx\ntail-end\n"));
    QVERIFY2(d.out.size() >= kCap && d.out.size() <= 2 * kCap + 64, qPrintable(QString::number(d.out.size())));
    QCOMPARE(lib.sink.At(2).iLen, lib.sink.At(2).out.size());
    QVERIFY(!lib.sink.At(2).out.isEmpty());
    lib.p->ExecCmd(30, "taskkill /t /f /im adb.exe", 0);
    QTRY_COMPARE(lib.sink.Count(), 4);
    QTRY_VERIFY(!t.AnyAlive());
}

void TestDevCmdLib::shutdownEndsEverything()
{
    FakeAndroidTools t(false);
    t.AnswerHang(QStringLiteral("adb"), QStringLiteral("devices"));
    Sink sink;
    DevDriver::DeviceInterface* p = CreateObject(DevDriver::CommUsb);
    p->RegCallback(sink.Callback());
    p->ExecCmd(17, Cmd(t, QStringLiteral("adb"), QStringLiteral("shell")), 0);
    p->ExecCmd(11, Cmd(t, QStringLiteral("adb"), QStringLiteral("devices")), 0);
    p->ExecCmd(10, Cmd(t, QStringLiteral("adb"), QStringLiteral("start-server")), 0);
    QTRY_VERIFY(t.Calls().size() >= 2); // the session is open and the hung command runs
    p->Shutdown();
    p->Shutdown();
    QCOMPARE(p->ExecCmd(10, "x", 0), -1);
    QCOMPARE(sink.Count(), 3);
    QCOMPARE(sink.At(0).iLen, 0);
    QCOMPARE(sink.At(1).iLen, int(DevDriver::EndLost));
    QCOMPARE(sink.At(2).iLen, int(DevDriver::EndLost));
    // Killed: gone a moment later (a killed process dies on its own time).
    QTRY_VERIFY(!t.AnyAlive());
    // The adb server it may have started is told to go.
    QCOMPARE(LastArgs(t, QStringLiteral("adb")), QStringList{QStringLiteral("kill-server")});
    DestoryObject(p);
}

// ---------------------------------------------------------------------------------------------
// The command layer

void TestDevCmdLib::senderCommandTexts()
{
    FakeAndroidTools t(false);
    QTemporaryDir files;
    // An image in a folder named adb, with a blank in its path.
    const QString strImage = files.filePath(QStringLiteral("adb dir/boot.img"));
    QVERIFY(WriteImage(strImage, QByteArray(4096, 'x')));
    // The tool is chosen by the command's first word and taken from Adb/ beside the application.
    QCOMPARE(MiddleLayer::ToolCommand("adb devices"), Cmd(t, "adb", "devices"));
    QCOMPARE(MiddleLayer::ToolCommand("fastboot flash boot /x/adb/boot.img"),
             Cmd(t, "fastboot", "flash boot /x/adb/boot.img"));
    QCOMPARE(MiddleLayer::ToolCommand("taskkill /im adb.exe"), std::string("error cmd"));

    MiddleLayer& ml = *m_pLayer;
    const QString adb = QStringLiteral("adb"), fb = QStringLiteral("fastboot");
    struct Row
    {
        std::function<void()> send;
        QString tool;
        QStringList args;
    };
    const std::vector<Row> rows = {
        {[&] { ml.StartAdbServer(); }, adb, {"start-server"}},
        {[&] { ml.GetAdbDevs("USB", 3); }, adb, {"devices"}},
        {[&] { ml.AdbRoot(); }, adb, {"root"}},
        {[&] { ml.AdbPush("\"" + strImage.toStdString() + "\""); }, adb, {"push", "--", strImage, "mnt"}},
        // The one board "adb devices" listed is taken.
        {[&] { ml.RebootBootloader("nobody"); }, adb, {"-s", "KESTRA0001", "reboot", "bootloader"}},
        {[&] { t.SetMode(fb); }, QString(), {}},
        {[&] { ml.GetFastbootDevs(); }, fb, {"devices"}},
        {[&] { ml.GetLockStatus(); }, fb, {"getvar", "unlocked"}},
        {[&] { ml.ReadProduct(); }, fb, {"getvar", "product"}},
        {[&] { ml.LockDev(false); }, fb, {"flashing", "unlock"}},
        {[&] { ml.LockDev(true); }, fb, {"flashing", "lock"}},
        {[&] { ml.FastbootFlash("boot", strImage.toStdString(), 7); }, fb, {"flash", "--", "boot", strImage}},
        {[&] { ml.FastbootErase("cache"); }, fb, {"erase", "--", "cache"}},
        {[&] { ml.FastbootRead("misc"); }, fb, {"read", "--", "misc"}},
        {[&] { ml.FastbootReboot(); }, fb, {"reboot"}},
        {[&] { ml.KillAdb(); }, adb, {"kill-server"}},
    };
    int iSent = 0;
    for (const Row& r : rows)
    {
        r.send();
        if (r.tool.isEmpty())
            continue;
        ++iSent;
        AWAIT(iSent);
        const auto lst = m_pResults->lst;
        QCOMPARE(LastArgs(t, r.tool), r.args);
        if (r.args.first() == QLatin1String("flash"))
        {
            QCOMPARE(lst.last().iCode, int(CmdFlash));
            QCOMPARE(lst.last().iRet, 0);
            QCOMPARE(lst.last().iRow, 7);
        }
    }
    // Nothing runs a tool for the fastboot kill.
    const int iCalls = t.Calls().size();
    ml.KillFastboot();
    ++iSent;
    AWAIT(iSent);
    QCOMPARE(m_pResults->lst.last().iCode, int(CmdKillFastboot));
    QCOMPARE(t.Calls().size(), iCalls);

    // Shell lines, as the board's shell receives them.
    t.SetMode(adb);
    t.ClearLogs();
    m_pResults->lst.clear();
    ml.AdbShell();
    ml.ReadSdkVersion();
    ml.ShellSu();
    ml.RunScript("provision_local_write_all.sh", "/mnt/my key.bin");
    ml.SetSNorMAC(true, "AB12");
    ml.SetSNorMAC(false, "AC:82:0c:e0:EE:B3");
    ml.ReadSN("android", true);
    ml.ReadSN("android", false);
    ml.ReadSN("ubuntu", true);
    ml.ReadMAC(true);
    ml.ReadMAC(false);
    ml.ReadMmcSize();
    ml.FtsboxWrite();
    ml.ShellCmd("sync");
    AWAIT(14);
    const auto lst = m_pResults->lst;
    const QList<int> codes = {17, 18, 19, 20, 21, 22, 23, 25, 23, 24, 26, 27, 28, 28};
    for (int i = 0; i < codes.size(); ++i)
        QCOMPARE(lst.at(i).iCode, codes.at(i));
    QCOMPARE(t.ShellLines(), (QStringList{"getprop ro.build.version.sdk", "su",
                                          "provision_local_write_all.sh '/mnt/my key.bin'", "infotool -set sn AB12",
                                          "infotool -set mac AC:82:0c:e0:EE:B3", "infotool -get sn",
                                          "getprop ro.serialno", "echo $xxx", "infotool -get mac",
                                          "cat /sys/class/net/eth0/address", "cat /sys/block/mmcblk0/size",
                                          "ftsbox /data/mac.txt /data/sn.txt", "sync"}));
    ml.KillAdb();
    AWAIT(15);
}

// Partition names, file paths and serials come from package lists, the configuration, the
// operator and the board. Whatever they begin with, they reach the tools as command words:
// after "--" for fastboot (which takes an option anywhere before it: "flash -w x" wipes
// userdata) and adb push; adb takes the word after -s as the serial whatever it is.
void TestDevCmdLib::dataNeverReadAsOptions()
{
    FakeAndroidTools t(false);
    t.SetMode(QStringLiteral("fastboot"));
    t.SetSerial(QStringLiteral("--help"));
    QTemporaryDir files;
    const QString strImage = files.filePath(QStringLiteral("-w dir/-k.img"));
    const QByteArray image(3000, 'k');
    QVERIFY(WriteImage(strImage, image));
    const QString strMd5 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
    const std::string strFile = strImage.toStdString();
    const std::string strQuotedFile = "\"" + strFile + "\"";
    MiddleLayer& ml = *m_pLayer;
    const QString adb = QStringLiteral("adb"), fb = QStringLiteral("fastboot");

    // A name that looks quoted is still one word, quotes and all.
    const QStringList names = {"-w", "--help", "my part;x", "\"boot\" \"-w\""};
    int iSent = 0;
    QStringList flashed;
    for (int i = 0; i < names.size(); ++i)
    {
        const QString& strName = names.at(i);
        // The pages hand file paths over bare or in double quotes.
        ml.FastbootFlash(strName.toStdString(), i % 2 ? strQuotedFile : strFile, 2);
        ++iSent;
        AWAIT(iSent);
        QCOMPARE(LastArgs(t, fb), (QStringList{"flash", "--", strName, strImage}));
        QCOMPARE(m_pResults->lst.last().iRet, int(StatusOk));
        flashed << strName + QLatin1Char(' ') + strMd5;
        ml.FastbootErase(strName.toStdString());
        ++iSent;
        AWAIT(iSent);
        QCOMPARE(LastArgs(t, fb), (QStringList{"erase", "--", strName}));
        ml.FastbootRead(strName.toStdString());
        ++iSent;
        AWAIT(iSent);
        QCOMPARE(LastArgs(t, fb), (QStringList{"read", "--", strName}));
    }
    // No name was taken for the wipe option, and none printed the usage in place of a flash.
    QCOMPARE(t.Flashed(), flashed);

    t.SetMode(adb);
    ml.AdbPush(strQuotedFile);
    ++iSent;
    AWAIT(iSent);
    QCOMPARE(LastArgs(t, adb), (QStringList{"push", "--", strImage, "mnt"}));
    QCOMPARE(m_pResults->lst.last().iRet, int(StatusOk));
    ml.GetAdbDevs("USB", 3);
    ++iSent;
    AWAIT(iSent);
    t.AddAnswer(adb, QStringLiteral("-s *"), {});
    ml.RebootBootloader("");
    ++iSent;
    AWAIT(iSent);
    QCOMPARE(LastArgs(t, adb), (QStringList{"-s", "--help", "reboot", "bootloader"}));

    // An empty name can't be handed over as a word at all: nothing runs, and the command still
    // gives its one result, a failure.
    const int iCalls = t.Calls().size();
    ml.FastbootFlash("", strFile, 4);
    ml.FastbootErase("");
    ml.AdbPush("\"\"");
    AWAIT(iSent + 3);
    const auto lst = m_pResults->lst.mid(iSent);
    QCOMPARE(lst.size(), 3);
    QCOMPARE(lst.at(0).iCode, int(CmdFlash));
    QCOMPARE(lst.at(0).iRet, int(StatusFailed));
    QCOMPARE(lst.at(0).iRow, 4);
    QCOMPARE(lst.at(1).iCode, int(CmdErase));
    QCOMPARE(lst.at(1).iRet, int(StatusFailed));
    QCOMPARE(lst.at(2).iCode, int(CmdAdbPush));
    QCOMPARE(lst.at(2).iRet, int(StatusFailed));
    QCOMPARE(t.Calls().size(), iCalls);
}

void TestDevCmdLib::rebootBootloaderSerialChoice()
{
    FakeAndroidTools t(false);
    MiddleLayer& ml = *m_pLayer;
    t.AnswerText(QStringLiteral("adb"), QStringLiteral("devices"),
                 "List of devices attached\nABC\tdevice\nDEF\tdevice\n\n");
    t.AddAnswer(QStringLiteral("adb"), QStringLiteral("*reboot bootloader"), {});
    ml.GetAdbDevs("USB", 3);
    AWAIT(1);
    QCOMPARE(m_pResults->lst.last().iRow, 2);
    ml.RebootBootloader("def");
    AWAIT(2);
    QCOMPARE(m_pResults->lst.last().iRet, int(StatusNoDevice));
    QCOMPARE(LastArgs(t, QStringLiteral("adb")), (QStringList{"-s", "DEF", "reboot", "bootloader"}));
    ml.RebootBootloader("XYZ");
    AWAIT(3);
    QCOMPARE(LastArgs(t, QStringLiteral("adb")), (QStringList{"reboot", "bootloader"}));

    // With exactly one board listed, that one is taken whatever the argument says.
    FakeAndroidTools t2(false);
    t2.AddAnswer(QStringLiteral("adb"), QStringLiteral("*reboot bootloader"), {});
    ml.GetAdbDevs("USB", 3);
    AWAIT(4);
    ml.RebootBootloader("other");
    AWAIT(5);
    QCOMPARE(LastArgs(t2, QStringLiteral("adb")), (QStringList{"-s", "KESTRA0001", "reboot", "bootloader"}));
}

void TestDevCmdLib::lockGuards()
{
    FakeAndroidTools t(false);
    MiddleLayer& ml = *m_pLayer;
    // No fastboot device answered (the board is in adb mode): nothing is sent.
    ml.GetFastbootDevs();
    AWAIT(1);
    QCOMPARE(m_pResults->lst.last().iRet, int(StatusDeviceNotOpen));
    const int iCalls = t.Calls().size();
    QCOMPARE(ml.LockDev(true), StatusDeviceNotOpen);
    QCOMPARE(ml.GetLockStatus(), StatusDeviceNotOpen);
    QCOMPARE(ml.ReadProduct(), int(StatusDeviceNotOpen));
    QCOMPARE(ml.GetUnlockState(), int(StatusDeviceNotOpen));
    QCOMPARE(ml.GetOpenState(), int(StatusDeviceNotOpen));
    QCOMPARE(t.Calls().size(), iCalls);
    QCOMPARE(m_pResults->Count(), 1);

    // Both refusals are in the diagnostic log at level 6.
    QByteArray log;
    for (const QFileInfo& fi : QDir(m_pCwd->filePath(QStringLiteral("logs"))).entryInfoList(QDir::Files))
    {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            log += f.readAll();
    }
    QVERIFY(log.contains("][info]:LockDev StatusDeviceNotOpen"));
    QVERIFY(log.contains("][info]:GetLockStatus StatusDeviceNotOpen"));

    // Once a fastboot device answers, the guards let the commands through.
    t.SetMode(QStringLiteral("fastboot"));
    ml.GetFastbootDevs();
    AWAIT(2);
    QCOMPARE(m_pResults->lst.last().iRet, 0);
    QCOMPARE(ml.GetOpenState(), 0);
    QCOMPARE(ml.GetLockStatus(), StatusOk);
    AWAIT(3);
    QCOMPARE(m_pResults->lst.last().iRet, int(StatusLocked));
    QCOMPARE(ml.GetUnlockState(), int(StatusLocked));
    ml.ReadProduct();
    AWAIT(4);
    QCOMPARE(m_pResults->lst.last().iRet, 0);
    QCOMPARE(ml.GetProduct(), std::string("vs680"));
}

void TestDevCmdLib::shellSessionSequence()
{
    FakeAndroidTools t(false);
    t.ShellText(QStringLiteral("infotool -get sn"), "sn=AB12\n");
    MiddleLayer& ml = *m_pLayer;
    ml.AdbShell();
    ml.ReadSdkVersion();
    ml.ShellSu();
    ml.ReadSN("android", true);
    AWAIT(4);
    const auto lst = m_pResults->lst;
    QCOMPARE(lst.size(), 4);
    const int codes[] = {17, 18, 19, 23};
    for (int i = 0; i < 4; ++i)
    {
        QCOMPARE(lst.at(i).iCode, codes[i]);
        QCOMPARE(lst.at(i).iRet, 0);
    }
    QCOMPARE(ml.GetOSType(), std::string("android"));
    QCOMPARE(ml.GetSN(), std::string("AB12\n"));
    ml.KillAdb();
    AWAIT(5);
    QTRY_VERIFY(!t.AnyAlive());
}

void TestDevCmdLib::sessionEndEndsPendingLines()
{
    FakeAndroidTools t(false);
    FakeAndroidTools::Answer unplug;
    unplug.out = "3053";
    unplug.strMode = QStringLiteral("end");
    t.AddShellAnswer(QStringLiteral("cat /sys/block/mmcblk0/size"), unplug);
    MiddleLayer& ml = *m_pLayer;
    ml.AdbShell();
    ml.ReadMmcSize();
    ml.ReadSdkVersion();
    ml.ShellCmd("sync");
    AWAIT(4);
    const auto lst = m_pResults->lst;
    QCOMPARE(lst.at(0).iRet, 0);
    QCOMPARE(lst.at(1).iCode, int(CmdGetMmcSize));
    QCOMPARE(lst.at(1).iRet, int(StatusFailed));
    QCOMPARE(lst.at(2).iRet, int(StatusFailed));
    QCOMPARE(lst.at(3).iRet, int(StatusFailed));
    // The last complete answer is kept, not the cut-off one.
    QVERIFY(ml.GetMmcSize() != "3053");
}

void TestDevCmdLib::serialWriteBurstThenKill()
{
    FakeAndroidTools t(false);
    MiddleLayer& ml = *m_pLayer;
    ml.AdbShell();
    ml.ShellSu();
    AWAIT(2);
    // As the serial-number page writes: lines 5 ms apart, then the kill at once.
    const std::vector<std::string> lines = {"touch /data/sn.txt", "touch /data/mac.txt",
                                            "echo \"AB12\" > /data/sn.txt",
                                            "cat /sys/class/net/eth0/address > /data/mac.txt"};
    for (const std::string& s : lines)
    {
        ml.ShellCmd(s);
        QThread::msleep(5);
    }
    ml.FtsboxWrite();
    QThread::msleep(5);
    ml.ShellCmd("reboot");
    QThread::msleep(5);
    ml.KillAdb();
    AWAIT(9);
    const auto lst = m_pResults->lst;
    for (int i = 2; i < 8; ++i)
        QCOMPARE(lst.at(i).iCode, int(CmdShell));
    QCOMPARE(lst.at(8).iCode, int(CmdKillAdb));
    QCOMPARE(t.ShellLines(), (QStringList{"su", "touch /data/sn.txt", "touch /data/mac.txt",
                                          "echo \"AB12\" > /data/sn.txt",
                                          "cat /sys/class/net/eth0/address > /data/mac.txt",
                                          "ftsbox /data/mac.txt /data/sn.txt", "reboot"}));
    QCOMPARE(LastArgs(t, QStringLiteral("adb")), QStringList{QStringLiteral("kill-server")});
    QTRY_VERIFY(!t.AnyAlive());
}

void TestDevCmdLib::killDuringHungFlash()
{
    FakeAndroidTools t(false);
    t.SetMode(QStringLiteral("fastboot"));
    t.AnswerHang(QStringLiteral("fastboot"), QStringLiteral("flash *"));
    QTemporaryDir files;
    const QString strImage = files.filePath(QStringLiteral("boot.img"));
    QFile(strImage).open(QIODevice::WriteOnly);
    MiddleLayer& ml = *m_pLayer;
    std::thread worker([&] { ml.FastbootFlash("boot", strImage.toStdString(), 3); });
    worker.join();
    QTRY_COMPARE(t.Calls(QStringLiteral("fastboot")).size(), 1);
    ml.KillFastboot();
    AWAIT(2);
    const auto lst = m_pResults->lst;
    QCOMPARE(lst.at(0).iCode, int(CmdFlash));
    QCOMPARE(lst.at(0).iRet, int(StatusFailed));
    QCOMPARE(lst.at(0).iRow, 3);
    QCOMPARE(lst.at(1).iCode, int(CmdKillFastboot));
    QCOMPARE(lst.at(1).iRet, 0);
    QTRY_VERIFY(!t.AnyAlive());
}

void TestDevCmdLib::missingToolGivesFailureValues_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("result");
    QTest::newRow("start-server") << int(CmdStartServer) << int(StatusFailed);
    QTest::newRow("adb devices") << int(CmdAdbDevices) << int(StatusNoDevice);
    QTest::newRow("reboot bootloader") << int(CmdRebootBootloader) << int(StatusNoDevice);
    QTest::newRow("adb root") << int(CmdAdbRoot) << int(StatusFailed);
    QTest::newRow("adb push") << int(CmdAdbPush) << int(StatusFailed);
    QTest::newRow("adb shell") << int(CmdAdbShell) << int(StatusFailed);
    QTest::newRow("sdk without session") << int(CmdGetSdk) << int(StatusFailed);
    QTest::newRow("su without session") << int(CmdSu) << int(StatusFailed);
    QTest::newRow("shell text without session") << int(CmdShell) << int(StatusFailed);
    QTest::newRow("fastboot reboot") << int(CmdFastbootReboot) << int(StatusFailed);
    QTest::newRow("kill adb") << int(CmdKillAdb) << int(StatusOk);
}

void TestDevCmdLib::missingToolGivesFailureValues()
{
    QFETCH(int, code);
    QFETCH(int, result);
    // No Adb/ beside the application directory and no tool on PATH.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("app")));
    EnvGuard app("KESTRA_APP_DIR", dir.filePath(QStringLiteral("app")).toLocal8Bit());
    EnvGuard path("PATH", dir.path().toLocal8Bit());
    MiddleLayer& ml = *m_pLayer;
    switch (code)
    {
    case CmdStartServer: ml.StartAdbServer(); break;
    case CmdAdbDevices: ml.GetAdbDevs("USB", 3); break;
    case CmdRebootBootloader: ml.RebootBootloader(""); break;
    case CmdAdbRoot: ml.AdbRoot(); break;
    case CmdAdbPush: ml.AdbPush("k.bin"); break;
    case CmdAdbShell: ml.AdbShell(); break;
    case CmdGetSdk: ml.ReadSdkVersion(); break;
    case CmdSu: ml.ShellSu(); break;
    case CmdShell: ml.ShellCmd("sync"); break;
    case CmdFastbootReboot: ml.FastbootReboot(); break;
    case CmdKillAdb: ml.KillAdb(); break;
    }
    AWAIT(1);
    const auto lst = m_pResults->lst;
    QCOMPARE(lst.size(), 1);
    QCOMPARE(lst.at(0).iCode, code);
    QCOMPARE(lst.at(0).iRet, result);
}

void TestDevCmdLib::quitEndsEverything()
{
    FakeAndroidTools t(false);
    t.AnswerHang(QStringLiteral("adb"), QStringLiteral("devices"));
    m_pLayer->GetAdbDevs("USB", 3);
    QTRY_COMPARE(t.Calls().size(), 1);
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec(); // emits aboutToQuit on its way out
    // The hung command was delivered as ended, nothing is left (a killed process may take a
    // moment to be gone on a loaded machine), and nothing more is taken.
    QTRY_VERIFY(!t.AnyAlive());
    AWAIT(1);
    QCOMPARE(m_pResults->lst.at(0).iCode, int(CmdAdbDevices));
    QCOMPARE(m_pResults->lst.at(0).iRet, int(StatusNoDevice));
    QCOMPARE(m_pLayer->StartAdbServer(), -1);
}

QTEST_GUILESS_MAIN(TestDevCmdLib)
#include "tst_devcmd_lib.moc"
