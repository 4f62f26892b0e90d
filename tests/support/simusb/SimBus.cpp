// The simulated bus: the libusb-1.0 functions the USB-boot service calls, over the boards of
// the registry. The registry's lock guards the bus too; completions are delivered by whichever
// thread handles events, outside that lock but inside the "events lock" that libusb_close waits
// for, as in libusb itself. As in libusb, a thread waiting to close a device goes before the next
// round of event handling: a mutex alone would let a busy event thread take it again round after
// round, and a board's leave would wait for every other board's traffic to pause.

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "SimRegistry.h"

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
namespace
{
// What the simulated bus adds to the registry: libusb's view of the boards, its transfers in
// flight, and the event handling that delivers their completions.
struct Bus
{
    std::mutex eventsLock;
    std::atomic<std::thread::id> dispatcher{};
    bool bInterrupted = false;                           // under the registry's lock
    int closing = 0;                                     // threads waiting in libusb_close, ditto
    std::vector<std::unique_ptr<libusb_device>> devs;    // one per board id, under the registry's lock
    std::set<libusb_transfer*> inFlight;                 // under the registry's lock
};

// Never destroyed, like the registry.
Bus& TheBus()
{
    static Bus* bus = new Bus();
    return *bus;
}

libusb_device* Dev(Bus& bus, Board& b)
{
    while (bus.devs.size() <= static_cast<std::size_t>(b.id))
        bus.devs.push_back(nullptr);
    auto& d = bus.devs[static_cast<std::size_t>(b.id)];
    if (!d)
        d.reset(new libusb_device{&b});
    return d.get();
}
}
}

using simusb::Board;
using simusb::TheBus;
using simusb::TheRegistry;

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
    auto& reg = TheRegistry();
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(reg.lock);
    // As libusb keeps its list: the device connected last comes first.
    std::vector<libusb_device*> devs;
    for (auto it = reg.boards.rbegin(); it != reg.boards.rend(); ++it)
        if ((*it)->st.plugged)
            devs.push_back(simusb::Dev(bus, **it));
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
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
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
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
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
    reg.Changed();
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle)
{
    if (!handle)
        return;
    auto& reg = TheRegistry();
    auto& bus = TheBus();
    // As libusb does, close only while no completion is being delivered.
    std::unique_lock<std::mutex> events(bus.eventsLock, std::defer_lock);
    if (bus.dispatcher != std::this_thread::get_id())
    {
        {
            std::lock_guard<std::mutex> lock(reg.lock);
            ++bus.closing;
            reg.Changed();
        }
        events.lock();
        std::lock_guard<std::mutex> lock(reg.lock);
        --bus.closing;
        reg.Changed();
    }
    std::lock_guard<std::mutex> lock(reg.lock);
    Board& b = *handle->board;
    if (b.AnyPending())
        b.Error("handle closed with transfers in flight");
    b.st.open = false;
    b.st.claimed = false;
    reg.Changed();
    delete handle;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle)
{
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    return simusb::Dev(TheBus(), *handle->board);
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int)
{
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    Board& b = *handle->board;
    if (!b.st.plugged)
        return LIBUSB_ERROR_NO_DEVICE;
    if (auto f = b.TakeFault(simusb::FaultKind::ClaimError))
        return f->code;
    b.st.claimed = true;
    reg.Changed();
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int)
{
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    Board& b = *handle->board;
    if (b.AnyPending())
        b.Error("interface released with transfers in flight");
    b.st.claimed = false;
    reg.Changed();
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
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    if (TheBus().inFlight.count(xfer))
    {
        reg.errors.push_back("transfer freed while in flight");
        return; // leaked rather than used after free
    }
    std::free(xfer);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* xfer)
{
    auto& reg = TheRegistry();
    auto& bus = TheBus();
    std::lock_guard<std::mutex> lock(reg.lock);
    if (bus.inFlight.count(xfer))
        return LIBUSB_ERROR_BUSY;
    Board& b = *xfer->dev_handle->board;
    const int slot = simusb::EndpointSlot(xfer->endpoint);
    if (slot < 0)
    {
        b.Error("transfer on unknown endpoint");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (b.st.plugged && b.TakeBusy(xfer->endpoint))
        return LIBUSB_ERROR_BUSY;
    const int r = b.Submit(slot, xfer, xfer->buffer, xfer->length);
    if (r != 0)
        return r;
    xfer->status = LIBUSB_TRANSFER_COMPLETED;
    xfer->actual_length = 0;
    bus.inFlight.insert(xfer);
    reg.Changed();
    return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* xfer)
{
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    if (!TheBus().inFlight.count(xfer))
        return LIBUSB_ERROR_NOT_FOUND;
    xfer->dev_handle->board->Cancel(xfer);
    reg.Changed();
    return 0;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context*)
{
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    TheBus().bInterrupted = true;
    reg.Changed();
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, struct timeval* tv, int*)
{
    auto& reg = TheRegistry();
    auto& bus = TheBus();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(tv ? tv->tv_sec : 0) +
                          std::chrono::microseconds(tv ? tv->tv_usec : 0);
    for (;;)
    {
        std::vector<simusb::Completion> done;
        std::uint64_t seq = 0;
        std::int64_t nextDueUs = INT64_MAX;
        {
            // A close that waits goes first (libusb's "someone else is closing a device").
            std::unique_lock<std::mutex> lock(reg.lock);
            if (!reg.changed.wait_until(lock, deadline, [&] { return bus.closing == 0; }))
                return 0;
        }
        {
            // Completions are taken and delivered under the events lock, which libusb_close
            // waits for; the wait for work below is outside it.
            std::lock_guard<std::mutex> events(bus.eventsLock);
            {
                std::lock_guard<std::mutex> lock(reg.lock);
                const std::int64_t now = simusb::NowUs();
                for (auto& b : reg.boards)
                    b->Process(now, done, &nextDueUs);
                for (auto& c : done)
                {
                    auto* x = static_cast<libusb_transfer*>(c.xfer);
                    bus.inFlight.erase(x);
                    x->status = c.status;
                    x->actual_length = c.actual;
                }
                if (!done.empty())
                    reg.Changed();
                seq = reg.seq;
            }
            if (!done.empty())
            {
                bus.dispatcher = std::this_thread::get_id();
                for (auto& c : done)
                {
                    auto* x = static_cast<libusb_transfer*>(c.xfer);
                    x->callback(x);
                }
                bus.dispatcher = std::thread::id();
                return 0;
            }
        }
        // Sleep until the bus changes, a paced transfer is due, or the time is up.
        auto until = deadline;
        if (nextDueUs != INT64_MAX)
        {
            const auto due = Clock::time_point(std::chrono::microseconds(nextDueUs));
            if (due < until)
                until = due;
        }
        std::unique_lock<std::mutex> lock(reg.lock);
        reg.changed.wait_until(lock, until, [&] { return reg.seq != seq || bus.bInterrupted; });
        if (bus.bInterrupted)
        {
            bus.bInterrupted = false;
            return 0;
        }
        if (reg.seq == seq && Clock::now() >= deadline)
            return 0;
    }
}
