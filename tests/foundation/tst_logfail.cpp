#include <QtTest>

#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FileSizeLimit.h"
#include "LogFiles.h"
#include "Log.h"
#include "TempAppDir.h"

namespace
{
// Root writes into read-only folders; while this lives, the calling thread can't (the log's
// sink writes on the thread that makes the record).
class NoWriteOverride
{
public:
    NoWriteOverride()
    {
        if (syscall(SYS_capget, &m_hdr, m_old) != 0)
            return;
        __user_cap_data_struct caps[2];
        std::memcpy(caps, m_old, sizeof(caps));
        caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_bDropped = syscall(SYS_capset, &m_hdr, caps) == 0;
    }
    ~NoWriteOverride()
    {
        if (m_bDropped)
            syscall(SYS_capset, &m_hdr, m_old);
    }
    NoWriteOverride(const NoWriteOverride&) = delete;
    NoWriteOverride& operator=(const NoWriteOverride&) = delete;

private:
    __user_cap_header_struct m_hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_old[2]{};
    bool m_bDropped = false;
};
}

// A log folder that can't be made or written: the set-up and every record carry on without
// throwing, the program just has no diagnostic log. Each case runs the product's set-up in a
// working directory of its own; only the last case gets a sink.
class TestLogFail : public QObject
{
    Q_OBJECT

    static void WriteRecords()
    {
        for (int i = 0; i < 50; ++i)
            KLOG(error) << "record " << i << " while the log can't be written";
    }

    static bool SetUpAndWrite()
    {
        try
        {
            InitLog(7);
            WriteRecords();
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

private Q_SLOTS:
    void readOnlyWorkingDirectory()
    {
        TempAppDir dir(true);
        QVERIFY(QFile::setPermissions(dir.Path(), QFile::ReadOwner | QFile::ExeOwner));
        bool bOk = false;
        {
            NoWriteOverride noOverride;
            QFile probe(dir.FilePath(QStringLiteral("probe")));
            if (probe.open(QIODevice::WriteOnly))
            {
                probe.remove();
                QFile::setPermissions(dir.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this process can write into read-only folders");
            }
            bOk = SetUpAndWrite();
        }
        QFile::setPermissions(dir.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(bOk);
        QVERIFY(!QFileInfo::exists(dir.FilePath(QStringLiteral("logs"))));
    }

    void workingDirectoryRemoved()
    {
        TempAppDir dir(true);
        const QString strGone = dir.FilePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(strGone));
        QVERIFY(QDir::setCurrent(strGone));
        QVERIFY(QDir(strGone).removeRecursively());
        QVERIFY(SetUpAndWrite());
        QVERIFY(QDir::setCurrent(dir.Path()));
        QVERIFY(!QFileInfo::exists(strGone));
    }

    void logsIsAFile()
    {
        TempAppDir dir(true);
        QVERIFY(dir.WriteFile(QStringLiteral("logs"), "not a folder"));
        QVERIFY(SetUpAndWrite());
        QCOMPARE(dir.ReadFile(QStringLiteral("logs")), QByteArray("not a folder"));
    }

    // Writes fail (EFBIG, as on a full disk) after a good set-up; once writing works again, so
    // does the log.
    void fullDiskThenSpaceAgain()
    {
        TempAppDir dir(true);
        bool bOk = false;
        {
            FileSizeLimit limit(0);
            QVERIFY(limit.IsSet());
            bOk = SetUpAndWrite();
        }
        QVERIFY(bOk);

        KLOG(error) << "space again";
        const QStringList lines = logfiles::Lines(dir.FilePath(QStringLiteral("logs")));
        // A record still buffered when the write failed may come out now, but only whole lines.
        const QRegularExpression re(QStringLiteral("^\\[[-0-9,:.]{26}\\]\\[error\\]:(record \\d+ while|space again)"));
        for (const QString& line : lines)
            QVERIFY2(re.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(lines.filter(QStringLiteral("]:space again")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLogFail)
#include "tst_logfail.moc"
