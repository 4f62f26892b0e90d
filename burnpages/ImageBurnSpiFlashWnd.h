#pragma once

#include <memory>

#include "BurnCheckWorker.h"
#include "BurnPageBase.h"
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
    void ConfirmStart() override;
    void StartInitCopy();

private Q_SLOTS:
    void BrowseBtnClicked();
    void SetPageEditable(bool bEnable);

protected:
    void changeEvent(QEvent* pEvent) override;
    void OnRoundEnd() override;

private:
    void InitConnect();
    void InitWnd();
    void LoadConfig(const QString& strPath);
    void SaveConfig();
    void WakeImageCopy();
    void OnImageChecked(const BurnCheckWorker::Result& result);

    QString m_strRootPath;
    QString m_strImagePath;
    QString m_strUbootPath;

    BurnCheckWorker m_copyWorker;  // the image file into the image root's "SpiFlash"
};
