#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QFileDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include "AdbDeviceDetect.h"
#include "LatestRequest.h"
#include "SyncEvent.h"
#include "UpgradeRules.h"
#include "XmlClass.h"
#include "ui_ImageOperWnd.h"

class BurnPathRemindWnd;
class MiddleLayer;
class QCheckBox;
class QStyle;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

// The image upgrade page: a partition table (kept in the configuration file, filled from an
// eMMC image package or edited by hand) whose ticked rows are flashed onto one Android board
// through fastboot. A run takes the board from adb into fastboot mode, unlocks its bootloader
// when locked, flashes the rows one after the other, locks it again and reboots it into adb
// mode; each step waits for the previous command's result (MiddleLayer::CmdResult) or for the
// board's return after a mode switch (its own AdbDeviceDetect), guarded by a step timer.
class ImageOperWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageOperWnd(QWidget* parent = nullptr);
    ~ImageOperWnd() override;

    // Asked by the main window before it closes.
    bool IsUpgrading() { return m_bUpgrading; }
    // Called by the main window each time it shows the page (WorkMode already 1): checks the
    // package folder quietly and refreshes the board list and the start button.
    void Refresh();

    // Replaces the table by the partitions of a configuration file (local 8-bit path).
    void LoadTable(std::string strPath);
    // Replaces the table by the rows of an image package folder.
    void FillFromPackage(QString strFolder);

    // The form, reachable by tests and by the screenshot program.
    Ui::QImageOperWnd ui;
    // A run is in progress (from the accepted start to its end); GUI thread only.
    bool m_bUpgrading = false;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendProc(int iProc);
    void SendEdit(bool bEdit);
    // The board count, and the run it was asked for in (0: asked with no run going).
    void SendDevs(int iCnt, unsigned uRun);

private Q_SLOTS:
    void BrowseBtnClicked();
    void AddBtnClicked();
    void DelBtnClicked();
    void ModifyPathBtnClicked();
    void ModifySection();
    void UploadBtnClicked();
    void SaveBtnClicked();
    void BurnBtnClicked();
    void ReadBtnClicked();
    void EraseBtnClicked();
    void AdvanceBtnClicked();
    void HeaderClicked(int column);
    void ItemChanged(QTableWidgetItem* item);
    void UpdateProgress(int iProc);
    void SetPageEditable(bool bEnable);
    void UpdateDevProgress(int iCnt, unsigned uRun);
    void TimeOutProc();

public Q_SLOTS:
    void SetDevStatus(int iCmdCode, int iRstCode, int iRow);
    void ConfirmStart();
    void GetDevChanged(bool bIsAdd, bool bIsAdb);

protected:
    void changeEvent(QEvent* event) override;

private:
    // Table (construction, rows, cells, configuration files).
    void InitConnect();
    void InitTable();
    void BuildRow(int iRow, const ImageSection& rec, const QString& strDirOverride, bool bNameLocal8);
    QWidget* MakeButtons();
    void CollectTable();
    // Collects the table and writes it with the rest of the model; false when it was not
    // written (too many rows for the file's 8-bit count, or the write failed).
    bool SaveTable(const std::string& strPath);
    // The partition-table file to load or save, asked for in the configuration folder; empty
    // when the operator cancels.
    QString AskTableFile(const QString& strTitle, QFileDialog::AcceptMode mode);
    int GetBtnRow();
    // The live row whose cell in iColumn holds pWidget; -1 when none does.
    int RowOfCell(int iColumn, const QWidget* pWidget) const;
    QCheckBox* GetCheckBox(QTableWidget* pTable, int iRow, int iColumn);
    void SetCheckBox(QTableWidget* pTable, int iRow, int iColumn, bool bChecked);
    void SetResultIcon(QTableWidget* pTable, int iRow, int iColumn, int iGlyph);
    void RowBoxChanged(QCheckBox* pBox);
    void SetHeaderPicture(bool bTicked);
    QString CellText(int iRow, int iColumn) const;
    void SetPendingAll();

    // Package.
    std::list<ImageSection> ParsePackage(QString strFolder, bool bVerbose);

    // Run.
    void StartUpgrade();
    void SendFirstCommand();
    void StopUpgrade();
    void ReadLock();
    void LockAfterFlash();
    void RestartTimer(int iMs);
    void AskAdbDevices();
    void QueryFastboot();
    void WakeFlash();
    void UnlockedGoOn();
    void FlashResult(int iRow, int iRstCode);
    void SwitchArrival(bool bIsAdb);
    void FinishRun();
    void FailRun(const QString& strLog);
    // Asks the device-count worker for an update of the display.
    void AskDevCount();
    void PostProgress(int iProc);
    void SetBurnEnabled(bool bEnable);
    void SetBarText(const QString& strStyle, const QString& strText);

    // Workers.
    void ProgressProc();
    void FlashProc();
    void DevCountProc();

    std::shared_ptr<MiddleLayer> m_pMiddle;
    QStyle* m_pBoxStyle = nullptr; // the check boxes' "fusion" style, a child of the page

    bool m_bSelectAll = false;
    bool m_bBulkCheck = false;
    bool m_bImageOk = false;

    bool m_bSwitching = false;
    std::atomic<bool> m_bCmdIdle{true};
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_iProgress{0};
    int m_iTotalRows = 0;
    int m_iDoneRows = 0;
    // The command whose result the run waits for (-1: none); results of other commands, and
    // late ones of an ended run, are not this run's.
    int m_iAwait = -1;
    // The row the flash worker sent last.
    std::atomic<int> m_iFlashRow{-1};
    // Set by the GUI thread: the flash worker's next wake asks "fastboot devices" (whose
    // one-second wait must not hold the GUI thread).
    std::atomic<bool> m_bQueryFastboot{false};
    // The board came back after "fastboot reboot" before that command's answer: in adb mode
    // or not.
    bool m_bBackArrived = false;
    bool m_bBackAdb = false;
    // The end box is open: the run is over but not yet stopped.
    bool m_bFinishing = false;
    // A start waits for the adb kill of the previous run's stop.
    bool m_bStartAfterKill = false;
    unsigned m_uRunId = 0;

    std::mutex m_mtxQueue;
    std::deque<FlashJob> m_lstFlashQueue;
    std::deque<int> m_lstProgress; // under m_mtxQueue: values for the progress worker

    QList<AdbDevInfo> m_lstDevs;
    // What the device-count worker reports: m_lstDevs' size and the run going when it was asked
    // for (0: none).
    struct DevCountAsk
    {
        int iCount = 0;
        unsigned uRun = 0;
    };
    LatestRequest<DevCountAsk> m_devCountAsk;
    AdbDevInfo m_objCurDev;
    QString m_strSerial;

    std::shared_ptr<BurnPathRemindWnd> m_pRemindWnd;
    std::shared_ptr<AdbDeviceDetect> m_pAdbDetect;
    std::shared_ptr<QTimer> m_pTimer;
    // Sends the adb kill a second after a stop's fastboot kill.
    std::shared_ptr<QTimer> m_pKillTimer;

    SyncEvent m_hProgressEvent{SyncEvent::AutoReset, false};
    SyncEvent m_hFlashEvent{SyncEvent::AutoReset, false};
    SyncEvent m_hDevEvent{SyncEvent::AutoReset, false};
    std::shared_ptr<std::thread> m_pProgressThread;
    std::shared_ptr<std::thread> m_pFlashThread;
    std::shared_ptr<std::thread> m_pCountThread;
};
