#pragma once

#include <memory>

#include <QTimer>
#include <QWidget>

#include "AdbDeviceDetect.h"
#include "DevCountWorker.h"
#include "ParamRules.h"
#include "ParamSubPage.h"
#include "ui_BurnKeyWnd.h"

// Injects one key file into the one Android board attached over adb: the file is pushed to the
// board and handed to the board's provisioning script. A used key file is renamed with the
// suffix "_Writed"; with automatic increment the page moves on to the next key file and board
// number. Key file names end in an eight-digit running number and ".img", board numbers in a
// four-digit one.
class BurnKeyWnd : public ParamSubPage
{
    Q_OBJECT
public:
    explicit BurnKeyWnd(QWidget* parent = nullptr);
    ~BurnKeyWnd() override;

    bool IsBusy() const { return m_bBusy; }
    // The parameter page was selected: count the boards again.
    void RefreshDevs();
    // How long a refused "adb root" waits before it is sent again (tests shorten it).
    void SetRetryPaceMs(int iMs) { m_iRetryPaceMs = iMs; }

    Ui::BurnKeyWndClass ui;

Q_SIGNALS:
    void IncreaseSN();
    void SendDevs(int iCnt);

public Q_SLOTS:
    void SetDevStatus(int iCmdCode, int iRstCode, int iRow);
    void GetDevChanged(bool bIsAdd, bool bIsAdb);
    void SetBtnEnable(bool bEnable) override;

private Q_SLOTS:
    void BrowseBtnClicked();
    void BtnHelpClicked();
    void SNChanged(QString strSN);
    void KeyChanged(QString strKey);
    void BurnKey();
    void IncreaseSNKey();
    void UpdateDevProgress(int iCnt);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void InitWnd();
    void InitConnect();
    void SetBoardNumber(const QString& strBoard);
    // Sends the command of one step and waits for its result.
    void SendStep(int iCmdCode);
    // A step failed with no way on: its line, the adb server ended, the injection over.
    void FailAndEnd(const QString& strWhy);
    void EndInjection();

    std::shared_ptr<AdbDeviceDetect> m_pAdbDetect;
    std::unique_ptr<DevCountWorker> m_pCountWorker;
    bool m_bBusy = false;
    // The command code whose result the running injection waits for; -1 between injections.
    int m_iAwait = -1;
    // Board number and key path of the running injection, as they stood when it was confirmed.
    QString m_strBoard;
    QString m_strKey;
    StepTries m_rootTries;
    QTimer m_timerRetry;
    int m_iRetryPaceMs = 1000;
};
