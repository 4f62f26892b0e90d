#include "DevCountWorker.h"

#include "AdbDeviceDetect.h"
#include "GlobalClass.h"

DevCountWorker::DevCountWorker(std::function<void(int)> fnReport) : m_fnReport(std::move(fnReport))
{
    m_thread = std::thread(&DevCountWorker::Proc, this);
}

DevCountWorker::~DevCountWorker() { Stop(); }

void DevCountWorker::Refresh(AdbDeviceDetect& detect)
{
    const int iMode = GlobalClass::GetInstance()->m_iWorkMode;
    if (iMode < ModeParaIdle || iMode > ModeReadEmmcSize)
        return;
    Post(detect.GetDevs(false).size());
}

void DevCountWorker::Post(int iCount)
{
    m_count.Put(iCount);
    m_hCountEvent.Set();
}

void DevCountWorker::Stop()
{
    m_bStop = true;
    m_hCountEvent.Set();
    if (m_thread.joinable())
        m_thread.join();
}

void DevCountWorker::Proc()
{
    for (;;)
    {
        m_hCountEvent.Wait();
        if (m_bStop)
            return;
        // Woken again for a post whose count was taken already (it came after the last wake-up
        // but before the take): nothing new to report.
        int iCount = 0;
        if (m_count.Take(&iCount) != 0)
            m_fnReport(iCount);
    }
}
