#pragma once

#include <mutex>

#include <QtGlobal>

// The latest of a series of requests handed from the GUI thread to a worker thread: each request
// gets a number, the worker takes the latest one, and an outcome counts only while its number is
// still the latest (a request made meanwhile makes it outdated). Each request is taken once: the
// worker's wake-up event may have been set again after it woke for a request it then took, and
// that second wake-up finds nothing new.
template <typename T>
class LatestRequest
{
public:
    quint64 Put(const T& value)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_value = value;
        return ++m_uLatest;
    }
    // The latest request's number and value; 0 (value untouched) when it was taken before.
    quint64 Take(T* pValue)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        if (m_uTaken == m_uLatest)
            return 0;
        *pValue = m_value;
        m_uTaken = m_uLatest;
        return m_uTaken;
    }
    bool IsLatest(quint64 uRequest)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return uRequest == m_uLatest;
    }

private:
    std::mutex m_mtx;
    T m_value{};
    quint64 m_uLatest = 0;
    quint64 m_uTaken = 0;
};
