#include "DeviceRunner.h"

#include <csignal>
#include <climits>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "ShellFraming.h"
#include "RaceAnnotations.h"
#include "SyncEvent.h"

namespace DevDriver
{
namespace
{
const char kWaiting[] = "waiting for any device";
const int kWaitingLen = sizeof(kWaiting) - 1;
// Enough for any answer of the tools; a runaway output keeps its newest part.
const int kOutputCap = 16 * 1024 * 1024;
// Ending a process group and reaping it never takes long; this only bounds a stuck kernel.
const int kReapMs = 3000;

// Each child leads its own process group, so that ending it ends whatever it started, and it
// dies with the library's thread should the program itself die without ending it.
class GroupedProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
};

void EndGroup(QProcess* p)
{
    const qint64 pid = p->processId();
    if (pid > 0)
    {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (p->state() != QProcess::NotRunning)
        p->waitForFinished(kReapMs);
}
}

CmdKind KindOfCode(int iCmdCode)
{
    if (iCmdCode == 17)
        return CmdKind::ShellOpen;
    if (iCmdCode >= 18 && iCmdCode <= 28)
        return CmdKind::ShellLine;
    if (iCmdCode == 30 || iCmdCode == 31)
        return CmdKind::Kill;
    return CmdKind::Host;
}

QString ToolOfProgram(const QString& strProgram)
{
    QString strName = QFileInfo(strProgram).fileName();
    if (strName.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        strName.chop(4);
    return strName;
}

QString KillTarget(int iCmdCode, const std::string& strCmd)
{
    const QStringList args = QProcess::splitCommand(QString::fromLocal8Bit(strCmd.data(), int(strCmd.size())));
    for (int i = 0; i + 1 < args.size(); ++i)
    {
        if (args[i].compare(QLatin1String("/im"), Qt::CaseInsensitive) == 0)
            return ToolOfProgram(args[i + 1]);
    }
    return iCmdCode == 31 ? QStringLiteral("fastboot") : QStringLiteral("adb");
}

int DefaultTimeLimitMs(int iCmdCode, const QStringList& args)
{
    switch (iCmdCode)
    {
    case 0:
    {
        // A flash is sized by its file: two minutes plus 1 ms per 2 KiB (about 2 MiB/s).
        const qint64 size = args.isEmpty() ? 0 : QFileInfo(args.last()).size();
        return int(qMin<qint64>(INT_MAX, 120000 + size / 2048));
    }
    case 1:
    case 4:
    case 6:
    case 7:
    case 15:
        return 300000;
    case 20:
        return 600000;
    case 5:
    case 10:
    case 14:
        return 60000;
    default:
        return 30000;
    }
}

// Runs the commands, one at a time, on the library's thread.
class Runner : public QObject
{
    Q_OBJECT
public:
    explicit Runner(RunnerShared& s);
    ~Runner() override;

    Q_INVOKABLE void Pump();
    void StopAll();

private:
    enum class State
    {
        Idle,
        Host,
        ShellOpen,
        ShellLine,
    };

    void StartNext(QueuedCmd c);
    void StartHost(const QString& strProgram, const QStringList& args);
    void StartSession(const QString& strProgram, const QStringList& args);
    void StartShellLine();
    void StartKill();
    void PreemptForKills();
    void OnHostOutput(QProcess* p);
    void OnHostFinished(QProcess* p, QProcess::ExitStatus status);
    void OnHostError(QProcess* p, QProcess::ProcessError err);
    void OnShellOutput(QProcess* p);
    void OnShellEnded(QProcess* p, CmdEnd end);
    void OnTimeout();
    void EndHost(CmdEnd end, bool bKill);
    void EndShellCommand(CmdEnd end);
    void CloseSession();
    void Deliver(CmdEnd end);
    int Append(const QByteArray& data);
    int LimitMs(int iCode, const QStringList& args);
    QProcess* NewChild();
    void NoteAdb(const QString& strProgram);
    void KillAdbServer();

    RunnerShared& m_s;
    State m_state = State::Idle;
    QueuedCmd m_cur;
    QByteArray m_out;
    QProcess* m_pHost = nullptr;
    QString m_strHostTool;
    QProcess* m_pShell = nullptr;
    std::unique_ptr<ShellFraming> m_pFraming;
    std::unique_ptr<ShellLineReader> m_pReader; // the line (or opening probe) waited for
    QByteArray m_waitTail; // the opening's last bytes, for a "waiting" split over two reads
    unsigned m_uLine = 0;
    QTimer m_timer;
    QString m_strAdbProgram; // the adb last run, for "adb kill-server"
};

Runner::Runner(RunnerShared& s) : m_s(s)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Runner::OnTimeout);
}

