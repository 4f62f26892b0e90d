// File service of one board: its three transfers, the requests cut out of its console stream,
// and the replies on bulk OUT.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Log.h"
#include "LogLimits.h"
#include "UsbBootBurnPriv.h"

using filereq::ReplyAccount;
using filereq::ReplyKind;

namespace
{
constexpr unsigned char kEpImgOut = 0x01;
constexpr unsigned char kEpIntrIn = 0x82;
constexpr unsigned char kEpIntrOut = 0x02;

boot_device* Board(libusb_transfer* xfer) { return static_cast<boot_device*>(xfer->user_data); }

// On the event thread a busy answer is waited out only briefly: every board's completions wait
// with it.
constexpr int kEventThreadBusyRetries = 3;

// Submits, retrying every millisecond while libusb answers busy (and the board is in service).
int SubmitRetryBusy(boot_device* t, libusb_transfer* xfer)
{
    int r = 0;
    int retries = 0;
    while ((r = libusb_submit_transfer(xfer)) == LIBUSB_ERROR_BUSY && t->running)
    {
        if (t_event_thread && ++retries > kEventThreadBusyRetries)
        {
            KLOG(error) << t->dev_path << " still busy after " << kEventThreadBusyRetries
                        << " ms on the event thread; giving up the transfer";
            break;
        }
        usleep(1000);
    }
    if (r < 0)
        KLOG(error) << t->dev_path << " libusb_submit_transfer err " << r;
    return r;
}

void CloseFile(boot_device* t)
{
    if (t->fp)
    {
        std::fclose(t->fp);
        t->fp = nullptr;
    }
}

// Ends a reply that could not be started.
int FailStart(boot_device* t)
{
    CloseFile(t);
    t->img_sending = false;
    return -1;
}
}

void LogDroppedRequest(boot_device* t, const std::string& path, const char* pWhy)
{
    const auto rec = t->dropped_requests.Hit();
    if (rec.bLog)
        KLOG(error) << t->dev_path << " request for " << klog::Escape(path) << " dropped: " << pWhy
                    << klog::LeftOutNote(rec, "requests dropped");
}

void LogDroppedRequestsEnded(boot_device* t, bool bLeaving)
{
    const auto rec = t->dropped_requests.End(bLeaving);
    if (rec.bLog)
        KLOG(error) << t->dev_path << " requests are no longer dropped" << klog::LeftOutNote(rec, "requests dropped");
}

int allocate_transfer(boot_device* t)
{
    t->img_xfer = libusb_alloc_transfer(0);
    if (t->img_xfer)
        t->intr_in_xfer = libusb_alloc_transfer(0);
    if (t->intr_in_xfer)
        t->intr_out_xfer = libusb_alloc_transfer(0);
    if (!t->intr_out_xfer)
    {
        KLOG(error) << "libusb_alloc_transfer error";
        free_transfers(t);
        return -1;
    }
    return 0;
}

void free_transfers(boot_device* t)
{
    for (libusb_transfer** x : {&t->img_xfer, &t->intr_in_xfer, &t->intr_out_xfer})
    {
        if (*x)
            libusb_free_transfer(*x);
        *x = nullptr;
    }
}

bool cancel_transfers_and_wait(boot_device* t)
{
    const std::pair<libusb_transfer*, std::atomic<bool>*> xfers[] = {
        {t->img_xfer, &t->img_busy},
        {t->intr_in_xfer, &t->intr_in_busy},
        {t->intr_out_xfer, &t->intr_out_busy},
    };
    for (;;)
    {
        bool bAny = false;
        for (const auto& x : xfers)
        {
            if (x.second->load())
            {
                bAny = true;
                libusb_cancel_transfer(x.first);
            }
        }
        if (!bAny)
            return true;
        if (!g_events_running)
        {
            KLOG(error) << t->dev_path << " transfers still pending without an event thread";
            return false;
        }
        usleep(1000);
    }
}

int submit_intr_in_urb(boot_device* t)
{
    libusb_fill_interrupt_transfer(t->intr_in_xfer, t->handle, kEpIntrIn, t->intr_in_buf,
                                   static_cast<int>(filereq::kIntrBufSize), cb_intr_in, t, 0);
    return SubmitRetryBusy(t, t->intr_in_xfer);
}

int submit_intr_out_urb(boot_device* t, const std::uint8_t* line, int len, bool bLogged)
{
    // The buffer belongs to the line in flight until its completion has run.
    while (t->intr_out_busy && t->running)
        usleep(1000);
    if (!t->running)
        return LIBUSB_ERROR_INTERRUPTED;
    t->intr_out_logged = bLogged;
    std::memcpy(t->intr_out_buf, line, static_cast<std::size_t>(len));
    libusb_fill_interrupt_transfer(t->intr_out_xfer, t->handle, kEpIntrOut, t->intr_out_buf, len,
                                   cb_intr_out, t, 0);
    t->intr_out_busy = true;
    const int r = SubmitRetryBusy(t, t->intr_out_xfer);
    if (r < 0)
        t->intr_out_busy = false;
    return r;
}

