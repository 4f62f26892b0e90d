// User log chain under load: 10 producer threads x 1,000 entries through the pages' signal path
// into the main window's panel. Prints the time until the last line shows, the longest stall
// of the GUI thread (lateness of a 10 ms timer) and the resident memory before and after.

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <unistd.h>

#include "MainWnd.h"
#include "TempAppDir.h"

namespace
{
class Reporter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
};

long RssKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TempAppDir dir(true);
    qputenv("LANGUAGE", "zh_CN");

    const int kThreads = 10;
    const int kEach = 1000;
    const int kTotal = kThreads * kEach;

    auto pWnd = std::make_unique<MainWnd>();
    pWnd->show();
    // The panel open, as after the first failure line.
    QMetaObject::invokeMethod(pWnd.get(), "ShowLogWnd");
    app.processEvents();
    const long lRssBefore = RssKiB();

    // The worker stamps every entry (UpdateLog); the panel shows them in slices after it. The
    // last entry is shown once the panel's last paragraph is its text.
    std::atomic<int> iStamped{0};
    std::mutex mtxLast;
    QString strLast;
    QObject::connect(pWnd.get(), &MainWnd::UpdateLog, pWnd.get(), [&](QString strLog, bool) {
        std::lock_guard<std::mutex> lock(mtxLast);
        strLast = strLog.section(QLatin1Char('\n'), -1);
        ++iStamped;
    }, Qt::DirectConnection);
    QTextEdit* pText = pWnd->findChild<QTextEdit*>(QStringLiteral("objText"));
    int iShown = 0;
    QElapsedTimer timer;
    qint64 llLastShownMs = 0;
    QTimer timerDone;
    QObject::connect(&timerDone, &QTimer::timeout, [&] {
        if (iStamped < kTotal)
            return;
        std::lock_guard<std::mutex> lock(mtxLast);
        if (pText->document()->lastBlock().text() == strLast)
        {
            iShown = kTotal;
            llLastShownMs = timer.elapsed();
            app.quit();
        }
    });

    // The GUI thread's stalls: how late a 10 ms timer fires.
    qint64 llMaxLateMs = 0;
    QElapsedTimer tick;
    QTimer timerTick;
    timerTick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timerTick, &QTimer::timeout, [&] {
        llMaxLateMs = qMax(llMaxLateMs, tick.restart() - 10);
    });

    std::vector<std::unique_ptr<Reporter>> reporters;
    for (int t = 0; t < kThreads; ++t)
    {
        reporters.push_back(std::make_unique<Reporter>());
        QObject::connect(reporters.back().get(), &Reporter::SendLog, pWnd.get(), &MainWnd::SetInLog);
    }

    std::vector<std::thread> threads;
    QTimer::singleShot(0, [&] {
        timer.start();
        tick.start();
        timerTick.start(10);
        timerDone.start(1);
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([t, &reporters] {
                for (int i = 0; i < kEach; ++i)
                    emit reporters[t]->SendLog(QStringLiteral("线程 %1 条目 %2: 镜像烧写进度").arg(t).arg(i), i % 10 != 0);
            });
        }
    });
    app.exec();
    timerTick.stop();
    for (std::thread& th : threads)
        th.join();
    const long lRssAfter = RssKiB();
    pWnd.reset();
    const long lRssClosed = RssKiB();

    std::printf("user log: %d threads x %d entries\n", kThreads, kEach);
    std::printf("  last line shown after      %lld ms (%.0f lines/s)\n", static_cast<long long>(llLastShownMs),
                llLastShownMs > 0 ? kTotal * 1000.0 / llLastShownMs : 0.0);
    std::printf("  longest GUI-thread stall   %lld ms (10 ms timer lateness)\n", static_cast<long long>(llMaxLateMs));
    std::printf("  resident memory            %ld KiB before, %ld KiB after, %ld KiB after close\n", lRssBefore,
                lRssAfter, lRssClosed);
    return iShown == kTotal ? 0 : 1;
}

#include "bench_userlog.moc"
