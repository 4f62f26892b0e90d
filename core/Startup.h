#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QFont>
#include <QSharedMemory>
#include <QString>
#include <QStringList>
#include <QSystemSemaphore>

#include <sys/types.h>

// The steps main() runs before the main window exists, kept apart so that tests and probe
// programs run the very same code.

// Only one Kestra at a time: a system semaphore serialises the starts, a one-byte shared-memory
// segment marks the running instance. A segment left behind by a crashed instance (System V
// segments outlive their creator) is reclaimed before the create attempt.
class InstanceGuard
{
public:
    InstanceGuard(const QString& strSemKey = QStringLiteral("a"),
                  const QString& strMemKey = QStringLiteral("b"));
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // True: this process is the only instance and keeps the segment while the guard lives.
    // False: another instance runs; the semaphore stays held (a third start waits) until
    // ReleaseSemaphore(), which the caller calls once the operator has read the message.
    bool TryAcquire();
    void ReleaseSemaphore();

private:
    QSystemSemaphore m_sem;
    QSharedMemory m_mem;
    QString m_strMemKey;
    bool m_bSemHeld = false;
};

// Ends leftover Android tools: processes named exactly as one of strNames. The processes
// accepted by fnSelect (given their pid) get SIGTERM, then SIGKILL for whoever is still there
// after half of iWaitMs; the whole step never takes much longer than iWaitMs. Returns the pids
// that were asked to end.
using ProcessFilter = std::function<bool(pid_t)>;
QList<pid_t> EndStrayTools(const QStringList& strNames, int iWaitMs, const ProcessFilter& fnSelect);
// The filter main() uses: processes of this user.
bool IsOwnUserProcess(pid_t pid);
// A process's command name as the kernel keeps it (empty when it is gone).
QString ProcessName(pid_t pid);
// True while the process exists and has not ended (a zombie counts as ended).
bool ProcessAlive(pid_t pid);

// Keeps the machine and the display awake for the life of the object: a login1 "sleep:idle"
// inhibitor on the system bus (its file descriptor is held) and a screen-saver inhibition on
// the session bus (held by the bus connection). Writes exactly one info record saying what was
// obtained, or why not.
class KeepAwake
{
public:
    KeepAwake() = default;
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    void Start(const QDBusConnection& busSystem, const QDBusConnection& busSession);
    bool SleepInhibited() const { return m_fdSleep.isValid(); }
    bool ScreenInhibited() const { return m_bScreen; }
    // The text of the info record.
    QString Summary() const { return m_strSummary; }

private:
    QDBusUnixFileDescriptor m_fdSleep;
    bool m_bScreen = false;
    quint32 m_uCookie = 0;
    QString m_strSummary;
};

// The application font: the compiled-in font's family when it registers, 10 points, then the
// family named by the forms' design; that family is mapped to the CJK fonts of the system, so
// Chinese texts render.
QFont MakeAppFont();
