// Main window, title bar and quit confirmation.

#include <memory>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include "BurnPackageFixture.h"
#include "ConfirmQuitWnd.h"
#include "FakeAndroidTools.h"
#include "GlobalClass.h"
#include "ImageBurnMainWnd.h"
#include "ImageOperWnd.h"
#include "MainWnd.h"
#include "MainWndRules.h"
#include "MiddleLayer.h"
#include "ModalHook.h"
#include "ModuleTestWnd.h"
#include "ParaCfgWnd.h"
#include "TempAppDir.h"
#include "Startup.h"
#include "TitleGui.h"

namespace
{
const char* const kProgramChild = "--program-child";

enum Busy
{
    BusyNone,
    BusyEmmc,
    BusySpi,
    BusyUpgrade,
    BusyParam
};

// The one place that knows how a page is made busy. A parameter operation is a serial-number
// read whose first command hangs in the fake adb (tools lives until the test ends it).
void SetBusy(MainWnd& wnd, Busy busy, std::unique_ptr<FakeAndroidTools>& pTools)
{
    auto* pHost = wnd.findChild<ImageBurnMainWnd*>("objPage0");
    pHost->ui.objEmmcBurnWnd->m_bRunning = busy == BusyEmmc;
    pHost->ui.objSpiFlashBurnWnd->m_bRunning = busy == BusySpi;
    wnd.findChild<ImageOperWnd*>("objPage1")->m_bUpgrading = busy == BusyUpgrade;
    if (busy == BusyParam)
    {
        pTools = std::make_unique<FakeAndroidTools>(false);
        pTools->AnswerHang(QStringLiteral("adb"), QStringLiteral("start-server"));
        emit wnd.findChild<QPushButton*>("objBtnReadSN")->clicked(false);
        QVERIFY(wnd.findChild<ParaCfgWnd*>("objPage2")->IsBusy());
    }
}

// Records what the desktop was asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> m_lstUrls;
public Q_SLOTS:
    void Open(const QUrl& url) { m_lstUrls.append(url); }
};

void SendMouse(QWidget* pWidget, QEvent::Type type, QPoint ptLocal, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, ptLocal, pWidget->mapToGlobal(ptLocal), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(pWidget, &event);
}
}

Q_DECLARE_METATYPE(Busy)

class TestMainWnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempAppDir> m_pAppDir;
    std::unique_ptr<FakeAndroidTools> m_pTools;

