#include "BurnSNMACWnd.h"

#include <QMessageBox>
#include <QThread>

#include "GlobalClass.h"
#include "Log.h"
#include "MiddleLayer.h"
#include "ModalHook.h"

namespace
{
// An unauthorized or still starting board is listed again this many times in all, and a read
// that keeps coming back failed or empty is asked this many times over its fall-back.
const int kDevicesTries = 10;
const int kReadTries = 3;

MiddleLayer& Layer() { return *GlobalClass::GetInstance()->m_pMiddleLayer; }

int& CurMode() { return GlobalClass::GetInstance()->m_iWorkMode; }

// The shell lines of a write go out back to back, a short pause after each.
void ShellLine(const QString& strLine)
{
    Layer().ShellCmd(AdbSteps::Local8(strLine));
    QThread::msleep(5);
}

QString FailureLine(int iMode)
{
    switch (iMode)
    {
    case ModeWriteSN:
        return QStringLiteral("写入SN失败,请检查设备连接状态");
    case ModeWriteMAC:
        return QStringLiteral("写入MAC失败,请检查设备连接状态");
    case ModeReadSN:
        return QStringLiteral("读取SN失败,请检查设备连接状态");
    default:
        return QStringLiteral("读取MAC失败,请检查设备连接状态");
    }
}
}

BurnSNMACWnd::BurnSNMACWnd(QWidget* parent) : ParamSubPage(parent)
{
    ui.setupUi(this);
    InitWnd();
    InitConnect();
}

BurnSNMACWnd::~BurnSNMACWnd() = default;

void BurnSNMACWnd::InitWnd()
{
    m_bBusy = false;
    ui.objBtnReadMAC->setEnabled(false);
    ui.objBtnReadSN->setEnabled(false);
    ui.objBtnBurnMAC->setEnabled(false);
    ui.objBtnBurnSN->setEnabled(false);
    m_timerRetry.setSingleShot(true);
}

void BurnSNMACWnd::InitConnect()
{
    connect(ui.objBtnBurnSN, &QPushButton::clicked, this, &BurnSNMACWnd::BurnSN);
    connect(ui.objBtnBurnMAC, &QPushButton::clicked, this, &BurnSNMACWnd::BurnMAC);
    connect(ui.objBtnReadSN, &QPushButton::clicked, this, &BurnSNMACWnd::ReadSN);
    connect(ui.objBtnReadMAC, &QPushButton::clicked, this, &BurnSNMACWnd::ReadMAC);
    connect(this, &BurnSNMACWnd::ReadSNRet, this, &BurnSNMACWnd::SetSn);
    connect(this, &BurnSNMACWnd::ReadMacRet, this, &BurnSNMACWnd::SetMac);
    connect(GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, this,
            &BurnSNMACWnd::SetDevStatus);
    connect(&m_timerRetry, &QTimer::timeout, this, [this] {
        if (!m_bBusy)
            return;
        if (m_iAwait == CmdAdbDevices)
            SendStep(CmdAdbDevices);
        else
            SendRead(true);
    });
}

void BurnSNMACWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(event);
}

bool BurnSNMACWnd::Confirm(const QString& strText)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), strText, QMessageBox::Yes | QMessageBox::No);
    return ModalHook::Exec(box) == QMessageBox::Yes;
}

void BurnSNMACWnd::BurnSN()
{
    const QString strSn = ui.objSN->text();
    if (!SnMacRules::SnOk(strSn))
    {
        emit SendLog(QStringLiteral("SN由数字、字母组成，长度1-30"), false);
        return;
    }
    m_strSN = strSn;
    if (Confirm(QStringLiteral("确定要更新SN么？")))
        Start(ModeWriteSN);
}

