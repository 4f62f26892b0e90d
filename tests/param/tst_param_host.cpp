// The parameter page host on the simulated Android board: the board count, when it is taken,
// and who may release the page and the main window.
#include <QtTest>

#include <QKeyEvent>

#include "AdbDeviceDetect.h"
#include "BurnKeyWnd.h"
#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ParamBench.h"

namespace
{
const QString kOne = QStringLiteral("  检测到 1 个设备，可启动写入/读取  ");

// Records the key presses that get past the page.
class KeySink : public QWidget
{
public:
    QList<int> m_lstKeys;

protected:
    void keyPressEvent(QKeyEvent* event) override { m_lstKeys << event->key(); }
};
}

class TestParamHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void countTable_data();
    void countTable();
    void countsOnlyInParameterModes_data();
    void countsOnlyInParameterModes();
    void unlockOnlyWhenNoSubPageRuns();
    void keysStayInPage();

private:
    std::unique_ptr<ParamBench> m_pBench;
};

void TestParamHost::init()
{
    m_pBench = std::make_unique<ParamBench>();
    QVERIFY(m_pBench->m_tools.IsValid());
    QVERIFY(m_pBench->WaitOneBoard());
}

void TestParamHost::cleanup() { m_pBench.reset(); }

void TestParamHost::countTable_data()
{
    QTest::addColumn<int>("adb");
    QTest::addColumn<bool>("bFastboot"); // the bench's own board sits in its bootloader
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("bEnable");
    const QString red = QStringLiteral("border-radius: 3px;color: #FF003A");
    QTest::newRow("none") << 0 << false << "  未检测到设备  " << red << false;
    QTest::newRow("one") << 1 << false << kOne << "border-radius: 3px;color: #000000" << true;
    QTest::newRow("three") << 3 << false << "  检测到设备  3  个,请保留1个启动写入  " << red << false;
    QTest::newRow("one in fastboot mode") << 0 << true << "  未检测到设备  " << red << false;
}

void TestParamHost::countTable()
{
    QFETCH(int, adb);
    QFETCH(bool, bFastboot);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(bool, bEnable);
    ParamBench& b = *m_pBench;
    QSignalSpy spyEnable(b.m_pHost.get(), &ParaCfgWnd::SendBtnEnable);
    std::list<SimAndroidBoard> others;
    if (bFastboot)
        b.m_board.Plug(SimAndroidBoard::Mode::Fastboot);
    else if (adb == 0)
        b.m_board.Unplug();
    for (int i = 1; i < adb; ++i)
    {
        others.emplace_back(b.m_bed, QStringLiteral("1-%1").arg(i), QStringLiteral("OTHER%1").arg(i));
        others.back().Plug(SimAndroidBoard::Mode::Adb);
    }
    if (adb == 1)
        b.m_pHost->GetDevChanged(true, true);

    QLabel* pLabel = b.m_pHost->ui.objDevStatus;
    QTRY_VERIFY(!spyEnable.isEmpty());
    QTRY_COMPARE(pLabel->text(), text);
    QCOMPARE(pLabel->styleSheet(), style);
    QCOMPARE(spyEnable.last().at(0).toBool(), bEnable);
    // Every sub-page follows the count.
    QCOMPARE(b.SnMac().ui.objBtnReadSN->isEnabled(), bEnable);
    QCOMPARE(b.SnMac().ui.objBtnBurnMAC->isEnabled(), bEnable);
    QCOMPARE(b.Key().ui.objBurn->isEnabled(), bEnable);
}

void TestParamHost::countsOnlyInParameterModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("image burning") << int(ModeImageBurn);
    QTest::newRow("image upgrade") << int(ModeImageOper);
    QTest::newRow("module test") << int(ModeModuleTest);
}

