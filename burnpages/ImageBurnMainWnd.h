#pragma once

#include <memory>
#include <mutex>

#include <QWidget>

#include "ui_ImageBurnMainWnd.h"

class BurnPageBase;
class UsbBootBurn;

// Stamps that order the start-up calls of the burn pages (1, 2, ... in call order), for tests.
int NextBurnStartStamp();

// The burn page host: the eMMC and SPI-flash pages as the two tabs of a tab widget whose tab
// bar stays hidden. It owns the USB-boot service, starts it once the main window is built,
// hands the service's reports to one page at a time, passes the pages' log lines up and locks
// its tab bar during a batch.
//
// The service's callbacks lead to the bound page under m_mtxBound: a change of page tests the
// page being left for boards and switches under the same lock, so no board can land on a page
// after it was found empty. The service is stopped (its callbacks detached and its threads
// joined) before the pages go.
class ImageBurnMainWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBurnMainWnd(QWidget* parent = nullptr);
    ~ImageBurnMainWnd() override;

    // The main window reaches the two pages through the form.
    Ui::ImageBurnMainWndClass ui;
    // Start-up order, for tests: when StartUsbboot ran (0: not yet).
    int m_iUsbbootStamp = 0;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);

public Q_SLOTS:
    void UpdateLog(QString strLog, bool bSuccess);
    void StartUsbboot();
    void SetPageEditable(bool bEdit);

private Q_SLOTS:
    void ChangeUsbServer(int iCurPage);

private:
    void InitEngine();
    void InitConnect();
    void StartEngine(const std::string& strImgDir, int iVendorId, int iProductId, int iPort);
    void StopEngine();
    void SetUsbCallback(int iPage);
    BurnPageBase* Page(int iPage) const;

    std::shared_ptr<UsbBootBurn> m_pUsbBoot;
    std::mutex m_mtxBound;
    BurnPageBase* m_pBound = nullptr;  // under m_mtxBound
    bool m_bInTabChange = false;
};
