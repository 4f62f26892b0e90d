#include "UsbBootBurn.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "Log.h"
#include "UsbBootBurnPriv.h"

int g_vendor_id = 0;
int g_product_id = 0;
std::string g_img_dir;
int g_port = 0;
std::atomic<bool> g_exit{false};
std::mutex g_dev_lock;
std::map<std::string, boot_device*> g_dev_map;
sem_t g_dev_sem;
boot_device* g_last_attached = nullptr;
libusb_context* g_usb_ctx = nullptr;
std::atomic<bool> g_events_running{false};

namespace usbboot_tuning
{
std::atomic<int> scan_interval_ms{1000};
// A client connects within milliseconds of the connect report; ten seconds leave room for a
// busy GUI thread. A board that got none waits half a minute before it is opened again.
std::atomic<int> client_wait_ms{10000};
std::atomic<int> client_holdoff_ms{30000};
std::atomic<int> bind_retry_ms{3000};
}

thread_local bool t_event_thread = false;

std::string SysErrText(int e)
{
    char buf[256];
    return strerror_r(e, buf, sizeof buf);
}

namespace
{
using Clock = std::chrono::steady_clock;

// Callbacks: replaced by the GUI thread while the service's threads call them. A call copies the
// callback under the lock and runs outside it, counted, so that a setter (and StopBurn) can wait
// until no call of the previous receiver is in flight.
std::mutex g_cb_lock;
std::condition_variable g_cb_idle;
int g_cb_calls = 0;
thread_local int t_cb_depth = 0;
DevAttachCallback g_attach_cb;
ConnDevCallback g_conn_cb;
DevDeniedCallback g_denied_cb;

template <class Fn, class... Args>
void CallOut(const Fn& slot, const std::string& strPath, Args... args)
{
    Fn cb;
    {
        std::lock_guard<std::mutex> lock(g_cb_lock);
        if (!slot)
            return;
        cb = slot;
        ++g_cb_calls;
    }
    std::vector<char> path(strPath.c_str(), strPath.c_str() + strPath.size() + 1);
    ++t_cb_depth;
    cb(args..., path.data());
    --t_cb_depth;
    {
        std::lock_guard<std::mutex> lock(g_cb_lock);
        --g_cb_calls;
    }
    g_cb_idle.notify_all();
}

void WaitCallsDone(std::unique_lock<std::mutex>& lock)
{
    g_cb_idle.wait(lock, [] { return g_cb_calls <= t_cb_depth; });
}

// The board most recently opened, handed from the scan to its board thread (under g_dev_lock).
libusb_device_handle* g_last_handle = nullptr;
std::string g_last_path;

// Paths whose bring-up got no client, with the time before which they are not opened again;
// paths already told about missing permissions. Both under g_dev_lock.
std::map<std::string, Clock::time_point> g_holdoff;
std::map<std::string, bool> g_access_hinted;

// Board threads, started and joined by the service loop only.
struct BoardThread
{
    pthread_t tid{};
    std::unique_ptr<std::atomic<bool>> done;
};
std::vector<BoardThread> g_board_threads;

std::mutex g_pause_lock;
std::condition_variable g_pause_cv;
std::atomic<bool> g_events_stop{false};

std::mutex g_start_lock;
bool g_started = false;
bool g_joined = false;
pthread_t g_listener_tid{};
pthread_t g_service_tid{};

void JoinFinishedBoards(bool bAll)
{
    for (auto it = g_board_threads.begin(); it != g_board_threads.end();)
    {
        if (bAll || it->done->load())
        {
            pthread_join(it->tid, nullptr);
            it = g_board_threads.erase(it);
        }
        else
            ++it;
    }
}

void PauseBetweenScans()
{
    std::unique_lock<std::mutex> lock(g_pause_lock);
    g_pause_cv.wait_for(lock, std::chrono::milliseconds(usbboot_tuning::scan_interval_ms.load()),
                        [] { return g_exit.load(); });
}

void WaitBringUp()
{
    while (sem_wait(&g_dev_sem) != 0 && errno == EINTR)
    {
    }
}
}

