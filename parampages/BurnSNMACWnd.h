#pragma once

#include <string>

#include <QTimer>
#include <QWidget>

#include "ParamRules.h"
#include "ParamSubPage.h"
#include "ui_BurnSNMACWnd.h"

// Reads and writes the serial number and the Ethernet MAC of the one Android board attached over
// adb. Every operation opens a shell on the board, learns whether it runs Android, becomes root
// and uses the board's "infotool"; when that fails, reads fall back to the Android property and
// the network interface's address file, writes to two /data files handed to "ftsbox". A write
// ends with the board's reboot. The host's device count enables the buttons, and a count update
// ends an operation that still runs.
class BurnSNMACWnd : public ParamSubPage
{
    Q_OBJECT
public:
    explicit BurnSNMACWnd(QWidget* parent = nullptr);
    ~BurnSNMACWnd() override;

    bool IsBusy() const { return m_bBusy; }
    // How long a repeated "adb devices" or read waits before it is sent again (tests shorten it).
    void SetRetryPaceMs(int iMs) { m_iRetryPaceMs = iMs; }

    Ui::BurnSNMACWndClass ui;

Q_SIGNALS:
    void ReadSNRet(QString strSN);
    void ReadMacRet(QString strMac);

public Q_SLOTS:
    void SetDevStatus(int iCmdCode, int iRstCode, int iRow);
    void SetBtnEnable(bool bEnable) override;

private Q_SLOTS:
    void BurnSN();
    void BurnMAC();
    void ReadSN();
    void ReadMAC();
    void SetSn(QString strSN);
    void SetMac(QString strMac);

protected:
    void changeEvent(QEvent* event) override;

private:
    void InitWnd();
    void InitConnect();
    bool Confirm(const QString& strText);
    void Start(int iMode);
    void SendStep(int iCmdCode);
    void SendRead(bool bFallback);
    void OnReadResult(int iRstCode);
    void OnWriteResult(int iRstCode);
    // The answer to the last line of a write's fall-back (its earlier lines' answers counted on
    // the way): the write is done only when that line ran.
    void OnFallbackLineResult(int iRstCode);
    // The write's success line; the adb server ended.
    void WriteDone();
    // Paces the next try of the step whose result just failed; false when the bound is reached.
    bool RetryLater(StepTries& tries);
    // No way on: the mode's failure line, the page and the main window released.
    void FailAndEnd();
    void EndOperation();

    QString m_strSN;
    QString m_strMAC;
    bool m_bBusy = false;
    std::string m_strOSType;
    // The command code whose result the running operation waits for; -1 between operations.
    int m_iAwait = -1;
    // The read has gone over to the property or the address file.
    bool m_bFallback = false;
    // Answers still to come for the lines of a write's fall-back.
    int m_iFallbackLinesLeft = 0;
    StepTries m_devicesTries;
    StepTries m_readTries;
    QTimer m_timerRetry;
    int m_iRetryPaceMs = 1000;
};
