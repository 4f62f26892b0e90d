#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "BurnCheckWorker.h"
#include "BurnPathRemindWnd.h"
#include "EmmcPackage.h"
#include "ImageBurnLstWnd.h"
#include "SyncEvent.h"
#include "UsbBootClient.h"
#include "XmlClass.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The widgets of a burn page's form that the shared part drives.
struct BurnPageWidgets
{
    QTreeWidget* pDevTree = nullptr;
    QTableWidget* pOkDevs = nullptr;
    QLabel* pSuccessNum = nullptr;
    QLabel* pFailedNum = nullptr;
    QLabel* pSum = nullptr;
    QLabel* pDevStatus = nullptr;
    QPushButton* pStartBurn = nullptr;
    QLineEdit* pFilePath = nullptr;
    QListView* pImageView = nullptr;
    QGroupBox* pHelpBox = nullptr;
    QPushButton* pHelpButton = nullptr;
};

// What the eMMC and SPI-flash burn pages share: ten port rows with a U-Boot client each, the
// status map of the boards the USB-boot service reported, the count of ready boards, the image
// the operator chose with the worker that checks it and copies it into the image root, and the
// batches with their result table. A page says how its image is checked and copied, and what a
// start checks before a batch.
//
// The service's handlers (HandleDevAttach, HandleConnDev) run on the service's threads: they
// touch the status map under m_mtxDevStatus and hand everything else to the GUI thread by queued
// signals. The count worker reads the map under the same lock. Every widget, the rows, the
// clients and the batch lists belong to the GUI thread.
class BurnPageBase : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRows = 10;

    // iBurnOper: the operation a start runs on every ready board.
    explicit BurnPageBase(int iBurnOper, QWidget* parent = nullptr);
    ~BurnPageBase() override;

    // The service's DevAttachCallback and ConnDevCallback, bound by the burn page host.
    void HandleDevAttach(bool bAttached, char* pDevPath);
    void HandleConnDev(char* pDevPath);

    // Boards in the status map; the host keeps the callbacks here while it is not 0.
    int GetDevCnt();
    bool IsRunning() { return m_bRunning; }
    // The image is checked and copied and may be burnt.
    virtual bool ImageReady() const;

    // A batch runs (written on the GUI thread, read by the service's threads).
    std::atomic<bool> m_bRunning{false};
    // Start-up order, for tests: when StartInitCopy ran (0: not yet).
    int m_iInitCopyStamp = 0;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendDevStatus(QString strInfo, bool bFound);
    void SendEdit(bool bEdit);
    void ConnDev(QString strDevPath);
    void WriteDevs(QString strDevPath, int iOperType);
    void DevDisConn(QString strDevPath, bool bIsRunning);
    void ResetProc(QString strDevPath);
    void SendStartEnable(bool bEnable);
    void ShowImageLst(QString strPath);
    // A board left the service: carried from the service's thread to the GUI thread.
    void DevLeft(QString strDevPath);

public Q_SLOTS:
    void UpdateLog(QString strLog, bool bSuccess);
    void UpdateStartStatus(QString strDevPath, int iStatus);
    void UpdateBurnStatus(QString strDevPath, bool bFailed);
    // Starts a batch on every ready board, when the image may be burnt.
    void ConfirmStart();
    // The first check and copy of the configured image. Called once the page's host is built
    // and wired (the main window's InitFinish), never from the constructor: a line a worker
    // sends before the host listens would be lost.
    virtual void StartInitCopy();

protected Q_SLOTS:
    void UpdateDevsStatus(QString strInfo, bool bFound);
    void UpdateConnDev(QString strDevPath);
    void SetStartEnable(bool bEnable);
    // The start button: the path reminder first while it reminds, else the batch at once.
    void BurnBtnClicked();
    void HelpBtnClicked();

