// The simulated bus: the libusb-1.0 functions the USB-boot service calls, and the control API
// of SimUsb.h. One lock guards the bus; completions are delivered by whichever thread handles
// events, outside the bus lock but inside the "events lock" that libusb_close waits for, as in
// libusb itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "SimBoard.h"

namespace simusb
{
namespace
{
struct Completion
{
    libusb_transfer* xfer;
    libusb_transfer_status status;
    int actual;
};

struct Bus
{
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t seq = 0;
    bool bInterrupted = false;
    std::mutex eventsLock;
    std::atomic<std::thread::id> dispatcher{};
    std::vector<std::unique_ptr<Board>> boards;
    std::set<libusb_transfer*> inFlight;
    std::set<libusb_transfer*> cancelled;
    std::vector<std::string> errors;

    void Changed()
    {
        ++seq;
        changed.notify_all();
    }
};

// Never destroyed: the service's threads may still call in while statics are torn down.
Bus& TheBus()
{
    static Bus* bus = new Bus();
    return *bus;
}

Board* Find(Bus& bus, int id)
{
    return (id >= 0 && static_cast<std::size_t>(id) < bus.boards.size()) ? bus.boards[static_cast<std::size_t>(id)].get() : nullptr;
}

int Slot(unsigned char endpoint)
{
    switch (endpoint)
    {
    case 0x01:
        return kBulkOut;
    case 0x82:
        return kIntrIn;
    case 0x02:
        return kIntrOut;
    default:
        return -1;
    }
}

void Complete(Board& b, int slot, libusb_transfer_status status, int actual, std::vector<Completion>& done)
{
    done.push_back({b.pending[slot], status, actual});
    b.pending[slot] = nullptr;
}

void UnplugLocked(Board& b)
{
    b.st.plugged = false;
    b.unplugNow = false;
}

// One round of the boards' work: every pending transfer that can complete does.
void Process(Bus& bus, std::vector<Completion>& done)
{
    for (auto& board : bus.boards)
    {
        Board& b = *board;
        for (int s = 0; s < kEndpoints; ++s)
        {
            if (b.pending[s] && bus.cancelled.count(b.pending[s]))
                Complete(b, s, LIBUSB_TRANSFER_CANCELLED, 0, done);
        }
        if (b.st.plugged && b.pending[kBulkOut])
        {
            libusb_transfer* x = b.pending[kBulkOut];
            libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
            const int n = b.TakeBulk(x->buffer, x->length, status);
            Complete(b, kBulkOut, status, n, done);
            if (b.unplugNow)
                UnplugLocked(b);
        }
        if (b.st.plugged && b.pending[kIntrOut])
        {
            libusb_transfer* x = b.pending[kIntrOut];
            if (auto f = b.TakeFault(FaultKind::StatusError, 0x02))
                Complete(b, kIntrOut, static_cast<libusb_transfer_status>(f->code), 0, done);
            else
            {
                b.TakeLine(x->buffer, x->length);
                Complete(b, kIntrOut, LIBUSB_TRANSFER_COMPLETED, x->length, done);
            }
        }
        if (b.st.plugged && b.pending[kIntrIn])
        {
            libusb_transfer* x = b.pending[kIntrIn];
            if (auto f = b.TakeFault(FaultKind::StatusError, 0x82))
                Complete(b, kIntrIn, static_cast<libusb_transfer_status>(f->code), 0, done);
            else if (b.HasOutput())
                Complete(b, kIntrIn, LIBUSB_TRANSFER_COMPLETED, b.FillIntrIn(x->buffer, x->length), done);
        }
        if (!b.st.plugged)
        {
            for (int s = 0; s < kEndpoints; ++s)
                if (b.pending[s])
                    Complete(b, s, LIBUSB_TRANSFER_NO_DEVICE, 0, done);
        }
    }
    bus.cancelled.clear();
}


template <class Fn>
void WithBoard(int id, Fn fn)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    if (Board* b = Find(bus, id))
    {
        fn(*b);
        bus.Changed();
    }
}
}

