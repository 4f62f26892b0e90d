// The upgrade run end to end: the real page, command layer and device-command library against
// the fake adb/fastboot and the simulated Android board, which leaves and comes back on the
// simulated bus as the tools reboot it. One scenario per process (CMakeLists.txt beside this
// file): the command layer and its library live as long as the process.

#include <functional>
#include <memory>
#include <vector>

#include <QtTest>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include "AppPaths.h"
#include "BurnPathRemindWnd.h"
#include "FakeAndroidTools.h"
#include "GlobalClass.h"
#include "ImageOperWnd.h"
#include "MiddleLayer.h"
#include "SimAndroidBoard.h"
#include "UpgradeTestKit.h"

namespace
{
using Mode = SimAndroidBoard::Mode;
const int kRunMs = 60000;

struct Image
{
    const char* pPart;
    int iSize;
    char seed;
};
const Image kBoot{"boot", 5000, 'b'};
const Image kTiny{"tiny", 500, 't'};
const Image kSystem{"system", 9000, 's'};
const Image kVendor{"vendor", 3000, 'v'};

struct Fixture;

struct Scenario
{
    const char* pName = "";
    Mode startMode = Mode::Adb;
    const char* pUnlocked = "yes";
    bool bTinyRow = false;         // a ticked row, second, whose image is under 1 KB
    const char* pStepMs = "20000"; // the step timer
    std::function<void(Fixture&)> prepare;
    // Called (from the event loop) for every line the page logs.
    std::function<void(Fixture&, const QString&)> onLog;
    // Runs in the test once the run has started.
    std::function<void(Fixture&)> during;
    bool bCollapseRepeats = false; // repeated calls in a row count once
    int iRuns = 1;
    QStringList names; // when set, the rows' partition names, in row order, before the start

    QStringList calls; // "tool|arg|arg", %PKG% for the package folder
    QStringList logs;  // "+ text" success, "- text" failure
    QList<int> progress;
    QStringList boxes;
    QStringList glyphs;
    QString strBar;
    bool bRedChunk = false;
    bool bBurnEnabled = true;
    QStringList flashed; // partitions whose files reached the board, in order
};

struct Fixture
{
    explicit Fixture(UsbTestbed& bed) : board(bed) {}
    UsbTestbed* pBed = nullptr;
    FakeAndroidTools tools;
    SimAndroidBoard board;
    std::unique_ptr<SimAndroidBoard> pSecond;
    QString strPkg;
    std::unique_ptr<ImageOperWnd> pPage;
    ModalAnswerer answer;
    QObject ctx;
    QStringList logs;
    QList<int> progress;
    QList<bool> edits;
    int iKills = 0;