void BurnSNMACWnd::BurnMAC()
{
    if (!SnMacRules::MacOk(ui.objMAC->text()))
    {
        emit SendLog(QStringLiteral("MAC格式为 X0:XX:XX:XX:XX:XX,高字节低位为偶数，X0可替换为X2/X4/X6/X8/XA/XC/XE，"
                                    "例AC:82:0c:e0:EE:B3，全0无效"),
                     false);
        return;
    }
    m_strMAC = ui.objMAC->text();
    if (Confirm(QStringLiteral("确定要更新MAC么？")))
        Start(ModeWriteMAC);
}

void BurnSNMACWnd::ReadSN()
{
    ui.objSN->clear();
    Start(ModeReadSN);
}

void BurnSNMACWnd::ReadMAC()
{
    ui.objMAC->clear();
    Start(ModeReadMAC);
}

void BurnSNMACWnd::Start(int iMode)
{
    setEnabled(false);
    emit SendEdit(false);
    m_bBusy = true;
    m_bFallback = false;
    CurMode() = iMode;
    SendStep(CmdStartServer);
}

void BurnSNMACWnd::SendStep(int iCmdCode)
{
    m_iAwait = iCmdCode;
    if (iCmdCode == CmdSetSN)
        Layer().SetSNorMAC(true, AdbSteps::Local8(m_strSN));
    else if (iCmdCode == CmdSetMAC)
        Layer().SetSNorMAC(false, AdbSteps::Local8(m_strMAC));
    else
        AdbSteps::SendCommon(Layer(), iCmdCode);
}

void BurnSNMACWnd::SendRead(bool bFallback)
{
    m_bFallback = bFallback;
    MiddleLayer& ml = Layer();
    if (CurMode() == ModeReadSN)
    {
        m_iAwait = (bFallback && m_strOSType == "android") ? CmdGetSerialNo : CmdGetSN;
        ml.ReadSN(m_strOSType, !bFallback);
    }
    else
    {
        m_iAwait = bFallback ? CmdGetEthMac : CmdGetMAC;
        ml.ReadMAC(!bFallback);
    }
}

bool BurnSNMACWnd::RetryLater(StepTries& tries)
{
    if (!tries.Another())
        return false;
    m_timerRetry.start(m_iRetryPaceMs);
    return true;
}

void BurnSNMACWnd::SetDevStatus(int iCmdCode, int iRstCode, int)
{
    const int iMode = CurMode();
    if (iMode < ModeWriteSN || iMode > ModeReadMAC || !m_bBusy)
        return;
    // Results of commands this operation did not send (another page's, or a kill) pass by.
    if (iCmdCode != m_iAwait)
        return;

    switch (iCmdCode)
    {
    case CmdStartServer:
        if (iRstCode != StatusOk)
            return FailAndEnd();
        m_devicesTries.Start(kDevicesTries);
        return SendStep(CmdAdbDevices);
    case CmdAdbDevices:
        if (iRstCode == StatusDeviceFound)
            return SendStep(CmdAdbShell);
        if (!RetryLater(m_devicesTries))
            FailAndEnd();
        return;
    case CmdAdbShell:
        if (iRstCode != StatusOk)
            return FailAndEnd();
        return SendStep(CmdGetSdk);
    case CmdGetSdk:
        m_strOSType = Layer().GetOSType();
        return SendStep(CmdSu);
    case CmdSu:
        if (iRstCode != StatusOk)
            return FailAndEnd();
        if (iMode == ModeWriteSN)
            return SendStep(CmdSetSN);
        if (iMode == ModeWriteMAC)
            return SendStep(CmdSetMAC);
        return SendRead(false);
    case CmdSetSN:
    case CmdSetMAC:
        return OnWriteResult(iRstCode);
    case CmdShell:
        return OnFallbackLineResult(iRstCode);
    case CmdGetSN:
    case CmdGetSerialNo:
    case CmdGetMAC:
    case CmdGetEthMac:
        return OnReadResult(iRstCode);
    default:
        return;
    }
}