bool AnyPending(const Board& b)
{
    for (libusb_transfer* x : b.pending)
        if (x)
            return true;
    return false;
}

int Plug(const BoardSpec& setup)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    const int id = static_cast<int>(bus.boards.size());
    bus.boards.push_back(std::make_unique<Board>(id, setup));
    bus.Changed();
    return id;
}

void Unplug(int board)
{
    WithBoard(board, [](Board& b) { UnplugLocked(b); });
}

void InjectFault(int board, const Fault& fault)
{
    WithBoard(board, [&](Board& b) { b.faults.push_back(fault); });
}

void ClearFaults(int board)
{
    WithBoard(board, [](Board& b) { b.faults.clear(); });
}

void Say(int board, const std::string& text)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::Say(text)); });
}

void Ask(int board, const std::string& name)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::Ask(name)); });
}

void AskIndex(int board, std::uint8_t index)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::AskIndex(index)); });
}

void SendTransfer(int board, const std::string& bytes)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::Transfer(bytes)); });
}

BoardState State(int board)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    Board* b = Find(bus, board);
    if (!b)
        return {};
    BoardState s = b->st;
    s.serving = s.plugged && s.open && s.servingMs >= 0;
    s.idle = b->Idle();
    return s;
}

std::vector<std::string> BusErrors()
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    return bus.errors;
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    Bus& bus = TheBus();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        std::uint64_t seq = 0;
        {
            std::lock_guard<std::mutex> lock(bus.lock);
            seq = bus.seq;
        }
        if (pred())
            return true;
        std::unique_lock<std::mutex> lock(bus.lock);
        if (!bus.changed.wait_until(lock, deadline, [&] { return bus.seq != seq; }))
        {
            lock.unlock();
            return pred();
        }
    }
}
}

using simusb::Board;
using simusb::TheBus;

int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    if (ctx)
        *ctx = new libusb_context{0};
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) { delete ctx; }

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