    void PlugSecond()
    {
        pSecond = std::make_unique<SimAndroidBoard>(*pBed, QStringLiteral("1-5"), QStringLiteral("KESTRA0002"));
        pSecond->Plug(Mode::Adb);
    }
};

QStringList Calls(const FakeAndroidTools& tools, bool bCollapse)
{
    QStringList lst;
    for (const FakeAndroidTools::Call& c : tools.Calls())
    {
        const QString s = (QStringList{c.strTool} + c.args).join(QLatin1Char('|'));
        if (!bCollapse || lst.isEmpty() || lst.last() != s)
            lst << s;
    }
    return lst;
}

QStringList Cat(std::initializer_list<QStringList> parts)
{
    QStringList all;
    for (const QStringList& p : parts)
        all += p;
    return all;
}

QStringList FlashCalls(std::initializer_list<Image> images)
{
    QStringList lst;
    for (const Image& i : images)
        lst << QStringLiteral("fastboot|flash|--|%1|%PKG%/%1.subimg").arg(QLatin1String(i.pPart));
    return lst;
}

QStringList FlashLogs(std::initializer_list<Image> images)
{
    QStringList lst;
    for (const Image& i : images)
        lst << QStringLiteral("+ %1分区升级成功").arg(QLatin1String(i.pPart));
    return lst;
}

QStringList Parts(std::initializer_list<Image> images)
{
    QStringList lst;
    for (const Image& i : images)
        lst << QLatin1String(i.pPart);
    return lst;
}

const QStringList kAdbIn = {"adb|start-server", "adb|devices", "adb|-s|KESTRA0001|reboot|bootloader"};
const QStringList kFbIn = {"fastboot|devices", "fastboot|getvar|unlocked"};
const QStringList kOut = {"fastboot|flashing|lock", "fastboot|reboot"};
const QStringList kKill = {"adb|kill-server"};

const QStringList kLogAdbIn = {"+ 正在进入FASTBOOT模式"};
const QStringList kLogFbIn = {"+ 设备已成功进入FASTBOOT模式"};
const QStringList kLogUnlocked = {"+ 解锁成功"};
const QStringList kLogLocked = {"+ 正在解锁，预计需要40秒，请耐心等待", "+ 解锁成功"};
const QStringList kLogLock = {"+ 正在加锁，预计需要40秒，请耐心等待", "+ 加锁成功, 正在退出FASTBOOT模式"};
const QStringList kLogBack = {"+ 成功退出FASTBOOT模式"};
const QString kBox = QStringLiteral("提示|镜像升级结束");
const QString kOneBoard = QStringLiteral("检测到 1 个设备");
const QString kBroken = QStringLiteral("检测到设备异常，请拔插后重新升级");

const QStringList kAll3 = {"pending", "pending", "pending"};
const QStringList kAllDone = {"done", "done", "done"};

// The whole way through the three rows, from adb mode back to it.
const QStringList kFullCalls = Cat({kAdbIn, kFbIn, FlashCalls({kBoot, kSystem, kVendor}), kOut, kKill});
const QStringList kFullLogs =
    Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot, kSystem, kVendor}), kLogLock, kLogBack});

// A run that got through: every row flashed, the end box, one board on the bar.
Scenario Completed(const char* pName)
{
    Scenario s;
    s.pName = pName;
    s.calls = kFullCalls;
    s.logs = kFullLogs;
    s.progress = {0, 33, 66, 100};
    s.boxes = QStringList{kBox};
    s.glyphs = kAll3;
    s.strBar = kOneBoard;
    s.flashed = Parts({kBoot, kSystem, kVendor});
    return s;
}

// A run ended through the device display: the board must be plugged again before a start.
Scenario Broken(const char* pName)
{
    Scenario s;
    s.pName = pName;
    s.progress = {0};
    s.glyphs = kAll3;
    s.strBar = kBroken;
    s.bBurnEnabled = false;
    return s;
}

// A run ended by a failed step, with the bar at its last percentage.
Scenario Failed(const char* pName, const char* pBar)
{
    Scenario s;
    s.pName = pName;
    s.progress = {0};
    s.glyphs = kAll3;
    s.strBar = QString::fromUtf8(pBar);
    return s;
}

