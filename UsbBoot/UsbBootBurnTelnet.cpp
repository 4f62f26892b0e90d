// Console bridge: a TCP listener that binds each accepted client to the board waiting for its
// client, and one telnet thread per client that turns its bytes into console lines for the board.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <string>

#include "AppPaths.h"
#include "Log.h"
#include "LogLimits.h"
#include "TelnetReader.h"
#include "UsbBootBurnPriv.h"

namespace
{
std::mutex g_listen_lock;
std::condition_variable g_listen_cv;
int g_listen_sock = -1;
bool g_listen_tried = false; // the listener has made its socket, or failed to
bool g_listen_wake = false;  // stop waiting to try the port again

struct TelnetArg
{
    boot_device* t;
    int sock;
};

class SocketPeer : public telnet::Peer
{
public:
    SocketPeer(boot_device* t, int sock) : m_t(t), m_sock(sock) {}

    bool RecvByte(std::uint8_t& b, bool bInCommand) override
    {
        for (;;)
        {
            const ssize_t n = recv(m_sock, &b, 1, 0);
            if (n == 1)
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            const std::string strErr = n == 0 ? std::string("connection closed") : SysErrText(errno);
            if (bInCommand)
                KLOG(error) << "recv failed, err " << strErr;
            else
                KLOG(error) << m_t->dev_path << " recv failed, err " << strErr;
            return false;
        }
    }

    bool Send(const std::uint8_t* p, std::size_t n) override
    {
        // Never waits: a client that sends commands and never reads must not stop this thread
        // from reading its lines, and a reply it did not read is of no use to it.
        const ssize_t r = send(m_sock, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto rec = m_replyDrops.Hit();
            if (rec.bLog)
                KLOG(warning) << m_t->dev_path << " telnet client is not reading; telnet replies are dropped"
                              << klog::LeftOutNote(rec, "replies");
        }
        else if (r == static_cast<ssize_t>(n))
            EndReplyDrops(false);
        return r == static_cast<ssize_t>(n);
    }

    void OnOption(std::uint8_t cmd, std::uint8_t opt) override
    {
        // Both bytes are the client's: escaped, and a flood of them limited.
        const auto rec = m_options.Hit();
        if (rec.bLog)
            KLOG(info) << "recved cmd " << klog::Escape(&cmd, 1) << "opt" << klog::Escape(&opt, 1)
                       << klog::LeftOutNote(rec, "commands");
    }

    // The client is gone: what was left out of the log is told now.
    void Finish()
    {
        EndReplyDrops(true);
        const auto rec = m_options.End(true);
        if (rec.uLeftOut)
            KLOG(info) << m_t->dev_path << " telnet client sent " << rec.uLeftOut
                       << " more option commands than were logged";
    }

private:
    void EndReplyDrops(bool bForce)
    {
        const auto rec = m_replyDrops.End(bForce);
        if (rec.bLog)
            KLOG(warning) << m_t->dev_path << " telnet replies are no longer dropped"
                          << klog::LeftOutNote(rec, "replies");
    }

    boot_device* m_t;
    int m_sock;
    klog::RepeatLimiter m_replyDrops;
    klog::RepeatLimiter m_options{1000, 10};
};

// A spell of refused connections is over: what was left out of its records is told.
void EndRefusals(klog::RepeatLimiter& refused, bool bForce)
{
    const auto rec = refused.End(bForce);
    if (rec.bLog && rec.uLeftOut)
        KLOG(error) << "connections are no longer refused" << klog::LeftOutNote(rec, "connections refused");
}

// Binds an accepted connection to the board that waits for its client. `refused` limits the
// records of connections that find no board waiting (listener thread only).
void BindClient(int sock, klog::RepeatLimiter& refused)
{
    std::lock_guard<std::mutex> lock(g_dev_lock);
    boot_device* t = g_last_attached;
    if (!t || t->has_telnet_tid)
    {
        // Whoever reaches the port may connect and close over and over: a record a second.
        const auto rec = refused.Hit();
        if (rec.bLog)
        {
            KLOG(info) << "a client connected.";
            KLOG(error) << "g_last_attached err" << klog::LeftOutNote(rec, "connections refused");
        }
        close(sock);
        return;
    }
    KLOG(info) << "a client connected.";
    EndRefusals(refused, false);
    auto* arg = new TelnetArg{t, sock};
    const int e = pthread_create(&t->telnet_tid, nullptr, telnet_service_func, arg);
    if (e != 0)
    {
        delete arg;
        KLOG(error) << "create thread for telnet socket failed, err = " << SysErrText(e);
        close(sock);
        return;
    }
    t->has_telnet_tid = true;
}

bool TransientAcceptError(int e)
{
    return e == EINTR || e == EAGAIN || e == ECONNABORTED || e == EPROTO;
}
}

