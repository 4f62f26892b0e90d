#pragma once

// A stand-in for the eMMC burn page, for end-to-end tests of the U-Boot client against the
// USB-boot service: it wires the service's two callbacks to clients the way the page does (the
// attach report recorded under a lock on the service's thread, everything else handed to the
// GUI thread by queued signals), keeps ten port rows with a client each, and runs batches the
// way the page collects, resets and starts them. No widgets beyond the clients themselves.

#include <QObject>
#include <QStringList>

#include <array>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "UsbBootClient.h"

class BurnPageStandIn : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRows = 10;

    explicit BurnPageStandIn(const UsbBootClientSettings& settings);
    ~BurnPageStandIn() override;

    // The service's callbacks (its threads). Nothing happens once the page is closing.
    void HandleDevAttach(bool bAttached, char* pDevPath);
    void HandleConnDev(char* pDevPath);

    // GUI thread.
    // The records every client gets, now and when it is made.
    void SetImageList(int iTotalWeight, const std::list<ImageFileRecord>& lstRecords);
    // Collects the rows whose board is ready, resets every held row's client, and starts the
    // operation on the collected boards in row order. Returns the boards of the batch.
    QStringList StartBatch(int iOperType);
    bool Running() const { return m_bRunning; }
    // The batch's results in report order: "<path> ok" or "<path> failed".
    QStringList Results() const { return m_lstResults; }
    // The row that holds the path (-1 none) and its client.
    int RowOf(const QString& strPath) const;
    UsbBootClient* Client(const QString& strPath) const;
    UsbBootClient* RowClient(int iRow) const { return m_rows[static_cast<std::size_t>(iRow)].pClient.get(); }
    // The status map: the state the path's client last reported, 0 just attached, -1 not there.
    int Status(const QString& strPath) const;

    // Everything reported, in order: "attach <p>", "detach <p>", "start <p> <state>",
    // "burn <p> ok|failed", "log+ <text>" or "log- <text>".
    QStringList Events() const;
    int Count(const QString& strEvent) const;

Q_SIGNALS:
    void ConnDev(QString strDevPath);
    void WriteDevs(QString strDevPath, int iOperType);
    void DevDisConn(QString strDevPath, bool bIsRunning);
    void ResetProc(QString strDevPath);

private Q_SLOTS:
    void UpdateConnDev(QString strDevPath);
    void UpdateStartStatus(QString strDevPath, int iStatus);
    void UpdateBurnStatus(QString strDevPath, bool bFailed);
    void UpdateLog(QString strLog, bool bSuccess);

private:
    struct Row
    {
        QString strPath;  // the board that holds the row; empty: free
        bool bReady = false;
        std::shared_ptr<UsbBootClient> pClient;
    };
    void Note(const QString& strEvent);

    const UsbBootClientSettings m_settings;
    std::array<Row, kRows> m_rows;
    int m_iTotalWeight = 0;
    std::list<ImageFileRecord> m_lstRecords;
    QStringList m_lstRound;
    QStringList m_lstResults;

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    mutable std::mutex m_mtx;  // the status map and the event list
    std::map<QString, int> m_mapDevStatus;
    QStringList m_lstEvents;
};
