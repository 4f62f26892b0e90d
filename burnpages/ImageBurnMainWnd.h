#pragma once

#include <QWidget>

#include "ui_ImageBurnMainWnd.h"

// Stamps that order the start-up calls of the burn pages (1, 2, ... in call order).
int NextBurnStartStamp();

// The burn page host: the eMMC and SPI-flash pages as the two tabs of a tab widget whose tab
// bar stays hidden. It passes the pages' log lines up and locks its tab bar during a batch.
// The USB-boot service is not wired in yet: StartUsbboot only notes that it was called.
class ImageBurnMainWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBurnMainWnd(QWidget* parent = nullptr);

    // The main window reaches the two pages through the form.
    Ui::ImageBurnMainWndClass ui;
    int m_iUsbbootStamp = 0;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);

public Q_SLOTS:
    void UpdateLog(QString strLog, bool bSuccess);
    void StartUsbboot();
    void SetPageEditable(bool bEdit);

private:
    void InitEngine();
    void InitConnect();
};