const char* LIBUSB_CALL libusb_error_name(int code)
{
    switch (code)
    {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    default:
        return "LIBUSB_ERROR_OTHER";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    std::vector<libusb_device*> devs;
    for (auto& b : bus.boards)
        if (b->st.plugged)
            devs.push_back(&b->dev);
    auto** out = static_cast<libusb_device**>(std::calloc(devs.size() + 1, sizeof(libusb_device*)));
    for (std::size_t i = 0; i < devs.size(); ++i)
        out[i] = devs[i];
    *list = out;
    return static_cast<ssize_t>(devs.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int) { std::free(list); }

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc)
{
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->board->setup.vendorId;
    desc->idProduct = dev->board->setup.productId;
    desc->bNumConfigurations = 1;
    return 0;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) { return dev->board->setup.bus; }

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int len)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    Board& b = *dev->board;
    if (b.HasFault(simusb::FaultKind::NoPortPath))
        return LIBUSB_ERROR_NOT_FOUND;
    if (static_cast<std::size_t>(len) < b.setup.ports.size())
        return LIBUSB_ERROR_OVERFLOW;
    for (std::size_t i = 0; i < b.setup.ports.size(); ++i)
        ports[i] = b.setup.ports[i];
    return static_cast<int>(b.setup.ports.size());
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    Board& b = *dev->board;
    if (!b.st.plugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (auto f = b.TakeFault(simusb::FaultKind::OpenError))
        return f->code;
    if (b.st.open)
        b.Error("opened while a handle is open");
    *handle = new libusb_device_handle{&b};
    b.st.open = true;
    ++b.st.opens;
    b.st.openedMs = simusb::NowMs();
    b.st.servingMs = -1;
    bus.Changed();
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle)
{
    if (!handle)
        return;
    auto& bus = TheBus();
    // As libusb does, close only while no completion is being delivered.
    std::unique_lock<std::mutex> events(bus.eventsLock, std::defer_lock);
    if (bus.dispatcher != std::this_thread::get_id())
        events.lock();
    std::lock_guard<std::mutex> lock(bus.lock);
    Board& b = *handle->board;
    if (simusb::AnyPending(b))
        b.Error("handle closed with transfers in flight");
    b.st.open = false;
    b.st.claimed = false;
    bus.Changed();
    delete handle;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle) { return &handle->board->dev; }

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    Board& b = *handle->board;
    if (!b.st.plugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (auto f = b.TakeFault(simusb::FaultKind::ClaimError))
        return f->code;
    b.st.claimed = true;
    bus.Changed();
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    Board& b = *handle->board;
    if (simusb::AnyPending(b))
        b.Error("interface released with transfers in flight");
    b.st.claimed = false;
    bus.Changed();
    return b.st.plugged ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    const std::size_t size = sizeof(libusb_transfer) +
                             static_cast<std::size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* xfer)
{
    if (!xfer)
        return;
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    if (bus.inFlight.count(xfer))
    {
        bus.errors.push_back("transfer freed while in flight");
        return; // leaked rather than used after free
    }
    std::free(xfer);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* xfer)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    if (bus.inFlight.count(xfer))
        return LIBUSB_ERROR_BUSY;
    Board& b = *xfer->dev_handle->board;
    const int slot = simusb::Slot(xfer->endpoint);
    if (slot < 0)
    {
        b.Error("transfer on unknown endpoint");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!b.st.plugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (auto f = b.TakeFault(simusb::FaultKind::SubmitError, xfer->endpoint))
        return f->code;
    if (b.TakeFault(simusb::FaultKind::Busy, xfer->endpoint))
        return LIBUSB_ERROR_BUSY;
    if (b.pending[slot])
    {
        b.Error("second transfer on one endpoint");
        return LIBUSB_ERROR_BUSY;
    }
    xfer->status = LIBUSB_TRANSFER_COMPLETED;
    xfer->actual_length = 0;
    b.pending[slot] = xfer;
    bus.inFlight.insert(xfer);
    if (slot == simusb::kIntrIn && b.st.servingMs < 0)
        b.st.servingMs = simusb::NowMs();
    bus.Changed();
    return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* xfer)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    if (!bus.inFlight.count(xfer))
        return LIBUSB_ERROR_NOT_FOUND;
    bus.cancelled.insert(xfer);
    bus.Changed();
    return 0;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context*)
{
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    bus.bInterrupted = true;
    bus.Changed();
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval* tv, int*)
{
    auto& bus = TheBus();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(tv ? tv->tv_sec : 0) +
                          std::chrono::microseconds(tv ? tv->tv_usec : 0);
    for (;;)
    {
        std::vector<simusb::Completion> done;
        std::uint64_t seq = 0;
        {
            // Completions are taken and delivered under the events lock, which libusb_close
            // waits for; the wait for work below is outside it.
            std::lock_guard<std::mutex> events(bus.eventsLock);
            {
                std::lock_guard<std::mutex> lock(bus.lock);
                simusb::Process(bus, done);
                for (auto& c : done)
                {
                    bus.inFlight.erase(c.xfer);
                    c.xfer->status = c.status;
                    c.xfer->actual_length = c.actual;
                }
                if (!done.empty())
                    bus.Changed();
                seq = bus.seq;
            }
            if (!done.empty())
            {
                bus.dispatcher = std::this_thread::get_id();
                for (auto& c : done)
                    c.xfer->callback(c.xfer);
                bus.dispatcher = std::thread::id();
                return 0;
            }
        }
        std::unique_lock<std::mutex> lock(bus.lock);
        if (!bus.bInterrupted &&
            !bus.changed.wait_until(lock, deadline, [&] { return bus.seq != seq || bus.bInterrupted; }))
            return 0;
        if (bus.bInterrupted)
        {
            bus.bInterrupted = false;
            return 0;
        }
    }
}
