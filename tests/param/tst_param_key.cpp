// Key-file injection on the simulated Android board, through the parameter page host.
#include <QtTest>

#include <QFileDialog>
#include <QMessageBox>

#include "BurnKeyWnd.h"
#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ModalHook.h"
#include "ParamBench.h"

namespace
{
const QByteArray kScriptOk = "WRITE EMMC COMPLETE\nWRITE OTP COMPLETE\nWRITE APP KEY COMPLETE\n";
const QString kScriptPattern = QStringLiteral("provision_local_write_all.sh *");

bool WriteFile(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Fills the fields, confirms and waits until the injection has ended and its kill (if any)
// has been carried out.
bool Inject(ParamBench& b, const QString& strBoard, const QString& strKey, bool bKill = true)
{
    b.Key().ui.objBroadSN->setText(strBoard);
    b.Key().ui.objBroadKey->setText(strKey);
    b.Clear();
    b.AnswerBoxes(true);
    QTest::mouseClick(b.Key().ui.objBurn, Qt::LeftButton);
    if (!b.Key().IsBusy())
        return false;
    if (!QTest::qWaitFor([&] { return !b.Key().IsBusy(); }, 20000))
        return false;
    return !bKill || b.WaitResult(CmdKillAdb);
}
}

class TestParamKey : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void injectAndIncrement_data();
    void injectAndIncrement();
    void scriptResults_data();
    void scriptResults();
    void endPaths_data();
    void endPaths();
    void inputChecks();
    void scannerReturn();

private:
    std::unique_ptr<ParamBench> m_pBench;
    std::unique_ptr<QTemporaryDir> m_pKeys;
};

void TestParamKey::initTestCase() { QVERIFY(QFileInfo::exists(QStringLiteral("/sys"))); }

void TestParamKey::init()
{
    m_pBench = std::make_unique<ParamBench>();
    QVERIFY(m_pBench->m_tools.IsValid());
    QVERIFY(m_pBench->WaitOneBoard());
    m_pKeys = std::make_unique<QTemporaryDir>();
}

void TestParamKey::cleanup()
{
    m_pBench.reset();
    m_pKeys.reset();
}

void TestParamKey::injectAndIncrement_data()
{
    QTest::addColumn<QString>("keyName");
    QTest::addColumn<QString>("board");
    QTest::addColumn<bool>("bIncrement");
    QTest::addColumn<bool>("bNextExists");
    QTest::addColumn<QString>("shownKey");
    QTest::addColumn<QString>("shownBoard");
    QTest::addColumn<QStringList>("logs");
    const QString ok = QStringLiteral("+板卡AB0012注入key00000007.img成功");
    QTest::newRow("next key present") << "key00000007.img" << "AB0012" << true << true << "key00000008.img"
                                      << "AB0013"
                                      << QStringList{ok, "+成功递增Key文件", "+成功选择Key文件 ", "+成功递增板卡编号"};
    QTest::newRow("next key missing")
        << "key00000007.img" << "AB0012" << true << false << "key00000007.img" << "AB0013"
        << QStringList{ok, "-递增后的Key文件<dir>/key00000008.img不存在", "+成功递增板卡编号"};
    QTest::newRow("no increment") << "key00000007.img" << "AB0012" << false << true << "key00000007.img"
                                  << "AB0012" << QStringList{ok};
    QTest::newRow("largest numbers")
        << "key99999999.img" << "AB9999" << true << true << "key100000000.img" << "AB10000"
        << QStringList{"+板卡AB9999注入key99999999.img成功", "+成功递增Key文件", "+成功选择Key文件 ", "+成功递增板卡编号"};
    // The name reaches the board's shell as one argument.
    QTest::newRow("blank in the name") << "my key00000007.img" << "AB0012" << false << false << "my key00000007.img"
                                       << "AB0012" << QStringList{"+板卡AB0012注入my key00000007.img成功"};
}

