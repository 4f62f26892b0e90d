#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <QObject>
#include <QString>

#include "EmmcPackage.h"
#include "SyncEvent.h"

// One worker thread of a burn page that checks and copies what the operator chose. It never
// touches a widget: the choice is taken on the GUI thread when the worker is woken, and the
// result comes back to the GUI thread by a queued call on the page. Only the result of the most
// recent request counts; one that a newer request overtook is dropped.
class BurnCheckWorker
{
public:
    struct Job
    {
        QString strPath;
        bool bMdk = false;
    };
    struct Result
    {
        bool bOk = false;
        BurnRecords records;
    };
    // Runs on the worker thread; looks at the stop flag while it copies.
    using Work = std::function<Result(const Job& job, const std::atomic<bool>& bStop)>;
    // Runs on the GUI thread with the latest request's result.
    using Done = std::function<void(const Result& result)>;

    BurnCheckWorker(QObject* pOwner, Work work, Done done);
    ~BurnCheckWorker();
    BurnCheckWorker(const BurnCheckWorker&) = delete;
    BurnCheckWorker& operator=(const BurnCheckWorker&) = delete;

    void Start();
    // GUI thread: a new request; the worker is not ok until its result is back.
    void Wake(const Job& job);
    // GUI thread: the latest request's result came back good.
    bool Ok() const { return m_bOk; }
    // Ends the thread, a copy in progress at its next chunk, and joins it.
    void Stop();

private:
    void Proc();

    QObject* const m_pOwner;
    const Work m_work;
    const Done m_done;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mtxJob;
    Job m_job;               // under m_mtxJob
    quint64 m_uJobSerial = 0;  // under m_mtxJob
    quint64 m_uLatest = 0;   // GUI thread
    bool m_bOk = false;      // GUI thread
    SyncEvent m_event{SyncEvent::AutoReset};
    std::thread m_thread;
};
