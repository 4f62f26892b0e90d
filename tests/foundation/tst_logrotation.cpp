#include <QtTest>

#include <atomic>

#include <boost/log/core.hpp>

#include "LogFiles.h"
#include "Log.h"
#include "TempAppDir.h"

// Rotation by size and the collector, with small sizes so the test stays quick. Each case has its
// own working directory and removes its sink again.
class TestLogRotation : public QObject
{
    Q_OBJECT

    static constexpr std::uintmax_t kRotation = 4096;

    struct Run
    {
        int iOpens = 0;
        QFileInfoList files;
        QStringList lines;
    };

    // Writes iRecords records of about 100 bytes each through a sink of the given settings.
    static Run Write(const TempAppDir& dir, klog::FileSinkSettings settings, int iRecords, int iFirst = 0)
    {
        std::atomic<int> opens{0};
        settings.uMinFreeSpace = 0;
        settings.fnFileOpened = [&opens] { ++opens; };
        const klog::SinkPtr sink = klog::AddFileSink(7, settings);
        if (!sink)
            return {};
        const std::string strPad(60, '.');
        for (int i = iFirst; i < iFirst + iRecords; ++i)
            KLOG(info) << "record " << i << " " << strPad;
        boost::log::core::get()->remove_sink(sink);
        Run run;
        run.iOpens = opens;
        run.files = logfiles::Files(dir.FilePath(QStringLiteral("logs")));
        run.lines = logfiles::Lines(dir.FilePath(QStringLiteral("logs")));
        return run;
    }

    static QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

private Q_SLOTS:
    // The counter pattern: past the size a new file is started, each file stays near the size,
    // and every record is kept in order.
    void counterPatternRotatesBySize()
    {
        TempAppDir dir(true);
        klog::FileSinkSettings settings;
        settings.uRotationSize = kRotation;
        const Run run = Write(dir, settings, 400);

        QVERIFY(run.files.size() >= 9);
        QCOMPARE(run.iOpens, run.files.size());
        for (const QFileInfo& fi : run.files)
        {
            QVERIFY2(fi.fileName().startsWith(QStringLiteral("debug-") + Today() + QStringLiteral("_")),
                     qPrintable(fi.fileName()));
            QVERIFY2(fi.size() <= qint64(kRotation) + 200, qPrintable(fi.fileName()));
        }
        QCOMPARE(run.lines.size(), 400);
        for (int i = 0; i < run.lines.size(); ++i)
            QVERIFY(run.lines.at(i).contains(QStringLiteral("]:record %1 ").arg(i)));
    }

    // Files of an earlier run are counted at set-up: writing goes on in a new file and the old
    // ones stay as they were.
    void earlierRunsFilesAreKept()
    {
        TempAppDir dir(true);
        const QString strOld = QStringLiteral("logs/debug-") + Today() + QStringLiteral("_0.log");
        QVERIFY(dir.WriteFile(strOld, "earlier run\n"));
        klog::FileSinkSettings settings;
        settings.uRotationSize = kRotation;
        const Run run = Write(dir, settings, 10);
        QCOMPARE(dir.ReadFile(strOld), QByteArray("earlier run\n"));
        QCOMPARE(run.lines.size(), 11);
        QCOMPARE(run.files.size(), 2);
        QCOMPARE(run.files.at(1).fileName(), QStringLiteral("debug-") + Today() + QStringLiteral("_1.log"));
    }

    // Past the total size the oldest files go first.
    void collectorDropsOldestFiles()
    {
        TempAppDir dir(true);
        klog::FileSinkSettings settings;
        settings.uRotationSize = kRotation;
        settings.uMaxTotalSize = 4 * kRotation;
        const Run run = Write(dir, settings, 1000);

        qint64 iTotal = 0;
        for (const QFileInfo& fi : run.files)
            iTotal += fi.size();
        // The collected files stay within the limit; the one being written comes on top.
        QVERIFY2(iTotal <= qint64(5 * kRotation + 400), qPrintable(QString::number(iTotal)));
        QVERIFY(run.lines.size() < 1000);
        QVERIFY(run.lines.last().contains(QStringLiteral("]:record 999 ")));
        // What is left is the newest records, without gaps.
        const int iFirst = 1000 - run.lines.size();
        for (int i = 0; i < run.lines.size(); ++i)
            QVERIFY(run.lines.at(i).contains(QStringLiteral("]:record %1 ").arg(iFirst + i)));
    }

    // The date-only pattern "debug-%Y-%m-%d.log" with Boost 1.74: once the day's file passes the
    // size, the backend closes and reopens that same file for every further record, and the
    // file grows without bound (the collector never removes it). This is why the product's
    // pattern carries a counter.
    void dateOnlyPatternNeverRotates()
    {
        TempAppDir dir(true);
        klog::FileSinkSettings settings;
        settings.strFileName = "./logs/debug-%Y-%m-%d.log";
        settings.uRotationSize = kRotation;
        settings.uMaxTotalSize = 4 * kRotation;
        const Run run = Write(dir, settings, 400);

        QCOMPARE(run.files.size(), 1);
        QCOMPARE(run.files.at(0).fileName(), QStringLiteral("debug-") + Today() + QStringLiteral(".log"));
        QVERIFY(run.files.at(0).size() > qint64(8 * kRotation));
        QCOMPARE(run.lines.size(), 400);
        // About 40 records fill the first 4 KiB; every record after that reopens the file.
        QVERIFY2(run.iOpens > 300, qPrintable(QString::number(run.iOpens)));
    }
};

QTEST_GUILESS_MAIN(TestLogRotation)
#include "tst_logrotation.moc"
