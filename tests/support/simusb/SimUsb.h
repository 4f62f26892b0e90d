#pragma once

// Simulated USB bus with scripted boards in USB boot mode.
//
// The library implements the part of the libusb-1.0 API that the USB-boot service calls
// (context, device list, descriptors, bus and port numbers, open/close, claim/release,
// asynchronous bulk and interrupt transfers, event handling) and is linked instead of libusb,
// so the service runs unchanged. Everything the boards do happens on the thread that handles
// libusb events (the service's event thread), but for the package check of received files;
// the functions below may be called from any thread. The boards are process-wide; a board id
// stays valid (and its state readable) after it is unplugged. The board logic and this API live
// in the library simboard; the library simusb adds the libusb functions.
//
// How a simulated board behaves (the reference for our boards):
//
// - The device list holds the plugged boards, the one plugged last first (as libusb lists them).
// - USB: vendor 06cb, product 00b1 (configurable), bus and port path as given; interface 0 with
//   bulk OUT 0x01 (replies), interrupt IN 0x82 (console text and file requests) and interrupt
//   OUT 0x02 (console input). Its console only flows while an interrupt IN transfer is pending.
// - Console: every text the board prints is one NUL-terminated string; strings are packed into
//   interrupt IN transfers of up to 1024 bytes (a longer string is split). A file request is a
//   string of its own: "i*m*g*r*q*", the index byte, and for index 0xFF the name and its NUL;
//   an index request ends with a NUL as well, which the host leaves in the console text.
// - Requests are served one at a time: after a request the board prints nothing more until the
//   reply is complete: an 8-byte header (payload size, 32-bit little-endian; bytes 4-7 must be 0)
//   alone in one bulk transfer, then the payload. The board checks each reply: "06_IMAGE" must be
//   its board path and a NUL, "07_IMAGE" the size of the last file it received (4 bytes LE),
//   anything else the file of that name in the image package (size and CRC-32), which must lie
//   inside the package. Findings go to BoardState::files and BoardState::errors.
// - The package check runs on a thread of its own and remembers each package file's checksum,
//   so it never holds up the boards' transfers; the board goes on with its script (prints
//   "write image data success!", asks for the next file) only once the check is done, so a
//   reply appears in BoardState::files when it has been checked.
// - Bulk pace: a board with BoardSpec::bulkBytesPerSecond completes each bulk OUT transfer no
//   sooner than its length at that rate after the previous one (a USB 2.0 high-speed board takes
//   about 35-40 MB/s); the wait holds up only that board's bulk endpoint.
// - Boot: at plug-in the board runs its boot script (BoardSpec::boot): by default it asks for the
//   U-Boot file set (some by name, "06_IMAGE" and "07_IMAGE" by index), then prints a U-Boot
//   banner containing "Synaptics", "run script u-boot-auto-cmd.txt done!" and the prompt "=> ".
// - Console input is assembled into lines at LF (a CR before it is dropped); each line is echoed
//   with CR LF and run as a U-Boot command once the board is idle:
//     "l2emmc DIR"   asks for "DIR/emmc_image_list", then works through its lines "NAME,TARGET":
//                    "erase,T" prints "Erasing T ..." and "done!!!"; "format,T" prints
//                    "format T ..." and "write image data success!"; any other NAME asks for
//                    "DIR/NAME" and prints "write image data success!" once it arrived intact.
//                    Then "CMD_PART: list2emmc success" and the prompt.
//     "mmc part"     prints the GPT partition listing (BoardSpec::partitions; tab-separated,
//                    CR LF, one string per line, "Partition GUID" in its header), then the prompt.
//     "imgload usbs FILE ..." (the SPI-flash line) asks for FILE; with SPI flash it prints
//                    "erase f0000000 +200000 ... done!!!", then "Copy to Flash... " and "done"
//                    as two strings, then the prompt; without SPI flash it prints
//                    "exit not allowed from main input shell" and the prompt.
//     anything else  prints "Unknown command '...' - try 'help'" and the prompt.
//   A reply that fails the board's check ends the command: the board prints a line naming the
//   problem, then "usage manual: ..." and the prompt.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simusb
{
// One step of a board's script.
struct Step
{
    enum class Kind
    {
        Say,      // print `text` as one console string
        Ask,      // request a file by index (`index` 0-0xFE) or by name (`index` 0xFF, `name`)
        Transfer, // deliver `text` as the bytes of exactly one interrupt IN transfer; with
                  // `name`, the bytes hold a request and the board awaits the reply to `name`
    };
    Kind kind = Kind::Say;
    std::string text;
    int index = 0xFF;
    std::string name;

    static Step Say(std::string text);
    static Step Ask(std::string name);
    static Step AskIndex(std::uint8_t index);
    static Step Transfer(std::string bytes, std::string awaitReplyFor = {});
};

struct Partition
{
    std::string name;
    std::uint64_t firstBlock = 0;
    std::uint64_t lastBlock = 0;
};

// Boot files by name and by index, then the U-Boot banner and prompt.
std::vector<Step> DefaultBoot();
// The U-Boot banner, "run script u-boot-auto-cmd.txt done!" and the prompt, without boot files.
std::vector<Step> UBootPrompt();
// factory_setting 0x800-0x17ff, boot 0x1800-0x3fff, userdata 0x4000-0xffff.
std::vector<Partition> DefaultPartitions();

enum class FaultKind
{
    OpenError,    // libusb_open answers `code`, `count` times (count -1: until ClearFaults)
    ClaimError,   // libusb_claim_interface answers `code`, `count` times
    SubmitError,  // submitting on `endpoint` answers `code`, `count` times
    Busy,         // submitting on `endpoint` answers LIBUSB_ERROR_BUSY, `count` times, once
                  // `bytes` payload bytes have arrived on bulk OUT (0: at once)
    StatusError,  // the next `count` transfers on `endpoint` complete with status `code`
    ShortBulk,    // the next `count` payload blocks on bulk OUT are taken only up to `bytes` bytes
    UnplugAtByte, // unplugged once `bytes` payload bytes arrived on bulk OUT; the transfer that
                  // crosses the mark (and every pending one) completes with LIBUSB_TRANSFER_NO_DEVICE
    NoPortPath,   // libusb_get_port_numbers fails
    HangBulk,     // once `bytes` payload bytes have arrived on bulk OUT, the board takes no more:
                  // the transfer that reaches the mark keeps what it took and never completes,
                  // nor does any later one, until it is cancelled or the board is unplugged (then
                  // LIBUSB_TRANSFER_NO_DEVICE as usual). The service has no time limit on a reply,
                  // so the board's operation runs until the operator unplugs it.
    SplitRequest, // the next `count` file requests are delivered split over two interrupt IN
                  // transfers: the first ends after `bytes` bytes of the request string (the
                  // marker, index byte, name and NUL), the next begins with the rest. The service
                  // joins the two halves and answers the request as usual.
};

struct Fault
{
    FaultKind kind = FaultKind::OpenError;
    std::uint8_t endpoint = 0;
    int code = 0;
    int count = 1;
    std::uint64_t bytes = 0;
};

struct BoardSpec
{
    std::uint8_t bus = 1;
    std::vector<std::uint8_t> ports{1}; // port path from the root hub (at most 7 hubs deep)
    std::uint16_t vendorId = 0x06CB;
    std::uint16_t productId = 0x00B1;
    std::string imageDir;               // the image package replies are checked against; ends in "/"
    std::vector<Step> boot = DefaultBoot();
    bool verify = true;                 // false: payload is only counted (no CRC, no comparison)
    std::uint64_t bulkBytesPerSecond = 0; // bulk OUT pace (0: as fast as the host sends)
    bool spiFlash = true;
    std::vector<Partition> partitions = DefaultPartitions();
    std::vector<Fault> faults;          // in force from the moment it is plugged in
};

// One reply the board received completely (or that ended the board's check).
struct ReceivedFile
{
    std::string name;       // as requested, relative to the image directory
    std::uint64_t size = 0; // payload bytes received
    std::uint32_t crc = 0;  // CRC-32 of the payload (0 when not verifying)
    bool ok = false;
    std::string problem;    // why not ok
    std::int64_t doneUs = 0; // steady clock, microseconds: when the reply was complete
};

struct BoardState
{
    std::string path;           // "bus-port.port..."
    bool plugged = false;
    bool open = false;          // a handle is open
    bool claimed = false;
    int opens = 0;              // successful libusb_open calls
    bool serving = false;       // an interrupt IN transfer is pending
    bool idle = false;          // script and commands done, nothing awaited, console drained
    std::int64_t openedMs = -1; // steady clock, ms: last open, first interrupt IN submission
    std::int64_t servingMs = -1;
    std::vector<std::string> linesIn; // each interrupt OUT transfer, as received
    std::vector<ReceivedFile> files;
    std::vector<std::string> errors;  // protocol faults of the host (a correct host causes none)
    std::string console;              // all text the board printed (requests not included)
    std::uint64_t bulkBytes = 0;      // payload bytes taken on bulk OUT
    int headers = 0;                  // reply headers taken
    bool bulkHung = false;            // a HangBulk fault stopped its bulk endpoint
};

// Plugs a board in; returns its id. A board plugged again (same setup) is a new id.
int Plug(const BoardSpec& setup);
// Unplugs it: gone from the device list, pending transfers complete with NO_DEVICE.
void Unplug(int board);
void InjectFault(int board, const Fault& fault);
void ClearFaults(int board);
// Appends to the board's script: print text, request a file, deliver one raw transfer.
void Say(int board, const std::string& text);
void Ask(int board, const std::string& name);
void AskIndex(int board, std::uint8_t index);
// With `awaitReplyFor`, the raw bytes hold a request and the board awaits the reply to that name.
void SendTransfer(int board, const std::string& bytes, const std::string& awaitReplyFor = {});

BoardState State(int board);
// Faults of the host not tied to a board (a transfer freed while in flight, ...).
std::vector<std::string> BusErrors();

// Waits until `pred` holds, re-testing it whenever the bus changes; false on time-out.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);

// CRC-32 (zlib) of a file, for tests that compare what arrived; 0 when unreadable.
std::uint32_t FileCrc32(const std::string& path);
}