void ReportAttach(bool bAttached, const std::string& strPath) { CallOut(g_attach_cb, strPath, bAttached); }

void ReportConn(const std::string& strPath) { CallOut(g_conn_cb, strPath); }

void ReportDenied(const std::string& strPath) { CallOut(g_denied_cb, strPath); }

void UsbBootBurn::StartBurn(int iVendorId, int iProductId, std::string strImgDir, int iPort)
{
    std::lock_guard<std::mutex> lock(g_start_lock);
    if (g_started)
        return;
    g_vendor_id = iVendorId;
    g_product_id = iProductId;
    g_img_dir = std::move(strImgDir);
    g_port = iPort;
    g_exit = false;

    sem_init(&g_dev_sem, 0, 0);

    int e = pthread_create(&g_listener_tid, nullptr, tcp_server_func, &g_port);
    if (e != 0)
    {
        KLOG(error) << "pthread_create err " << SysErrText(e);
        std::exit(1);
    }
    // A board may be opened, and its client connect, as soon as the service loop runs: the
    // port must be listening by then.
    wait_listener_ready();
    KLOG(info) << "telnet server listening on port: " << iPort;
    e = pthread_create(&g_service_tid, nullptr, main_service, nullptr);
    if (e != 0)
    {
        KLOG(error) << "pthread_create err" << SysErrText(e);
        std::exit(1);
    }
    g_started = true;
}

void UsbBootBurn::StopBurn()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The receivers go before the stop flag is raised: a board thread that sees the flag and
    // ends its board must not report that to a page which is about to be destroyed.
    {
        std::unique_lock<std::mutex> lock(g_cb_lock);
        g_attach_cb = nullptr;
        g_conn_cb = nullptr;
        g_denied_cb = nullptr;
        WaitCallsDone(lock);
    }
    g_exit = true;
    {
        std::lock_guard<std::mutex> lock(g_pause_lock);
    }
    g_pause_cv.notify_all();
    std::lock_guard<std::mutex> lock(g_start_lock);
    if (!g_started || g_joined)
        return;
    sem_post(&g_dev_sem);
    wake_listener();
    // Joined so that nothing of the service outlives the caller (a page, or the process's
    // static state at exit).
    pthread_join(g_service_tid, nullptr);
    pthread_join(g_listener_tid, nullptr);
    g_joined = true;
}

void UsbBootBurn::SetDevAttachCallback(DevAttachCallback cb)
{
    std::unique_lock<std::mutex> lock(g_cb_lock);
    g_attach_cb = std::move(cb);
    WaitCallsDone(lock);
}

void UsbBootBurn::SetConnDevCallback(ConnDevCallback cb)
{
    std::unique_lock<std::mutex> lock(g_cb_lock);
    g_conn_cb = std::move(cb);
    WaitCallsDone(lock);
}

void UsbBootBurn::SetDevDeniedCallback(DevDeniedCallback cb)
{
    std::unique_lock<std::mutex> lock(g_cb_lock);
    g_denied_cb = std::move(cb);
    WaitCallsDone(lock);
}

void* main_service(void*)
{
    if (libusb_init(&g_usb_ctx) < 0)
    {
        KLOG(error) << "failed to initialise libusb";
        g_usb_ctx = nullptr;
        return nullptr;
    }
    libusb_set_option(g_usb_ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);

    pthread_t events{};
    g_events_running = true;
    int e = pthread_create(&events, nullptr, libusb_events_polling, nullptr);
    if (e != 0)
    {
        g_events_running = false;
        KLOG(error) << "pthread_create err, " << SysErrText(e);
        libusb_exit(g_usb_ctx);
        g_usb_ctx = nullptr;
        return nullptr;
    }

    while (!g_exit)
    {
        JoinFinishedBoards(false);
        if (libusb_scan_device())
        {
            BoardThread bt;
            bt.done = std::make_unique<std::atomic<bool>>(false);
            e = pthread_create(&bt.tid, nullptr, serve_one_target, bt.done.get());
            if (e != 0)
            {
                KLOG(error) << "pthread_create err, " << SysErrText(e);
                libusb_device_handle* handle = nullptr;
                std::string path;
                {
                    std::lock_guard<std::mutex> lock(g_dev_lock);
                    std::swap(handle, g_last_handle);
                    path = g_last_path;
                }
                libusb_close(handle);
                ReportAttach(false, path);
                break;
            }
            g_board_threads.push_back(std::move(bt));
            WaitBringUp();
        }
        PauseBetweenScans();
    }

    stop_all_targets();
    // The event thread outlives every board: a leaving board waits for its cancelled transfers.
    g_events_stop = true;
    libusb_interrupt_event_handler(g_usb_ctx);
    pthread_join(events, nullptr);
    libusb_exit(g_usb_ctx);
    g_usb_ctx = nullptr;
    return nullptr;
}