std::vector<Scenario> Scenarios()
{
    std::vector<Scenario> v;
    {
        Scenario s = Completed("happyUnlocked");
        v.push_back(s);

        s.pName = "happyLocked";
        s.pUnlocked = "no";
        s.calls = Cat({kAdbIn, kFbIn, {"fastboot|flashing|unlock"}, FlashCalls({kBoot, kSystem, kVendor}), kOut, kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogLocked, FlashLogs({kBoot, kSystem, kVendor}), kLogLock, kLogBack});
        v.push_back(s);

        s.pName = "startInFastboot";
        s.pUnlocked = "yes";
        s.startMode = Mode::Fastboot;
        s.calls = Cat({kFbIn, FlashCalls({kBoot, kSystem, kVendor}), kOut, kKill});
        s.logs = Cat({kLogFbIn, kLogUnlocked, FlashLogs({kBoot, kSystem, kVendor}), kLogLock, kLogBack});
        v.push_back(s);

        // A ticked row that can't be flashed is passed over, and the operator hears of it: the
        // run's end would otherwise read as if every ticked partition had been upgraded.
        s.pName = "sizeZeroRow";
        s.startMode = Mode::Adb;
        s.bTinyRow = true;
        s.calls = kFullCalls;
        s.logs = Cat({{"- 镜像升级: 第 2 行分区tiny的镜像文件不存在或小于1KB，此分区不升级"}, kFullLogs});
        s.glyphs = QStringList{"pending", "pending", "pending", "pending"};
        v.push_back(s);

        // The lock fails: the board is rebooted all the same and the run ends as usual.
        s = Completed("lockFails");
        s.prepare = [](Fixture& f) {
            f.tools.AnswerText("fastboot", "flashing lock", "FAILED (remote: 'lock not allowed')\n", 1);
        };
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot, kSystem, kVendor}),
                      {"+ 正在加锁，预计需要40秒，请耐心等待", "- 加锁失败"}, kLogBack});
        v.push_back(s);

        // A second board plugged while the first is flashed changes nothing in the run; after
        // it the bar counts two and the start button is off.
        s = Completed("secondBoardMidRun");
        s.onLog = [](Fixture& f, const QString& strLog) {
            if (strLog == QStringLiteral("+ boot分区升级成功"))
                f.PlugSecond();
        };
        s.glyphs = kAllDone;
        s.strBar = QStringLiteral("检测到可升级设备  2  个,请保留1个启动升级");
        s.bBurnEnabled = false;
        v.push_back(s);

        // Partition names from a package list or the configuration that look like fastboot's
        // options, or hold a blank and a semicolon, are flashed as the partitions they name:
        // nothing is wiped and no usage is printed in place of a flash.
        s = Completed("namesLikeOptions");
        s.names = QStringList{"-w", "--help", "my part;x"};
        s.calls = Cat({kAdbIn, kFbIn,
                       {"fastboot|flash|--|-w|%PKG%/boot.subimg", "fastboot|flash|--|--help|%PKG%/system.subimg",
                        "fastboot|flash|--|my part;x|%PKG%/vendor.subimg"},
                       kOut, kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked,
                      {"+ -w分区升级成功", "+ --help分区升级成功", "+ my part;x分区升级成功"}, kLogLock, kLogBack});
        s.flashed = s.names;
        v.push_back(s);
    }
    {
        // The second of three rows fails: the run ends there, unlocked and in fastboot mode.
        Scenario s = Failed("flashFailsSecondRow", "66%");
        s.prepare = [](Fixture& f) {
            f.tools.AnswerText("fastboot", "flash -- system *", "FAILED (remote: 'partition write failed')\n", 1);
        };
        s.calls = Cat({kAdbIn, kFbIn, FlashCalls({kBoot, kSystem}), kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot}), {"- system分区升级失败"}});
        s.progress = {0, 33, 66};
        s.glyphs = QStringList{"done", "failed", "pending"};
        s.bRedChunk = true;
        s.flashed = Parts({kBoot});
        v.push_back(s);

        s = Failed("unlockFails", "0%");
        s.pUnlocked = "no";
        s.prepare = [](Fixture& f) {
            f.tools.AnswerText("fastboot", "flashing unlock", "FAILED (remote: 'unlock not allowed')\n", 1);
        };
        s.calls = Cat({kAdbIn, kFbIn, {"fastboot|flashing|unlock"}, kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, {"+ 正在解锁，预计需要40秒，请耐心等待", "- 解锁失败"}});
        v.push_back(s);

        s = Failed("rebootFails", "100%");
        s.prepare = [](Fixture& f) {
            f.tools.AnswerText("fastboot", "reboot", "FAILED (remote: 'reboot failed')\n", 1);
        };
        s.calls = kFullCalls;
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot, kSystem, kVendor}), kLogLock,
                      {"- 退出FASTBOOT模式失败"}});
        s.progress = {0, 33, 66, 100};
        s.glyphs = kAllDone;
        s.flashed = Parts({kBoot, kSystem, kVendor});
        v.push_back(s);

        s = Failed("noFastbootAnswer", "0%");
        s.prepare = [](Fixture& f) { f.tools.AnswerText("fastboot", "devices", ""); };
        s.calls = Cat({kAdbIn, {"fastboot|devices"}, kKill});
        s.logs = Cat({kLogAdbIn, {"- 未检测到FASTBOOT设备，请查看设备管理器中是否有该设备/或须安装USB驱动"}});
        v.push_back(s);

        // adb that can't be run: the start of its server fails and the run ends at once.
        s = Failed("adbServerFails", "0%");
        s.prepare = [](Fixture& f) {
            QVERIFY(WriteFile(f.tools.ToolPath("adb"), "#!/nonexistent/sh\n"));
        };
        s.calls = QStringList{};
        s.logs = QStringList{"- ADB服务启动失败，请检查ADB工具后重新升级"};
        v.push_back(s);
    }
    {
        // Failures that end the run through the device display.
        Scenario s = Broken("waitingForDevice");
        s.prepare = [](Fixture& f) { f.tools.AnswerWaiting("fastboot", "flash -- system *"); };
        s.calls = Cat({kAdbIn, kFbIn, FlashCalls({kBoot, kSystem}), kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot}),
                      {"- 升级命令收到异常响应，请拔插设备后重新进行升级"}});
        s.progress = {0, 33};
        s.glyphs = QStringList{"done", "pending", "pending"};
        s.flashed = Parts({kBoot});
        v.push_back(s);

        s = Broken("commandTimeout");
        s.pStepMs = "3000";
        s.prepare = [](Fixture& f) { f.tools.AnswerHang("fastboot", "getvar unlocked"); };
        s.calls = Cat({kAdbIn, kFbIn, kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, {"- 升级命令响应超时，请拔插设备后重新升级"}});
        v.push_back(s);

        // The board never leaves for its bootloader.
        s = Broken("switchTimeout");
        s.pStepMs = "3000";
        s.prepare = [](Fixture& f) { f.tools.AnswerText("adb", "-s * reboot bootloader", ""); };
        s.calls = Cat({kAdbIn, kKill});
        s.logs = Cat({kLogAdbIn, {"- 模式跳转超时，拔插设备后如果无法升级请重新烧写镜像"}});
        v.push_back(s);

        // Back in fastboot mode after "fastboot reboot": the run waits until the operator
        // unplugs the board, which ends it.
        s = Broken("abnormalReturnInFastboot");
        s.prepare = [](Fixture& f) {
            FakeAndroidTools::Answer a;
            a.script = "echo 'Rebooting  OKAY [  0.001s]' >&2\nrequest bootloader\n";
            f.tools.AddAnswer("fastboot", "reboot", a);
        };
        s.onLog = [](Fixture& f, const QString& strLog) {
            if (strLog.startsWith(QStringLiteral("- 模式跳转异常")))
                f.board.Unplug();
        };
        s.calls = kFullCalls;
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot, kSystem, kVendor}), kLogLock, kLogBack,
                      {"- 模式跳转异常，请确保镜像正确并拔插设备重新升级", "- 检测到升级设备被移除"}});
        s.progress = {0, 33, 66, 100};
        s.glyphs = kAllDone;
        s.flashed = Parts({kBoot, kSystem, kVendor});
        v.push_back(s);

        // Unplugged while a row is being flashed (not during a mode switch).
        s = Broken("unplugWhileFlashing");
        s.prepare = [](Fixture& f) { f.tools.AnswerHang("fastboot", "flash -- system *"); };
        // Once the second row's flash is under way: the first row's success alone does not say
        // that it has begun, and a flash ended before it began never shows.
        s.during = [](Fixture& f) {
            const auto flashing = [&f] {
                const QList<FakeAndroidTools::Call> calls = f.tools.Calls(QStringLiteral("fastboot"));
                return !calls.isEmpty() && calls.last().args.mid(0, 3) == QStringList{"flash", "--", "system"};
            };
            QTRY_VERIFY_WITH_TIMEOUT(flashing(), kRunMs);
            f.board.Unplug();
        };
        s.calls = Cat({kAdbIn, kFbIn, FlashCalls({kBoot, kSystem}), kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot}), {"- 检测到升级设备被移除"}});
        s.progress = {0, 33};
        s.glyphs = QStringList{"done", "pending", "pending"};
        s.flashed = Parts({kBoot});
        v.push_back(s);

        // A board that adb never lists is asked again, paced, until it is unplugged.
        s = Broken("adbListsNothing");
        s.prepare = [](Fixture& f) { f.tools.AnswerText("adb", "devices", "List of devices attached\n\n"); };
        s.during = [](Fixture& f) {
            const auto count = [&f] { return f.tools.Calls("adb").size() - 1; };
            QTRY_VERIFY_WITH_TIMEOUT(count() >= 1, kRunMs);
            QElapsedTimer t;
            t.start();
            const int iFrom = count();
            QTRY_VERIFY_WITH_TIMEOUT(count() >= iFrom + 3, kRunMs);
            // At least two full pauses lie between the first and the last of these asks.
            const int iPauses = count() - iFrom - 1;
            QVERIFY2(t.elapsed() >= iPauses * 270, qPrintable(QString::number(t.elapsed())));
            f.board.Unplug();
        };
        s.bCollapseRepeats = true;
        s.calls = QStringList{"adb|start-server", "adb|devices", "adb|kill-server"};
        s.logs = QStringList{"- 检测到升级设备被移除"};
        v.push_back(s);

        // A run ended by its step timer while a row was being flashed, then started again at
        // once: the killed flash's late result is not the new run's.
        s = Completed("restartAfterTimeout");
        s.pStepMs = "3000";
        s.iRuns = 2;
        s.prepare = [](Fixture& f) {
            FakeAndroidTools::Answer a;
            a.strMode = "hang";
            a.bOnce = true;
            f.tools.AddAnswer("fastboot", "flash -- system *", a);
            QObject::connect(f.pPage.get(), &ImageOperWnd::SendEdit, &f.ctx, [&f](bool bEdit) {
                if (!bEdit || f.edits.size() != 2)
                    return;
                // Only the first run's hung flash needs the short step time: the second is a whole
                // good run, whose every step would otherwise have to finish within it.
                qputenv("KESTRA_STEP_TIMEOUT_MS", Scenario().pStepMs);
                QMetaObject::invokeMethod(f.pPage.get(), "ConfirmStart", Qt::QueuedConnection);
            });
        };
        s.calls = Cat({kAdbIn, kFbIn, FlashCalls({kBoot, kSystem}), kKill, kFbIn, FlashCalls({kBoot, kSystem, kVendor}),
                       kOut, kKill});
        s.logs = Cat({kLogAdbIn, kLogFbIn, kLogUnlocked, FlashLogs({kBoot}), {"- 升级命令响应超时，请拔插设备后重新升级"},
                      kLogFbIn, kLogUnlocked, FlashLogs({kBoot, kSystem, kVendor}), kLogLock, kLogBack});
        s.progress = {0, 33, 0, 33, 66, 100};
        s.flashed = Parts({kBoot, kBoot, kSystem, kVendor});
        v.push_back(s);
    }
    return v;
}
}