private Q_SLOTS:
    void initTestCase()
    {
        m_pAppDir = std::make_unique<TempAppDir>(true);
        // A whole image root, so the burn page's first checks pass and stay out of the panel's
        // red lines.
        QVERIFY(burnpkg::WriteImageRoot(m_pAppDir->FilePath("images_vs680"), burnpkg::DefaultImages(), true));
    }

    void cleanup()
    {
        ModalHook::Set(nullptr);
        if (m_pTools)
        {
            // Ends the hung adb of a parameter operation. The kill queues behind it and reaps
            // with waits of its own, which a loaded machine (the whole suite in parallel) drew
            // past the default five seconds; the tools left then moved the next test's folders.
            GlobalClass::GetInstance()->m_pMiddleLayer->KillAdb();
            QTRY_VERIFY_WITH_TIMEOUT(!m_pTools->AnyAlive(), 60000);
            m_pTools.reset();
        }
    }

    void initialSize_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1920x1080") << 1920 << 1080 << QSize(1344, 756);
        QTest::newRow("800x600") << 800 << 600 << QSize(800, 540);
        QTest::newRow("1366x768") << 1366 << 768 << QSize(956, 537);
        QTest::newRow("1280x1024") << 1280 << 1024 << QSize(896, 716);
        QTest::newRow("800 wide, other height") << 800 << 480 << QSize(800, 432);
    }
    void initialSize()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QSize, expected);
        QCOMPARE(MainWndRules::InitialSize(w, h), expected);
    }

    void adjustedSize_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1920x1080 at 96") << 1920 << 1080 << 96.0 << QSize(960, 540);
        QTest::newRow("1920x1080 at 144") << 1920 << 1080 << 144.0 << QSize(1440, 810);
        // 0.9f and 0.8f make 719.99998 and 480.0000071 before truncation.
        QTest::newRow("800x600 at 96") << 800 << 600 << 96.0 << QSize(719, 480);
        QTest::newRow("800x600 at 144") << 800 << 600 << 144.0 << QSize(1079, 720);
        QTest::newRow("1366x768 at 120") << 1366 << 768 << 120.0 << QSize(853, 480);
    }
    void adjustedSize()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, dpi);
        QFETCH(QSize, expected);
        QCOMPARE(MainWndRules::AdjustedSize(w, h, dpi), expected);
    }

    void chineseUi_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("bChinese");
        QTest::newRow("zh_CN") << QStringList{"zh_CN"} << true;
        QTest::newRow("zh-CN") << QStringList{"zh-CN", "en"} << true;
        QTest::newRow("zh_TW") << QStringList{"zh_TW"} << false;
        QTest::newRow("en") << QStringList{"en"} << false;
        QTest::newRow("en first") << QStringList{"en_US", "zh_CN"} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void chineseUi()
    {
        QFETCH(QStringList, languages);
        QFETCH(bool, bChinese);
        QCOMPARE(MainWndRules::IsChineseUi(languages), bChinese);
    }

    void logFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder");
        QTest::newRow("with separator") << "/tmp/logs/" << "/tmp/logs/";
        QTest::newRow("without separator") << "/tmp/logs" << "/tmp/logs/";
        QTest::newRow("empty") << "" << "";
    }
    void logFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QCOMPARE(MainWndRules::LogFolder(typed), folder);
    }

    void construction()
    {
        MainWnd wnd;
        auto* pHost = wnd.findChild<ImageBurnMainWnd*>("objPage0");
        QVERIFY(pHost);
        // The service is started (and bound) before the eMMC page's first image check.
        QVERIFY(pHost->m_iUsbbootStamp > 0);
        QVERIFY(pHost->ui.objEmmcBurnWnd->m_iInitCopyStamp > pHost->m_iUsbbootStamp);

        QCOMPARE(GlobalClass::GetInstance()->m_iWorkMode, int(ModeImageBurn));
        QCOMPARE(wnd.findChild<QStackedWidget*>("stackedWidgetRight")->currentIndex(), 0);
        QVERIFY(wnd.findChild<QWidget*>("widgetLeft")->isHidden());
        QVERIFY(wnd.findChild<QToolButton*>("btnImageBurn")->isChecked());
        QVERIFY(wnd.findChild<QToolButton*>("btnModuleTest")->isHidden());
        QVERIFY(pHost->ui.tabWidget->tabBar()->isHidden());

        const QRect rectScreen = QGuiApplication::primaryScreen()->geometry();
        const QSize size = MainWndRules::InitialSize(rectScreen.width(), rectScreen.height());
        QCOMPARE(wnd.size(), size);
        QCOMPARE(wnd.minimumSize(), size);
        QCOMPARE(wnd.maximumSize(), QSize(16777215, 16777215));
        QCOMPARE(wnd.windowFlags() & (Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
                 Qt::Dialog | Qt::CustomizeWindowHint);
        QVERIFY(!wnd.styleSheet().isEmpty());

        auto* pLogPath = wnd.findChild<QLineEdit*>("objLogPath");
        QCOMPARE(pLogPath->text(), m_pAppDir->Path() + "/logs/");
        QCOMPARE(pLogPath->toolTip(), pLogPath->text());
    }

    // Runs twice: LANGUAGE=en shows the warning in red and opens the panel; zh_CN does not.
    void languageWarning()
    {
        const bool bChineseEnv = qgetenv("LANGUAGE").startsWith("zh_CN");
        MainWnd wnd;
        wnd.show();
        // Entries are shown in the order they were queued: once this marker shows, the
        // warning, queued in the constructor, would have shown before it.
        wnd.SetInLog("marker", true);
        auto* pText = wnd.findChild<QTextEdit*>("objText");
        QTRY_VERIFY(pText->toPlainText().contains("marker"));
        const bool bWarned = pText->toPlainText().contains(QStringLiteral("温馨提示: 英文操作系统请使用英文镜像路径"));
        QCOMPARE(bWarned, !bChineseEnv);
        QCOMPARE(wnd.findChild<QWidget*>("objLogWnd")->isHidden(), bChineseEnv);
        if (bWarned)
        {
            QTextBlock block = pText->document()->begin().next();
            QCOMPARE(block.charFormat().foreground().color(), QColor(Qt::red));
        }
    }

    void selectPage_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("mode");
        QTest::newRow("burn") << "btnImageBurn" << 0 << int(ModeImageBurn);
        QTest::newRow("upgrade") << "btnImageOper" << 1 << int(ModeImageOper);
        QTest::newRow("parameters") << "btnParaSet" << 2 << int(ModeParaIdle);
        QTest::newRow("module test") << "btnModuleTest" << 3 << int(ModeModuleTest);
    }
    void selectPage()
    {
        QFETCH(QString, button);
        QFETCH(int, index);
        QFETCH(int, mode);
        MainWnd wnd;
        auto* pButton = wnd.findChild<QToolButton*>(button);
        // The upgrade page's quiet check of its (here empty) package folder shows that it was
        // refreshed.
        QSignalSpy spyUpgrade(wnd.findChild<ImageOperWnd*>("objPage1"), &ImageOperWnd::SendLog);
        emit pButton->clicked(false);
        QCOMPARE(wnd.findChild<QStackedWidget*>("stackedWidgetRight")->currentIndex(), index);
        QCOMPARE(GlobalClass::GetInstance()->m_iWorkMode, mode);
        for (QToolButton* pOther : wnd.findChild<QWidget*>("widgetLeft")->findChildren<QToolButton*>())
            QCOMPARE(pOther->isChecked(), pOther == pButton);
        QCOMPARE(spyUpgrade.count(), index == 1 ? 1 : 0);
        // Only the parameter page counts its boards: its label leaves the form's text.
        auto* pStatus = wnd.findChild<ParaCfgWnd*>("objPage2")->ui.objDevStatus;
        if (index == 2)
            QTRY_VERIFY(pStatus->text().startsWith(QStringLiteral("  ")));
        else
            QCOMPARE(pStatus->text(), QStringLiteral(" 未检测到设备 "));
    }

    void editLock()
    {
        MainWnd wnd;
        auto* pHost = wnd.findChild<ImageBurnMainWnd*>("objPage0");
        auto* pLeft = wnd.findChild<QWidget*>("widgetLeft");
        emit pHost->ui.objEmmcBurnWnd->SendEdit(false);
        QVERIFY(!pLeft->isEnabled());
        QVERIFY(!pHost->ui.tabWidget->tabBar()->isEnabled());
        emit wnd.findChild<ParaCfgWnd*>("objPage2")->SendEdit(true);
        QVERIFY(pLeft->isEnabled());
    }

    void closeFlow_data()
    {
        QTest::addColumn<Busy>("busy");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("bAsked");
        QTest::addColumn<bool>("bClosed");
        QTest::newRow("idle") << BusyNone << "" << false << true;
        QTest::newRow("SPI page burning") << BusySpi << "" << false << true;
        QTest::newRow("eMMC burning, quit") << BusyEmmc << "objBtnQuit" << true << true;
        QTest::newRow("eMMC burning, cancel") << BusyEmmc << "objBtnCancel" << true << false;
        QTest::newRow("upgrading, quit") << BusyUpgrade << "objBtnQuit" << true << true;
        QTest::newRow("upgrading, cancel") << BusyUpgrade << "objBtnCancel" << true << false;
        QTest::newRow("parameter operation, quit") << BusyParam << "objBtnQuit" << true << true;
        QTest::newRow("parameter operation, cancel") << BusyParam << "objBtnCancel" << true << false;
    }
    void closeFlow()
    {
        QFETCH(Busy, busy);
        QFETCH(QString, answer);
        QFETCH(bool, bAsked);
        QFETCH(bool, bClosed);

        int iAsked = 0;
        ModalHook::Set([&](QDialog& dlg) {
            ++iAsked;
            [&] { QVERIFY(qobject_cast<ConfirmQuitWnd*>(&dlg)); }();
            dlg.show();
            QTest::mouseClick(dlg.findChild<QPushButton*>(answer), Qt::LeftButton);
            return dlg.result();
        });

        MainWnd wnd;
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        const QRect rectBefore = wnd.geometry();
        SetBusy(wnd, busy, m_pTools);
        // The title bar's close button goes the same way as any other close.
        QTest::mouseClick(wnd.findChild<QPushButton*>("btnMenu_Close"), Qt::LeftButton);
        QCOMPARE(iAsked, bAsked ? 1 : 0);
        QCOMPARE(wnd.isVisible(), !bClosed);
        if (!bClosed)
            QCOMPARE(wnd.geometry(), rectBefore);
    }

    // The session ends (a quit signal): the window closes without asking, and a question
    // already shown is dismissed and the close goes through.
    void closeWithoutConfirm_data()
    {
        QTest::addColumn<bool>("bQuestionShown");
        QTest::newRow("nothing shown") << false;
        QTest::newRow("question shown") << true;
    }
    void closeWithoutConfirm()
    {
        QFETCH(bool, bQuestionShown);
        MainWnd wnd;
        int iAsked = 0;
        ModalHook::Set([&](QDialog& dlg) {
            ++iAsked;
            QTimer::singleShot(0, &wnd, &MainWnd::CloseWithoutConfirm);
            return dlg.exec();
        });
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        SetBusy(wnd, BusyEmmc, m_pTools);
        if (bQuestionShown)
            QTest::mouseClick(wnd.findChild<QPushButton*>("btnMenu_Close"), Qt::LeftButton);
        else
            wnd.CloseWithoutConfirm();
        QCOMPARE(iAsked, bQuestionShown ? 1 : 0);
        QVERIFY(!wnd.isVisible());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void keysIgnored_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void keysIgnored()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);

        MainWnd wnd;
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        QTest::keyClick(&wnd, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(wnd.isVisible());

        ConfirmQuitWnd dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.findChild<QPushButton*>("objBtnQuit")->setFocus();
        QTest::keyClick(&dlg, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
    }

    void confirmDialogForm()
    {
        ConfirmQuitWnd dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("确认退出"));
        QVERIFY(dlg.testAttribute(Qt::WA_ShowModal));
        QVERIFY(!(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        dlg.show();
        QTest::mouseClick(dlg.findChild<QPushButton*>("objBtnQuit"), Qt::LeftButton);
        QCOMPARE(dlg.result(), 1);
    }

    void titleDoubleClickTwiceRestores()
    {
        MainWnd wnd;
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        wnd.move(10, 20);
        const QRect rectBefore = wnd.geometry();
        auto* pTitle = wnd.findChild<TitleGui*>("objTitleGui");
        auto* pMax = wnd.findChild<QPushButton*>("btnMenu_Max");
        QVERIFY(pMax->toolTip().isEmpty());

        QTest::mouseDClick(pTitle, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
        QCOMPARE(wnd.geometry(), pTitle->GetAvailRect());
        QCOMPARE(pMax->toolTip(), QStringLiteral("还原"));

        QTest::mouseDClick(pTitle, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
        QCOMPARE(wnd.geometry(), rectBefore);
        QCOMPARE(pMax->toolTip(), QStringLiteral("最大化"));
    }

    void titleDrag_data()
    {
        QTest::addColumn<bool>("bMaximised");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("bMoves");
        QTest::newRow("left drag moves") << false << int(Qt::LeftButton) << true;
        QTest::newRow("left drag while maximised") << true << int(Qt::LeftButton) << false;
        QTest::newRow("right drag") << false << int(Qt::RightButton) << false;
    }
    void titleDrag()
    {
        QFETCH(bool, bMaximised);
        QFETCH(int, button);
        QFETCH(bool, bMoves);

        MainWnd wnd;
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        wnd.move(10, 20);
        auto* pTitle = wnd.findChild<TitleGui*>("objTitleGui");
        if (bMaximised)
            QTest::mouseClick(wnd.findChild<QPushButton*>("btnMenu_Max"), Qt::LeftButton);
        const QPoint ptBefore = wnd.pos();

        const Qt::MouseButton btn = Qt::MouseButton(button);
        SendMouse(pTitle, QEvent::MouseButtonPress, QPoint(30, 10), btn, btn);
        SendMouse(pTitle, QEvent::MouseMove, QPoint(80, 40), Qt::NoButton, btn);
        SendMouse(pTitle, QEvent::MouseButtonRelease, QPoint(80, 40), btn, Qt::NoButton);

        QCOMPARE(wnd.pos(), bMoves ? ptBefore + QPoint(50, 30) : ptBefore);
    }

    void titleHelp_data()
    {
        QTest::addColumn<bool>("bManual");
        QTest::newRow("manual present") << true;
        QTest::newRow("no manual") << false;
    }
    void titleHelp()
    {
        QFETCH(bool, bManual);
        const QString strManual = m_pAppDir->FilePath(QStringLiteral("Kestra烧写工具使用说明.docx"));
        QFile::remove(strManual);
        if (bManual)
            QVERIFY(m_pAppDir->WriteFile(QStringLiteral("Kestra烧写工具使用说明.docx"), "manual"));

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        TitleGui title;
        QTest::mouseClick(title.findChild<QPushButton*>("btnMenu_Help"), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("file");

        if (bManual)
            QCOMPARE(catcher.m_lstUrls, QList<QUrl>{QUrl::fromLocalFile(strManual)});
        else
            QVERIFY(catcher.m_lstUrls.isEmpty());
    }

    void titleForm()
    {
        TitleGui title;
        QCOMPARE(title.findChild<QLabel*>("title_Text")->text(), QStringLiteral("Kestra UBoot升级工具 V1.0.0.0"));
        QCOMPARE(title.height(), 40);
        QCOMPARE(title.maximumHeight(), 40);
        QCOMPARE(title.findChild<QPushButton*>("btnMenu_Help")->text(), QStringLiteral("帮助"));
        // Our own icons are compiled in.
        for (const char* pName : {"btnMenu_Min", "btnMenu_Max", "btnMenu_Close"})
            QVERIFY2(!title.findChild<QPushButton*>(pName)->icon().isNull(), pName);
    }

    // A page that reports while the window is being torn down (here: as another page goes)
    // must never reach the window's members, which are gone by then.
    void teardownOrder()
    {
        auto* pWnd = new MainWnd;
        QStringList lstGone;
        for (const char* pName : {"objPage3", "objTitleGui", "objPage1", "objPage0", "objPage2"})
        {
            QObject* pChild = pWnd->findChild<QObject*>(pName);
            connect(pChild, &QObject::destroyed, [&lstGone, pName] { lstGone << pName; });
        }
        delete pWnd;
        QCOMPARE(lstGone, (QStringList{"objPage0", "objPage1", "objPage2", "objPage3", "objTitleGui"}));
    }

    void programClosesCleanly()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kProgramChild)});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(!err.contains("Sanitizer") && !err.contains("runtime error"), err.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 7: the event loop ended with 0 and everything after main's body went quietly.
        QCOMPARE(child.exitCode(), 7);
    }

    void pageReportingAtTeardown()
    {
        auto* pWnd = new MainWnd;
        QPointer<ImageBurnMainWnd> pHost = pWnd->findChild<ImageBurnMainWnd*>("objPage0");
        QPointer<ImageOperWnd> pOper = pWnd->findChild<ImageOperWnd*>("objPage1");
        int iReports = 0;
        // Whichever of the two goes first, the other reports as it goes.
        connect(pHost, &QObject::destroyed, [pOper, &iReports] {
            if (pOper)
                emit pOper->SendLog("late", false), ++iReports;
        });
        connect(pOper, &QObject::destroyed, [pHost, &iReports] {
            if (pHost)
                emit pHost->SendLog("late", false), ++iReports;
        });
        delete pWnd;
        QCOMPARE(iReports, 1);
    }
};

// The program's own run in a child process: the window is shown, closed through its title bar,
// and everything (window, shared state, application object) is torn down in main's order.
int RunProgramChild(int argc, char* argv[])
{
    TempAppDir dir(true);
    int iRet = 0;
    {
        QApplication app(argc, argv);
        const QFont font = MakeAppFont();
        QApplication::setFont(font);
        GlobalClass::GetInstance();
        MainWnd wnd;
        wnd.show();
        QTimer::singleShot(0, &wnd, [&wnd] {
            QTest::mouseClick(wnd.findChild<QPushButton*>("btnMenu_Close"), Qt::LeftButton);
        });
        iRet = app.exec();
    }
    return iRet == 0 ? 7 : 1;
}

int main(int argc, char* argv[])
{
    if (argc > 1 && QByteArray(argv[1]) == kProgramChild)
        return RunProgramChild(argc, argv);
    QApplication app(argc, argv);
    TestMainWnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwnd.moc"