void* libusb_events_polling(void*)
{
    t_event_thread = true;
    KLOG(info) << "polling thread running";
    while (!g_events_stop)
    {
        timeval tv = {1, 0};
        const int r = libusb_handle_events_timeout_completed(g_usb_ctx, &tv, nullptr);
        // A signal (a child process of the program ending) interrupts the wait: not a failure.
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED)
            break;
    }
    g_events_running = false;
    KLOG(info) << "polling thread exiting";
    return nullptr;
}

std::string get_device_path(libusb_device* dev)
{
    std::string path = std::to_string(libusb_get_bus_number(dev)) + "-";
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, 8);
    for (int i = 0; i < n; ++i)
    {
        if (i)
            path += '.';
        path += std::to_string(ports[i]);
    }
    return path;
}

bool libusb_scan_device()
{
    std::lock_guard<std::mutex> lock(g_dev_lock);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(g_usb_ctx, &list);
    if (n < 0)
        return false;
    const auto now = Clock::now();
    bool bOpened = false;
    for (ssize_t i = 0; i < n && !bOpened; ++i)
    {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) < 0)
            break;
        if (desc.idVendor != static_cast<std::uint16_t>(g_vendor_id) ||
            desc.idProduct != static_cast<std::uint16_t>(g_product_id))
            continue;
        const std::string path = get_device_path(list[i]);
        if (g_dev_map.count(path))
            continue;
        auto held = g_holdoff.find(path);
        if (held != g_holdoff.end())
        {
            if (now < held->second)
                continue;
            g_holdoff.erase(held);
        }
        libusb_device_handle* handle = nullptr;
        const int r = libusb_open(list[i], &handle);
        if (r < 0)
        {
            KLOG(info) << "open device failed " << r;
            if (r == LIBUSB_ERROR_ACCESS && !g_access_hinted[path])
            {
                g_access_hinted[path] = true;
                KLOG(warning) << path
                              << " can't be opened: no permission. Install the udev rule "
                                 "packaging/60-kestra.rules (README, \"USB access\") and plug the "
                                 "board in again; the open is retried on every scan";
                // The operator must hear it too: the board is on the bench and no row shows it.
                ReportDenied(path);
            }
            // A board that can't be opened must not hold back the boards behind it.
            continue;
        }
        g_access_hinted.erase(path);
        KLOG(info) << path << " opened";
        ReportAttach(true, path);
        g_last_handle = handle;
        g_last_path = path;
        bOpened = true;
    }
    libusb_free_device_list(list, 1);
    return bOpened;
}

bool wait_telnet_connected(boot_device* t)
{
    const int iWaitMs = usbboot_tuning::client_wait_ms.load();
    const auto deadline = Clock::now() + std::chrono::milliseconds(iWaitMs);
    while (!t->telnet_connected)
    {
        if (g_exit)
            return false;
        if (Clock::now() >= deadline)
        {
            KLOG(error) << t->dev_path << " got no telnet client within " << iWaitMs
                        << " ms; leaving service";
            std::lock_guard<std::mutex> lock(g_dev_lock);
            g_holdoff[t->dev_path] =
                Clock::now() + std::chrono::milliseconds(usbboot_tuning::client_holdoff_ms.load());
            return false;
        }
        usleep(1000);
    }
    return true;
}