protected:
    // The port rows, the result table, the reminder and the list window with their wiring; the
    // page calls it once its form is set up.
    void InitCommon(const BurnPageWidgets& widgets);
    // The widgets of a form that names them as both burn pages do.
    template <class Form>
    static BurnPageWidgets FormWidgets(Form& ui)
    {
        return {ui.objDevTree, ui.objOkDevs, ui.objSuccessNum, ui.objFailedNum, ui.objSum,      ui.objDevStatus,
                ui.StartBurn,  ui.objFilePath, ui.objBurnImageView, ui.groupBox,   ui.objBtnHelp};
    }
    // The widgets' start state; the page calls it from its own InitWnd.
    void InitCommonWnd();
    // Starts the count worker and the image worker.
    void StartWorkers();
    // Stops the service's handlers and joins the count worker and the image worker; the page's
    // destructor calls it before it joins its own workers.
    void StopCommon();

    // Image worker thread: checks the image at strPath and copies it into the image root,
    // looking at bStop while it copies; fills the records on success.
    virtual bool CheckAndCopyImage(const QString& strPath, const std::atomic<bool>& bStop, BurnRecords* pOut) = 0;
    // Before a batch: the chosen image is still there and unchanged since its check.
    virtual EmmcPackage::PreCheck CheckImageBeforeBurn(const QString& strPath) = 0;
    // Before a batch, once the image passed that check: the copies in the image root made
    // ready; false refuses the start (the page said why).
    virtual bool ReadyCopies(const QString&) { return true; }
    // A new check and copy of the image in the path field; the start waits for it.
    void WakeImageCopy();

    // The device count changed while no batch runs: the page's buttons follow it.
    virtual void OnDevsStatus(bool bFound);
    // The buttons' state from the ready count and the image (no batch running).
    virtual void RefreshButtons();
    // The end of a batch, before SendEdit(true), once the start button has its text again:
    // the page restores its own buttons.
    virtual void OnRoundEnd() {}

    // The records every client holds, and a new client gets.
    void HandToClients(const BurnRecords& records);
    // Clears the result table, collects the ready rows (resetting every held row's client);
    // false when no board is ready.
    bool CollectRound();
    // Runs the collected boards: the button grey with its running text, the edit lock, and
    // the operation started on each board in row order, 5 ms apart without holding the GUI.
    void StartRound(int iOperType, QPushButton* pButton, const QString& strRunning);
    void AddResultRow(const QString& strDevPath, bool bFailed, bool bClear);
    void SetButtonEnable(QPushButton* pButton, bool bEnable);
    // The paths of a page's configuration entry (element 0 of its section, or the default entry
    // when the section is empty), "./" paths made absolute; and the entry with new paths.
    struct EntryPaths
    {
        QString strImage;
        QString strSoc;
        bool bMdk = false;
    };
    static EntryPaths ReadEntry(const std::vector<BurnDevCfg>& vecSection, const BurnDevCfg& cfgDefault);
    static void WriteEntry(std::vector<BurnDevCfg>* pSection, const BurnDevCfg& cfgDefault, const EntryPaths& paths);
    // The page's SendLog as a sink for the file work, callable from any thread.
    BurnFiles::LogFn Logger();
    // A start refused because the image isn't (yet) checked and copied.
    void RefuseNotReady();

    QTreeWidgetItem* RowItem(int iRow) const;
    int RowOf(const QString& strDevPath) const;

    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_iReadyCount{0};
    // The image root, read by the workers: set before they start and never changed.
    const QString m_strRootPath;
    QString m_strImagePath;
    QString m_strUbootPath;
    BurnRecords m_records;  // GUI thread
    std::array<std::shared_ptr<UsbBootClient>, kRows> m_arrClients;
    std::shared_ptr<BurnPathRemindWnd> m_pRemindWnd;
    ImageBurnLstWnd m_wndImageLst{nullptr};
    std::vector<QString> m_vecReadyDevs;
    std::vector<QString> m_vecRoundDevs;
    int m_iSuccessCount = 0;
    int m_iFailCount = 0;
    // The chosen image into the image root.
    BurnCheckWorker m_copyWorker;

private Q_SLOTS:
    void OnDevLeft(QString strDevPath);

private:
    // The tree's and the result table's minimum widths from their contents.
    void FitViews();
    void OnImageChecked(const BurnCheckWorker::Result& result);
    void DevCountProc();
    void StartNextBoard();
    void EndRound();

    const int m_iBurnOper;
    BurnPageWidgets m_w;
    QTreeWidgetItem* m_pRootHub = nullptr;

    std::mutex m_mtxDevStatus;
    // Under m_mtxDevStatus: every board the service attached and that hasn't left yet, with the
    // state its client last reported (0: just attached); and the boards a client follows.
    QMap<QString, int> m_mapDevStatus;
    QSet<QString> m_setFollowed;

    SyncEvent m_hCountEvent{SyncEvent::ManualReset};
    std::thread m_thCount;

    // Boards of the batch still to be started, and the operation.
    QStringList m_lstToStart;
    int m_iRoundOper = 0;
    QTimer m_timerStart;
};
