#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A waitable event with the semantics the worker threads were designed around:
// - manual reset: once set it stays set and releases every waiter until Reset();
// - auto reset: Set() releases exactly one waiter (or the next Wait) and clears itself.
// A Set() before anybody waits is not lost: the next Wait returns at once.
class SyncEvent
{
public:
    enum Kind { AutoReset, ManualReset };

    explicit SyncEvent(Kind kind = AutoReset, bool bInitiallySet = false);
    SyncEvent(const SyncEvent&) = delete;
    SyncEvent& operator=(const SyncEvent&) = delete;

    void Set();
    void Reset();
    void Wait();
    // Returns true when the event was signalled, false when the time ran out.
    bool WaitFor(int iMs);
    bool IsSet() const;

private:
    const Kind m_kind;
    mutable std::mutex m_mtx;
    std::condition_variable m_cv;
    bool m_bSet;
};
