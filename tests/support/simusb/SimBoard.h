#pragma once

// One simulated board: its script, the replies it is receiving, its console and its U-Boot
// commands. Every member is used under the bus lock (SimBus.cpp).

#include <libusb.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SimUsb.h"

namespace simusb
{
class Board;
}

// The opaque libusb types, as the simulated bus sees them.
struct libusb_device
{
    simusb::Board* board;
};
struct libusb_device_handle
{
    simusb::Board* board;
};
struct libusb_context
{
    int unused;
};

namespace simusb
{
std::int64_t NowMs();
std::int64_t NowUs();

// Endpoints of interface 0, as slots of Board::pending.
enum Endpoint
{
    kBulkOut = 0, // 0x01
    kIntrIn = 1,  // 0x82
    kIntrOut = 2, // 0x02
    kEndpoints = 3,
};

class Board
{
public:
    Board(int id, const BoardSpec& setup);

    // Called when the reply to a request is complete: whether it passed the board's check, and
    // its payload when small (lists and the two special answers).
    using Then = std::function<void(Board&, bool ok, const std::string& data)>;
    struct Action
    {
        Step step;
        Then then;
    };

    void Append(const Step& step);
    // Takes the consumable fault of that kind (and endpoint, when given), if any.
    std::optional<Fault> TakeFault(FaultKind kind, std::uint8_t endpoint = 0);
    bool HasFault(FaultKind kind) const;

    // Bulk OUT data: returns the bytes taken; `status` tells a transfer that fails.
    int TakeBulk(const std::uint8_t* p, int len, libusb_transfer_status& status);
    // Interrupt OUT: one console input transfer.
    void TakeLine(const std::uint8_t* p, int len);
    // Interrupt IN: fills one transfer with pending console output; returns its length.
    bool HasOutput() const { return !m_out.empty(); }
    int FillIntrIn(std::uint8_t* buf, int cap);
    bool Idle() const;
    void Error(const std::string& text) { st.errors.push_back(text); }

    const int id;
    const BoardSpec setup;
    libusb_device dev;
    BoardState st;
    libusb_transfer* pending[kEndpoints] = {};
    bool unplugNow = false; // set by an UnplugAtByte fault while taking bulk data
    std::vector<Fault> faults;

private:
    struct Out
    {
        std::string bytes;
        bool bRaw; // one transfer exactly as given
    };
    struct Download
    {
        bool bActive = false;
        bool bHeaderDone = false;
        std::string name;
        std::uint64_t size = 0;
        std::uint64_t got = 0;
        std::uint32_t crc = 0;
        std::string data; // kept up to kKeepBytes
        Then then;
    };

    void Pump();
    void Run(Action& a);
    void Print(const std::string& text);
    void PushFront(std::vector<Action> actions);
    void Finish();
    std::string Check(const Download& dl) const;
    void Execute(const std::string& line);
    void RunImageList(const std::string& dir, bool ok, const std::string& list);
    void RunSpiBurn(bool ok);
    void PrintListing();
    void FailCommand(const std::string& problem);

    std::deque<Action> m_actions;
    std::deque<std::string> m_commands;
    std::string m_lineBuf;
    std::deque<Out> m_out;
    Download m_dl;
    std::uint32_t m_lastFileSize = 0;
};

Board::Action Do(Step step, Board::Then then = nullptr);
}
