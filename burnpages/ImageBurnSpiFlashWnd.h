#pragma once

#include <QWidget>

// The SPI-flash burn page, as far as the host and the main window need it until it lands.
class ImageBurnSpiFlashWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBurnSpiFlashWnd(QWidget* parent = nullptr);

    bool IsRunning() { return m_bRunning; }
    int GetDevCnt() { return 0; }

    // Stand-in state: no batch runs.
    bool m_bRunning = false;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendEdit(bool bEdit);

public Q_SLOTS:
    void StartInitCopy() {}
};