Runner::~Runner() = default;

// The adb run last is the one whose server "adb kill-server" must reach. Noted when it is
// started: a tool that is ended as soon as it prints may never get its started signal through.
void Runner::NoteAdb(const QString& strProgram)
{
    if (ToolOfProgram(strProgram) == QLatin1String("adb"))
        m_strAdbProgram = strProgram;
}

QProcess* Runner::NewChild()
{
    auto* p = new GroupedProcess(this);
    p->setProcessChannelMode(QProcess::MergedChannels);
    return p;
}

int Runner::LimitMs(int iCode, const QStringList& args)
{
    {
        std::lock_guard<std::mutex> lk(m_s.mtx);
        const auto it = m_s.mapLimitMs.find(iCode);
        if (it != m_s.mapLimitMs.end())
            return it->second;
    }
    return DefaultTimeLimitMs(iCode, args);
}

int Runner::Append(const QByteArray& data)
{
    int iFrom = qMax(0, m_out.size() - kWaitingLen + 1);
    m_out += data;
    if (m_out.size() > 2 * kOutputCap)
    {
        const int iDrop = m_out.size() - kOutputCap;
        m_out.remove(0, iDrop);
        iFrom = qMax(0, iFrom - iDrop);
    }
    return iFrom;
}

void Runner::Pump()
{
    PreemptForKills();
    while (m_state == State::Idle)
    {
        QueuedCmd c;
        {
            std::lock_guard<std::mutex> lk(m_s.mtx);
            if (m_s.queue.empty())
                return;
            c = std::move(m_s.queue.front());
            m_s.queue.pop_front();
        }
        StartNext(std::move(c));
    }
}

// A kill ends the running process of its tool at once, so a hung flash is delivered (as ended)
// before the kill's own result instead of holding the queue until its time limit.
void Runner::PreemptForKills()
{
    if (m_state != State::Host || KindOfCode(m_cur.iCode) == CmdKind::Kill)
        return;
    bool bHit = false;
    {
        std::lock_guard<std::mutex> lk(m_s.mtx);
        for (const QueuedCmd& q : m_s.queue)
        {
            if (KindOfCode(q.iCode) == CmdKind::Kill && KillTarget(q.iCode, q.strCmd) == m_strHostTool)
                bHit = true;
        }
    }
    if (bHit)
        EndHost(EndLost, true);
}

void Runner::StartNext(QueuedCmd c)
{
    m_cur = std::move(c);
    m_out.clear();
    const CmdKind kind = KindOfCode(m_cur.iCode);
    if (kind == CmdKind::Kill)
        return StartKill();
    if (kind == CmdKind::ShellLine)
        return StartShellLine();
    // Never looked up as a program: a stray "error" on the PATH must not run.
    if (m_cur.strCmd == kErrorCmd)
    {
        m_state = State::Host;
        return Deliver(EndFailedToStart);
    }

    QStringList args =
        QProcess::splitCommand(QString::fromLocal8Bit(m_cur.strCmd.data(), int(m_cur.strCmd.size())));
    if (args.isEmpty())
    {
        m_state = State::Host;
        return Deliver(EndFailedToStart);
    }
    const QString strProgram = args.takeFirst();
    if (kind == CmdKind::ShellOpen)
        StartSession(strProgram, args);
    else
        StartHost(strProgram, args);
}

void Runner::StartHost(const QString& strProgram, const QStringList& args)
{
    QProcess* p = NewChild();
    p->setStandardInputFile(QProcess::nullDevice());
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] { OnHostOutput(p); });
    connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, p](int, QProcess::ExitStatus st) { OnHostFinished(p, st); });
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) { OnHostError(p, e); });
    m_pHost = p;
    m_strHostTool = ToolOfProgram(strProgram);
    NoteAdb(strProgram);
    m_state = State::Host;
    m_timer.start(LimitMs(m_cur.iCode, args));
    p->start(strProgram, args, QIODevice::ReadOnly);
}

void Runner::OnHostOutput(QProcess* p)
{
    if (p != m_pHost)
        return;
    const int iFrom = Append(p->readAllStandardOutput());
    // The tool would block forever; a later flash must never resume by itself.
    if (m_out.indexOf(kWaiting, iFrom) >= 0)
    {
        EndHost(EndNormal, true);
        Pump();
    }
}

void Runner::OnHostFinished(QProcess* p, QProcess::ExitStatus status)
{
    if (p != m_pHost)
        return;
    Append(p->readAllStandardOutput());
    EndHost(status == QProcess::NormalExit ? EndNormal : EndLost, false);
    Pump();
}

void Runner::OnHostError(QProcess* p, QProcess::ProcessError err)
{
    if (p != m_pHost || err != QProcess::FailedToStart)
        return;
    EndHost(EndFailedToStart, false);
    Pump();
}

