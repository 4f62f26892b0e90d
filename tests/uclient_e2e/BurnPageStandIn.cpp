#include "BurnPageStandIn.h"

BurnPageStandIn::BurnPageStandIn(const UsbBootClientSettings& settings) : m_settings(settings)
{
    connect(this, &BurnPageStandIn::ConnDev, this, &BurnPageStandIn::UpdateConnDev);
}

BurnPageStandIn::~BurnPageStandIn()
{
    m_bStop = true;
    // The clients go before the QObject base, as the page's shared pointers do.
    for (Row& r : m_rows)
        r.pClient.reset();
}

void BurnPageStandIn::Note(const QString& strEvent)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_lstEvents << strEvent;
}

QStringList BurnPageStandIn::Events() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_lstEvents;
}

int BurnPageStandIn::Count(const QString& strEvent) const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_lstEvents.count(strEvent);
}

int BurnPageStandIn::Status(const QString& strPath) const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    const auto it = m_mapDevStatus.find(strPath);
    return it == m_mapDevStatus.end() ? -1 : it->second;
}

void BurnPageStandIn::HandleDevAttach(bool bAttached, char* pDevPath)
{
    if (m_bStop)
        return;
    const QString strPath = QString::fromUtf8(pDevPath);
    if (bAttached)
    {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_mapDevStatus[strPath] = 0;
        }
        Note(QStringLiteral("attach ") + strPath);
        return;
    }
    Note(QStringLiteral("detach ") + strPath);
    // Reaches the clients on the GUI thread, queued.
    emit DevDisConn(strPath, m_bRunning.load());
}

void BurnPageStandIn::HandleConnDev(char* pDevPath)
{
    if (m_bStop)
        return;
    emit ConnDev(QString::fromLocal8Bit(pDevPath));
}

void BurnPageStandIn::SetImageList(int iTotalWeight, const std::list<ImageFileRecord>& lstRecords)
{
    m_iTotalWeight = iTotalWeight;
    m_lstRecords = lstRecords;
    for (Row& r : m_rows)
        if (r.pClient)
            r.pClient->SetImageList(iTotalWeight, lstRecords);
}

int BurnPageStandIn::RowOf(const QString& strPath) const
{
    for (int i = 0; i < kRows; ++i)
        if (m_rows[static_cast<std::size_t>(i)].strPath == strPath)
            return i;
    return -1;
}

UsbBootClient* BurnPageStandIn::Client(const QString& strPath) const
{
    const int iRow = RowOf(strPath);
    return iRow < 0 ? nullptr : RowClient(iRow);
}

void BurnPageStandIn::UpdateConnDev(QString strDevPath)
{
    // A row held by the path, else the first free one; an eleventh board gets none.
    int iRow = RowOf(strDevPath);
    if (iRow < 0)
        iRow = RowOf(QString());
    if (iRow < 0)
        return;
    Row& r = m_rows[static_cast<std::size_t>(iRow)];
    r.strPath = strDevPath;
    if (r.pClient)
        r.pClient->SetDevPath(strDevPath);
    else
    {
        r.pClient = std::make_shared<UsbBootClient>(nullptr, m_settings);
        r.pClient->SetDevPath(strDevPath);
        r.pClient->SetImageList(m_iTotalWeight, m_lstRecords);
        UsbBootClient* c = r.pClient.get();
        connect(c, &UsbBootClient::SendLog, this, &BurnPageStandIn::UpdateLog);
        connect(c, &UsbBootClient::SendDevBurnStatus, this, &BurnPageStandIn::UpdateBurnStatus);
        connect(c, &UsbBootClient::SendDevStartStatus, this, &BurnPageStandIn::UpdateStartStatus);
        connect(this, &BurnPageStandIn::DevDisConn, c, &UsbBootClient::DevAbDisConn);
        connect(this, &BurnPageStandIn::WriteDevs, c, &UsbBootClient::WriteDevCmd);
        connect(this, &BurnPageStandIn::ResetProc, c, &UsbBootClient::ResetClientProc);
    }
    r.pClient->ConnectServer();
}

void BurnPageStandIn::UpdateStartStatus(QString strDevPath, int iStatus)
{
    Note(QStringLiteral("start %1 %2").arg(strDevPath).arg(iStatus));
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_mapDevStatus.find(strDevPath);
        if (it == m_mapDevStatus.end())
            return;  // a late report of a board already gone
        it->second = iStatus;
    }
    const int iRow = RowOf(strDevPath);
    if (iRow < 0)
        return;
    Row& r = m_rows[static_cast<std::size_t>(iRow)];
    if (iStatus == REMOVED)
    {
        r.bReady = false;
        // A board lost during a batch keeps its row, so it finds it again when it comes back.
        if (!m_bRunning)
            r.strPath.clear();
        std::lock_guard<std::mutex> lock(m_mtx);
        m_mapDevStatus.erase(strDevPath);
    }
    else if (iStatus == NOT_READY)
        r.bReady = false;
    else if (iStatus == READY)
        r.bReady = true;
}

void BurnPageStandIn::UpdateBurnStatus(QString strDevPath, bool bFailed)
{
    Note(QStringLiteral("burn %1 %2").arg(strDevPath, bFailed ? "failed" : "ok"));
    if (m_lstRound.contains(strDevPath))
        m_lstResults << strDevPath + (bFailed ? " failed" : " ok");
    m_lstRound.removeOne(strDevPath);
    if (m_lstRound.isEmpty())
        m_bRunning = false;
}

void BurnPageStandIn::UpdateLog(QString strLog, bool bSuccess)
{
    Note((bSuccess ? QStringLiteral("log+ ") : QStringLiteral("log- ")) + strLog);
}

QStringList BurnPageStandIn::StartBatch(int iOperType)
{
    m_lstResults.clear();
    QStringList ready;
    for (const Row& r : m_rows)
    {
        if (r.strPath.isEmpty() || !r.pClient)
            continue;
        if (r.bReady)
            ready << r.strPath;
        emit ResetProc(r.strPath);
    }
    m_lstRound = ready;
    if (ready.isEmpty())
        return ready;
    m_bRunning = true;
    for (const QString& strPath : ready)
        emit WriteDevs(strPath, iOperType);
    return ready;
}