int write_image(boot_device* t, int len)
{
    libusb_fill_bulk_transfer(t->img_xfer, t->handle, kEpImgOut, t->img_buf.get(), len,
                              cb_img_write, t, 0);
    t->img_len = static_cast<std::uint32_t>(len);
    return SubmitRetryBusy(t, t->img_xfer);
}

void LIBUSB_CALL cb_intr_in(libusb_transfer* xfer)
{
    boot_device* t = Board(xfer);
    bool bAgain = false;
    if (xfer->status != LIBUSB_TRANSFER_COMPLETED)
    {
        if (t->running)
            KLOG(error) << t->dev_path << " img transfer status " << xfer->status;
        t->running = false;
    }
    else
    {
        if (xfer->actual_length > 0)
            process_intr_in_data(xfer);
        if (t->running)
        {
            if (libusb_submit_transfer(xfer) < 0)
            {
                t->running = false;
                KLOG(error) << t->dev_path << " libusb_submit_transfer error";
            }
            else
                bAgain = true;
        }
    }
    t->intr_in_busy = bAgain; // last touch of the record by this completion
}

void LIBUSB_CALL cb_intr_out(libusb_transfer* xfer)
{
    boot_device* t = Board(xfer);
    if (xfer->status != LIBUSB_TRANSFER_COMPLETED)
    {
        if (t->running)
            KLOG(error) << t->dev_path << " img transfer status " << xfer->status;
        t->running = false;
    }
    else if (t->intr_out_logged)
        KLOG(info) << t->dev_path << " actual data wrote " << xfer->actual_length;
    t->intr_out_busy = false;
}

void LIBUSB_CALL cb_img_write(libusb_transfer* xfer)
{
    boot_device* t = Board(xfer);
    bool bAgain = false;
    bool bDone = false;
    if (xfer->status != LIBUSB_TRANSFER_COMPLETED)
    {
        // The board lost data of the reply: it can't go on, and no later request would be
        // answered, so the board leaves service.
        if (t->running)
            KLOG(error) << t->dev_path << " img transfer status " << xfer->status;
        t->running = false;
    }
    else
    {
        const auto actual = static_cast<std::uint32_t>(xfer->actual_length);
        const ReplyAccount::Next next = t->reply.Count(t->img_len, actual);
        KLOG(info) << t->dev_path << " actual data wrote " << actual << ",data_wrote "
                   << t->reply.data_wrote;
        if (next == ReplyAccount::Next::Block && !t->running)
        {
            // The board is leaving service and waits for this transfer: no further block is
            // read for it (a read of the event thread holds up every board's completions).
        }
        else if (next == ReplyAccount::Next::Block)
        {
            const int len = send_next_image_block(t);
            if (len == 0)
            {
                KLOG(error) << t->dev_path << " image file ended before the size announced ("
                            << t->reply.data_wrote << " of " << t->reply.payload_size << ")";
                t->running = false;
            }
            else if (len < 0)
            {
                KLOG(error) << t->dev_path << " Error, write iamge failed";
                t->running = false;
            }
            else
                bAgain = true;
        }
        else if (next == ReplyAccount::Next::Done)
        {
            CloseFile(t);
            bDone = true;
        }
        else
        {
            KLOG(error) << t->dev_path << " the board took " << actual << " of " << t->img_len
                        << " bytes of the reply; the reply can't go on";
            t->running = false;
        }
    }
    // Last touches of the record: the service thread may start the next reply right after.
    t->img_busy = bAgain;
    if (bDone)
        t->img_sending = false;
}

void process_intr_in_data(libusb_transfer* xfer)
{
    boot_device* t = Board(xfer);
    std::size_t len = static_cast<std::size_t>(xfer->actual_length);
    if (len > filereq::kIntrBufSize)
        len = filereq::kIntrBufSize;
    std::vector<filereq::Request> requests;
    std::uint8_t text[filereq::RequestJoiner::kOutSize];
    const std::size_t left = t->joiner.Feed(t->intr_in_buf, len, requests, text);
    // A board waits for the reply to the request it made last; the ones before it in the same
    // transfer are not answered (the service thread must not take one of them meanwhile).
    for (std::size_t i = 0; i + 1 < requests.size(); ++i)
        LogDroppedRequest(t, g_img_dir + requests[i].name, "a later request came in the same transfer");
    if (!requests.empty())
        process_img_request(t, requests.back());
    if (left)
        send_console_to_client(t, text, left);
    std::memset(t->intr_in_buf, 0, len);
}