int submit_first_urbs(boot_device* t)
{
    t->intr_in_busy = true;
    const int r = submit_intr_in_urb(t);
    if (r < 0)
        t->intr_in_busy = false;
    return r;
}

void* serve_one_target(void* arg)
{
    auto* done = static_cast<std::atomic<bool>*>(arg);
    auto t = std::make_unique<boot_device>();
    {
        std::lock_guard<std::mutex> lock(g_dev_lock);
        std::swap(t->handle, g_last_handle);
        t->dev_path = g_last_path;
    }
    const std::string path = t->dev_path;

    KLOG(info) << path << " allocate_transfer";
    t->img_buf.reset(new std::uint8_t[filereq::kImgBlockSize]());
    if (allocate_transfer(t.get()) < 0)
    {
        libusb_close(t->handle);
        t->handle = nullptr;
        sem_post(&g_dev_sem);
        ReportAttach(false, path); // the scan reported it attached
        done->store(true);
        return nullptr;
    }

    {
        std::lock_guard<std::mutex> lock(g_dev_lock);
        t->service_tid = pthread_self();
        g_last_attached = t.get();
        g_dev_map[path] = t.get();
    }

    libusb_detach_kernel_driver(t->handle, 0);
    KLOG(info) << path << " claimed interface";
    const bool bClaimed = libusb_claim_interface(t->handle, 0) == 0;
    if (!bClaimed)
    {
        KLOG(error) << path << " usb_claim_interface error";
        t->running = false;
        sem_post(&g_dev_sem);
    }
    else
    {
        t->telnet_connected = false;
        ReportConn(path);
        if (!wait_telnet_connected(t.get()))
            t->running = false;
        if (t->running)
        {
            KLOG(info) << path << " submit_first_urbs";
            if (submit_first_urbs(t.get()) < 0)
            {
                KLOG(error) << path << " libusb_submit_transfer error";
                t->running = false;
            }
        }
        sem_post(&g_dev_sem);

        while (t->running)
        {
            if (t->img_requested && !t->img_sending)
            {
                if (send_first_img_block(t.get()) < 0)
                    break;
            }
            else
                usleep(1000);
        }
    }

    remove_target_device(t.get(), bClaimed);
    t.reset();
    done->store(true);
    return nullptr;
}

void remove_target_device(boot_device* t, bool bClaimed)
{
    t->running = false;
    bool bHasTelnet = false;
    pthread_t telnet{};
    {
        std::lock_guard<std::mutex> lock(g_dev_lock);
        if (g_last_attached == t)
            g_last_attached = nullptr; // no client is bound to it from now on
        bHasTelnet = t->has_telnet_tid;
        telnet = t->telnet_tid;
    }
    ReportAttach(false, t->dev_path);
    // The console is gone: the client's connection ends with it, so its thread ends by itself.
    shutdown_telnet(t);
    if (bHasTelnet)
        pthread_join(telnet, nullptr);

    // libusb may still hold the interrupt IN transfer (always pending in service) and others.
    const bool bIdle = cancel_transfers_and_wait(t);
    if (bIdle)
        LogDroppedRequestsEnded(t, true);
    if (bClaimed)
        libusb_release_interface(t->handle, 0);
    if (bIdle)
    {
        libusb_close(t->handle);
        free_transfers(t);
    }
    t->handle = nullptr;
    if (t->fp)
    {
        std::fclose(t->fp);
        t->fp = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_dev_lock);
        auto it = g_dev_map.find(t->dev_path);
        if (it != g_dev_map.end() && it->second == t)
            g_dev_map.erase(it);
    }
    KLOG(info) << t->dev_path << " service thread for target device is exiting";
}

void stop_all_targets()
{
    {
        std::lock_guard<std::mutex> lock(g_dev_lock);
        for (auto& kv : g_dev_map)
        {
            kv.second->running = false;
            shutdown_telnet(kv.second);
        }
    }
    // Boards still in their bring-up are not in the table yet; they see g_exit.
    JoinFinishedBoards(true);
}
