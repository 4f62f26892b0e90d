#pragma once

// The program itself (the simulator build) in a child process of a test, with an application
// directory of the test's own, read afterwards through its log files.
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

#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTcpServer>

namespace simprogram
{
inline int FreePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Everything the folder's files of one kind hold, in name order.
inline QByteArray ReadAll(const QString& strDir, const QString& strPattern)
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

// The diagnostic log and the operator log (the day's file, named by the date it was saved on)
// of a run in that application directory.
inline QByteArray DiagnosticLog(const QString& strApp) { return ReadAll(strApp + QStringLiteral("/logs"), QStringLiteral("debug-*.log")); }
inline QByteArray OperatorLog(const QString& strApp)
{
    return ReadAll(strApp + QStringLiteral("/logs"), QStringLiteral("\?\?\?\?-\?\?-\?\?.txt"));
}

// Makes strApp fit for the program (writable by whoever runs it) and returns the environment of
// a run there with that many simulated boards, offscreen, on a free bridge port, outside any
// session bus, with the English desktop's language warning as the window's first log line.
// Empty when the folder could not be prepared.
inline QProcessEnvironment Environment(const QString& strApp, int iBoards)
{
    const QString strTmp = strApp + QStringLiteral("/tmp");
    if (!QDir().mkpath(strTmp))
        return {};
    for (const QString& strPath : {strApp, strTmp})
        if (::chmod(QFile::encodeName(strPath).constData(), 0777) != 0)
            return {};
    const int iPort = FreePort();
    if (iPort <= 0)
        return {};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRA_APP_DIR"), strApp);
    env.insert(QStringLiteral("KESTRA_TELNET_PORT"), QString::number(iPort));
    env.insert(QStringLiteral("KESTRA_SIM_BOARDS"), QString::number(iBoards));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    // The single-instance guard keys live in the temporary folder, apart from any other run.
    env.insert(QStringLiteral("TMPDIR"), strTmp);
    env.insert(QStringLiteral("HOME"), strApp);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

// The program in a child process: the environment and arguments are made before the fork, so
// the child only changes user and folder and executes.
class Program
{
public:
    Program(const char* pProgram, const QString& strAppDir, const QProcessEnvironment& env)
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
        argv.push_back(pProgram);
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
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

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
    // True once the program has ended; Status() then holds its wait status.
    bool Ended()
    {
        if (!m_bEnded && ::waitpid(m_pid, &m_iStatus, WNOHANG) == m_pid)
            m_bEnded = true;
        return m_bEnded;
    }
    int Status() const { return m_iStatus; }
    // The window is up once the program listens for the quit signals.
    static bool IsUp(const QString& strApp)
    {
        return DiagnosticLog(strApp).contains("close the main window from now on");
    }

private:
    static constexpr uid_t kNobody = 65534;
    QByteArray m_dir;
    std::vector<QByteArray> m_env;
    pid_t m_pid = -1;
    bool m_bNamespace = false;
    bool m_bEnded = false;
    int m_iStatus = 0;
};
}
