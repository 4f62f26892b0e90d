#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "BurnPageBase.h"
#include "BurnPathRemindWnd.h"
#include "ImageBurnLstWnd.h"
#include "ui_ImageBurnWnd.h"

class QEvent;

// The eMMC burn page: the boards in their port rows (BurnPageBase), the image package and the
// U-Boot set checked and copied into the image root by two workers, and the burn and erase
// batches.
//
// The workers never touch a widget: the folder each one works on (and the MDK choice) is taken
// on the GUI thread when it is woken, and what it finds comes back by a queued call, which keeps
// the records, hands them to the clients and sets the start button. Only the result of the most
// recent request counts; the image is ready once both the package and the U-Boot set passed.
class ImageBurnWnd : public BurnPageBase
{
    Q_OBJECT
public:
    bool ImageReady() const override;
    explicit ImageBurnWnd(QWidget* parent = nullptr);
    ~ImageBurnWnd() override;

    Ui::QImageBurnWnd ui;
    // Start-up order, for tests: when StartInitCopy ran (0: not yet).
    int m_iInitCopyStamp = 0;

Q_SIGNALS:
    void SendEraseEnable(bool bEnable);

public Q_SLOTS:
    void StartInitCopy();
    void ConfirmStart();

private Q_SLOTS:
    void BrowseBtnClicked();
    void ShowImageList();
    void SetCheckMdk(bool bChecked);
    void BurnBtnClicked();
    void EraseBtnClicked();
    void SetPageEditable(bool bEnable);
    void SetEraseEnable(bool bEnable);
    void HelpBtnClicked();

protected:
    void changeEvent(QEvent* pEvent) override;
    void OnDevsStatus(bool bFound) override;
    void RefreshButtons() override;
    void OnRoundEnd() override;

private:
    struct Job
    {
        QString strDir;
        bool bMdk = false;
        quint64 uSerial = 0;
    };

    void InitConnect();
    void InitWnd();
    void LoadConfig(const QString& strPath);
    void SaveConfig();
    void WakeImageCopy();
    void WakeUbootCopy();
    void ImageCopyProc();
    void UbootCopyProc();
    void OnImageChecked(quint64 uSerial, bool bOk, const BurnRecords& records);
    void OnUbootChecked(quint64 uSerial, bool bOk);
    // Asks for a folder; empty when cancelled.
    QString AskFolder(const QString& strStart);

    QString m_strRootPath;
    QString m_strImagePath;
    QString m_strUbootPath;
    bool m_bMdk = false;

    std::shared_ptr<BurnPathRemindWnd> m_pRemindWnd;
    ImageBurnLstWnd m_wndImageLst;

    // GUI thread: what the latest requests were and whether their results came back good.
    quint64 m_uImageSerial = 0;
    quint64 m_uUbootSerial = 0;
    bool m_bImageOk = false;
    bool m_bUbootOk = false;

    std::mutex m_mtxJobs;  // the jobs handed to the workers
    Job m_jobImage;
    Job m_jobUboot;
    SyncEvent m_hCopyEvent{SyncEvent::AutoReset};
    SyncEvent m_hUbootEvent{SyncEvent::AutoReset};
    std::thread m_thCopy;
    std::thread m_thUboot;
};