void TestParamHost::countsOnlyInParameterModes()
{
    QFETCH(int, mode);
    ParamBench& b = *m_pBench;
    GlobalClass::GetInstance()->m_iWorkMode = mode;
    QSignalSpy spyEnable(b.m_pHost.get(), &ParaCfgWnd::SendBtnEnable);
    AdbDeviceDetect witness;
    QSignalSpy spyWitness(&witness, &AdbDeviceDetect::AdbDevChanged);
    SimAndroidBoard second(b.m_bed, QStringLiteral("1-2"), QStringLiteral("KESTRA0002"));
    second.Plug(SimAndroidBoard::Mode::Adb);
    // The host saw the same arrival; give a count it might have taken time to come through.
    QTRY_COMPARE(spyWitness.count(), 1);
    QTest::qWait(100);
    QCOMPARE(b.m_pHost->ui.objDevStatus->text(), kOne);
    QVERIFY(spyEnable.isEmpty());
    QVERIFY(b.SnMac().ui.objBtnReadSN->isEnabled());

    // Selecting the parameter page counts it.
    GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
    b.m_pHost->RefreshDevs();
    QTRY_COMPARE(b.m_pHost->ui.objDevStatus->text(), QStringLiteral("  检测到设备  2  个,请保留1个启动写入  "));
    QVERIFY(!b.SnMac().ui.objBtnReadSN->isEnabled());
}

void TestParamHost::unlockOnlyWhenNoSubPageRuns()
{
    ParamBench& b = *m_pBench;
    QTemporaryDir keys;
    const QString strKey = keys.filePath(QStringLiteral("key00000007.img"));
    {
        QFile f(strKey);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("KEY7");
    }
    // "adb root" restarts the board's adb daemon: the board leaves the bus and comes back while
    // the injection goes on, and each count update reaches the serial-number page.
    FakeAndroidTools::Answer root;
    root.script = "echo 'restarting adbd as root'; request reboot\n";
    b.m_tools.AddAnswer(QStringLiteral("adb"), QStringLiteral("root"), root);
    FakeAndroidTools::Answer push;
    push.strDelaySec = QStringLiteral("0.5");
    push.out = "1 file pushed, 0 skipped.\n";
    b.m_tools.AddAnswer(QStringLiteral("adb"), QStringLiteral("push *"), push);
    b.m_tools.ShellText(QStringLiteral("provision_local_write_all.sh *"),
                        "WRITE EMMC COMPLETE\nWRITE OTP COMPLETE\nWRITE APP KEY COMPLETE\n");

    // What the host and the page look like at every count update during the injection.
    QList<bool> lstCounts;
    bool bReleasedWhileBusy = false;
    connect(b.m_pHost.get(), &ParaCfgWnd::SendBtnEnable, this, [&](bool bEnable) {
        if (b.Key().IsBusy())
            lstCounts << bEnable;
    });
    connect(b.m_pHost.get(), &ParaCfgWnd::SendEdit, this, [&](bool bEdit) {
        if (bEdit && (b.Key().IsBusy() || b.m_pHost->IsBusy()))
            bReleasedWhileBusy = true;
    });

    b.Key().ui.objBroadSN->setText(QStringLiteral("AB0012"));
    b.Key().ui.objBroadKey->setText(strKey);
    b.Clear();
    b.AnswerBoxes(true);
    QTest::mouseClick(b.Key().ui.objBurn, Qt::LeftButton);
    QVERIFY(b.m_pHost->IsBusy());
    QVERIFY(!b.m_pHost->isEnabled());
    // The board is counted away and back while the push still runs.
    QTRY_COMPARE(lstCounts, (QList<bool>{false, true}));
    QVERIFY(!b.m_pHost->isEnabled());
    QVERIFY(b.Key().IsBusy());
    QCOMPARE(b.Edits(), QList<bool>{false});

    QTRY_VERIFY_WITH_TIMEOUT(!b.Key().IsBusy(), 20000);
    QVERIFY(!bReleasedWhileBusy);
    QCOMPARE(b.Edits(), (QList<bool>{false, true}));
    QVERIFY(b.m_pHost->isEnabled());
    QCOMPARE(b.Logs(), QStringList{"+板卡AB0012注入key00000007.img成功"});
}

void TestParamHost::keysStayInPage()
{
    ParamBench& b = *m_pBench;
    KeySink sink;
    b.m_pHost->setParent(&sink);
    sink.show();
    QLineEdit* pSn = b.SnMac().ui.objSN;
    pSn->setFocus();
    // A line edit passes Return on; Escape and a plain letter key on a button go up as well.
    QTest::keyClick(pSn, Qt::Key_Return);
    QTest::keyClick(pSn, Qt::Key_Escape);
    QTest::keyClick(b.SnMac().ui.objBtnReadSN, Qt::Key_F5);
    QVERIFY(sink.m_lstKeys.isEmpty());
    b.m_pHost->setParent(nullptr);
}

PARAM_TEST_MAIN(TestParamHost)
#include "tst_param_host.moc"
