// The program itself (the simulator build, a board in USB boot mode on its simulated bus) ends
// on SIGTERM, SIGINT and SIGHUP the way a close through its title bar does: normally, with the
// service and the pages stopped and the operator log of the run in the day's file.
//
// The program ends stray adb and fastboot processes of its user as it starts. So that it never
// reaches the tools of other tests running meanwhile, a test run as root starts it as nobody;
// run as another user, in a process namespace of its own where it sees no other process.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
const uid_t kNobody = 65534;

int FreePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Everything the folder's files of one kind hold, in name order.
QByteArray ReadAll(const QString& strDir, const QString& strPattern)
{
    QByteArray all;
    const QStringList names = QDir(strDir).entryList({strPattern}, QDir::Files, QDir::Name);
    for (const QString& strName : names)
    {
        QFile f(strDir + QLatin1Char('/') + strName);
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// The program in a child process: the environment and arguments are made before the fork, so
// the child only changes user and folder and executes.
class Program
{
public:
    Program(const QString& strAppDir, const QProcessEnvironment& env)
    {
        m_dir = QFile::encodeName(strAppDir);
        for (const QString& strEntry : env.toStringList())
            m_env.push_back(strEntry.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& entry : m_env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const bool bRoot = ::geteuid() == 0;
        m_bNamespace = !bRoot;
        std::vector<const char*> argv;
        if (m_bNamespace)
            argv = {"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "--kill-child"};
        argv.push_back(KESTRA_PROGRAM);
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0)
        {
            if (::chdir(m_dir.constData()) != 0)
                ::_exit(126);
            // The simulator build reads board commands from its standard input; the terminal
            // the tests were started from is not for it.
            const int iNull = ::open("/dev/null", O_RDONLY);
            if (iNull < 0 || ::dup2(iNull, STDIN_FILENO) < 0)
                ::_exit(126);
            if (iNull != STDIN_FILENO)
                ::close(iNull);
            if (bRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(126);
            // Ends with the test, should the test itself be ended (set after the change of user,
            // which clears it).
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                ::_exit(126);
            ::execvpe(argv.front(), const_cast<char* const*>(argv.data()), envp.data());
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (m_pid > 0 && !m_bEnded)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // Sends the signal to the program (in a namespace: the child of the unshare tool).
    bool Signal(int iSignal) const
    {
        pid_t pid = m_pid;
        if (m_bNamespace)
        {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(m_pid));
            if (!children.open(QIODevice::ReadOnly))
                return false;
            pid = children.readAll().trimmed().split(' ').value(0).toInt();
        }
        return pid > 0 && ::kill(pid, iSignal) == 0;
    }
    // True once the program has ended; iStatus then holds its wait status.
    bool Ended()
    {
        if (!m_bEnded && ::waitpid(m_pid, &m_iStatus, WNOHANG) == m_pid)
            m_bEnded = true;
        return m_bEnded;
    }
    int Status() const { return m_iStatus; }

private:
    QByteArray m_dir;
    std::vector<QByteArray> m_env;
    pid_t m_pid = -1;
    bool m_bNamespace = false;
    bool m_bEnded = false;
    int m_iStatus = 0;
};
}

class TestQuitSignals : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endsLikeTheTitleBarClose_data()
    {
        QTest::addColumn<int>("iSignal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void endsLikeTheTitleBarClose()
    {
        QFETCH(int, iSignal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString strApp = dir.path();
        QVERIFY(QDir().mkpath(strApp + QStringLiteral("/tmp")));
        for (const QString& strPath : {strApp, strApp + QStringLiteral("/tmp")})
            QCOMPARE(::chmod(QFile::encodeName(strPath).constData(), 0777), 0);
        const int iPort = FreePort();
        QVERIFY(iPort > 0);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRA_APP_DIR"), strApp);
        env.insert(QStringLiteral("KESTRA_TELNET_PORT"), QString::number(iPort));
        env.insert(QStringLiteral("KESTRA_SIM_BOARDS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Not a Chinese desktop: the window's first user-log line is the language warning.
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        // The single-instance guard keys live in the temporary folder, apart from any other run.
        env.insert(QStringLiteral("TMPDIR"), strApp + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("HOME"), strApp);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        Program program(strApp, env);
        QVERIFY(program.Started());
        // The window is up once the program listens for the signals.
        const QString strLogs = strApp + QStringLiteral("/logs");
        QTRY_VERIFY_WITH_TIMEOUT(program.Ended()
                                     || ReadAll(strLogs, QStringLiteral("debug-*.log")).contains("close the main window from now on"),
                                 60000);
        QVERIFY2(!program.Ended(), "the program ended by itself");

        QVERIFY(program.Signal(iSignal));
        QTRY_VERIFY_WITH_TIMEOUT(program.Ended(), 60000);
        QVERIFY2(WIFEXITED(program.Status()),
                 qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(program.Status()))));
        QCOMPARE(WEXITSTATUS(program.Status()), 0);

        const QByteArray diagnostic = ReadAll(strLogs, QStringLiteral("debug-*.log"));
        QVERIFY2(diagnostic.contains("signal " + QByteArray::number(iSignal) + " received"), diagnostic.right(2000).constData());
        // The log panel reached the day's file (named by the date it was saved on).
        const QByteArray userLog = ReadAll(strLogs, QStringLiteral("\?\?\?\?-\?\?-\?\?.txt"));
        QVERIFY2(userLog.contains(QStringLiteral("温馨提示").toUtf8()), userLog.constData());
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
