// Start-up steps: the single-instance guard (through a probe program, since the guard is
// per process), ending leftover adb/fastboot, keep-awake over D-Bus, the application font.

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "GlobalClass.h"
#include "Startup.h"
#include "TempAppDir.h"

namespace
{
// One probe process: started, told to go, answers "won" or "lost".
class Probe
{
public:
    Probe(const QString& strSem, const QString& strMem)
    {
        m_proc.setProgram(QStringLiteral(GUARD_PROBE));
        m_proc.setArguments({strSem, strMem});
        m_proc.start();
    }
    ~Probe()
    {
        if (m_proc.state() != QProcess::NotRunning)
        {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool Started() { return m_proc.waitForStarted(10000); }
    void Go() { m_proc.write("go\n"); }
    QString Answer()
    {
        while (!m_proc.canReadLine())
        {
            if (!m_proc.waitForReadyRead(20000))
                return QStringLiteral("(no answer)");
        }
        return QString::fromLatin1(m_proc.readLine()).trimmed();
    }
    // A winner ends normally when its stdin closes.
    bool EndNormally()
    {
        m_proc.closeWriteChannel();
        return m_proc.waitForFinished(10000) && m_proc.exitStatus() == QProcess::NormalExit;
    }
    bool EndBySigkill()
    {
        m_proc.kill();
        return m_proc.waitForFinished(10000);
    }
    bool Finished() { return m_proc.waitForFinished(10000); }

private:
    QProcess m_proc;
};

// Fake login1 manager and screen-saver service on a private bus.
class FakeInhibitors : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    int m_iReadEnd = -1;
    QStringList m_lstSleepArgs;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        m_lstSleepArgs = QStringList{what, who, why, mode};
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return {};
        m_iReadEnd = fds[0];
        QDBusUnixFileDescriptor fd(fds[1]);
        close(fds[1]);
        return fd;
    }
};

class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList m_lstArgs;

public Q_SLOTS:
    uint Inhibit(const QString& app, const QString& reason)
    {
        m_lstArgs = QStringList{app, reason};
        return 42;
    }
};

int CountLogLines(const QString& strDir, const QString& strNeedle)
{
    int iCount = 0;
    const QStringList files = QDir(strDir + "/logs").entryList({"debug-*.log"}, QDir::Files);
    for (const QString& strFile : files)
    {
        QFile f(strDir + "/logs/" + strFile);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.contains(strNeedle.toUtf8()))
                ++iCount;
    }
    return iCount;
}
}

class TestStartup : public QObject
{
    Q_OBJECT

private:
    // Keys of this test run only: a Kestra running on the machine is never disturbed.
    QString m_strSem = QStringLiteral("kestra-test-sem-%1").arg(QCoreApplication::applicationPid());
    QString m_strMem = QStringLiteral("kestra-test-mem-%1").arg(QCoreApplication::applicationPid());
    // This process creates the semaphore, so it goes with the test even when probes are killed.
    std::unique_ptr<QSystemSemaphore> m_pSem;
    std::unique_ptr<TempAppDir> m_pAppDir;

private Q_SLOTS:
    void initTestCase()
    {
        m_pSem = std::make_unique<QSystemSemaphore>(m_strSem, 1, QSystemSemaphore::Create);
        // The diagnostic log of this process goes to a temporary folder.
        m_pAppDir = std::make_unique<TempAppDir>(true);
        GlobalClass::GetInstance();
    }

    void cleanupTestCase()
    {
        QSharedMemory leftover(m_strMem);
        if (leftover.attach())
            leftover.detach();
        GlobalClass::GetInstance()->m_pMiddleLayer.reset();
    }

    void secondInstanceLosesUntilFirstIsGone_data()
    {
        QTest::addColumn<bool>("bKill");
        QTest::newRow("winner exits") << false;
        QTest::newRow("winner is SIGKILLed") << true;
    }

    void secondInstanceLosesUntilFirstIsGone()
    {
        QFETCH(bool, bKill);
        Probe first(m_strSem, m_strMem);
        QVERIFY(first.Started());
        first.Go();
        QCOMPARE(first.Answer(), QStringLiteral("won"));

        Probe second(m_strSem, m_strMem);
        QVERIFY(second.Started());
        second.Go();
        QCOMPARE(second.Answer(), QStringLiteral("lost"));
        QVERIFY(second.Finished());

        QVERIFY(bKill ? first.EndBySigkill() : first.EndNormally());

        Probe next(m_strSem, m_strMem);
        QVERIFY(next.Started());
        next.Go();
        QCOMPARE(next.Answer(), QStringLiteral("won"));
        QVERIFY(next.EndNormally());
    }

