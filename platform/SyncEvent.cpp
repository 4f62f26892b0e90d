#include "SyncEvent.h"

SyncEvent::SyncEvent(Kind kind, bool bInitiallySet) : m_kind(kind), m_bSet(bInitiallySet) {}

void SyncEvent::Set()
{
    // Notified under the lock: a waiter that returns may destroy the event at once, and a
    // notify after the unlock would then touch a destroyed condition variable.
    std::lock_guard<std::mutex> lk(m_mtx);
    m_bSet = true;
    if (m_kind == AutoReset)
        m_cv.notify_one();
    else
        m_cv.notify_all();
}

void SyncEvent::Reset()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    m_bSet = false;
}

void SyncEvent::Wait()
{
    std::unique_lock<std::mutex> lk(m_mtx);
    m_cv.wait(lk, [this] { return m_bSet; });
    if (m_kind == AutoReset)
        m_bSet = false;
}

bool SyncEvent::WaitFor(int iMs)
{
    std::unique_lock<std::mutex> lk(m_mtx);
    if (!m_cv.wait_for(lk, std::chrono::milliseconds(iMs < 0 ? 0 : iMs), [this] { return m_bSet; }))
        return false;
    if (m_kind == AutoReset)
        m_bSet = false;
    return true;
}

bool SyncEvent::IsSet() const
{
    std::lock_guard<std::mutex> lk(m_mtx);
    return m_bSet;
}
