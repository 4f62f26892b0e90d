#include "UsbBootClient.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include <QDate>
#include <QFontMetrics>
#include <QProgressBar>
#include <QDir>
#include <QEvent>
#include <QHostAddress>
#include <QTcpSocket>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "ImageLists.h"
#include "Log.h"
#include "UsbBootClientLog.h"
#include "ui_UsbBootClient.h"

UsbBootClientSettings UsbBootClientSettings::Defaults()
{
    UsbBootClientSettings s;
    s.iPort = AppPaths::TelnetPort();
    s.strImageRoot = AppPaths::ImageRoot();
    return s;
}

UsbBootClient::UsbBootClient(QWidget* parent, const UsbBootClientSettings& settings)
    : QWidget(parent),
      m_pUi(std::make_unique<Ui::QUsbBootClient>()),
      m_settings(settings),
      m_pGlobal(GlobalClass::GetInstance()),
      m_pSocket(std::make_shared<QTcpSocket>()),
      m_rules(settings.iPromptWindowMs)
{
    m_pUi->setupUi(this);
    m_pUi->objStartBurn->hide();
    FitBarToTexts();

    connect(m_pSocket.get(), &QTcpSocket::readyRead, this, &UsbBootClient::ReceiveMsg);
    connect(m_pSocket.get(), &QTcpSocket::connected, this, &UsbBootClient::ConnRst);
    connect(m_pSocket.get(), &QTcpSocket::errorOccurred, this, &UsbBootClient::ConnLost);
    connect(m_pSocket.get(), &QTcpSocket::disconnected, this, &UsbBootClient::ConnLost);
    connect(this, &UsbBootClient::SendBurnLog, this, &UsbBootClient::UpdateBurnLog);
    connect(this, &UsbBootClient::SendMMCPartLog, this, &UsbBootClient::EmmcPartLog);
    connect(this, &UsbBootClient::SendStartErase, this, &UsbBootClient::StartErase);
    connect(this, &UsbBootClient::SendEraseFailed, this, &UsbBootClient::EraseFailed);
    connect(m_pUi->objStartBurn, &QPushButton::clicked, this, &UsbBootClient::BurnBtnClicked);
    connect(m_pUi->objShowLog, &QPushButton::clicked, this, &UsbBootClient::ShowLog);
    connect(this, &UsbBootClient::SendProc, this, &UsbBootClient::UpdateProgress);

    m_thParser = std::thread(&UsbBootClient::ParserProc, this);
    m_thProgress = std::thread(&UsbBootClient::ProgressProc, this);
    m_thEstimate = std::thread(&UsbBootClient::EstimateProc, this);
    m_thLog = std::thread(&UsbBootClient::LogWriterProc, this);
    m_thErase = std::thread(&UsbBootClient::EraseWriterProc, this);
}

UsbBootClient::~UsbBootClient()
{
    // The socket goes with the members; nothing it says on its way out may reach this object.
    m_pSocket->disconnect(this);
    m_pSocket->abort();

    m_bStop = true;
    m_evStop.Set();  // cuts the estimator's tick short
    const std::pair<SyncEvent*, std::thread*> workers[] = {
        {&m_evParser, &m_thParser}, {&m_evProgress, &m_thProgress}, {&m_evEstimate, &m_thEstimate},
        {&m_evLog, &m_thLog},       {&m_evErase, &m_thErase},
    };
    for (const auto& w : workers)
    {
        w.first->Set();
        if (w.second->joinable())
            w.second->join();
    }
}

qint64 UsbBootClient::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString UsbBootClient::LogFile() const
{
    std::lock_guard<std::mutex> lock(m_mtxRules);
    return m_strLogFile;
}

int UsbBootClient::State() const
{
    std::lock_guard<std::mutex> lock(m_mtxRules);
    return m_rules.State();
}

void UsbBootClient::SetDevPath(QString strDevPath)
{
    m_strDevPath = strDevPath;
    const QString strDir =
        m_settings.strLogDir.isEmpty() ? QDir::currentPath() + QStringLiteral("/logs") : m_settings.strLogDir;
    const QString strFile = UsbBootClientLog::FileName(strDir, QDate::currentDate(), strDevPath);
    std::lock_guard<std::mutex> lock(m_mtxRules);
    m_rules.SetDevPath(strDevPath);
    m_strLogFile = strFile;
}

