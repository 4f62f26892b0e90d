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
// result is left under the worker's lock and announced to the GUI thread by a queued signal.
// Only the result of the most recent request counts; one that a newer request overtook is
// dropped. The object itself belongs to the GUI thread.
class BurnCheckWorker : public QObject
{
    Q_OBJECT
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

    BurnCheckWorker(Work work, Done done);
    ~BurnCheckWorker() override;
    BurnCheckWorker(const BurnCheckWorker&) = delete;
    BurnCheckWorker& operator=(const BurnCheckWorker&) = delete;

    void Start();
    // GUI thread: a new request; the worker is not ok until its result is back.
    void Wake(const Job& job);
    // GUI thread: the latest request's result came back good.
    bool Ok() const { return m_bOk; }
    // Ends the thread, a copy in progress at its next chunk, and joins it.
    void Stop();

Q_SIGNALS:
    // Worker thread to GUI thread: the result of request uSerial is there.
    void Finished(quint64 uSerial);

private Q_SLOTS:
    void OnFinished(quint64 uSerial);

private:
    void Proc();

    const Work m_work;
    const Done m_done;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mtxJob;
    Job m_job;                 // under m_mtxJob
    quint64 m_uJobSerial = 0;  // under m_mtxJob
    Result m_result;           // under m_mtxJob: the last result, of request m_uResultSerial
    quint64 m_uResultSerial = 0;
    quint64 m_uLatest = 0;   // GUI thread
    bool m_bOk = false;      // GUI thread
    SyncEvent m_event{SyncEvent::AutoReset};
    std::thread m_thread;
};
