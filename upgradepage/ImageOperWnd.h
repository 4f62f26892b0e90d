#pragma once

#include <QWidget>

// The image-upgrade page, as far as the main window needs it until the page itself lands:
// it reports through SendLog/SendEdit, answers IsUpgrading and takes Refresh when shown.
class ImageOperWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageOperWnd(QWidget* parent = nullptr);

    bool IsUpgrading() { return m_bUpgrading; }
    void Refresh() { ++m_iRefreshCount; }

    // Stand-in state: no upgrade runs.
    bool m_bUpgrading = false;
    int m_iRefreshCount = 0;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendEdit(bool bEdit);
};