namespace
{
in_addr_t g_listen_addr = htonl(INADDR_LOOPBACK); // listener thread only

std::string AddressText(in_addr_t addr)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a = {};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

int OpenListenSocket(int port, bool bLog)
{
    // Close-on-exec: adb and ffmpeg run as child processes and must not keep the port open.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
    {
        if (bLog)
            KLOG(error) << "socket failed with error: " << errno;
        return -1;
    }
    // Lets a restarted program bind while connections of the previous run linger in TIME_WAIT.
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = g_listen_addr;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    {
        if (bLog)
            KLOG(error) << "bind failed with error: " << errno << " (" << SysErrText(errno) << ")";
        close(s);
        return -1;
    }
    if (listen(s, SOMAXCONN) < 0)
    {
        if (bLog)
            KLOG(error) << "listen failed with error: " << errno;
        close(s);
        return -1;
    }
    // Whoever reaches the port takes the board that waits for its client and drives its U-Boot.
    const bool bLocal = (ntohl(g_listen_addr) >> 24) == 127;
    KLOG(info) << "console bridge listening on " << AddressText(g_listen_addr) << ":" << port
               << (bLocal ? " (this PC only)"
                          : " (reachable from the network: anyone who reaches the port can drive a waiting "
                            "board's U-Boot)");
    return s;
}

// Tries the port again every few seconds until it is free or the service stops: boards wait for
// clients that only the bridge can bring. Quiet after the first failure, which was logged.
int RetryListenSocket(int port)
{
    const int iRetryMs = usbboot_tuning::bind_retry_ms.load();
    KLOG(error) << "the console bridge can't listen on port " << port << "; trying again every " << iRetryMs
                << " ms";
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(g_listen_lock);
            g_listen_cv.wait_for(lock, std::chrono::milliseconds(iRetryMs), [] { return g_listen_wake; });
        }
        if (g_exit)
            return -1;
        const int ls = OpenListenSocket(port, false);
        if (ls >= 0)
        {
            KLOG(info) << "telnet server listening on port: " << port;
            return ls;
        }
    }
}
}

in_addr_t bridge_listen_address()
{
    const std::string strText = AppPaths::BridgeAddress().toStdString();
    in_addr a = {};
    if (inet_pton(AF_INET, strText.c_str(), &a) == 1)
        return a.s_addr;
    KLOG(error) << "KESTRA_BRIDGE_ADDRESS \"" << klog::Escape(strText, 64)
                << "\" is not an IPv4 address; the console bridge listens on 127.0.0.1";
    return htonl(INADDR_LOOPBACK);
}

int create_listen_socket(int port) { return OpenListenSocket(port, true); }

void* tcp_server_func(void* arg)
{
    const int port = *static_cast<int*>(arg);
    g_listen_addr = bridge_listen_address();
    int ls = create_listen_socket(port);
    {
        std::lock_guard<std::mutex> lock(g_listen_lock);
        g_listen_sock = ls;
        g_listen_tried = true;
    }
    g_listen_cv.notify_all();
    if (ls < 0)
    {
        KLOG(error) << "create socket";
        ls = RetryListenSocket(port);
        std::lock_guard<std::mutex> lock(g_listen_lock);
        g_listen_sock = ls;
        if (ls < 0)
            return nullptr;
    }
    klog::RepeatLimiter refused;
    while (!g_exit)
    {
        pollfd pfd = {ls, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0 || g_exit)
            continue;
        const int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
        {
            const int e = errno;
            if (TransientAcceptError(e) || g_exit)
                continue;
            KLOG(error) << "accept tcp socket " << port << " err=" << SysErrText(e);
            break;
        }
        BindClient(c, refused);
    }
    EndRefusals(refused, true);
    {
        std::lock_guard<std::mutex> lock(g_listen_lock);
        g_listen_sock = -1;
    }
    close(ls);
    KLOG(info) << "exiting";
    return nullptr;
}