void UsbBootClient::ConnectServer()
{
    // A connection of an earlier board is dropped without a report.
    m_bAwaitNegotiation = false;
    m_pSocket->abort();
    ++m_uConn;
    {
        std::lock_guard<std::mutex> lock(m_mtxQueues);
        m_quChunks.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        m_rules.NewConnection(m_uConn);
    }
    m_bAwaitNegotiation = true;
    const QHostAddress addr(m_settings.strHost);
    if (addr.isNull())
        m_pSocket->connectToHost(m_settings.strHost, static_cast<quint16>(m_settings.iPort), QIODevice::ReadWrite);
    else
        m_pSocket->connectToHost(addr, static_cast<quint16>(m_settings.iPort), QIODevice::ReadWrite);
}

void UsbBootClient::SetImageList(int iTotalWeight, std::list<ImageFileRecord> lstImage)
{
    std::lock_guard<std::mutex> lock(m_mtxRules);
    m_rules.SetImageList(iTotalWeight, lstImage);
}

void UsbBootClient::WriteDevCmd(QString strDevPath, int iOperType)
{
    if (strDevPath.isEmpty() || strDevPath != m_strDevPath)
        return;
    ConsoleEffects effects;
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        // The command line goes out in Apply below, on this thread, before any further chunk
        // is received.
        effects = m_rules.StartOperation(iOperType, m_uChunks);
    }
    Apply(effects);
}

void UsbBootClient::DevAbDisConn(QString strDevPath, bool bIsRunning)
{
    if (strDevPath.isEmpty() || strDevPath != m_strDevPath)
        return;
    ConsoleEffects effects;
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        effects = m_rules.Disconnect(bIsRunning);
    }
    m_strDevPath.clear();
    {
        std::lock_guard<std::mutex> lock(m_mtxQueues);
        m_quChunks.clear();
    }
    Apply(effects);
}

void UsbBootClient::ResetClientProc(QString)
{
    ConsoleEffects effects;
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        effects = m_rules.Reset();
    }
    Apply(effects);
}

void UsbBootClient::ReceiveMsg()
{
    const QByteArray bytes = m_pSocket->readAll();
    if (bytes.isEmpty())
        return;
    m_bAwaitNegotiation = false;  // the bridge has taken us
    {
        std::lock_guard<std::mutex> lock(m_mtxQueues);
        m_quChunks.push_back({bytes, m_uConn, ++m_uChunks, NowMs()});
    }
    m_evParser.Set();
}

void UsbBootClient::ConnRst()
{
    ConsoleEffects effects;
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        effects = m_rules.Connected();
    }
    Apply(effects);
}

void UsbBootClient::ConnLost()
{
    // Only a connection that never reached the bridge's negotiation is reported here; later,
    // the prompt window and the page's removal report speak for the board.
    if (!m_bAwaitNegotiation)
        return;
    m_bAwaitNegotiation = false;
    KLOG(error) << m_strDevPath.toStdString() << " console connection to " << m_settings.strHost.toStdString() << ":"
                << m_settings.iPort << " failed: " << m_pSocket->errorString().toStdString();
    ConsoleEffects effects;
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        effects = m_rules.ConnectionFailed();
    }
    Apply(effects);
}

void UsbBootClient::UpdateBurnLog(QString strLog, bool bSuccess) { m_objLogWnd.AppendLog(strLog, bSuccess); }

void UsbBootClient::EmmcPartLog(QString strLog, QString strDevPath, quint64 uSerial)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxQueues);
        m_quListings.push_back({strLog, strDevPath, uSerial});
    }
    m_evErase.Set();
}

void UsbBootClient::StartErase(quint64 uSerial)
{
    ConsoleEffects effects;
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        effects = m_rules.StartEraseRun(uSerial);
    }
    Apply(effects);
}

void UsbBootClient::EraseFailed(quint64 uSerial, QString strWhy)
{
    ConsoleEffects effects;
    {
        std::lock_guard<std::mutex> lock(m_mtxRules);
        effects = m_rules.FailOperation(uSerial, strWhy);
    }
    Apply(effects);
}

void UsbBootClient::UpdateProgress(float iProc, int iState)
{
    const ProgressView view = FormatProgress(iProc, iState);
    if (!view.strStyleSheet.isEmpty())
        m_pUi->objProgressBar->setStyleSheet(view.strStyleSheet);
    m_pUi->objProgressBar->setFormat(view.strText);
    m_pUi->objProgressBar->setValue(view.iValue);
}

void UsbBootClient::BurnBtnClicked() { ConnectServer(); }