    void twoAtOnceExactlyOneWins()
    {
        for (int iRound = 0; iRound < 20; ++iRound)
        {
            Probe a(m_strSem, m_strMem);
            Probe b(m_strSem, m_strMem);
            QVERIFY(a.Started());
            QVERIFY(b.Started());
            a.Go();
            b.Go();
            const QString strA = a.Answer();
            const QString strB = b.Answer();
            QVERIFY2((strA == "won") != (strB == "won"), qPrintable(QString("round %1: %2 / %3").arg(iRound).arg(strA, strB)));
            QVERIFY(strA == "lost" || strB == "lost");
            Probe& winner = strA == "won" ? a : b;
            Probe& loser = strA == "won" ? b : a;
            QVERIFY(loser.Finished());
            // Every other round the winner crashes; the next round must still find a winner.
            QVERIFY(iRound % 2 ? winner.EndBySigkill() : winner.EndNormally());
        }
    }

    void strayToolsEnded()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Stand-ins: copies of sleep named like the tools, one that ignores SIGTERM, and
        // near-names that must be left alone.
        struct Fake
        {
            QString strName;
            QString strExe;
            QStringList lstArgs;
            bool bEnded;
        };
        const QList<Fake> fakes = {
            {"adb", "sleep", {"300"}, true},
            {"fastboot", "sleep", {"300"}, true},
            {"adb", "bash", {"-c", "trap '' TERM; read -r _"}, true},
            {"adbd", "sleep", {"300"}, false},
            {"fastboot2", "sleep", {"300"}, false},
            {"xadb", "sleep", {"300"}, false},
        };
        QList<QProcess*> procs;
        QList<pid_t> pids;
        for (const Fake& fake : fakes)
        {
            const QString strSub = dir.filePath(QString::number(procs.size()));
            QDir().mkpath(strSub);
            const QString strPath = strSub + "/" + fake.strName;
            QVERIFY(QFile::copy(QStandardPaths::findExecutable(fake.strExe), strPath));
            QFile::setPermissions(strPath, QFile::ReadOwner | QFile::ExeOwner);
            auto* pProc = new QProcess(this);
            pProc->start(strPath, fake.lstArgs);
            QVERIFY(pProc->waitForStarted(10000));
            procs.append(pProc);
            pids.append(static_cast<pid_t>(pProc->processId()));
        }
        // The kernel must know them by their names before the step looks.
        for (int i = 0; i < fakes.size(); ++i)
            QTRY_COMPARE(ProcessName(pids[i]), fakes[i].strName);

        // Only the processes this test started are candidates: the machine's own tools stay.
        const QList<pid_t> ended = EndStrayTools({"adb", "fastboot"}, 2000,
                                                 [&pids](pid_t pid) { return pids.contains(pid); });

