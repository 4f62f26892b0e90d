#include "QuitSignals.h"

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "Log.h"

namespace
{
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler only; set before the handler is installed, cleared after it is gone.
volatile sig_atomic_t g_fdWrite = -1;

extern "C" void OnQuitSignal(int iSignal)
{
    const int iSavedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(iSignal);
    // Non-blocking: with the socket full, a signal more changes nothing anyway.
    const ssize_t n = ::write(g_fdWrite, &byte, 1);
    (void)n;
    errno = iSavedErrno;
}
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
    {
        KLOG(error) << "no socket pair for the quit signals: SIGTERM, SIGINT and SIGHUP end the program at once";
        return;
    }
    m_fdRead = fds[0];
    g_fdWrite = fds[1];

    struct sigaction sa = {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int iSignal : kSignals)
        ::sigaction(iSignal, &sa, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (m_fdRead < 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int iSignal : kSignals)
        ::sigaction(iSignal, &sa, nullptr);
    delete m_pNotifier;
    const int fdWrite = g_fdWrite;
    g_fdWrite = -1;
    ::close(fdWrite);
    ::close(m_fdRead);
}

void QuitSignals::Listen()
{
    if (m_fdRead < 0 || m_pNotifier)
        return;
    m_pNotifier = new QSocketNotifier(m_fdRead, QSocketNotifier::Read);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &QuitSignals::OnReadable);
    KLOG(info) << "SIGTERM, SIGINT and SIGHUP close the main window from now on";
}

void QuitSignals::OnReadable()
{
    unsigned char buf[64];
    ssize_t n = 0;
    while ((n = ::read(m_fdRead, buf, sizeof(buf))) > 0)
    {
        for (ssize_t i = 0; i < n; ++i)
        {
            KLOG(info) << "signal " << int(buf[i]) << " received: closing the program";
            Q_EMIT Received(int(buf[i]));
        }
    }
}
