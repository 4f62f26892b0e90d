// The eMMC page stays readable beside the open log panel: the main window at its size on a
// 1280x1024 screen, ten boards burnt on the simulated bus by the real service and clients, and
// then every bar shows its whole text and both columns of the result table lie inside the
// table. The panel opens by itself at start on this English desktop, as it does on every red
// line: exactly when the operator needs the results.

#include <QtTest>

#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>

#include "BurnPackageFixture.h"
#include "BurnPageProbe.h"
#include "ImageBurnMainWnd.h"
#include "ImageBurnWnd.h"
#include "MainWnd.h"
#include "MainWndRules.h"
#include "SimUsb.h"
#include "Startup.h"
#include "TempAppDir.h"
#include "UsbBootBurnPriv.h"

namespace
{
const int kWaitMs = 60000;

// Where a widget lies in the viewport of the view that holds it.
QRect InViewport(const QWidget* pWidget, const QAbstractScrollArea* pView)
{
    return QRect(pWidget->mapTo(pView->viewport(), QPoint(0, 0)), pWidget->size());
}
int Left(const QWidget* pWidget, const QWidget* pWindow) { return pWidget->mapTo(pWindow, QPoint(0, 0)).x(); }
int Right(const QWidget* pWidget, const QWidget* pWindow) { return Left(pWidget, pWindow) + pWidget->width(); }
}

class TestBurnLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tenResultsBesideLogPanel()
    {
        TempAppDir app(true);
        const QString strRoot = app.FilePath("images_vs680") + "/";
        QVERIFY(burnpkg::WriteImageRoot(strRoot, burnpkg::DefaultImages(), true));
        usbboot_tuning::scan_interval_ms = 100;
        // The program's own font, as its start sets it.
        QApplication::setFont(MakeAppFont());

        MainWnd wnd;
        const QSize size = MainWndRules::InitialSize(1280, 1024);
        QCOMPARE(size, QSize(896, 716));
        wnd.setMinimumSize(size);
        wnd.resize(size);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        QTRY_VERIFY(wnd.findChild<QWidget*>("objLogWnd")->isVisible());
        QCOMPARE(wnd.size(), size);

        ImageBurnWnd* pPage = wnd.findChild<ImageBurnMainWnd*>("objPage0")->ui.objEmmcBurnWnd;
        const BurnPageProbe probe(pPage);
        QVERIFY(QTest::qWaitFor([&] { return pPage->ImageReady(); }, kWaitMs));
        for (std::uint8_t p = 1; p <= 10; ++p)
        {
            simusb::BoardSpec setup;
            setup.ports = {1, p};
            setup.imageDir = strRoot.toStdString();
            simusb::Plug(setup);
        }
        QTRY_COMPARE_WITH_TIMEOUT(probe.Label("objDevStatus"), QStringLiteral("  检测到设备 10 个  "), kWaitMs);
        pPage->ConfirmStart();
        QVERIFY(QTest::qWaitFor([&] { return !pPage->IsRunning(); }, kWaitMs));
        QCOMPARE(probe.ResultRows().filter(QStringLiteral(" 成功")).size(), 10);
        QWidget* pPanel = wnd.findChild<QWidget*>("objLogWnd");
        QVERIFY(pPanel->isVisible());
        // The bars' last word comes from each client's progress worker, after the results.
        const auto Bar = [&](int i) { return probe.ClientAt(i)->findChild<QProgressBar*>("objProgressBar"); };
        for (int i = 0; i < BurnPageBase::kRows; ++i)
            QTRY_COMPARE(Bar(i)->text(), QStringLiteral("烧写完成(100%)"));
        QCoreApplication::processEvents();

        // Tree, table and panel side by side, none over the other.
        QTreeWidget* pTree = probe.Tree();
        QTableWidget* pTable = probe.Results();
        QVERIFY(Right(pTree, &wnd) <= Left(pTable, &wnd));
        QVERIFY(Right(pTable, &wnd) <= Left(pPanel, &wnd));

        // Each bar wide enough for its text, and the bar inside the tree.
        for (int i = 0; i < BurnPageBase::kRows; ++i)
        {
            const QProgressBar* pBar = Bar(i);
            const int iText = pBar->fontMetrics().horizontalAdvance(pBar->text());
            QVERIFY2(iText < pBar->contentsRect().width(),
                     qPrintable(QStringLiteral("row %1: text %2 px, bar %3 px").arg(i).arg(iText).arg(pBar->contentsRect().width())));
            QVERIFY2(pTree->viewport()->rect().contains(InViewport(probe.ClientAt(i), pTree)),
                     qPrintable(QStringLiteral("row %1 reaches past the tree").arg(i)));
        }

        // Both result columns inside the table, each wide enough for its texts.
        QVERIFY(!pTable->horizontalScrollBar()->isVisible());
        const QHeaderView* pHeader = pTable->horizontalHeader();
        for (int c = 0; c < 2; ++c)
        {
            const int iLeft = pHeader->sectionViewportPosition(c);
            QVERIFY2(iLeft >= 0 && iLeft + pHeader->sectionSize(c) <= pTable->viewport()->width(),
                     qPrintable(QStringLiteral("column %1 at %2+%3, viewport %4").arg(c).arg(iLeft).arg(pHeader->sectionSize(c)).arg(pTable->viewport()->width())));
            for (int r = 0; r < pTable->rowCount(); ++r)
                QVERIFY(pTable->fontMetrics().horizontalAdvance(pTable->item(r, c)->text()) < pHeader->sectionSize(c));
        }

        wnd.close();
    }
};

QTEST_MAIN(TestBurnLayout)
#include "tst_burnlayout.moc"
