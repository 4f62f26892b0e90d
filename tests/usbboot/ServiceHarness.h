#pragma once

// Helpers around the USB-boot service for its end-to-end tests and benchmark: what the service
// reported through its callbacks, raw TCP clients of the console bridge, the diagnostic log.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetNamespace.h"

namespace harness
{
// A port nobody listens on right now (never 8141).
int FreeTcpPort();

using netns::EnterOwnNetwork;
using netns::kOtherAddress;

// A plain TCP client of the bridge.
class RawClient
{
public:
    explicit RawClient(int fd) : m_fd(fd) {}
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to the port on `address`; null on failure, with errno in *pErr.
    static std::unique_ptr<RawClient> Connect(int port, const char* address = "127.0.0.1", int* pErr = nullptr);
    bool Send(const std::string& bytes);
    // Reads what arrives until `pattern` is among the bytes received since the last Take, or
    // the time is up, or the peer closed. True when the pattern was seen.
    bool WaitFor(const std::string& pattern, int timeoutMs);
    // Waits until the peer closes the connection.
    bool WaitClosed(int timeoutMs);
    // Bytes received and not yet taken.
    std::string Take();
    const std::string& Received() const { return m_buf; }
    // Ends the connection (both directions); may be called from any thread.
    void Close();

private:
    bool ReadSome(int timeoutMs);
    const int m_fd;
    bool m_bClosed = false;
    std::string m_buf;
};

struct Event
{
    enum Kind
    {
        Attached,
        Detached,
        Conn,
        Denied,
    } kind;
    std::string path;
};

// Records the service's callbacks; optionally connects a client on each connect report, as a
// burn page does, and closes it when the board is reported detached.
class Recorder
{
public:
    explicit Recorder(int port) : m_port(port) {}
    // Whether to connect a client for a board path (default: always).
    void SetConnectPolicy(std::function<bool(const std::string&)> policy);

    void OnAttach(bool bAttached, const char* pPath);
    void OnConn(const char* pPath);
    void OnDenied(const char* pPath);

    std::vector<Event> Events() const;
    int Count(Event::Kind kind, const std::string& path) const;
    // Waits until the event has been reported `n` times for the path.
    bool WaitCount(Event::Kind kind, const std::string& path, int n, int timeoutMs) const;
    // Waits until the event has been reported `n` times in all, whatever the path.
    bool WaitKind(Event::Kind kind, int n, int timeoutMs) const;
    // The client connected for the path (null if none); stays owned by the recorder.
    RawClient* Client(const std::string& path) const;
    // Connects a client now for a board that waits (when the policy held it back).
    RawClient* ConnectNow(const std::string& path);

private:
    int m_port;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::function<bool(const std::string&)> m_policy;
    std::map<std::string, std::unique_ptr<RawClient>> m_clients;
    std::vector<std::unique_ptr<RawClient>> m_closed;
};

// Text of every diagnostic log file under ./logs of the current directory.
std::string LogText();
// How often `text` occurs in the diagnostic log.
int LogCount(const std::string& text);
// Waits until the diagnostic log holds `text` (`n` times).
bool WaitLog(const std::string& text, int timeoutMs);
bool WaitLogCount(const std::string& text, int n, int timeoutMs);

// Writes a file of `size` bytes with a pattern depending on `seed`; makes its folders.
bool WritePatternFile(const std::string& path, std::uint64_t size, unsigned seed);
}