class TestUpgradeSeq : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UsbTestbed> m_pBed;
    QMap<QString, QString> m_mapMd5; // partition -> md5 of its image

    // The board plugged, the page showing the package with its rows ticked, the start button on.
    std::unique_ptr<Fixture> Prepare(Mode mode, bool bTinyRow, const char* pUnlocked, int iBoards = 1)
    {
        auto f = std::make_unique<Fixture>(*m_pBed);
        f->pBed = m_pBed.get();
        if (!f->tools.IsValid())
            return nullptr;
        // A kill of adb when the run started none reaches the fake through PATH, never a real one.
        qputenv("PATH", f->tools.ToolDir().toLocal8Bit() + ':' + qgetenv("PATH"));
        f->tools.SetVar("unlocked", QString::fromLatin1(pUnlocked));

        // A folder with a blank: the flash file is still one argument.
        f->strPkg = f->tools.Root() + QStringLiteral("/pkg dir");
        QByteArray parts = "#GPT\nboot,0,64,\n", images = "boot.subimg,sd1\n";
        std::vector<Image> lst = {kBoot};
        if (bTinyRow)
        {
            parts += "tiny,0,1,\n";
            images += "tiny.subimg,sd2\n";
            lst.push_back(kTiny);
        }
        parts += "system,0,512,\nvendor,0,128,\nuserdata,0,9478,\n";
        images += "system.subimg,sd3\nvendor.subimg,sd4\n";
        lst.push_back(kSystem);
        lst.push_back(kVendor);
        if (!WriteFile(f->strPkg + "/emmc_part_list", parts) || !WriteFile(f->strPkg + "/emmc_image_list", images))
            return nullptr;
        for (const Image& i : lst)
        {
            const QByteArray data = Bytes(i.iSize, i.seed);
            if (!WriteFile(f->strPkg + QLatin1Char('/') + i.pPart + ".subimg", data))
                return nullptr;
            m_mapMd5[QLatin1String(i.pPart)] = Md5(data);
        }

        f->board.AttachTools(f->tools);
        if (mode != Mode::Off)
            f->board.Plug(mode);
        if (iBoards > 1)
            f->PlugSecond();
        GlobalClass::GetInstance()->m_iWorkMode = ModeImageOper;
        f->pPage = std::make_unique<ImageOperWnd>();
        f->pPage->ui.objFilePath->setText(f->strPkg);
        f->pPage->FillFromPackage(f->strPkg);
        f->pPage->Refresh();

        Fixture* p = f.get();
        QObject::connect(f->pPage.get(), &ImageOperWnd::SendLog, &f->ctx, [p](const QString& s, bool bOk) {
            p->logs << (bOk ? "+ " : "- ") + s;
        });
        QObject::connect(f->pPage.get(), &ImageOperWnd::SendProc, &f->ctx, [p](int v) { p->progress << v; },
                         Qt::QueuedConnection);
        QObject::connect(f->pPage.get(), &ImageOperWnd::SendEdit, &f->ctx, [p](bool b) { p->edits << b; });
        QObject::connect(GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, &f->ctx,
                         [p](int iCode, int, int) { p->iKills += iCode == CmdKillAdb; }, Qt::QueuedConnection);
        return f;
    }