void TestParamKey::injectAndIncrement()
{
    QFETCH(QString, keyName);
    QFETCH(QString, board);
    QFETCH(bool, bIncrement);
    QFETCH(bool, bNextExists);
    QFETCH(QString, shownKey);
    QFETCH(QString, shownBoard);
    QFETCH(QStringList, logs);
    ParamBench& b = *m_pBench;
    const QString strDir = m_pKeys->filePath(QStringLiteral("key folder"));
    const QString strKey = strDir + QLatin1Char('/') + keyName;
    QVERIFY(WriteFile(strKey, "KEY7"));
    // An older used file of the same name gives way.
    QVERIFY(WriteFile(strKey + QStringLiteral("_Writed"), "OLD"));
    const QString strNext = KeyRules::NextKeyPath(strKey);
    if (bNextExists)
        QVERIFY(WriteFile(strNext, "KEY8"));
    b.m_tools.ShellText(kScriptPattern, kScriptOk);
    b.Key().ui.objCheckIns->setChecked(bIncrement);

    QVERIFY(Inject(b, board, strKey));

    QCOMPARE(b.AdbCalls(), (QStringList{"start-server", "devices", "root", "push -- " + strKey + " mnt", "shell",
                                        "kill-server"}));
    const QString strArg = QStringLiteral("/mnt/") + keyName;
    QCOMPARE(b.ShellLines(), (QStringList{"su", "provision_local_write_all.sh " +
                                                    (keyName.contains(' ') ? "'" + strArg + "'" : strArg)}));
    for (QString& s : logs)
        s.replace(QStringLiteral("<dir>"), strDir);
    QCOMPARE(b.Logs(), logs);
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QVERIFY(b.m_pHost->isEnabled());
    QVERIFY(b.Key().isEnabled());

    QVERIFY(!QFileInfo::exists(strKey));
    QCOMPARE(ReadFile(strKey + QStringLiteral("_Writed")), QByteArray("KEY7"));
    QCOMPARE(b.Key().ui.objBroadKey->text(), strDir + QLatin1Char('/') + shownKey);
    QCOMPARE(b.Key().ui.objBroadKey->styleSheet(),
             bIncrement && !bNextExists ? QStringLiteral("background: #F65200") : QStringLiteral("background: #FFFFFF"));
    QCOMPARE(b.Key().ui.objBroadSN->text(), shownBoard);
    if (bIncrement)
        QCOMPARE(b.Key().ui.objBroadSN->cursorPosition(), 0);
    QCOMPARE(GlobalClass::GetInstance()->m_iWorkMode, int(ModeBurnKey));
}

void TestParamKey::scriptResults_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("line");
    const QString p = QStringLiteral("板卡AB0012注入key00000007.img");
    QTest::newRow("0") << kScriptOk << "+" + p + "成功";
    QTest::newRow("14") << QByteArray("ERROR code = 7\nAlready run key\n") << "-" + p + "失败,此板卡已经注入过Key";
    QTest::newRow("15") << QByteArray("ERROR code = 15: Unable to load production.subimg\n")
                        << "-" + p + "失败,/vendor/factory下缺少production.subimg";
    QTest::newRow("17") << QByteArray("ERROR code = 9\nIntegrity check of input file failed\n")
                        << "-" + p + "失败,无效Key文件";
    QTest::newRow("18") << QByteArray("ERROR code = 8\n") << "-" + p + "失败,OTP写入失败(非Factory镜像下注入Key/OTP已存在)";
    QTest::newRow("other") << QByteArray("WRITE EMMC COMPLETE\nWRITE OTP COMPLETE\n") << "-" + p + "失败";
}

void TestParamKey::scriptResults()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, line);
    ParamBench& b = *m_pBench;
    const QString strKey = m_pKeys->filePath(QStringLiteral("key00000007.img"));
    QVERIFY(WriteFile(strKey, "KEY7"));
    b.m_tools.ShellText(kScriptPattern, output);

    QVERIFY(Inject(b, QStringLiteral("AB0012"), strKey));

    QCOMPARE(b.Logs(), QStringList{line});
    QCOMPARE(b.AdbCalls().last(), QStringLiteral("kill-server"));
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QVERIFY(b.m_pHost->isEnabled());
    const bool bOk = line.startsWith('+');
    QCOMPARE(QFileInfo::exists(strKey), !bOk);
    QCOMPARE(QFileInfo::exists(strKey + QStringLiteral("_Writed")), bOk);
}