void Runner::EndHost(CmdEnd end, bool bKill)
{
    QProcess* p = m_pHost;
    m_pHost = nullptr;
    m_timer.stop();
    disconnect(p, nullptr, this, nullptr);
    if (bKill)
    {
        EndGroup(p);
        Append(p->readAllStandardOutput());
    }
    p->deleteLater();
    Deliver(end);
}

void Runner::StartSession(const QString& strProgram, const QStringList& args)
{
    CloseSession();
    QProcess* p = NewChild();
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] { OnShellOutput(p); });
    connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, p](int, QProcess::ExitStatus) { OnShellEnded(p, EndLost); });
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            OnShellEnded(p, EndFailedToStart);
    });
    m_pShell = p;
    NoteAdb(strProgram);
    m_pFraming.reset(new ShellFraming(ShellFraming::NewToken()));
    m_pReader.reset(new ShellLineReader(*m_pFraming, 0, true, kOutputCap));
    m_waitTail.clear();
    m_uLine = 0;
    m_state = State::ShellOpen;
    m_timer.start(LimitMs(m_cur.iCode, args));
    p->start(strProgram, args);
    if (m_pShell == p)
        p->write(m_pFraming->Probe(0));
}

void Runner::StartShellLine()
{
    m_state = State::ShellLine;
    if (m_pShell == nullptr)
        return Deliver(EndFailedToStart);
    ++m_uLine;
    m_pReader.reset(new ShellLineReader(*m_pFraming, m_uLine, false, kOutputCap));
    m_timer.start(LimitMs(m_cur.iCode, {}));
    m_pShell->write(m_pFraming->Frame(m_uLine, QByteArray(m_cur.strCmd.data(), int(m_cur.strCmd.size()))));
}

void Runner::OnShellOutput(QProcess* p)
{
    if (p != m_pShell)
        return;
    const QByteArray data = p->readAllStandardOutput();
    if (m_pReader == nullptr || (m_state != State::ShellOpen && m_state != State::ShellLine))
        return; // nobody waits for it
    const bool bEnd = m_pReader->Feed(data);
    if (m_state == State::ShellOpen)
    {
        // Only the new bytes and the few before them are searched: a board may print for long.
        const QByteArray seen = m_waitTail + data;
        m_waitTail = seen.right(kWaitingLen - 1);
        if (seen.contains(kWaiting))
        {
            m_out = m_pReader->Output();
            CloseSession();
            m_timer.stop();
            Deliver(EndNormal);
            Pump();
            return;
        }
    }
    if (bEnd)
    {
        m_timer.stop();
        m_out = m_pReader->Output();
        m_pReader.reset();
        Deliver(EndNormal);
        Pump();
    }
}

void Runner::EndShellCommand(CmdEnd end)
{
    m_timer.stop();
    m_out = m_pReader ? m_pReader->Output() : QByteArray();
    m_pReader.reset();
    Deliver(end);
}

void Runner::OnShellEnded(QProcess* p, CmdEnd end)
{
    if (p != m_pShell)
        return;
    const QByteArray data = p->readAllStandardOutput();
    if (m_pReader)
        m_pReader->Feed(data);
    if (m_state == State::ShellOpen || m_state == State::ShellLine)
        EndShellCommand(end);
    CloseSession();
    Pump();
}

void Runner::CloseSession()
{
    QProcess* p = m_pShell;
    if (p == nullptr)
        return;
    m_pShell = nullptr;
    disconnect(p, nullptr, this, nullptr);
    if (p->state() != QProcess::NotRunning)
    {
        p->closeWriteChannel();
        EndGroup(p);
    }
    p->deleteLater();
    m_pReader.reset();
}

void Runner::StartKill()
{
    if (KillTarget(m_cur.iCode, m_cur.strCmd) == QLatin1String("adb"))
    {
        CloseSession();
        const QString strAdb = m_strAdbProgram.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("adb"))
                                                         : m_strAdbProgram;
        if (!strAdb.isEmpty())
            return StartHost(strAdb, {QStringLiteral("kill-server")});
    }
    // fastboot keeps no server; its running command was ended when the kill was queued.
    m_state = State::Host;
    Deliver(EndNormal);
}

void Runner::OnTimeout()
{
    if (m_state == State::Host)
    {
        EndHost(EndTimedOut, true);
    }
    else if (m_state == State::ShellOpen || m_state == State::ShellLine)
    {
        // The shell is stuck inside the line; the session is of no further use.
        EndShellCommand(EndTimedOut);
        CloseSession();
    }
    Pump();
}