private Q_SLOTS:
    void initTestCase() { m_pBed = std::make_unique<UsbTestbed>(); }

    void sequence_data()
    {
        QTest::addColumn<int>("index");
        const std::vector<Scenario> v = Scenarios();
        for (int i = 0; i < int(v.size()); ++i)
            QTest::newRow(v[i].pName) << i;
    }
    void sequence()
    {
        QFETCH(int, index);
        const Scenario s = Scenarios().at(size_t(index));
        qputenv("KESTRA_STEP_TIMEOUT_MS", s.pStepMs);
        std::unique_ptr<Fixture> f = Prepare(s.startMode, s.bTinyRow, s.pUnlocked);
        QVERIFY(f);
        ImageOperWnd& page = *f->pPage;
        QTRY_COMPARE(page.ui.objProgressBar->format(), kOneBoard);
        QVERIFY(page.ui.BtnBurn->isEnabled());
        f->logs.clear();
        f->tools.ClearLogs();
        for (int r = 0; r < s.names.size(); ++r)
        {
            m_mapMd5[s.names.at(r)] = m_mapMd5.value(Cell(page, r, 4));
            Table(page)->item(r, 4)->setText(s.names.at(r));
        }
        if (s.prepare)
            s.prepare(*f);
        if (s.onLog)
        {
            Fixture* p = f.get();
            const auto onLog = s.onLog;
            QObject::connect(&page, &ImageOperWnd::SendLog, &f->ctx,
                             [p, onLog](const QString& str, bool bOk) { onLog(*p, (bOk ? "+ " : "- ") + str); },
                             Qt::QueuedConnection);
        }

        // Through the start button and the image-path reminder; the end box, if one shows, is
        // answered too.
        f->answer.Add({"BurnPathRemindWnd", [](QWidget* w) { static_cast<BurnPathRemindWnd*>(w)->ui.objBtnStart->click(); }});
        f->answer.Add(ModalAnswerer::Press(QStringLiteral("OK")));
        page.ui.BtnBurn->click();
        QTRY_VERIFY(!f->edits.isEmpty());
        QCOMPARE(f->edits.first(), false);
        // Busy and locked until the run stops (which may have come already).
        QCOMPARE(page.IsUpgrading(), f->edits.size() == 1);
        QCOMPARE(page.isEnabled(), f->edits.size() != 1);
        if (s.during)
            s.during(*f);

        // Over: every run stopped and its adb kill (a second after the stop) answered.
        QTRY_VERIFY_WITH_TIMEOUT(f->edits.size() == 2 * s.iRuns && !page.IsUpgrading() && f->iKills >= s.iRuns, kRunMs);
        QTRY_COMPARE(page.ui.objProgressBar->format(), s.strBar);
        QTRY_VERIFY(!f->tools.AnyAlive());

        QStringList calls = s.calls;
        calls.replaceInStrings(QStringLiteral("%PKG%"), f->strPkg);
        QCOMPARE(Calls(f->tools, s.bCollapseRepeats), calls);
        QCOMPARE(f->logs, s.logs);
        QCOMPARE(f->progress, s.progress);
        QCOMPARE(f->answer.m_lstBoxes, s.boxes);
        QCOMPARE(Glyphs(page), s.glyphs);
        QCOMPARE(page.ui.objProgressBar->styleSheet().contains(QLatin1String("#FF3A3A")), s.bRedChunk);
        QCOMPARE(page.ui.BtnBurn->text(), QStringLiteral("启动升级"));
        QCOMPARE(page.ui.BtnBurn->isEnabled(), s.bBurnEnabled);
        QVERIFY(page.isEnabled());
        QList<bool> edits;
        for (int i = 0; i < s.iRuns; ++i)
            edits << false << true;
        QCOMPARE(f->edits, edits);
        QStringList flashed;
        for (const QString& strPart : s.flashed)
            flashed << strPart + QLatin1Char(' ') + m_mapMd5.value(strPart);
        QCOMPARE(f->tools.Flashed(), flashed);
    }

    // Starts with nothing to do are refused before anything is locked or sent.
    void startGuards_data()
    {
        QTest::addColumn<int>("boards");
        QTest::addColumn<QString>("tweak");
        QTest::addColumn<QString>("log");
        QTest::newRow("no board") << 0 << "" << "- 未检测到可升级设备";
        QTest::newRow("two boards") << 2 << "" << "";
        QTest::newRow("folder gone") << 1 << "remove folder" << "- 镜像升级: 镜像路径%PKG%不存在，请重新浏览";
        QTest::newRow("empty table") << 1 << "empty table" << "- 未识别到镜像文件，请核对";
        QTest::newRow("nothing ticked") << 1 << "untick" << "- 请先勾选要升级的分区";
        QTest::newRow("ticked rows without image") << 1 << "only tiny" << "- 未识别到镜像文件，请核对";
        // An empty name can't reach fastboot as a word: the whole start is refused, naming it.
        QTest::newRow("empty partition name") << 1 << "empty name" << "- 镜像升级: 第 3 行分区名称\"\"无效，请核对";
    }
    void startGuards()
    {
        QFETCH(int, boards);
        QFETCH(QString, tweak);
        QFETCH(QString, log);
        std::unique_ptr<Fixture> f = Prepare(boards == 0 ? Mode::Off : Mode::Adb, true, "yes", boards);
        QVERIFY(f);
        ImageOperWnd& page = *f->pPage;
        QTRY_COMPARE(f->pPage->ui.objProgressBar->format(),
                     boards == 0   ? QStringLiteral("未检测到可升级设备")
                     : boards == 1 ? kOneBoard
                                   : QStringLiteral("检测到可升级设备  2  个,请保留1个启动升级"));
        if (tweak == QLatin1String("remove folder"))
            QVERIFY(QDir(f->strPkg).removeRecursively());
        else if (tweak == QLatin1String("empty table"))
            Table(page)->setRowCount(0);
        else if (tweak == QLatin1String("empty name"))
            Table(page)->item(2, 4)->setText(QString());
        for (int r = 0; r < Table(page)->rowCount(); ++r)
        {
            if (tweak == QLatin1String("untick") || (tweak == QLatin1String("only tiny") && Cell(page, r, 4) != "tiny"))
                SetTicked(page, r, false);
        }
        f->logs.clear();
        f->tools.ClearLogs();
        page.ConfirmStart();
        QCOMPARE(f->logs, log.isEmpty() ? QStringList() : QStringList{log.replace(QStringLiteral("%PKG%"), f->strPkg)});
        QVERIFY(f->edits.isEmpty());
        QVERIFY(!page.IsUpgrading());
        QVERIFY(page.isEnabled());
        QCoreApplication::processEvents();
        QCOMPARE(f->tools.Calls().size(), 0);
    }
};

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    TestUpgradeSeq t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_upgrade_seq.moc"