        for (int i = 0; i < fakes.size(); ++i)
        {
            QCOMPARE(ended.contains(pids[i]), fakes[i].bEnded);
            if (fakes[i].bEnded)
            {
                QVERIFY2(procs[i]->waitForFinished(10000), qPrintable(fakes[i].strName));
                QCOMPARE(procs[i]->exitStatus(), QProcess::CrashExit);
            }
            else
            {
                QCOMPARE(procs[i]->state(), QProcess::Running);
                procs[i]->kill();
                QVERIFY(procs[i]->waitForFinished(10000));
            }
        }
        qDeleteAll(procs);
    }

    void noStrayToolsIsQuick()
    {
        // Nothing to end: the step returns without touching anything.
        QCOMPARE(EndStrayTools({"kestra-no-such-tool"}, 2000, IsOwnUserProcess).size(), 0);
    }

    void keepAwakeWithoutBusWritesOneRecord()
    {
        const int iBefore = CountLogLines(m_pAppDir->Path(), "keep-awake");
        KeepAwake awake;
        awake.Start(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kestra-bus"), "nosys"),
                    QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kestra-bus"), "nosession"));
        QVERIFY(!awake.SleepInhibited());
        QVERIFY(!awake.ScreenInhibited());
        QCOMPARE(CountLogLines(m_pAppDir->Path(), "keep-awake") - iBefore, 1);
        QCOMPARE(CountLogLines(m_pAppDir->Path(), "][info]:keep-awake") - iBefore, 1);
    }

    void keepAwakeHoldsInhibitors()
    {
        const QString strDaemon = QStandardPaths::findExecutable("dbus-daemon");
        if (strDaemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Its socket in the test's own folder: the session configuration would leave it in /tmp.
        QProcess daemon;
        daemon.start(strDaemon, {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + m_pAppDir->Path()});
        QVERIFY(daemon.waitForStarted(10000));
        while (!daemon.canReadLine())
            QVERIFY(daemon.waitForReadyRead(10000));
        const QString strAddress = QString::fromLatin1(daemon.readLine()).trimmed();

        // The services answer on a thread of their own: the keep-awake calls block.
        QThread thread;
        auto* pLogin = new FakeInhibitors;
        auto* pSaver = new FakeScreenSaver;
        FakeInhibitors& login = *pLogin;
        FakeScreenSaver& saver = *pSaver;
        pLogin->moveToThread(&thread);
        pSaver->moveToThread(&thread);
        thread.start();
        {
            QDBusConnection busService = QDBusConnection::connectToBus(strAddress, "service");
            QVERIFY(busService.isConnected());
            QVERIFY(busService.registerService("org.freedesktop.login1"));
            QVERIFY(busService.registerService("org.freedesktop.ScreenSaver"));
            QVERIFY(busService.registerObject("/org/freedesktop/login1", &login, QDBusConnection::ExportAllSlots));
            QVERIFY(busService.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));

            const int iBefore = CountLogLines(m_pAppDir->Path(), "keep-awake");
            {
                auto pAwake = std::make_unique<KeepAwake>();
                pAwake->Start(QDBusConnection::connectToBus(strAddress, "client-system"),
                              QDBusConnection::connectToBus(strAddress, "client-session"));
                QVERIFY(pAwake->SleepInhibited());
                QVERIFY(pAwake->ScreenInhibited());
                QCOMPARE(login.m_lstSleepArgs.value(0), QStringLiteral("sleep:idle"));
                QCOMPARE(login.m_lstSleepArgs.value(3), QStringLiteral("block"));
                QCOMPARE(saver.m_lstArgs.size(), 2);
                QCOMPARE(CountLogLines(m_pAppDir->Path(), "keep-awake") - iBefore, 1);

                // The inhibitor holds while its descriptor is open: no end of file on the pipe.
                char c;
                QVERIFY(login.m_iReadEnd >= 0);
                QCOMPARE(read(login.m_iReadEnd, &c, 1), ssize_t(-1));
                QCOMPARE(errno, EAGAIN);
            }
            // Gone with its holder.
            char c;
            QCOMPARE(read(login.m_iReadEnd, &c, 1), ssize_t(0));
            close(login.m_iReadEnd);
            busService.unregisterObject("/org/freedesktop/login1");
            busService.unregisterObject("/org/freedesktop/ScreenSaver");
        }
        QDBusConnection::disconnectFromBus("service");
        QDBusConnection::disconnectFromBus("client-system");
        QDBusConnection::disconnectFromBus("client-session");
        // Destroyed on their own thread when it finishes.
        pLogin->deleteLater();
        pSaver->deleteLater();
        thread.quit();
        thread.wait();
        daemon.terminate();
        if (!daemon.waitForFinished(10000))
            daemon.kill();
        daemon.waitForFinished(10000);
    }

    void iconsAreCompiledIn()
    {
        // The program icon holds several sizes; every picture the forms name is there.
        const QIcon icon(QStringLiteral(":/style/image/main.ico"));
        QVERIFY(icon.availableSizes().size() >= 2);
        for (const char* pName : {"main.ico", "titlemini.png", "titlemax.png", "titleclose.png",
                                  "checkbox_checked.png", "checkbox_unchecked.png"})
            QVERIFY2(!QImage(QStringLiteral(":/style/image/") + pName).isNull(), pName);
    }

    void appFontRendersChinese()
    {
        const QFont font = MakeAppFont();
        QCOMPARE(font.pointSize(), 10);
        QCOMPARE(font.family(), QStringLiteral("Noto Sans S Chinese Medium"));
        // The family resolves to a font that has the forms' Chinese glyphs.
        QVERIFY2(QFontInfo(font).family().contains("CJK"), qPrintable(QFontInfo(font).family()));
        const QFontMetrics metrics(font);
        for (const QChar ch : QStringLiteral("镜像烧写日志路径清空"))
            QVERIFY(metrics.inFont(ch));
    }
};

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