void Runner::Deliver(CmdEnd end)
{
    const int iCode = m_cur.iCode;
    const QByteArray out = m_out;
    m_out.clear();
    m_state = State::Idle;
    CmdOutputCallback cb;
    {
        std::lock_guard<std::mutex> lk(m_s.mtx);
        cb = m_s.cb;
    }
    if (cb)
        cb(iCode, out.constData(), end == EndNormal ? out.size() : int(end));
}

void Runner::KillAdbServer()
{
    if (m_strAdbProgram.isEmpty())
        return;
    std::unique_ptr<QProcess> p(NewChild());
    p->setStandardInputFile(QProcess::nullDevice());
    p->start(m_strAdbProgram, {QStringLiteral("kill-server")}, QIODevice::ReadOnly);
    if (p->waitForStarted(kReapMs) && !p->waitForFinished(kReapMs))
        EndGroup(p.get());
}

void Runner::StopAll()
{
    m_timer.stop();
    if (m_state == State::Host)
        EndHost(EndLost, true);
    else if (m_state == State::ShellOpen || m_state == State::ShellLine)
        EndShellCommand(EndLost);
    CloseSession();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lk(m_s.mtx);
            if (m_s.queue.empty())
                break;
            m_cur = std::move(m_s.queue.front());
            m_s.queue.pop_front();
        }
        m_out.clear();
        Deliver(EndLost);
    }
    // The adb server we may have started is a daemon of its own; it goes with us.
    KillAdbServer();
}

namespace
{
class RunnerThread : public QThread
{
public:
    explicit RunnerThread(RunnerShared& s) : m_s(s) {}
    SyncEvent m_ready{SyncEvent::ManualReset, false};

protected:
    void run() override
    {
        Runner r(m_s);
        {
            std::lock_guard<std::mutex> lk(m_s.mtx);
            m_s.pRunner = &r;
        }
        m_ready.Set();
        exec();
        {
            std::lock_guard<std::mutex> lk(m_s.mtx);
            m_s.pRunner = nullptr;
        }
        r.StopAll();
        HandOver(this); // to Shutdown, once wait() has returned
    }

private:
    RunnerShared& m_s;
};
}

DeviceRunner::DeviceRunner()
{
    auto* pThread = new RunnerThread(m_shared);
    m_pThread.reset(pThread);
    pThread->setObjectName(QStringLiteral("devdriver"));
    pThread->start();
    pThread->m_ready.Wait();
    if (QCoreApplication* pApp = QCoreApplication::instance())
    {
        QObject::connect(pApp, &QCoreApplication::aboutToQuit, &m_quitHook, [this] { Shutdown(); },
                         Qt::DirectConnection);
    }
}

DeviceRunner::~DeviceRunner() { Shutdown(); }

void DeviceRunner::RegCallback(CmdOutputCallback cb)
{
    std::lock_guard<std::mutex> lk(m_shared.mtx);
    m_shared.cb = std::move(cb);
}

int DeviceRunner::ExecCmd(int iCmdCode, std::string strCmd, int)
{
    std::lock_guard<std::mutex> lk(m_shared.mtx);
    if (m_shared.bClosed || m_shared.pRunner == nullptr)
        return -1;
    m_shared.queue.push_back({iCmdCode, std::move(strCmd)});
    // By name, so that the call Qt queues is all Qt's own: a functor made here would be read on
    // the library's thread after a hand-over that the race detector cannot see.
    QMetaObject::invokeMethod(static_cast<Runner*>(m_shared.pRunner), "Pump", Qt::QueuedConnection);
    return 0;
}

void DeviceRunner::SetTimeLimit(int iCmdCode, int iMs)
{
    std::lock_guard<std::mutex> lk(m_shared.mtx);
    if (iMs > 0)
        m_shared.mapLimitMs[iCmdCode] = iMs;
    else
        m_shared.mapLimitMs.erase(iCmdCode);
}

void DeviceRunner::Shutdown()
{
    std::lock_guard<std::mutex> stop(m_mtxStop);
    if (m_bStopped)
        return;
    {
        std::lock_guard<std::mutex> lk(m_shared.mtx);
        m_shared.bClosed = true;
    }
    m_pThread->quit();
    if (QThread::currentThread() == m_pThread.get())
        return; // asked from the callback: the thread ends when the callback returns
    m_pThread->wait();
    HandedOver(m_pThread.get());
    m_bStopped = true;
}
}

DevDriver::DeviceInterface* CreateObject(DevDriver::CommType)
{
    return new DevDriver::DeviceRunner();
}

void DestoryObject(DevDriver::DeviceInterface* pObj)
{
    if (pObj == nullptr)
        return;
    pObj->Shutdown();
    delete pObj;
}

#include "DeviceRunner.moc"
