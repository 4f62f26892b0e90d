#include "TelnetReader.h"

#include <algorithm>
#include <cstring>

namespace telnet
{
int send_telnet_cmd(Peer& peer, int cmd, int opt)
{
    if (cmd < 236 || cmd > 255)
        return -1;
    std::uint8_t buf[3] = {IAC, static_cast<std::uint8_t>(cmd), static_cast<std::uint8_t>(opt)};
    const bool bWithOpt = cmd == WILL || cmd == WONT || cmd == DO || cmd == DONT;
    return peer.Send(buf, bWithOpt ? 3 : 2) ? 0 : -1;
}

void negotiate_telnet_options(Peer& peer)
{
    send_telnet_cmd(peer, DO, OPT_BINARY);
    send_telnet_cmd(peer, WONT, OPT_ECHO);
    send_telnet_cmd(peer, DO, OPT_SGA);
    send_telnet_cmd(peer, WILL, OPT_BINARY);
    send_telnet_cmd(peer, WILL, OPT_SGA);
}

int process_recved_telnet_cmd(Peer& peer, std::uint8_t cmd)
{
    std::uint8_t b = 0;
    switch (cmd)
    {
    case AYT:
        send_telnet_cmd(peer, NOP, 0);
        return 0;
    case SB:
        for (int i = 0; i < kSubnegMax; ++i)
        {
            if (!peer.RecvByte(b, true))
                return -1;
            if (b == IAC)
                return peer.RecvByte(b, true) ? 0 : -1; // the SE
        }
        return 0;
    case WILL:
    case WONT:
    case DO:
    case DONT:
    {
        if (!peer.RecvByte(b, true))
            return -1;
        peer.OnOption(cmd, b);
        if (cmd == WILL)
            send_telnet_cmd(peer, WONT, OPT_ECHO);
        else if (cmd == WONT)
            send_telnet_cmd(peer, WONT, b);
        else if (cmd == DO)
            send_telnet_cmd(peer, DONT, OPT_ECHO);
        else
            send_telnet_cmd(peer, DONT, b);
        return 0;
    }
    default: // EC, EL, GA and everything below AYT
        return 0;
    }
}

int telnet_getchar(Peer& peer, std::uint8_t& out)
{
    for (;;)
    {
        std::uint8_t b = 0;
        if (!peer.RecvByte(b, false))
            return -1;
        if (b == '\r' || b == '\n' || b == 0)
        {
            out = '\n';
            return 0;
        }
        if (b != IAC)
        {
            out = b;
            return 0;
        }
        if (!peer.RecvByte(b, false))
            return -1;
        if (b == IAC)
            continue;
        if (process_recved_telnet_cmd(peer, b) < 0)
            return -1;
    }
}

int AssembleLine(Peer& peer, std::uint8_t* line)
{
    std::size_t len = 0;
    while (len < kLineMax)
    {
        std::uint8_t b = 0;
        if (telnet_getchar(peer, b) < 0)
            return -1;
        line[len++] = b;
        if (b == '\n')
            break;
    }
    return static_cast<int>(len);
}

std::size_t remove_substr(std::uint8_t* line, std::size_t len, const char* text)
{
    const std::size_t n = std::strlen(text);
    if (n == 0)
        return len;
    const auto* t = reinterpret_cast<const std::uint8_t*>(text);
    // A removal can join two pieces into a new occurrence: search again until none is left.
    for (;;)
    {
        std::uint8_t* end = line + len;
        std::uint8_t* hit = std::search(line, end, t, t + n);
        if (hit == end)
            return len;
        std::memmove(hit, hit + n, static_cast<std::size_t>(end - hit) - n);
        len -= n;
    }
}
}
