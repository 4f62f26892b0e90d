#pragma once

// One simulated board: its script, the replies it is receiving, its console, its U-Boot
// commands, and the transfers the host has queued on its three endpoints. Nothing here knows
// how the host reaches the board: the simulated bus (SimBus.cpp) queues libusb transfers, the
// usbfs emulation queues URBs; both call the same members. Every member is used under the
// registry's lock (SimRegistry.h).

#include <libusb.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SimUsb.h"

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
// The slot of an endpoint address, -1 for one the board does not have.
int EndpointSlot(unsigned char endpoint);
unsigned char EndpointAddress(int slot);

// A transfer the host queued on an endpoint; `xfer` is the transport's own handle.
struct Queued
{
    void* xfer = nullptr;
    std::uint8_t* buf = nullptr;
    int len = 0;
    int took = 0;            // bytes the board has taken of a hung bulk transfer
    std::int64_t dueUs = 0;  // a paced bulk transfer completes no earlier
    bool cancelled = false;
};

// A queued transfer that has finished.
struct Completion
{
    void* xfer;
    libusb_transfer_status status;
    int actual;
};

class Board
{
public:
    Board(int id, const BoardSpec& setup);

    // Called when the reply to a request is complete and checked: whether it passed the board's
    // check, and its payload when small (lists and the two special answers).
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
    void Error(const std::string& text) { st.errors.push_back(text); }

    // The host's side. Submit: 0 or the libusb error the board answers (not plugged in, an
    // injected fault, a second transfer on one endpoint). Cancel: false when `xfer` is not
    // queued here. Process: every queued transfer that can finish now does, in `done`; a paced
    // one that can't yet lowers `*nextDueUs` to when it can.
    int Submit(int slot, void* xfer, std::uint8_t* buf, int len);
    // Whether a Busy fault answers this submission (libusb's own answer, not the board's).
    bool TakeBusy(std::uint8_t endpoint);
    bool Cancel(void* xfer);
    void Process(std::int64_t nowUs, std::vector<Completion>& done, std::int64_t* nextDueUs);
    bool AnyPending() const;
    bool Idle() const;
    void Unplug();

    // The package check of a reply, off the registry's lock: its verdict ("" when whole).
    void Conclude(const std::string& problem);

    const int id;
    const BoardSpec setup;
    BoardState st;
    Queued pending[kEndpoints];
    std::vector<Fault> faults;

private:
    struct Out
    {
        std::string bytes;
        bool bRaw = false;   // one transfer exactly as given
        std::size_t cut = 0; // the transfer ends after this many bytes of the string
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
        std::int64_t doneUs = 0;
        Then then;
    };
    struct Bulk
    {
        int taken = 0;
        libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
        bool bHang = false; // the board took what it could and takes no more
    };

    Bulk TakeBulk(const std::uint8_t* p, int len);
    void TakeLine(const std::uint8_t* p, int len);
    int FillIntrIn(std::uint8_t* buf, int cap);
    void Complete(int slot, libusb_transfer_status status, int actual, std::vector<Completion>& done);

    void Pump();
    void Run(Action& a);
    void Print(const std::string& text);
    void PushFront(std::vector<Action> actions);
    void Finish();
    void Record(Download dl, const std::string& problem);
    std::string QuickCheck(const Download& dl) const;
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
    std::optional<Download> m_checking; // complete, waiting for its package check
    std::uint32_t m_lastFileSize = 0;
    std::int64_t m_bulkFreeUs = 0;      // a paced board takes its next bulk data from then
    bool m_bUnplugNow = false;          // an UnplugAtByte fault fired while taking bulk data
};

Board::Action Do(Step step, Board::Then then = nullptr);
}
