#pragma once

#include <memory>

#include <QWidget>

#include "AdbDeviceDetect.h"
#include "DevCountWorker.h"
#include "ui_ParaCfgWnd.h"

// The parameter page: key injection, boot logo, serial number and MAC, and userdata sizing one
// above the other, with a label counting the Android boards in adb mode. The sub-pages may start
// an operation only while exactly one such board is attached. The host passes the sub-pages'
// log lines and edit locks up to the main window and stays disabled while any of them runs.
class ParaCfgWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ParaCfgWnd(QWidget* parent = nullptr);
    ~ParaCfgWnd() override;

    // The main window selected the page (WorkMode is 20 by now).
    void RefreshDevs();
    // Asked when the main window is closed. A running eMMC-size read of the userdata page is
    // not worth a question.
    bool IsBusy();

    Ui::QParaCfgWnd ui;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendEdit(bool bEdit);
    // From the count worker: the number of boards at the last refresh.
    void SendDevs(int iCnt);
    void SendBtnEnable(bool bEnable);

public Q_SLOTS:
    void UpdateLog(QString strLog, bool bSuccess);
    void SetEdit(bool bEdit);
    void GetDevChanged(bool bIsAdd, bool bIsAdb);

private Q_SLOTS:
    void UpdateDevProgress(int iCnt);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void InitStyle();
    void InitConnect();
    // Any sub-page, the userdata page included, in the middle of an operation.
    bool AnySubPageBusy();

    std::shared_ptr<AdbDeviceDetect> m_pAdbDetect;
    std::unique_ptr<DevCountWorker> m_pCountWorker;
};