void process_img_request(boot_device* t, const filereq::Request& req)
{
    std::string path;
    std::string dropped;
    {
        std::lock_guard<std::mutex> lock(t->req_lock);
        if (t->img_requested)
            dropped = t->img_path;
        t->img_name = req.name;
        t->img_path = g_img_dir + req.name;
        path = t->img_path;
        t->img_requested = true;
    }
    if (!dropped.empty())
        LogDroppedRequest(t, dropped, "a later request replaces it");
    else
        LogDroppedRequestsEnded(t, false);
    KLOG(info) << t->dev_path << " received request from dongle to send image " << klog::Escape(path);
}

bool get_img_size(boot_device* t, std::uint64_t& size)
{
    struct stat st;
    if (fstat(fileno(t->fp), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    KLOG(info) << t->dev_path << " image size " << size;
    return true;
}

int send_first_img_block(boot_device* t)
{
    std::string path;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(t->req_lock);
        path = t->img_path;
        name = t->img_name;
        t->img_requested = false;
    }
    t->img_sending = true;
    // The name is the board's text.
    const std::string shown = klog::Escape(path);
    KLOG(info) << t->dev_path << " start processing image " << shown << " request";

    std::uint32_t payload = 0;
    t->reply_kind = filereq::ClassifyRequest(name);
    if (t->reply_kind == ReplyKind::LastSize)
        payload = 4;
    else if (t->reply_kind == ReplyKind::BoardPath)
        payload = static_cast<std::uint32_t>(t->dev_path.size() + 1);
    else
    {
        CloseFile(t);
        if (!filereq::IsSafeImageName(name))
        {
            KLOG(error) << t->dev_path << " failed to open image file " << shown
                        << ",err" << "name leaves the image directory";
            return FailStart(t);
        }
        t->fp = std::fopen(path.c_str(), "rbe");
        std::uint64_t size = 0;
        if (!t->fp || !get_img_size(t, size))
        {
            const int e = t->fp ? EISDIR : errno;
            KLOG(error) << t->dev_path << " failed to open image file " << shown << ",err"
                        << SysErrText(e);
            return FailStart(t);
        }
        if (!filereq::FitsReplyHeader(size))
        {
            KLOG(error) << t->dev_path << " image file " << shown << " has " << size
                        << " bytes; a reply can announce at most 4294967295";
            return FailStart(t);
        }
        // Blocks go straight from the file into img_buf.
        std::setvbuf(t->fp, nullptr, _IONBF, 0);
        payload = static_cast<std::uint32_t>(size);
        t->last_img_size = payload;
    }

    t->reply.Start(payload);
    const int len = feed_buf(t);
    t->img_busy = true;
    if (write_image(t, len) < 0)
    {
        t->img_busy = false;
        KLOG(error) << t->dev_path << " Error, write image failed";
        return FailStart(t);
    }
    return 0;
}

int feed_buf(boot_device* t)
{
    std::uint8_t* buf = t->img_buf.get();
    if (!t->reply.header_sent)
    {
        filereq::WriteReplyHeader(buf, t->reply.payload_size);
        KLOG(info) << t->dev_path << " sending image header package, size "
                   << t->reply.payload_size;
        return static_cast<int>(filereq::kHeaderSize);
    }
    const std::uint32_t at = t->reply.data_wrote;
    if (t->reply_kind != ReplyKind::File)
    {
        // A special payload fits one block; after a short block the rest follows.
        const std::size_t n = t->reply_kind == ReplyKind::LastSize
                                  ? filereq::WriteLastSizePayload(buf, t->last_img_size)
                                  : filereq::WriteBoardPathPayload(buf, t->dev_path);
        if (at >= n)
            return 0;
        std::memmove(buf, buf + at, n - at);
        return static_cast<int>(n - at);
    }
    if (!t->fp)
    {
        KLOG(info) << t->dev_path << " t->fp is null!";
        return 0;
    }
    // Resume where the board stopped taking data (a short block is sent on, not lost).
    if (ftello(t->fp) != static_cast<off_t>(at) && fseeko(t->fp, static_cast<off_t>(at), SEEK_SET) != 0)
        return 0;
    const std::size_t n = std::fread(buf, 1, t->reply.NextBlockLength(), t->fp);
    KLOG(info) << t->dev_path << " read bytes from image file : " << n;
    return static_cast<int>(n);
}

int send_next_image_block(boot_device* t)
{
    const int len = feed_buf(t);
    if (len <= 0)
        return 0;
    return write_image(t, len) < 0 ? -1 : len;
}
