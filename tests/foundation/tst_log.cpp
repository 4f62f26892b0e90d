#include <QtTest>

#include <sstream>
#include <thread>
#include <vector>

#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "LogFiles.h"
#include "Log.h"
#include "TempAppDir.h"

// The product's set-up, once for the whole process, in a temporary working directory.
class TestLog : public QObject
{
    Q_OBJECT

    TempAppDir m_dir{true};

    QStringList Lines() const { return logfiles::Lines(m_dir.FilePath(QStringLiteral("logs"))); }

private Q_SLOTS:
    void initTestCase()
    {
        InitLog(7);
        // A second set-up (a second command layer) must not write every record twice.
        InitLog(7);
    }

    void severityNames_data()
    {
        QTest::addColumn<int>("iLevel");
        QTest::addColumn<QString>("strName");
        const char* const names[] = {"emergency", "alert", "critical", "error", "warning", "notice", "info", "debug"};
        for (int i = 0; i < 8; ++i)
            QTest::addRow("%d", i) << i << QString::fromLatin1(names[i]);
        QTest::newRow("8") << 8 << QStringLiteral("8");
        QTest::newRow("9") << 9 << QStringLiteral("9");
        QTest::newRow("-1") << -1 << QStringLiteral("-1");
    }

    void severityNames()
    {
        QFETCH(int, iLevel);
        QFETCH(QString, strName);
        std::ostringstream oss;
        oss << static_cast<SeverityLevels>(iLevel);
        QCOMPARE(QString::fromStdString(oss.str()), strName);
    }

    // Levels up to 7 pass (a negative one too: it is below the limit), 8 and above don't; the
    // line is time stamp, name and message, nothing else.
    void formatAndFilter_data()
    {
        severityNames_data();
    }

    void formatAndFilter()
    {
        QFETCH(int, iLevel);
        QFETCH(QString, strName);
        const QString strMessage = QStringLiteral("format-check level %1 abc").arg(iLevel);
        KLOG(static_cast<SeverityLevels>(iLevel)) << "format-check level " << iLevel << " abc";

        const QStringList lines = Lines().filter(strMessage);
        if (iLevel > 7)
        {
            QVERIFY(lines.isEmpty());
            return;
        }
        QCOMPARE(lines.size(), 1);
        const QRegularExpression re(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\\]\\[")
                                    + QRegularExpression::escape(strName) + QStringLiteral("\\]:")
                                    + QRegularExpression::escape(strMessage) + QStringLiteral("$"));
        QVERIFY2(re.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    }

    void recordWithoutSeverityIsDropped()
    {
        boost::log::sources::logger plain;
        BOOST_LOG(plain) << "no-severity record";
        KLOG(info) << "after the plain record";
        QVERIFY(Lines().filter(QStringLiteral("no-severity record")).isEmpty());
        QCOMPARE(Lines().filter(QStringLiteral("after the plain record")).size(), 1);
    }

    // Records from many threads at once come out as whole lines, each exactly once, in each
    // thread's own order (the day's 10 MiB file rotates on the way).
    void manyThreadsGiveIntactLines()
    {
        const int iThreads = 8;
        const int iRecords = 20000;
        const std::string strPad(40, '=');
        std::vector<std::thread> threads;
        for (int t = 0; t < iThreads; ++t)
            threads.emplace_back([t, &strPad] {
                for (int i = 0; i < iRecords; ++i)
                    KLOG(info) << "thread " << t << " record " << i << " " << strPad;
            });
        for (auto& th : threads)
            th.join();

        const QRegularExpression re(QStringLiteral("^\\[[-0-9,:.]{26}\\]\\[info\\]:thread (\\d) record (\\d+) ")
                                    + QString::fromStdString(strPad) + QStringLiteral("$"));
        std::vector<int> next(iThreads, 0);
        int iIntact = 0;
        int iBroken = 0;
        for (const QString& line : Lines())
        {
            if (!line.contains(QStringLiteral("thread ")) && !line.contains(QStringLiteral("====")))
                continue;
            const auto m = re.match(line);
            if (!m.hasMatch())
            {
                ++iBroken;
                continue;
            }
            const int t = m.captured(1).toInt();
            const int i = m.captured(2).toInt();
            QVERIFY(t < iThreads);
            QCOMPARE(i, next[t]);
            next[t] = i + 1;
            ++iIntact;
        }
        QCOMPARE(iBroken, 0);
        QCOMPARE(iIntact, iThreads * iRecords);
        QVERIFY(logfiles::Files(m_dir.FilePath(QStringLiteral("logs"))).size() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