void BurnSNMACWnd::OnReadResult(int iRstCode)
{
    const bool bSn = CurMode() == ModeReadSN;
    // A board without the property answers an empty line, which the classification calls a
    // success; a read that brings back nothing has failed all the same.
    QString strValue;
    if (iRstCode == StatusOk)
        strValue = QString::fromLocal8Bit((bSn ? Layer().GetSN() : Layer().GetMAC()).c_str());
    if (strValue.trimmed().isEmpty())
    {
        if (!m_bFallback)
        {
            m_readTries.Start(kReadTries);
            return SendRead(true);
        }
        if (!RetryLater(m_readTries))
            FailAndEnd();
        return;
    }

    if (bSn)
    {
        emit ReadSNRet(strValue);
        emit SendLog(QStringLiteral("读取SN完成"), true);
    }
    else
    {
        emit ReadMacRet(strValue);
        emit SendLog(QStringLiteral("读取MAC完成"), true);
    }
    m_bBusy = false;
    m_iAwait = -1;
    Layer().KillAdb();
    EndOperation();
}

void BurnSNMACWnd::OnWriteResult(int iRstCode)
{
    const bool bSn = CurMode() == ModeWriteSN;
    m_iAwait = -1;
    if (iRstCode == StatusOk)
    {
        ShellLine(QStringLiteral("sync"));
        ShellLine(QStringLiteral("reboot"));
        return WriteDone();
    }

    // What the fall-back's lines print is not examined, but a line that never ran (the shell
    // was gone, or a line before it never answered) leaves the value unwritten. The lines run
    // one after another in the one shell, so the answer of the last one before the reboot,
    // ftsbox, tells.
    const QStringList lines = SnMacRules::WriteFallbackLines(bSn, bSn ? m_strSN : m_strMAC);
    for (const QString& strLine : lines)
        ShellLine(strLine);
    Layer().FtsboxWrite();
    QThread::msleep(5);
    m_iFallbackLinesLeft = lines.size() + 1;
    m_iAwait = CmdShell;
    ShellLine(QStringLiteral("reboot"));
}

void BurnSNMACWnd::OnFallbackLineResult(int iRstCode)
{
    if (--m_iFallbackLinesLeft > 0)
        return;
    if (iRstCode != StatusOk)
        return FailAndEnd();
    m_iAwait = -1;
    WriteDone();
}

void BurnSNMACWnd::WriteDone()
{
    const bool bSn = CurMode() == ModeWriteSN;
    emit SendLog(bSn ? QStringLiteral("写入SN完成,自动重启完生效") : QStringLiteral("写入MAC完成,自动重启完生效"), true);
    Layer().KillAdb();
    m_bBusy = false;
    // The page stays locked: the board's reboot changes the count, and that update releases it.
}

void BurnSNMACWnd::FailAndEnd()
{
    KLOG(error) << "serial number/MAC operation " << CurMode() << " ended at command " << m_iAwait;
    emit SendLog(FailureLine(CurMode()), false);
    m_bBusy = false;
    EndOperation();
}

void BurnSNMACWnd::EndOperation()
{
    m_timerRetry.stop();
    m_iAwait = -1;
    setEnabled(true);
    emit SendEdit(true);
}

void BurnSNMACWnd::SetSn(QString strSN) { ui.objSN->setText(strSN.trimmed()); }

void BurnSNMACWnd::SetMac(QString strMac) { ui.objMAC->setText(strMac.trimmed()); }

void BurnSNMACWnd::SetBtnEnable(bool bEnable)
{
    if (m_bBusy)
    {
        // The board left, came back or got company: what runs can't be trusted to finish.
        m_bBusy = false;
        m_timerRetry.stop();
        m_iAwait = -1;
        emit SendLog(FailureLine(CurMode()), false);
    }
    ui.objBtnReadMAC->setEnabled(bEnable);
    ui.objBtnReadSN->setEnabled(bEnable);
    ui.objBtnBurnMAC->setEnabled(bEnable);
    ui.objBtnBurnSN->setEnabled(bEnable);
    setEnabled(true);
    emit SendEdit(true);
}
