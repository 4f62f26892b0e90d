#include "Startup.h"

#include <cerrno>
#include <csignal>

#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QThread>

#include <unistd.h>

#include "Log.h"

InstanceGuard::InstanceGuard(const QString& strSemKey, const QString& strMemKey)
    : m_sem(strSemKey, 1, QSystemSemaphore::Open), m_mem(strMemKey), m_strMemKey(strMemKey)
{
}

InstanceGuard::~InstanceGuard()
{
    if (m_bSemHeld)
        m_sem.release();
}

bool InstanceGuard::TryAcquire()
{
    if (!m_bSemHeld)
        m_bSemHeld = m_sem.acquire();

    // A segment that outlived a crashed instance has no process attached: attaching and
    // detaching again removes it (Qt marks a segment for removal when the last one detaches).
    // A segment that a live instance holds keeps that instance attached and stays.
    {
        QSharedMemory probe(m_strMemKey);
        if (probe.attach(QSharedMemory::ReadOnly))
            probe.detach();
    }

    if (m_mem.create(1, QSharedMemory::ReadWrite))
    {
        ReleaseSemaphore();
        return true;
    }
    return false;
}

void InstanceGuard::ReleaseSemaphore()
{
    if (m_bSemHeld)
    {
        m_sem.release();
        m_bSemHeld = false;
    }
}

QString ProcessName(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

bool ProcessAlive(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) S ...": the state follows the last ')' (comm may hold blanks and parentheses).
    const QByteArray stat = f.readAll();
    const int iClose = stat.lastIndexOf(')');
    if (iClose < 0 || iClose + 2 >= stat.size())
        return false;
    const char cState = stat.at(iClose + 2);
    return cState != 'Z' && cState != 'X' && cState != 'x';
}

bool IsOwnUserProcess(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines)
    {
        if (line.startsWith("Uid:"))
        {
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            return !fields.isEmpty() && fields.first().toUInt() == getuid();
        }
    }
    return false;
}

namespace
{
QList<pid_t> AliveOf(const QList<pid_t>& pids)
{
    QList<pid_t> alive;
    for (pid_t pid : pids)
        if (ProcessAlive(pid))
            alive.append(pid);
    return alive;
}

// Waits until none of pids is alive or iMs has passed; returns who is still there.
QList<pid_t> WaitGone(QList<pid_t> pids, int iMs)
{
    QElapsedTimer timer;
    timer.start();
    pids = AliveOf(pids);
    while (!pids.isEmpty() && timer.elapsed() < iMs)
    {
        QThread::msleep(10);
        pids = AliveOf(pids);
    }
    return pids;
}
}

QList<pid_t> EndStrayTools(const QStringList& strNames, int iWaitMs, const ProcessFilter& fnSelect)
{
    QList<pid_t> found;
    const pid_t self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& strEntry : entries)
    {
        bool bOk = false;
        const pid_t pid = static_cast<pid_t>(strEntry.toInt(&bOk));
        if (!bOk || pid <= 0 || pid == self)
            continue;
        if (!strNames.contains(ProcessName(pid)) || !ProcessAlive(pid))
            continue;
        if (fnSelect && !fnSelect(pid))
            continue;
        found.append(pid);
    }

    for (pid_t pid : found)
    {
        // The pid may have been reused since the scan: only a process of that name is asked.
        if (strNames.contains(ProcessName(pid)))
            kill(pid, SIGTERM);
    }
    QList<pid_t> left = WaitGone(found, iWaitMs / 2);
    for (pid_t pid : left)
    {
        if (strNames.contains(ProcessName(pid)))
            kill(pid, SIGKILL);
    }
    left = WaitGone(left, iWaitMs - iWaitMs / 2);

    if (!found.isEmpty())
    {
        KLOG(info) << "ended " << found.size() << " leftover adb/fastboot process(es)"
                   << (left.isEmpty() ? "" : ", some did not end in time");
    }
    return found;
}

void KeepAwake::Start(const QDBusConnection& busSystem, const QDBusConnection& busSession)
{
    // A bus that doesn't answer must not hold up the start.
    const int kTimeoutMs = 3000;
    QStringList lstMissing;

    if (busSystem.isConnected())
    {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        msg << QStringLiteral("sleep:idle") << QStringLiteral("Kestra")
            << QStringLiteral("Boards are being written") << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> reply = busSystem.call(msg, QDBus::Block, kTimeoutMs);
        if (reply.isValid() && reply.value().isValid())
            m_fdSleep = reply.value();
        else
            lstMissing << QStringLiteral("sleep inhibitor: ") + reply.error().message();
    }
    else
    {
        lstMissing << QStringLiteral("sleep inhibitor: no system bus");
    }

    if (busSession.isConnected())
    {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        msg << QStringLiteral("Kestra") << QStringLiteral("Boards are being written");
        const QDBusReply<quint32> reply = busSession.call(msg, QDBus::Block, kTimeoutMs);
        if (reply.isValid())
        {
            m_bScreen = true;
            m_uCookie = reply.value();
        }
        else
        {
            lstMissing << QStringLiteral("screen-saver inhibitor: ") + reply.error().message();
        }
    }
    else
    {
        lstMissing << QStringLiteral("screen-saver inhibitor: no session bus");
    }

    if (lstMissing.isEmpty())
        m_strSummary = QStringLiteral("keep-awake: sleep and screen-saver inhibitors held");
    else
        m_strSummary = QStringLiteral("keep-awake: not all held (") + lstMissing.join(QStringLiteral("; ")) + ")";
    KLOG(info) << m_strSummary.toStdString();
}

QFont MakeAppFont()
{
    QFont font;
    const int iId = QFontDatabase::addApplicationFont(QStringLiteral(":/style/font/NotoSansHans-Medium.otf"));
    const QStringList lstFamilies = QFontDatabase::applicationFontFamilies(iId);
    if (!lstFamilies.isEmpty())
        font = QFont(lstFamilies.first());
    font.setPointSize(10);
    const QString strFamily = QStringLiteral("Noto Sans S Chinese Medium");
    font.setFamily(strFamily);

    // The named family is not shipped on Linux; Debian's Noto CJK fonts draw the same glyphs.
    // The forms' "宋体" labels get the serif cut.
    QFont::insertSubstitutions(strFamily, {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")});
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    return font;
}
