#include <QtTest>

#include <atomic>
#include <thread>

#include "SyncEvent.h"

class TestSyncEvent : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void setBeforeWaitIsNotLost()
    {
        for (auto kind : {SyncEvent::AutoReset, SyncEvent::ManualReset})
        {
            SyncEvent ev(kind);
            ev.Set();
            QVERIFY(ev.WaitFor(0));
        }
    }

    void autoResetReleasesOneWaiterAndClears()
    {
        SyncEvent ev(SyncEvent::AutoReset);
        std::atomic<int> released{0};
        std::thread a([&] { if (ev.WaitFor(500)) ++released; });
        std::thread b([&] { if (ev.WaitFor(500)) ++released; });
        // Both waiters are parked before the one Set: give them a moment to reach the wait.
        QTest::qWait(50);
        ev.Set();
        a.join();
        b.join();
        QCOMPARE(released.load(), 1);
        QVERIFY(!ev.IsSet());
    }

    void manualResetStaysSet()
    {
        SyncEvent ev(SyncEvent::ManualReset);
        ev.Set();
        QVERIFY(ev.WaitFor(0));
        QVERIFY(ev.WaitFor(0));
        ev.Wait();
        ev.Reset();
        QVERIFY(!ev.WaitFor(0));
    }

    // A waiter may destroy the event as soon as its wait returns, while the setter's thread is
    // still inside Set(). Under ThreadSanitizer a notify after the unlock shows here.
    void waiterMayDestroyTheEventAtOnce()
    {
        for (int i = 0; i < 200; ++i)
        {
            auto* pEv = new SyncEvent(i % 2 ? SyncEvent::AutoReset : SyncEvent::ManualReset);
            std::thread setter([pEv] { pEv->Set(); });
            pEv->Wait();
            delete pEv;
            setter.join();
        }
    }

    void waitForTimesOut()
    {
        SyncEvent ev(SyncEvent::AutoReset);
        QElapsedTimer t;
        t.start();
        QVERIFY(!ev.WaitFor(30));
        QVERIFY(t.elapsed() >= 25);
    }
};

QTEST_GUILESS_MAIN(TestSyncEvent)
#include "tst_syncevent.moc"
