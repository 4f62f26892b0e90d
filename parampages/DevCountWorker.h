#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "LatestRequest.h"
#include "SyncEvent.h"

class AdbDeviceDetect;

// The worker behind a page's device-count label: the page posts the size of its freshly read
// board list, the worker wakes and reports it. Several posts before the worker takes the count
// give one report, of the last count, and no post is reported twice. The count travels with its
// post, so the worker never reads a list that the GUI thread is replacing.
class DevCountWorker
{
public:
    // fnReport runs on the worker thread.
    explicit DevCountWorker(std::function<void(int)> fnReport);
    // Stops and joins the worker; no report runs after this returns.
    ~DevCountWorker();
    DevCountWorker(const DevCountWorker&) = delete;
    DevCountWorker& operator=(const DevCountWorker&) = delete;

    // Counts the boards in adb mode while the parameter page or one of its operations is current
    // (WorkMode 20 to 27); outside those modes a device change leaves the count as it was.
    void Refresh(AdbDeviceDetect& detect);
    void Post(int iCount);
    void Stop();

private:
    void Proc();

    std::function<void(int)> m_fnReport;
    std::atomic<bool> m_bStop{false};
    LatestRequest<int> m_count;
    SyncEvent m_hCountEvent{SyncEvent::AutoReset, false};
    std::thread m_thread;
};
