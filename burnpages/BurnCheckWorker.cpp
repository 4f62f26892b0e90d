#include "BurnCheckWorker.h"

BurnCheckWorker::BurnCheckWorker(Work work, Done done) : m_work(std::move(work)), m_done(std::move(done))
{
    connect(this, &BurnCheckWorker::Finished, this, &BurnCheckWorker::OnFinished, Qt::QueuedConnection);
}

BurnCheckWorker::~BurnCheckWorker() { Stop(); }

void BurnCheckWorker::Start() { m_thread = std::thread(&BurnCheckWorker::Proc, this); }

void BurnCheckWorker::Wake(const Job& job)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxJob);
        m_job = job;
        m_uJobSerial = ++m_uLatest;
    }
    m_bOk = false;
    m_event.Set();
}

void BurnCheckWorker::Stop()
{
    m_bStop = true;
    m_event.Set();
    if (m_thread.joinable())
        m_thread.join();
}

void BurnCheckWorker::Proc()
{
    for (;;)
    {
        m_event.Wait();
        if (m_bStop)
            return;
        Job job;
        quint64 uSerial = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtxJob);
            job = m_job;
            uSerial = m_uJobSerial;
        }
        Result result = m_work(job, m_bStop);
        {
            std::lock_guard<std::mutex> lock(m_mtxJob);
            m_result = std::move(result);
            m_uResultSerial = uSerial;
        }
        emit Finished(uSerial);
    }
}

void BurnCheckWorker::OnFinished(quint64 uSerial)
{
    Result result;
    {
        std::lock_guard<std::mutex> lock(m_mtxJob);
        // Overtaken by a newer request (or by a newer result already taken).
        if (uSerial != m_uLatest || m_uResultSerial != uSerial)
            return;
        result = m_result;
    }
    m_bOk = result.bOk;
    m_done(result);
}
