// The bytes a telnet client sends to the console bridge, and the text of each line as its
// diagnostic record carries it.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "LogLimits.h"
#include "TelnetReader.h"

namespace
{
class Peer : public telnet::Peer
{
public:
    Peer(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool RecvByte(std::uint8_t& b, bool) override
    {
        if (m_at >= m_size)
            return false;
        b = m_data[m_at++];
        return true;
    }
    bool Send(const std::uint8_t* p, std::size_t n) override
    {
        // Replies are IAC, a command and at most one option.
        if (n < 2 || n > 3 || p[0] != telnet::IAC)
            std::abort();
        return true;
    }
    std::size_t Consumed() const { return m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Peer peer(data, size);
    std::uint8_t line[telnet::kLineMax];
    int len = 0;
    while ((len = telnet::AssembleLine(peer, line)) >= 0)
    {
        if (len == 0 || static_cast<std::size_t>(len) > telnet::kLineMax)
            std::abort();
        // Only a full buffer may end without LF; no line carries CR or NUL.
        if (line[len - 1] != '\n' && static_cast<std::size_t>(len) != telnet::kLineMax)
            std::abort();
        if (std::memchr(line, '\r', static_cast<std::size_t>(len)) || std::memchr(line, 0, static_cast<std::size_t>(len)))
            std::abort();
        // Escaped: no control byte, no byte of a broken UTF-8 sequence, bounded.
        const std::string text = klog::Escape(line, static_cast<std::size_t>(len));
        if (text.size() > klog::kMaxTextBytes + 32)
            std::abort();
        for (unsigned char c : text)
            if ((c < 0x20 && c != '\t') || c == 0x7F || c == 0xC0 || c == 0xC1 || c >= 0xF5)
                std::abort();
        const std::size_t n = telnet::remove_substr(line, static_cast<std::size_t>(len), "PuTTY");
        if (n > static_cast<std::size_t>(len))
            std::abort();
    }
    if (peer.Consumed() != size)
        std::abort();
    return 0;
}
