#pragma once

// The telnet side of the console bridge: option negotiation, reading the client's data bytes
// (line ends and telnet commands handled) and assembling the lines that go to a board. Plain
// functions over a small connection interface, so that tests and the fuzzer feed them bytes.

#include <cstddef>
#include <cstdint>

namespace telnet
{
constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t GA = 249;
constexpr std::uint8_t EL = 248;
constexpr std::uint8_t EC = 247;
constexpr std::uint8_t AYT = 246;
constexpr std::uint8_t NOP = 241;

constexpr std::uint8_t OPT_BINARY = 0;
constexpr std::uint8_t OPT_ECHO = 1;
constexpr std::uint8_t OPT_SGA = 3;

constexpr std::size_t kLineMax = 1024;
// How far a subnegotiation is skipped looking for its IAC.
constexpr int kSubnegMax = 128;

// What the reader needs of one client connection.
class Peer
{
public:
    virtual ~Peer() = default;
    // Reads one byte; false when the client is gone. `bInCommand` is set while a command's
    // bytes are read (it only changes which log line a failure gets).
    virtual bool RecvByte(std::uint8_t& b, bool bInCommand) = 0;
    // One send; failures are the caller's to ignore.
    virtual bool Send(const std::uint8_t* p, std::size_t n) = 0;
    // A WILL, WONT, DO or DONT with its option arrived.
    virtual void OnOption(std::uint8_t cmd, std::uint8_t opt)
    {
        (void)cmd;
        (void)opt;
    }
};

// Sends IAC and the command, plus the option for WILL, WONT, DO and DONT. A command outside
// 236-255 is not sent. 0, or -1 when not sent.
int send_telnet_cmd(Peer& peer, int cmd, int opt);

// The five sends every client receives first: DO BINARY, WONT ECHO, DO SGA, WILL BINARY, WILL SGA.
void negotiate_telnet_options(Peer& peer);

// Handles one command after IAC. 0, or -1 when the client is gone.
int process_recved_telnet_cmd(Peer& peer, std::uint8_t cmd);

// The next data byte: CR, LF and NUL come as LF; IAC IAC is dropped; other commands are handled
// and reading goes on. 0, or -1 when the client is gone.
int telnet_getchar(Peer& peer, std::uint8_t& out);

// Reads one line into `line` (capacity kLineMax): until an LF is stored (it stays in the line)
// or the buffer is full. The line's length, or -1 when the client went away (the partial line
// is dropped).
int AssembleLine(Peer& peer, std::uint8_t* line);

// Removes every occurrence of `text` from the line; returns the new length.
std::size_t remove_substr(std::uint8_t* line, std::size_t len, const char* text);
}
