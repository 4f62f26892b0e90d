#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "ConsoleRules.h"
#include "SyncEvent.h"
#include "UsbBootClientLogWnd.h"
#include "UsbBootClientTypes.h"

class GlobalClass;
class QEvent;
class QTcpSocket;

namespace Ui
{
class QUsbBootClient;
}

// Where a client finds the bridge and keeps its files, and its timings.
struct UsbBootClientSettings
{
    QString strHost = QStringLiteral("127.0.0.1");
    int iPort = 8141;
    QString strImageRoot;     // the image root served to the boards; the erase lists go to its EraseEMMC
    QString strLogDir;        // per-board logs; empty: "logs" under the current directory when the path is set
    int iPromptWindowMs = 2000;
    int iEstimateTickMs = 1000;

    // The bridge port of AppPaths::TelnetPort() and the image root of AppPaths::ImageRoot().
    static UsbBootClientSettings Defaults();
};

// The U-Boot client of one board in USB boot mode: connects to the console bridge, waits for
// U-Boot's prompt, sends the command line of an operation, follows the console and shows the
// progress in its row widget. Reports through SendLog, SendDevStartStatus and SendDevBurnStatus.
//
// The widget, its slots and the socket belong to the GUI thread. Five worker threads carry the
// console parser, the progress emitter, the estimator, the log writer and the erase-list writer;
// everything they share with the GUI thread is in m_rules under m_mtxRules, or in the hand-over
// queues under m_mtxQueues.
class UsbBootClient : public QWidget
{
    Q_OBJECT

public:
    explicit UsbBootClient(QWidget* parent = nullptr,
                           const UsbBootClientSettings& settings = UsbBootClientSettings::Defaults());
    ~UsbBootClient() override;

    void SetDevPath(QString strDevPath);
    void ConnectServer();
    void SetImageList(int iTotalWeight, std::list<ImageFileRecord> lstImage);

    QString DevPath() const { return m_strDevPath; }
    QString LogFile() const;
    int State() const;

public Q_SLOTS:
    void WriteDevCmd(QString strDevPath, int iOperType);
    void DevAbDisConn(QString strDevPath, bool bIsRunning);
    void ResetClientProc(QString strDevPath);

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendDevStartStatus(QString strDevPath, int iStatus);
    void SendDevBurnStatus(QString strDevPath, bool bFailed);

    // Inside the client: emitted on worker threads, received on the GUI thread.
    void SendBurnLog(QString strLog, bool bSuccess);
    void SendMMCPartLog(QString strLog, QString strDevPath, quint64 uSerial);
    void SendProc(float iProc, int iState);
    void SendStartErase(quint64 uSerial);
    void SendEraseFailed(quint64 uSerial, QString strWhy);

protected:
    void changeEvent(QEvent* pEvent) override;

private Q_SLOTS:
    void ReceiveMsg();
    void ConnRst();
    void ConnLost();
    void UpdateBurnLog(QString strLog, bool bSuccess);
    void EmmcPartLog(QString strLog, QString strDevPath, quint64 uSerial);
    void StartErase(quint64 uSerial);
    void EraseFailed(quint64 uSerial, QString strWhy);
    void UpdateProgress(float iProc, int iState);
    void BurnBtnClicked();
    void ShowLog();

private:
    struct Chunk
    {
        QByteArray bytes;
        quint64 uConn;
        quint64 uNumber;  // in the order received
        qint64 llTimeMs;
    };
    struct LogItem
    {
        QString strFile;
        QString strText;
        bool bHeader;
    };
    struct Listing
    {
        QString strText;
        QString strPath;
        quint64 uSerial;
    };

    // The bar's minimum width: its widest text whole, in the bar's font.
    void FitBarToTexts();
    void ParserProc();
    void ProgressProc();
    void EstimateProc();
    void LogWriterProc();
    void EraseWriterProc();
    // Carries out what the rules asked for. Socket and widget effects only on the GUI thread.
    void Apply(const ConsoleEffects& effects, const QString& strLogFile = QString());
    static qint64 NowMs();

    std::unique_ptr<Ui::QUsbBootClient> m_pUi;
    const UsbBootClientSettings m_settings;
    std::shared_ptr<GlobalClass> m_pGlobal;  // kept alive for the log writer's clock
    UsbBootClientLogWnd m_objLogWnd;

    // GUI thread only.
    QString m_strDevPath;
    std::shared_ptr<QTcpSocket> m_pSocket;
    quint64 m_uConn = 0;               // id of the current connection attempt
    // Console chunks received so far; each takes the next number. An operation is judged only
    // on chunks numbered after the last one received before its command line was written.
    quint64 m_uChunks = 0;
    bool m_bAwaitNegotiation = false;  // connecting, the bridge has not spoken yet

    mutable std::mutex m_mtxRules;
    ConsoleRules m_rules;
    QString m_strLogFile;  // under m_mtxRules: the parser hands it over with each chunk

    std::mutex m_mtxQueues;
    std::deque<Chunk> m_quChunks;
    std::deque<LogItem> m_quLog;
    std::deque<Listing> m_quListings;

    std::atomic<bool> m_bStop{false};
    SyncEvent m_evStop{SyncEvent::ManualReset};
    SyncEvent m_evParser{SyncEvent::AutoReset};
    SyncEvent m_evProgress{SyncEvent::AutoReset};
    SyncEvent m_evEstimate{SyncEvent::ManualReset};
    SyncEvent m_evLog{SyncEvent::AutoReset};
    SyncEvent m_evErase{SyncEvent::AutoReset};
    std::thread m_thParser;
    std::thread m_thProgress;
    std::thread m_thEstimate;
    std::thread m_thLog;
    std::thread m_thErase;
};