void TestParamKey::endPaths_data()
{
    QTest::addColumn<QString>("pattern"); // the adb command line answered
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mode"); // how the fake adb answers (ParamBench::AnswerAdb)
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("calls");
    const QString p = QStringLiteral("-板卡AB0012注入key00000007.img失败");
    const QString push = QStringLiteral("push -- <key> mnt");
    QTest::newRow("no board listed") << "devices" << QByteArray("List of devices attached\n\n") << ""
                                     << "-未发现ADB设备" << QStringList{"start-server", "devices"};
    QTest::newRow("unauthorized board") << "devices"
                                        << QByteArray("List of devices attached\nKESTRA0001\tunauthorized\n\n") << ""
                                        << "-未发现ADB设备" << QStringList{"start-server", "devices"};
    QTest::newRow("server waits for a device")
        << "start-server" << QByteArray() << "waiting" << p + ",ADB服务启动失败"
        << QStringList{"start-server", "kill-server"};
    // Root is asked a bounded number of times, then the injection ends.
    QTest::newRow("root refused") << "root"
                                  << QByteArray("adbd cannot run as root in production builds\n") << ""
                                  << p + ",无法获取root权限"
                                  << QStringList{"start-server", "devices", "root", "root", "root", "root", "root",
                                                 "kill-server"};
    QTest::newRow("push failed") << "push *" << QByteArray("adb: error: failed to copy\n") << ""
                                 << "-拷贝key文件到mnt失败"
                                 << QStringList{"start-server", "devices", "root", push, "kill-server"};
    QTest::newRow("shell waits for a device")
        << "shell" << QByteArray() << "waiting" << p + ",无法打开adb shell"
        << QStringList{"start-server", "devices", "root", push, "shell", "kill-server"};
    // The board's shell answers its opening and goes away: su has no session to run in.
    QTest::newRow("su without a shell") << "shell" << QByteArray() << "opened, then gone" << p + ",无法获取su权限"
                                        << QStringList{"start-server", "devices", "root", push, "shell", "kill-server"};
}

void TestParamKey::endPaths()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, output);
    QFETCH(QString, mode);
    QFETCH(QString, line);
    QFETCH(QStringList, calls);
    ParamBench& b = *m_pBench;
    const QString strKey = m_pKeys->filePath(QStringLiteral("key00000007.img"));
    QVERIFY(WriteFile(strKey, "KEY7"));
    b.AnswerAdb(pattern, output, mode);
    b.m_tools.ShellText(kScriptPattern, kScriptOk);
    const bool bKill = calls.last() == QLatin1String("kill-server");

    QVERIFY(Inject(b, QStringLiteral("AB0012"), strKey, bKill));

    QVERIFY(b.ShellLines().isEmpty());
    for (QString& s : calls)
        s.replace(QStringLiteral("<key>"), strKey);
    QCOMPARE(b.AdbCalls(), calls);
    QCOMPARE(b.Logs(), QStringList{line});
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QVERIFY(b.m_pHost->isEnabled());
    QVERIFY(b.Key().isEnabled());
    QVERIFY(QFileInfo::exists(strKey));
}

