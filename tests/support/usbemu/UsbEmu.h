#pragma once

// The simulated boards of SimUsb.h presented to Debian's unmodified libusb: a umockdev testbed
// in which every plugged board is a USB device (sysfs attributes and descriptors, its bus and
// port path as the parent chain of hubs), its device node a pty whose flow control tells poll()
// when a URB is ready, and a usbfs ioctl handler that carries the host's URBs to the board
// (capabilities, claim and release, submit, reap, discard). The board logic is the simulated
// bus's own (library simboard); only the transport differs, so one scenario runs both ways.
//
// How the emulation behaves where the simulated bus can't say:
// - Enumeration comes from sysfs and udev: the root hub of each bus and the hubs on a board's
//   port path are devices too. Each plug gets the next device number of its bus and a node of
//   its own; an unplugged board sends a udev "remove" and its node hangs up (POLLERR), after
//   which pending URBs are reaped with -ESHUTDOWN and later submissions fail with ENODEV.
// - A board with an OpenError fault of LIBUSB_ERROR_ACCESS has a device node nobody may open
//   (EACCES, for root too: the emulation drops root's file-permission override for the
//   process); the node opens again once the fault is cleared.
// - BoardState::opens, open and openedMs follow the host's first open of each node; `open`
//   stays set after a close (umockdev does not say when a node is closed): OpenNodes() tells. Other OpenError, ClaimError and
//   NoPortPath faults, and Busy, have no usbfs counterpart and do nothing here.
// - Transfer statuses become the URB statuses the kernel reports (-EPROTO, -EPIPE, -ENOENT
//   for a discarded URB, -ESHUTDOWN once unplugged), SubmitError codes become submit errors
//   (NO_DEVICE as ENODEV, any other as EIO).
// - With scatter-gather (the default, as on xHCI) libusb sends a transfer as one URB; without
//   it libusb splits bulk transfers into 16 KiB URBs, which the board takes in order.
//
// Every ioctl is a round trip over a socket to umockdev's handler thread (about 175 us), so
// throughput figures through the emulation are the emulation's, not the bus's.

#include <cstdint>
#include <string>

namespace usbemu
{
struct Options
{
    bool scatterGather = true;
};

// Call first in main(): re-executes the program under umockdev's preload unless it runs under
// it already (then libusb and libudev of this process, and of children that inherit the
// environment, see the testbed).
void EnsurePreload(int argc, char** argv);

// Starts the emulation: boards plugged from now on are USB devices of the testbed. Returns
// false (with a line on stderr) when it can't.
bool Start(const Options& options = {});
// Ends it: every handler stopped, the testbed removed. The host must be done with libusb.
void Stop();

// Returns once every board plugged or unplugged so far is in or out of the testbed (both
// happen a moment after the call, on the emulation's thread).
void Settle();

// Ioctls handled so far, the time spent handling them, and the CPU time of the emulation's own
// threads (umockdev's handler thread and the pump).
struct Stats
{
    std::uint64_t ioctls = 0;
    std::uint64_t handlerNs = 0;
    std::uint64_t threadsCpuNs = 0;
};
Stats GetStats();

// Descriptors of this process open on the device node of a board (board -1: of any board), the
// emulation's own aside: 0 once the host has closed what it opened.
int OpenNodes(int board = -1);
}