void wait_listener_ready()
{
    std::unique_lock<std::mutex> lock(g_listen_lock);
    g_listen_cv.wait(lock, [] { return g_listen_tried; });
}

void wake_listener()
{
    {
        std::lock_guard<std::mutex> lock(g_listen_lock);
        g_listen_wake = true;
        if (g_listen_sock >= 0)
            shutdown(g_listen_sock, SHUT_RDWR);
    }
    g_listen_cv.notify_all();
}

void* telnet_service_func(void* arg)
{
    const TelnetArg a = *static_cast<TelnetArg*>(arg);
    delete static_cast<TelnetArg*>(arg);
    boot_device* t = a.t;
    SocketPeer peer(t, a.sock);
    // The negotiation goes out before the socket is handed to the event thread: the client
    // takes a chunk that begins with it as the sign that the bridge is up, so no console text
    // may come first.
    telnet::negotiate_telnet_options(peer);
    {
        std::lock_guard<std::mutex> lock(t->sock_lock);
        t->telnet_sock = a.sock;
    }
    t->telnet_connected = true;
    KLOG(info) << t->dev_path << " telnet service thread entering";

    std::uint8_t line[telnet::kLineMax];
    while (t->running)
    {
        int len = telnet::AssembleLine(peer, line);
        if (len < 0)
        {
            if (t->running)
                KLOG(error) << t->dev_path << " client disconnected.";
            t->running = false;
            break;
        }
        if (!t->running)
            break;
        // A client may send lines as fast as the board takes them: a few a second are logged.
        const auto rec = t->line_records.Hit();
        if (rec.bLog)
            KLOG(info) << t->dev_path << " sending " << klog::Escape(line, static_cast<std::size_t>(len))
                       << " len = " << len << " to dongle" << klog::LeftOutNote(rec, "lines");
        len = static_cast<int>(telnet::remove_substr(line, static_cast<std::size_t>(len), "PuTTY"));
        if (len == 0)
            continue;
        if (submit_intr_out_urb(t, line, len, rec.bLog) < 0)
        {
            KLOG(error) << "send to dongle device failed.";
            t->running = false;
        }
    }
    const auto rec = t->line_records.End(true);
    if (rec.uLeftOut)
        KLOG(info) << t->dev_path << " " << rec.uLeftOut << " more lines were sent to dongle than were logged";
    peer.Finish();

    {
        std::lock_guard<std::mutex> lock(t->sock_lock);
        t->telnet_sock = -1;
        LogConsoleDropsEnded(t, true);
    }
    shutdown(a.sock, SHUT_WR);
    close(a.sock);
    KLOG(info) << t->dev_path << " telnet service thread for device exiting";
    return nullptr;
}

void send_console_to_client(boot_device* t, const std::uint8_t* data, std::size_t len)
{
    std::lock_guard<std::mutex> lock(t->sock_lock);
    if (t->telnet_sock < 0)
        return;
    std::size_t off = 0;
    while (off < len)
    {
        // Never blocks the event thread, which serves every board.
        const ssize_t n = send(t->telnet_sock, data + off, len - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // A board prints a thousand chunks a second: one record a second says how many went.
            const auto rec = t->console_drops.Hit(len - off);
            if (rec.bLog)
                KLOG(error) << t->dev_path << " telnet client is not reading; " << (len - off)
                            << " bytes of console text dropped" << klog::LeftOutNote(rec, "drops", true);
        }
        return; // any other error: the client is gone and its thread notices
    }
    LogConsoleDropsEnded(t, false);
}

void LogConsoleDropsEnded(boot_device* t, bool bClientGone)
{
    const auto rec = t->console_drops.End(bClientGone);
    if (rec.bLog)
        KLOG(error) << t->dev_path << (bClientGone ? " telnet client left" : " telnet client reads again")
                    << "; console text is no longer dropped" << klog::LeftOutNote(rec, "drops", true);
}

void shutdown_telnet(boot_device* t)
{
    std::lock_guard<std::mutex> lock(t->sock_lock);
    if (t->telnet_sock >= 0)
        shutdown(t->telnet_sock, SHUT_RDWR);
}
