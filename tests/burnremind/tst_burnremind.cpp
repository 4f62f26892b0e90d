// The image-path reminder and the image file list.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "BurnPathRemindWnd.h"
#include "ImageBurnLstWnd.h"

class TstBurnRemind : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void remindFlagFollowsTheBoxAndOwnersAreIndependent()
    {
        BurnPathRemindWnd a, b;
        QVERIFY(a.IsRemind());
        QVERIFY(b.IsRemind());
        a.ui.objRemind->setChecked(true);
        QVERIFY(!a.IsRemind());
        QVERIFY(b.IsRemind());
        a.ui.objRemind->setChecked(false);
        QVERIFY(a.IsRemind());
    }

    void buttonsCloseAndOnlyStartEmits_data()
    {
        QTest::addColumn<int>("how");  // 0 change path, 1 title-bar close, 2 go on
        QTest::addColumn<int>("starts");
        QTest::newRow("change path") << 0 << 0;
        QTest::newRow("close") << 1 << 0;
        QTest::newRow("go on") << 2 << 1;
    }
    void buttonsCloseAndOnlyStartEmits()
    {
        QFETCH(int, how);
        QFETCH(int, starts);
        BurnPathRemindWnd w;
        // The owner's start sees the window still open (it runs before the close).
        bool bVisibleInStart = false;
        connect(&w, &BurnPathRemindWnd::StartBurn, &w, [&] { bVisibleInStart = w.isVisible(); });
        QSignalSpy spy(&w, &BurnPathRemindWnd::StartBurn);
        w.show();
        QVERIFY(w.isModal());
        if (how == 0)
            w.ui.objBtnClose->click();
        else if (how == 1)
            w.close();
        else
            w.ui.objBtnStart->click();
        QCOMPARE(spy.count(), starts);
        QVERIFY(!w.isVisible());
        QCOMPARE(bVisibleInStart, starts == 1);
    }

    void tipType()
    {
        BurnPathRemindWnd w;
        w.show();
        w.SetTipType(false);
        QVERIFY(w.ui.objTipInfo->isVisible());
        QVERIFY(!w.ui.objUpdateTip->isVisible());
        w.SetTipType(true);
        QVERIFY(!w.ui.objTipInfo->isVisible());
        QVERIFY(w.ui.objUpdateTip->isVisible());
        QCOMPARE(w.ui.objTipInfo->text(), w.ui.objUpdateTip->text());
        QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void listShowsFolderEntriesInNameOrder()
    {
        QTemporaryDir tmp;
        for (const char* n : {"a.img", "B.img", ".hidden"}) {
            QFile f(tmp.filePath(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(tmp.path()).mkdir("c"));
        ImageBurnLstWnd w;
        w.ShowLstWnd(tmp.path());
        auto* pModel = w.ui.objBurnLstView->model();
        QStringList names;
        for (int i = 0; i < pModel->rowCount(); ++i)
            names << pModel->index(i, 0).data().toString();
        QCOMPARE(names, (QStringList{"B.img", "a.img", "c"}));
        QCOMPARE(w.ui.objBurnLstView->editTriggers(), QAbstractItemView::NoEditTriggers);

        w.ShowLstWnd(tmp.filePath("missing"));
        QCOMPARE(w.ui.objBurnLstView->model()->rowCount(), 0);
    }
};

QTEST_MAIN(TstBurnRemind)
#include "tst_burnremind.moc"
