#pragma once

#include <QWidget>

// The parameter page host, as far as the main window needs it until the pages land: it
// reports through SendLog/SendEdit, answers IsBusy and takes RefreshDevs when shown.
class ParaCfgWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ParaCfgWnd(QWidget* parent = nullptr);

    bool IsBusy() { return m_bBusy; }
    void RefreshDevs() { ++m_iRefreshCount; }

    // Stand-in state: no parameter operation runs.
    bool m_bBusy = false;
    int m_iRefreshCount = 0;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendEdit(bool bEdit);
};
