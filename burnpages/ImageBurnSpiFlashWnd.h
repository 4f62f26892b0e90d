#pragma once

#include <memory>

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
    explicit ImageBurnSpiFlashWnd(QWidget* parent = nullptr);
    ~ImageBurnSpiFlashWnd() override;

    Ui::ImageBurnSpiFlashWndClass ui;

private Q_SLOTS:
    void BrowseBtnClicked();
    void SetPageEditable(bool bEnable);

protected:
    void changeEvent(QEvent* pEvent) override;
    // The image file into the image root's "SpiFlash".
    bool CheckAndCopyImage(const QString& strPath, const std::atomic<bool>& bStop, BurnRecords* pOut) override;
    EmmcPackage::PreCheck CheckImageBeforeBurn(const QString& strPath) override;

private:
    void InitConnect();
    void InitWnd();
    void LoadConfig(const QString& strPath);
    void SaveConfig();
};
