#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "BurnPageBase.h"
#include "BurnPathRemindWnd.h"
#include "ImageBurnLstWnd.h"
#include "ui_ImageBurnSpiFlashWnd.h"

class QEvent;

// The SPI-flash burn page: the eMMC page's twin for one "*.bin" image, checked and copied into
// the image root's "SpiFlash" folder by its worker and burnt onto every ready board. It hears
// the USB-boot service only while the burn page host binds it.
class ImageBurnSpiFlashWnd : public BurnPageBase
{
    Q_OBJECT
public:
    bool ImageReady() const override;
    explicit ImageBurnSpiFlashWnd(QWidget* parent = nullptr);
    ~ImageBurnSpiFlashWnd() override;

    Ui::ImageBurnSpiFlashWndClass ui;

public Q_SLOTS:
    void ConfirmStart();
    void StartInitCopy();

private Q_SLOTS:
    void BrowseBtnClicked();
    void HelpBtnClicked();
    void BurnBtnClicked();
    void SetPageEditable(bool bEnable);

protected:
    void changeEvent(QEvent* pEvent) override;
    void OnRoundEnd() override;

private:
    struct Job
    {
        QString strPath;
        quint64 uSerial = 0;
    };

    void InitConnect();
    void InitWnd();
    void LoadConfig(const QString& strPath);
    void SaveConfig();
    void WakeImageCopy();
    void ImageCopyProc();
    void OnImageChecked(quint64 uSerial, bool bOk, const BurnRecords& records);

    QString m_strRootPath;
    QString m_strImagePath;
    QString m_strUbootPath;

    std::shared_ptr<BurnPathRemindWnd> m_pRemindWnd;
    ImageBurnLstWnd m_wndImageLst;

    quint64 m_uImageSerial = 0;  // GUI thread
    bool m_bImageOk = false;     // GUI thread

    std::mutex m_mtxJob;
    Job m_job;
    SyncEvent m_hCopyEvent{SyncEvent::AutoReset};
    std::thread m_thCopy;
};