void UsbBootClient::ShowLog()
{
    m_objLogWnd.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    m_objLogWnd.show();
    // The window's top-right corner meets the detail button's bottom-left corner.
    const QPushButton* pBtn = m_pUi->objShowLog;
    m_objLogWnd.move(mapToGlobal(QPoint(pBtn->x() - m_objLogWnd.width(), pBtn->y() + pBtn->height())));
    m_objLogWnd.raise();
    m_objLogWnd.setFocus();
}

void UsbBootClient::changeEvent(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::LanguageChange)
        m_pUi->retranslateUi(this);
    // The tree that takes the client in gives it its font.
    if (pEvent->type() == QEvent::FontChange)
        FitBarToTexts();
    QWidget::changeEvent(pEvent);
}

void UsbBootClient::FitBarToTexts()
{
    // The layout that holds the bar knows nothing of its text: without this floor a narrow row
    // shows "写完成(100%" and the operator can't tell a finished board from a failed one.
    QProgressBar* pBar = m_pUi->objProgressBar;
    const QFontMetrics fm(pBar->font());
    int iWidest = 0;
    for (int iState : {RUNNING, FAILED})
        for (float fProc : {99.0f, 100.0f})
            iWidest = std::max(iWidest, fm.horizontalAdvance(FormatProgress(fProc, iState).strText));
    // Room for the frame and a little air on both sides.
    pBar->setMinimumWidth(iWidest + 2 * fm.averageCharWidth());
}

void UsbBootClient::Apply(const ConsoleEffects& effects, const QString& strLogFile)
{
    for (const ConsoleEffect& e : effects)
    {
        switch (e.eKind)
        {
        case ConsoleEffect::BurnLog:
            if (!strLogFile.isEmpty())
            {
                {
                    std::lock_guard<std::mutex> lock(m_mtxQueues);
                    m_quLog.push_back({strLogFile, e.strText, e.iValue != 0});
                }
                m_evLog.Set();
            }
            if (e.bFlag)
                emit SendBurnLog(e.strText, true);
            break;
        case ConsoleEffect::UserLog:
            emit SendLog(e.strText, e.bFlag);
            break;
        case ConsoleEffect::StartStatus:
            emit SendDevStartStatus(e.strPath, e.iValue);
            break;
        case ConsoleEffect::BurnStatus:
            emit SendDevBurnStatus(e.strPath, e.bFlag);
            break;
        case ConsoleEffect::Publish:
            m_evProgress.Set();
            break;
        case ConsoleEffect::PartListing:
            emit SendMMCPartLog(e.strText, e.strPath, e.uSerial);
            break;
        case ConsoleEffect::SendCommand:
        {
            const QByteArray line = e.strText.toUtf8();
            if (m_pSocket->state() == QAbstractSocket::ConnectedState && m_pSocket->write(line) == line.size())
            {
                m_pSocket->flush();
                break;
            }
            // An operation whose command never left would keep its board running for ever.
            KLOG(error) << m_strDevPath.toStdString() << " can't send " << e.strText.trimmed().toStdString() << ": "
                        << m_pSocket->errorString().toStdString();
            ConsoleEffects failed;
            {
                std::lock_guard<std::mutex> lock(m_mtxRules);
                failed = m_rules.FailOperation(e.uSerial, QStringLiteral("无法发送U-Boot命令"));
            }
            Apply(failed);
            break;
        }
        case ConsoleEffect::ZeroBar:
            m_pUi->objProgressBar->setValue(0);
            break;
        case ConsoleEffect::ClearDetail:
            m_objLogWnd.ClearLog();
            break;
        case ConsoleEffect::CloseSocket:
            m_bAwaitNegotiation = false;
            m_pSocket->disconnectFromHost();
            m_pSocket->close();
            break;
        }
    }
}

void UsbBootClient::ParserProc()
{
    for (;;)
    {
        qint64 llDeadline = -1;
        {
            std::lock_guard<std::mutex> lock(m_mtxRules);
            if (m_rules.PromptWindowOpen())
                llDeadline = m_rules.PromptDeadline();
        }
        if (llDeadline < 0)
            m_evParser.Wait();
        else if (const qint64 llWait = llDeadline - NowMs(); llWait > 0)
            m_evParser.WaitFor(static_cast<int>(std::min<qint64>(llWait, INT_MAX)));
        if (m_bStop)
            return;

        std::deque<Chunk> chunks;
        qint64 llNow = 0;
        {
            // Stamped under the same lock as the chunks: whatever arrived before llNow is here.
            std::lock_guard<std::mutex> lock(m_mtxQueues);
            chunks.swap(m_quChunks);
            llNow = NowMs();
        }
        for (const Chunk& c : chunks)
        {
            ConsoleEffects effects;
            QString strLogFile;
            {
                std::lock_guard<std::mutex> lock(m_mtxRules);
                effects = m_rules.Feed(c.bytes, c.uConn, c.llTimeMs, c.uNumber);
                strLogFile = m_strLogFile;
            }
            Apply(effects, strLogFile);
        }
        ConsoleEffects effects;
        {
            std::lock_guard<std::mutex> lock(m_mtxRules);
            effects = m_rules.CheckPromptWindow(llNow);
        }
        Apply(effects);
    }
}

