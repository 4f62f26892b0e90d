#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QWidget>

#include "AdbDeviceDetect.h"
#include "DevCountWorker.h"
#include "LatestRequest.h"
#include "SyncEvent.h"
#include "UpdateLogoPicWnd.h"
#include "ParamSubPage.h"
#include "ui_UpdateLogoWnd.h"

class MiddleLayer;
class QTimer;

// The boot-logo sub-page of the parameter page. The operator picks a picture; a worker thread
// has it converted into "fastlogo.subimg" (LogoFile); the page previews the picture, puts the
// logo file on the clipboard, and writes it to one Android board: adb into fastboot mode, unlock
// when locked, flash "fastlogo_a" and "fastlogo_b", lock, reboot back into adb mode. Each step is
// one command of the command layer; the board's leaving and coming back across the two mode
// switches is followed by the page's own detector through the board path, and every step that
// awaits an answer or a switch runs under one step timer.
class UpdateLogoWnd : public ParamSubPage
{
    Q_OBJECT
public:
    explicit UpdateLogoWnd(QWidget* parent = nullptr);
    ~UpdateLogoWnd() override;

    // An update runs.
    bool IsBusy() const { return m_bBusy; }
    // The host's refresh when the parameter page is shown.
    void RefreshDevs();
    // What choosing a picture in the browse dialog does: show it, preview it, convert it.
    void ChoosePicture(const QString& strPicPath);

    // Writes the logo file at strOutPath from the picture (ffmpeg waits of 30 s each).
    static bool GenLogoFile(const QString& strPicPath, const QString& strOutPath);
    // The board that arrived (bIsAdd) or left between the two lists, compared by board path;
    // an empty record unless the lists differ by exactly that one board.
    static AdbDevInfo GetChangedDev(const QList<AdbDevInfo>& lstNew, const QList<AdbDevInfo>& lstOld, bool bIsAdd);

    UpdateLogoPicWnd& PicWnd() { return m_wndPic; }

Q_SIGNALS:
    void SendDevs(int iCnt);
    void GenFileFinish();
    void ShowPic(QString strPicPath);

public Q_SLOTS:
    void SetDevStatus(int iCmdCode, int iRstCode, int iRow);
    void GetDevChanged(bool bIsAdd, bool bIsAdb);
    void SetBtnEnable(bool bEnable) override;

private Q_SLOTS:
    void BrowseBtnClicked();
    void PreviewBtnClicked();
    void UpdateLogo();
    void TimeOutProc();
    void UpdateDevProgress(int iCnt);
    void ProcGenFileFinish();
    void CopyImg();
    void AskAdbDevs();

protected:
    void changeEvent(QEvent* e) override;

private:
    void InitWnd();
    void InitConnect();
    void SaveConfig();
    void GenFileProc();
    void FinishUpdate();
    void RestartTimer();
    void FlashPartition();
    void LockBoard();
    void AskFastbootDevs();
    void SetStatus(const QString& strText, const char* pColour);
    bool GenPending();
    MiddleLayer& Middle();

    // The preview comes first: a parentless popup that lives as long as the page.
    UpdateLogoPicWnd m_wndPic;
    Ui::UpdateLogoWndClass ui;

    std::atomic<bool> m_bStop{false};
    // Wakes the device-count worker's pause when the page goes.
    SyncEvent m_hStopEvent{SyncEvent::ManualReset, false};
    bool m_bAbnormal = false;
    QString m_strLogoFile;
    const QString m_strPartition[2] = {QStringLiteral("fastlogo_a"), QStringLiteral("fastlogo_b")};
    int m_iPartIndex = 0;
    std::shared_ptr<AdbDeviceDetect> m_pDevDetect;
    // Reports the size of m_lstDevs as SendDevs, from a thread of its own.
    std::unique_ptr<DevCountWorker> m_pCountWorker;
    QString m_strSerial;
    SyncEvent m_hGenEvent{SyncEvent::AutoReset, false};
    std::thread m_genThread;
    bool m_bBusy = false;
    bool m_bSwitching = false;
    bool m_bCmdIdle = true;
    QList<AdbDevInfo> m_lstDevs;
    AdbDevInfo m_stCurDev;
    std::shared_ptr<QTimer> m_pTimer;
    // The image on the GUI side: the logo file matches the picture shown and may be flashed.
    bool m_bImageReady = false;

    // The picture to convert, shared with the generation worker; and, under m_mtxGen, which
    // generation finished last and its outcome. A finish that is not the latest request's is
    // outdated and changes nothing on the page.
    LatestRequest<QString> m_strPicPath;
    std::mutex m_mtxGen;
    quint64 m_uGenDone = 0;
    bool m_bGenResult = false;

    // "adb devices" is asked again about once a second while it lists no board, until the step
    // time has passed since the first answer without one.
    QTimer* m_pAdbDevsTimer = nullptr;
    QElapsedTimer m_tmAdbDevs;
    // "fastboot devices" follows a one-second pause, taken off the GUI thread; its answer counts
    // only while this update awaits it.
    std::future<void> m_futFastboot;
    bool m_bFastbootAsked = false;
};
