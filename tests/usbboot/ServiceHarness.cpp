#include "ServiceHarness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace harness
{
namespace
{
using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

void MakeDirs(const std::string& path)
{
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
}
}

int FreeTcpPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    const int port = ntohs(addr.sin_port);
    return port == 8141 ? FreeTcpPort() : port;
}

RawClient::~RawClient()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::unique_ptr<RawClient> RawClient::Connect(int port, const char* address, int* pErr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        if (pErr)
            *pErr = errno;
        close(fd);
        return nullptr;
    }
    return std::make_unique<RawClient>(fd);
}

bool RawClient::Send(const std::string& bytes)
{
    return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RawClient::ReadSome(int timeoutMs)
{
    if (m_bClosed || m_fd < 0)
        return false;
    pollfd pfd = {m_fd, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0)
        return false;
    char buf[65536];
    const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0)
    {
        m_bClosed = true;
        return false;
    }
    m_buf.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool RawClient::WaitFor(const std::string& pattern, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_buf.find(pattern) == std::string::npos)
    {
        if (m_bClosed || Clock::now() >= deadline)
            return false;
        ReadSome(RemainingMs(deadline));
    }
    return true;
}

bool RawClient::WaitClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_bClosed && Clock::now() < deadline)
        ReadSome(RemainingMs(deadline));
    return m_bClosed;
}

std::string RawClient::Take()
{
    while (ReadSome(0))
    {
    }
    std::string s;
    s.swap(m_buf);
    return s;
}

void RawClient::Close()
{
    // The descriptor itself stays until destruction, so that another thread reading it is safe.
    if (m_fd >= 0)
        shutdown(m_fd, SHUT_RDWR);
}

void Recorder::SetConnectPolicy(std::function<bool(const std::string&)> policy)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_policy = std::move(policy);
}

void Recorder::OnAttach(bool bAttached, const char* pPath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back({bAttached ? Event::Attached : Event::Detached, pPath});
    if (!bAttached)
    {
        // As the burn page does: the board's client is disconnected.
        auto it = m_clients.find(pPath);
        if (it != m_clients.end() && it->second)
        {
            it->second->Close();
            m_closed.push_back(std::move(it->second));
            m_clients.erase(it);
        }
    }
    m_cv.notify_all();
}

void Recorder::OnConn(const char* pPath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back({Event::Conn, pPath});
    if (!m_policy || m_policy(pPath))
        m_clients[pPath] = RawClient::Connect(m_port);
    m_cv.notify_all();
}

void Recorder::OnDenied(const char* pPath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back({Event::Denied, pPath});
    m_cv.notify_all();
}

RawClient* Recorder::ConnectNow(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_clients[path] = RawClient::Connect(m_port);
    m_cv.notify_all();
    return m_clients[path].get();
}

std::vector<Event> Recorder::Events() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
}

int Recorder::Count(Event::Kind kind, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    int n = 0;
    for (const Event& e : m_events)
        n += e.kind == kind && e.path == path;
    return n;
}

bool Recorder::WaitCount(Event::Kind kind, const std::string& path, int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int c = 0;
        for (const Event& e : m_events)
            c += e.kind == kind && e.path == path;
        return c >= n;
    });
}

bool Recorder::WaitKind(Event::Kind kind, int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int c = 0;
        for (const Event& e : m_events)
            c += e.kind == kind;
        return c >= n;
    });
}

RawClient* Recorder::Client(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_clients.find(path);
    return it == m_clients.end() ? nullptr : it->second.get();
}

std::string LogText()
{
    std::string text;
    DIR* d = opendir("logs");
    if (!d)
        return text;
    while (dirent* e = readdir(d))
    {
        const std::string name = e->d_name;
        if (name.rfind("debug-", 0) != 0)
            continue;
        std::ifstream f("logs/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        text += ss.str();
    }
    closedir(d);
    return text;
}

int LogCount(const std::string& text)
{
    const std::string log = LogText();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++n;
    return n;
}

bool WaitLog(const std::string& text, int timeoutMs) { return WaitLogCount(text, 1, timeoutMs); }

bool WaitLogCount(const std::string& text, int n, int timeoutMs)
{
    // The log is a file written by the service's threads: polled, as there is nothing to await.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (LogCount(text) < n)
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WritePatternFile(const std::string& path, std::uint64_t size, unsigned seed)
{
    MakeDirs(path);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<unsigned char> block(1 << 16);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : block)
    {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    std::uint64_t left = size;
    std::uint64_t round = 0;
    while (left)
    {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        block[0] = static_cast<unsigned char>(round++); // no two blocks alike
        if (std::fwrite(block.data(), 1, n, f) != n)
        {
            std::fclose(f);
            return false;
        }
        left -= n;
    }
    return std::fclose(f) == 0;
}
}
