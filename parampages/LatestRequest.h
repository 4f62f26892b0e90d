#pragma once

#include <mutex>

#include <QtGlobal>

// The latest of a series of requests handed from the GUI thread to a worker thread: each request
// gets a number, the worker takes the latest one, and an outcome counts only while its number is
// still the latest (a request made meanwhile makes it outdated).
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
    quint64 Take(T* pValue)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        *pValue = m_value;
        return m_uLatest;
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
};
