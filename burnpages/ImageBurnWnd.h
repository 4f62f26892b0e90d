#pragma once

#include <QWidget>

// The eMMC burn page, as far as the main window needs it until the page itself lands: it
// reports through SendLog/SendEdit, answers IsRunning, and takes StartInitCopy at start-up.
class ImageBurnWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBurnWnd(QWidget* parent = nullptr);

    bool IsRunning() { return m_bRunning; }
    int GetDevCnt() { return 0; }

    // Stand-in state: no batch runs; the stamp tells when StartInitCopy ran (0: not yet).
    bool m_bRunning = false;
    int m_iInitCopyStamp = 0;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendEdit(bool bEdit);

public Q_SLOTS:
    void StartInitCopy();
};