void TestParamKey::inputChecks()
{
    ParamBench& b = *m_pBench;
    BurnKeyWnd& k = b.Key();
    const QString strOrange = QStringLiteral("background: #F65200");
    const QString strWhite = QStringLiteral("background: #FFFFFF");
    b.Clear();

    // Board numbers: examined from four characters on; a field shortened below keeps its colour.
    k.ui.objBroadSN->setText(QStringLiteral("AB0012"));
    QCOMPARE(k.ui.objBroadSN->styleSheet(), strWhite);
    k.ui.objBroadSN->setText(QStringLiteral("AB1X"));
    QCOMPARE(k.ui.objBroadSN->styleSheet(), strOrange);
    k.ui.objBroadSN->setText(QStringLiteral("123"));
    QCOMPARE(k.ui.objBroadSN->styleSheet(), strOrange);
    QCOMPARE(b.Logs(), QStringList{"-板卡编号后4位须为数字"});

    // Key paths.
    const QString strKey = m_pKeys->filePath(QStringLiteral("key00000007.img"));
    QVERIFY(WriteFile(strKey, "KEY7"));
    struct Row
    {
        QString strPath;
        QString strLog;
        QString strStyle;
    };
    const QList<Row> rows = {
        {strKey, "+成功选择Key文件 ", strWhite},
        {m_pKeys->filePath(QStringLiteral("key0000000x.img")), "-Key文件名称后8位须为数字", strOrange},
        {m_pKeys->filePath(QStringLiteral("钥匙/key00000007.img")), "-Key文件路径中不能包含中文", strOrange},
        {m_pKeys->filePath(QStringLiteral("a\"b/key00000007.img")), "-Key文件路径中不能包含双引号", strOrange},
        {QStringLiteral("7.img"), QString(), strOrange},
    };
    for (const Row& r : rows)
    {
        b.Clear();
        k.ui.objBroadKey->setText(r.strPath);
        QCOMPARE(b.Logs(), r.strLog.isEmpty() ? QStringList() : QStringList{r.strLog});
        QCOMPARE(k.ui.objBroadKey->styleSheet(), r.strStyle);
    }

    // The inject button's checks, before any question is asked.
    struct Inject
    {
        QString strBoard;
        QString strKey;
        QString strLog;
    };
    const QString strMissing = m_pKeys->filePath(QStringLiteral("key00000009.img"));
    const QString strCombined = QStringLiteral("-Key文件与板卡编号均不能为空，且key文件后8位为数字，板卡编号后4位为数字");
    const QList<Inject> injects = {
        {"", strKey, strCombined},
        {"AB0012", "", strCombined},
        {"123", strKey, strCombined},
        {"AB001X", strKey, strCombined},
        {"AB0012", m_pKeys->filePath(QStringLiteral("key0000000x.img")), strCombined},
        {"AB0012", strMissing, "-Key文件" + strMissing + "不存在"},
        {"AB0012", m_pKeys->filePath(QStringLiteral("a\"b/key00000007.img")), "-Key文件路径中不能包含双引号"},
    };
    b.AnswerBoxes(true);
    for (const Inject& r : injects)
    {
        k.ui.objBroadSN->setText(r.strBoard);
        k.ui.objBroadKey->setText(r.strKey);
        b.Clear();
        QTest::mouseClick(k.ui.objBurn, Qt::LeftButton);
        QCOMPARE(b.Logs(), QStringList{r.strLog});
        QVERIFY(b.BoxTexts().isEmpty());
        QVERIFY(!k.IsBusy());
    }

    // No to the question starts nothing.
    k.ui.objBroadSN->setText(QStringLiteral("AB0012"));
    k.ui.objBroadKey->setText(strKey);
    b.Clear();
    b.AnswerBoxes(false);
    QTest::mouseClick(k.ui.objBurn, Qt::LeftButton);
    QCOMPARE(b.BoxTexts(), QStringList{"提示|确定要为板卡AB0012注入key00000007.img么？"});
    QVERIFY(!k.IsBusy());
    QVERIFY(b.Edits().isEmpty());
    QVERIFY(b.AdbCalls().isEmpty());

    // Browsing: the dialog opens where the current key lies; cancel changes nothing.
    const QString strOther = m_pKeys->filePath(QStringLiteral("key00000020.img"));
    QVERIFY(WriteFile(strOther, "KEY20"));
    QString strTitle, strDir;
    b.AnswerBoxes(true, [&](QDialog& dlg) {
        auto* pDlg = qobject_cast<QFileDialog*>(&dlg);
        strTitle = pDlg->windowTitle();
        strDir = pDlg->directory().absolutePath();
        return int(QDialog::Rejected);
    });
    QTest::mouseClick(k.ui.objBrowse, Qt::LeftButton);
    QCOMPARE(strTitle, QStringLiteral("请选择新的Key文件"));
    QCOMPARE(strDir, QFileInfo(strKey).absolutePath());
    QCOMPARE(k.ui.objBroadKey->text(), strKey);
    b.AnswerBoxes(true, [&](QDialog& dlg) {
        auto* pDlg = qobject_cast<QFileDialog*>(&dlg);
        pDlg->selectFile(strOther);
        return int(QDialog::Accepted);
    });
    QTest::mouseClick(k.ui.objBrowse, Qt::LeftButton);
    QCOMPARE(k.ui.objBroadKey->text(), strOther);
    QCOMPARE(k.ui.objBroadKey->toolTip(), strOther);
    QCOMPARE(k.ui.objBroadKey->styleSheet(), strWhite);
}

void TestParamKey::scannerReturn()
{
    ParamBench& b = *m_pBench;
    QWidget parent;
    QLineEdit* pSN = b.Key().ui.objBroadSN;
    pSN->setText(QStringLiteral("AB0012"));
    pSN->setFocus();
    pSN->setCursorPosition(0);
    QTest::keyClicks(pSN, QStringLiteral("AB0013"));
    QCOMPARE(pSN->text(), QStringLiteral("AB0013AB0012"));
    QTest::keyClick(pSN, Qt::Key_Return);
    QCOMPARE(pSN->text(), QStringLiteral("AB0013"));
    QCOMPARE(pSN->cursorPosition(), 0);
    // The keypad's Enter is not the scanner's end: the field stays as it is.
    pSN->setCursorPosition(2);
    QTest::keyClick(pSN, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(pSN->text(), QStringLiteral("AB0013"));
}

PARAM_TEST_MAIN(TestParamKey)
#include "tst_param_key.moc"
