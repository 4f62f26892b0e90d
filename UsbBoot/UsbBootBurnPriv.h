#pragma once

// Inside of the USB-boot service: the process-wide state, the per-board record and the free
// functions shared by its three source files (boards and threads, file service, telnet bridge).

#include <libusb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FileRequest.h"
#include "LogLimits.h"

struct boot_device
{
    FILE* fp = nullptr;
    std::string dev_path;
    libusb_device_handle* handle = nullptr;
    libusb_transfer* img_xfer = nullptr;
    libusb_transfer* intr_out_xfer = nullptr;
    libusb_transfer* intr_in_xfer = nullptr;

    // The bound client's socket, -1 while none. The event thread sends console text to it under
    // this lock, so the telnet thread clears it under the lock before closing it.
    std::mutex sock_lock;
    int telnet_sock = -1;

    pthread_t service_tid{};
    pthread_t telnet_tid{};
    bool has_telnet_tid = false; // under g_dev_lock: how the listener tells a board has a client

    // The pending request, written by the event thread, taken by the service thread.
    std::mutex req_lock;
    std::string img_path; // g_img_dir + img_name
    std::string img_name; // as the board asked, relative to the image directory

    // The reply in progress (payload_size, data_wrote, header_sent). Set up by the service thread
    // before it submits the header, then owned by the event thread until img_sending is cleared.
    filereq::ReplyAccount reply;
    filereq::ReplyKind reply_kind = filereq::ReplyKind::File;
    std::uint32_t last_img_size = 0;
    std::uint32_t img_len = 0; // length of the transfer in flight on img_xfer

    std::uint8_t intr_in_buf[filereq::kIntrBufSize] = {};
    filereq::RequestJoiner joiner; // event thread only
    std::uint8_t intr_out_buf[filereq::kIntrBufSize] = {};
    std::unique_ptr<std::uint8_t[]> img_buf; // kImgBlockSize, made once, reused for every block

    // Records of what a client or the board repeats (LogLimits.h): console text the client does
    // not take (under sock_lock); the client's lines to the board (telnet thread), and whether
    // the line in flight got its record, so that its completion's record goes with it; requests
    // the board replaced before they were answered (event thread).
    klog::RepeatLimiter console_drops;
    klog::RepeatLimiter line_records{1000, 10};
    std::atomic<bool> intr_out_logged{true};
    klog::RepeatLimiter dropped_requests;

    std::atomic<bool> running{true};
    std::atomic<bool> telnet_connected{false};
    std::atomic<bool> img_requested{false};
    std::atomic<bool> img_sending{false}; // a reply is in progress, from its start to its end

    // Set while libusb owns the transfer (submitted and its completion not yet finished); the
    // record and the transfers are released only when all three are clear.
    std::atomic<bool> img_busy{false};
    std::atomic<bool> intr_in_busy{false};
    std::atomic<bool> intr_out_busy{false};
};

// Process-wide state.
extern int g_vendor_id;
extern int g_product_id;
extern std::string g_img_dir;
extern int g_port;
extern std::atomic<bool> g_exit;
extern std::mutex g_dev_lock;
extern std::map<std::string, boot_device*> g_dev_map; // under g_dev_lock
extern sem_t g_dev_sem;
extern boot_device* g_last_attached; // under g_dev_lock
extern libusb_context* g_usb_ctx;
extern std::atomic<bool> g_events_running; // the event thread handles completions

// The system's text for an error number.
std::string SysErrText(int e);

// Timings of the service loop; tests and the benchmark shorten them before StartBurn.
namespace usbboot_tuning
{
// Pause between two scans.
extern std::atomic<int> scan_interval_ms;
// How long a bring-up waits for its telnet client, and how long a board that got none is left
// alone afterwards so that the boards behind it are served.
extern std::atomic<int> client_wait_ms;
extern std::atomic<int> client_holdoff_ms;
// How often the bridge tries again to listen on its port while another program holds it.
extern std::atomic<int> bind_retry_ms;
}

// Set on the event thread, which serves every board's completions and must never wait long.
extern thread_local bool t_event_thread;

// Boards and threads (UsbBootBurn.cpp).
void* main_service(void* arg);
void* libusb_events_polling(void* arg);
bool libusb_scan_device();
std::string get_device_path(libusb_device* dev);
void* serve_one_target(void* arg);
bool wait_telnet_connected(boot_device* t);
int submit_first_urbs(boot_device* t);
void remove_target_device(boot_device* t, bool bClaimed);
void stop_all_targets();
void ReportAttach(bool bAttached, const std::string& strPath);
void ReportConn(const std::string& strPath);
void ReportDenied(const std::string& strPath);

// File service (UsbBootBurnXfer.cpp).
int allocate_transfer(boot_device* t);
void free_transfers(boot_device* t);
int submit_intr_in_urb(boot_device* t);
// `bLogged`: whether the line got its " sending" record (its completion's record follows suit).
int submit_intr_out_urb(boot_device* t, const std::uint8_t* line, int len, bool bLogged = true);
int write_image(boot_device* t, int len);
void LIBUSB_CALL cb_intr_in(libusb_transfer* xfer);
void LIBUSB_CALL cb_intr_out(libusb_transfer* xfer);
void LIBUSB_CALL cb_img_write(libusb_transfer* xfer);
void process_intr_in_data(libusb_transfer* xfer);
void process_img_request(boot_device* t, const filereq::Request& req);
// Records of requests the board replaced before they were answered, limited (event thread, or
// the leaving board's thread once no transfer is in flight).
void LogDroppedRequest(boot_device* t, const std::string& path, const char* pWhy);
void LogDroppedRequestsEnded(boot_device* t, bool bLeaving);
int send_first_img_block(boot_device* t);
int feed_buf(boot_device* t);
bool get_img_size(boot_device* t, std::uint64_t& size);
int send_next_image_block(boot_device* t);
// Cancels what libusb still holds of the board's transfers and waits until it holds nothing.
// False when the event thread is gone and libusb may still hold a transfer: then the handle
// and the transfers must be left alone.
bool cancel_transfers_and_wait(boot_device* t);

// Telnet bridge (UsbBootBurnTelnet.cpp).
// The address the bridge listens on: AppPaths::BridgeAddress() when it is an IPv4 address,
// else the loopback address, with an error record.
in_addr_t bridge_listen_address();
int create_listen_socket(int port);
void* tcp_server_func(void* arg);
void* telnet_service_func(void* arg);
// Sends console text to the board's client, if one is bound; never blocks the event thread.
void send_console_to_client(boot_device* t, const std::uint8_t* data, std::size_t len);
// Closes a spell of console text the client did not take, with a record of what was dropped
// since the last one (forced when the client is gone). Under the board's sock_lock.
void LogConsoleDropsEnded(boot_device* t, bool bClientGone);
// Ends the board's client connection (its telnet thread then ends by itself).
void shutdown_telnet(boot_device* t);
// Returns once the listener has its listening socket (or could not make it).
void wait_listener_ready();
// Wakes the listener out of its wait so that it sees g_exit.
void wake_listener();
