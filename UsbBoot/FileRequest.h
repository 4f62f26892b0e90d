#pragma once

// Wire format between a board in USB boot mode and the host: the file requests embedded in the
// board's console stream (interrupt IN) and the host's replies (bulk OUT: an 8-byte header that
// announces the payload size, then the payload in blocks). Plain functions without libusb, so
// that tests and the fuzzer call them directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filereq
{
// "i*m*g*r*q*", then one index byte; index 0xFF is followed by a NUL-terminated name.
constexpr char kMarker[] = "i*m*g*r*q*";
constexpr std::size_t kMarkerLen = sizeof(kMarker) - 1;
constexpr std::uint8_t kIndexByName = 0xFF;

constexpr std::size_t kIntrBufSize = 1024;      // interrupt IN and OUT buffers
constexpr std::size_t kImgBlockSize = 0x100004; // one bulk block: 1,048,580 bytes
constexpr std::size_t kHeaderSize = 8;

struct Request
{
    std::uint8_t index = 0;
    // Name relative to the image directory: the given name for index 0xFF, else "NN_IMAGE".
    std::string name;
};

// Cuts the file requests out of one completed interrupt IN transfer (a run of NUL-terminated
// console strings), in place: what follows a request moves up over it. At most one request is
// taken per string; a request by name ends its string with its own NUL. A marker without its index byte, or a name without a NUL, inside the data is
// no request and stays as console text. Returns the length of what is left; the requests found
// are appended to `requests` in order.
std::size_t SplitIntrInData(std::uint8_t* data, std::size_t len, std::vector<Request>& requests);

// Joins a request that the board's console split over two interrupt IN transfers. A transfer
// ends with a NUL unless its last string goes on in the next one; when that unfinished string
// holds a request, or ends in the first characters of a marker, those bytes are held back and
// put before the next transfer. Anything else is passed on at once.
class RequestJoiner
{
public:
    static constexpr std::size_t kOutSize = 2 * kIntrBufSize;

    // Cuts the requests out of the held-back bytes and `data` (at most kIntrBufSize bytes),
    // appending them to `requests`; the console text left goes to `out` (kOutSize bytes).
    // Returns its length.
    std::size_t Feed(const std::uint8_t* data, std::size_t len, std::vector<Request>& requests, std::uint8_t* out);
    std::size_t Held() const { return m_held; }

private:
    std::uint8_t m_buf[kIntrBufSize] = {};
    std::size_t m_held = 0;
};

// "07_IMAGE" for index 7, "1a_IMAGE" for 0x1a.
std::string IndexRequestName(std::uint8_t index);

// What a reply carries: a file's bytes, or one of the two answers the host makes itself.
enum class ReplyKind
{
    File,
    LastSize,  // "07_IMAGE": size of the last file sent to this board, 4 bytes little-endian
    BoardPath, // "06_IMAGE": the board path and a NUL
};
// Decided on the requested name ("07_IMAGE" is tested first), whatever the directory holds.
ReplyKind ClassifyRequest(const std::string& name);

// A name may be served only when it stays inside the image directory: not empty, not absolute,
// no ".." component.
bool IsSafeImageName(const std::string& name);

// The header's size field is 32 bits: a larger file can't be announced.
bool FitsReplyHeader(std::uint64_t size);

// Header: bytes 0-3 the payload size little-endian, bytes 4-7 zero.
void WriteReplyHeader(std::uint8_t* buf, std::uint32_t payload);
// The "07_IMAGE" payload; returns its length (4).
std::size_t WriteLastSizePayload(std::uint8_t* buf, std::uint32_t last_img_size);
// The "06_IMAGE" payload; returns its length (the path's length + 1).
std::size_t WriteBoardPathPayload(std::uint8_t* buf, const std::string& dev_path);

// Accounting of one reply: the header first (not counted), then payload bytes as the board
// confirms them. A block that completes short is counted with what the board took, and the next
// block resumes at `data_wrote`, so the board still receives the payload in order.
struct ReplyAccount
{
    std::uint32_t payload_size = 0;
    std::uint32_t data_wrote = 0;
    bool header_sent = false;

    enum class Next
    {
        Block,  // more payload to send: a block of NextBlockLength() from offset data_wrote
        Done,   // the reply is complete
        Broken, // the board took a header other than whole, or a block made no progress
    };

    void Start(std::uint32_t payload);
    // One bulk transfer completed; `sent` bytes were submitted and the board took `actual`.
    Next Count(std::uint32_t sent, std::uint32_t actual);
    std::uint32_t NextBlockLength() const;
};
}
