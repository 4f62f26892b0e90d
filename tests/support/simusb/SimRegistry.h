#pragma once

// The process-wide set of simulated boards behind the control API of SimUsb.h, shared by the
// transports that carry them to a host: the simulated bus (libusb replaced) and the usbfs
// emulation (Debian's libusb under umockdev). One lock guards every board.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimBoard.h"

namespace simusb
{
// What a transport learns of the boards, under the registry's lock.
class Transport
{
public:
    virtual ~Transport() = default;
    virtual void Plugged(Board& b) { (void)b; }
    virtual void Unplugged(Board& b) { (void)b; }
    // A board changed (output to deliver, a check concluded, a fault injected).
    virtual void Changed() {}
};

struct Registry
{
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t seq = 0;
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::string> errors; // faults of the host not tied to a board
    Transport* transport = nullptr;

    // Under the lock.
    void Changed();
    Board* Find(int id);
};

// Never destroyed: a host's threads may still call in while statics are torn down.
Registry& TheRegistry();

// The transport boards are plugged into from now on (one per process; null: none).
void SetTransport(Transport* transport);

// Runs `fn` on the board under the lock, then wakes every waiter; nothing if there is no such board.
void WithBoard(int id, const std::function<void(Board&)>& fn);

// The package check of a received file runs on a thread of its own, so that no transport's
// event thread waits for a re-read of the package. The verdict reaches the board through
// Board::Conclude under the lock.
void CheckLater(int board, const std::string& imageDir, const std::string& name, std::uint64_t size,
                std::uint32_t crc);
}
