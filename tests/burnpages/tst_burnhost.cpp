// The burn page host: which page hears the USB-boot service, the refused tab changes, the edit
// lock of the tab bar, the log relay, and no report after the host is gone. The service's
// reports are made the way its threads make them (through its callbacks), on the simulated bus.

#include <QtTest>

#include <atomic>
#include <thread>

#include <QTabBar>

#include "BurnPackageFixture.h"
#include "ImageBurnMainWnd.h"
#include "ImageBurnSpiFlashWnd.h"
#include "ImageBurnWnd.h"
#include "TempAppDir.h"
#include "UsbBootBurnPriv.h"

class TestBurnHost : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppDir> m_pApp;
    std::unique_ptr<ImageBurnMainWnd> m_pHost;
    QStringList m_log;  // the host's SendLog: "+text" / "-text"

    ImageBurnWnd* Emmc() const { return m_pHost->ui.objEmmcBurnWnd; }
    ImageBurnSpiFlashWnd* Spi() const { return m_pHost->ui.objSpiFlashBurnWnd; }
    QTabWidget* Tabs() const { return m_pHost->ui.tabWidget; }

    static void Attach(const char* pPath, bool bAttached = true) { ReportAttach(bAttached, pPath); }

private Q_SLOTS:
    void initTestCase()
    {
        m_pApp = std::make_unique<TempAppDir>(true);
        QVERIFY(burnpkg::WriteImageRoot(m_pApp->FilePath("images_vs680"), burnpkg::DefaultImages(), true));
    }

    void init()
    {
        m_log.clear();
        m_pHost = std::make_unique<ImageBurnMainWnd>();
        connect(m_pHost.get(), &ImageBurnMainWnd::SendLog, this,
                [this](QString s, bool b) { m_log << (b ? "+" : "-") + s; });
        m_pHost->StartUsbboot();
        Emmc()->StartInitCopy();
    }

    void cleanup() { m_pHost.reset(); }

    void form()
    {
        QVERIFY(Tabs()->tabBar()->isHidden());
        QCOMPARE(Tabs()->currentIndex(), 0);
        QCOMPARE(Tabs()->tabText(0), QStringLiteral(" eMMC"));
        QCOMPARE(Tabs()->tabText(1), QStringLiteral("Spi Flash"));
    }

    // The eMMC page hears the service from the start; the SPI-flash page takes over only after
    // the eMMC page is empty, and the way back needs an empty SPI-flash page.
    void binding()
    {
        Attach("9-1");
        QCOMPARE(Emmc()->GetDevCnt(), 1);
        QCOMPARE(Spi()->GetDevCnt(), 0);
        QTRY_VERIFY(m_log.contains("+接入设备 9-1"));

        Tabs()->setCurrentIndex(1);
        QCOMPARE(Tabs()->currentIndex(), 0);
        QCOMPARE(m_log.last(), QStringLiteral("-请先移除eMMC页ID列存在的设备(Reset/下电)"));
        Attach("9-2");
        QCOMPARE(Emmc()->GetDevCnt(), 2);

        // Boards that never got a client leave the map when they go, so the page empties.
        Attach("9-1", false);
        Attach("9-2", false);
        QCOMPARE(Emmc()->GetDevCnt(), 0);
        const int iStamp = Emmc()->m_iInitCopyStamp;
        Tabs()->setCurrentIndex(1);
        QCOMPARE(Tabs()->currentIndex(), 1);
        QTRY_VERIFY(Spi()->ImageReady());  // bound: its file checked and copied
        Attach("9-3");
        QCOMPARE(Spi()->GetDevCnt(), 1);
        QCOMPARE(Emmc()->GetDevCnt(), 0);

        Tabs()->setCurrentIndex(0);
        QCOMPARE(Tabs()->currentIndex(), 1);
        QCOMPARE(m_log.last(), QStringLiteral("-请先移除Spi Flash页ID列存在的设备(Reset/下电)"));
        Attach("9-3", false);
        Tabs()->setCurrentIndex(0);
        QCOMPARE(Tabs()->currentIndex(), 0);
        Attach("9-4");
        QCOMPARE(Emmc()->GetDevCnt(), 1);
        QCOMPARE(Spi()->GetDevCnt(), 0);
        QCOMPARE(Emmc()->m_iInitCopyStamp, iStamp);

        // An index of no page binds nothing.
        QMetaObject::invokeMethod(m_pHost.get(), "ChangeUsbServer", Q_ARG(int, 5));
        Attach("9-5");
        QCOMPARE(Emmc()->GetDevCnt(), 2);
    }

    // Both pages list boards: the refused change sets the tab back once, not back and forth.
    void refusalDoesNotRecurse()
    {
        Tabs()->setCurrentIndex(1);
        Attach("8-1");
        QCOMPARE(Spi()->GetDevCnt(), 1);
        QByteArray strayPath("8-2");
        Emmc()->HandleDevAttach(true, strayPath.data());  // a report from before the change
        m_log.clear();
        Tabs()->setCurrentIndex(0);
        QCOMPARE(Tabs()->currentIndex(), 1);
        QCOMPARE(m_log, QStringList{"-请先移除Spi Flash页ID列存在的设备(Reset/下电)"});
    }

    // A board the service can't open is told in red whichever page is shown.
    void boardWithoutPermission()
    {
        for (int iPage : {0, 1})
        {
            Tabs()->setCurrentIndex(iPage);
            m_log.clear();
            ReportDenied(iPage ? "7-2" : "7-1");
            QTRY_COMPARE(m_log, QStringList{QStringLiteral("-设备 %1 没有USB访问权限,无法打开: 请安装udev规则packaging/60-kestra.rules后重新插入设备")
                                                .arg(iPage ? "7-2" : "7-1")});
        }
    }

    void editLockAndRelay()
    {
        for (BurnPageBase* pPage : {static_cast<BurnPageBase*>(Emmc()), static_cast<BurnPageBase*>(Spi())})
        {
            emit pPage->SendEdit(false);
            QVERIFY(!Tabs()->tabBar()->isEnabled());
            QVERIFY(Tabs()->tabBar()->isHidden());
            emit pPage->SendEdit(true);
            QVERIFY(Tabs()->tabBar()->isEnabled());
            m_log.clear();
            emit pPage->SendLog("relayed", false);
            emit pPage->SendLog("also", true);
            QCOMPARE(m_log, (QStringList{"-relayed", "+also"}));
        }
    }

    // The service keeps reporting while the host goes: once the host is gone its pages hear
    // nothing (the sanitizer build catches any report reaching a destroyed page).
    void noReportAfterTheHost()
    {
        std::atomic<bool> bRun{true};
        std::atomic<int> iCalls{0};
        std::thread hammer([&] {
            for (int i = 0; bRun; ++i)
            {
                const std::string strPath = "7-" + std::to_string(i % 5 + 1);
                ReportAttach(true, strPath);
                ReportConn(strPath);
                ReportAttach(false, strPath);
                ++iCalls;
            }
        });
        QTRY_VERIFY(iCalls > 100);
        QTest::qWait(20);
        m_pHost.reset();
        const int iAfter = iCalls;
        QTRY_VERIFY(iCalls > iAfter + 100);
        bRun = false;
        hammer.join();
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestBurnHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_burnhost.moc"