void UsbBootClient::ProgressProc()
{
    for (;;)
    {
        m_evProgress.Wait();
        if (m_bStop)
            return;
        // Emitted under the lock that every writer of the progress holds, so the bar receives
        // the values in the order they were decided.
        std::lock_guard<std::mutex> lock(m_mtxRules);
        const float fProgress = m_rules.TakeProgress();
        emit SendProc(fProgress, m_rules.State());
        m_evEstimate.Set();
    }
}

void UsbBootClient::EstimateProc()
{
    for (;;)
    {
        m_evEstimate.Wait();
        if (m_bStop)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mtxRules);
            float fShow = 0;
            const ConsoleRules::Estimate step = m_rules.EstimateStep(&fShow);
            if (step == ConsoleRules::Estimate::Idle)
            {
                // Under the lock, so a publication that comes now sets the event after this.
                // The destructor's wake may be the one just cleared: it raised the stop flag
                // first, so look at that before waiting again.
                m_evEstimate.Reset();
                if (m_bStop)
                    return;
                continue;
            }
            if (step == ConsoleRules::Estimate::Show)
                emit SendProc(fShow, m_rules.State());
        }
        if (m_evStop.WaitFor(m_settings.iEstimateTickMs))
            return;
        std::lock_guard<std::mutex> lock(m_mtxRules);
        m_rules.CountSecond();
    }
}

void UsbBootClient::LogWriterProc()
{
    for (;;)
    {
        m_evLog.Wait();
        const bool bStop = m_bStop;
        std::deque<LogItem> items;
        {
            std::lock_guard<std::mutex> lock(m_mtxQueues);
            items.swap(m_quLog);
        }
        // One open per file and wake-up, whatever the burst.
        QString strFile;
        QByteArray data;
        for (const LogItem& item : items)
        {
            if (item.strFile != strFile)
            {
                if (!data.isEmpty() && !UsbBootClientLog::Append(strFile, data))
                    KLOG(warning) << "can't write the board log " << strFile.toStdString();
                strFile = item.strFile;
                data.clear();
            }
            const QString strTime = item.bHeader ? QString::fromStdString(m_pGlobal->GetCurTime()) : QString();
            data += UsbBootClientLog::FormatChunk(item.strText, strTime);
        }
        if (!data.isEmpty() && !UsbBootClientLog::Append(strFile, data))
            KLOG(warning) << "can't write the board log " << strFile.toStdString();
        // Whatever the parser handed over before it stopped is written first.
        if (bStop)
            return;
    }
}

void UsbBootClient::EraseWriterProc()
{
    const QString strFolder = QDir(m_settings.strImageRoot).filePath(QLatin1String(ImageLists::kEraseFolder));
    for (;;)
    {
        m_evErase.Wait();
        if (m_bStop)
            return;
        std::deque<Listing> listings;
        {
            std::lock_guard<std::mutex> lock(m_mtxQueues);
            listings.swap(m_quListings);
        }
        for (const Listing& l : listings)
        {
            std::vector<ImageLists::ListedPartition> parts;
            if (!ImageLists::ParsePartitionListing(l.strText, &parts))
            {
                KLOG(error) << l.strPath.toStdString() << " mmc part listed no usable partition table";
                emit SendEraseFailed(l.uSerial, QStringLiteral("擦除失败,未读取到eMMC分区表"));
            }
            else if (!ImageLists::WriteEraseLists(strFolder, parts))
            {
                KLOG(error) << l.strPath.toStdString() << " can't write the erase lists in " << strFolder.toStdString();
                emit SendEraseFailed(l.uSerial, QStringLiteral("擦除失败,无法写入擦除列表"));
            }
            else
            {
                KLOG(info) << l.strPath.toStdString() << " erase lists written, " << parts.size() << " partitions";
                emit SendStartErase(l.uSerial);
            }
        }
    }
}
