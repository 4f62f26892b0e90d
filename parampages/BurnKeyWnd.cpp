#include "BurnKeyWnd.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>

#include "GlobalClass.h"
#include "Log.h"
#include "MiddleLayer.h"
#include "ModalHook.h"

namespace
{
const char kScript[] = "provision_local_write_all.sh";
// A board that refuses root is asked this many times in all before the injection gives up.
const int kRootTries = 5;

const QString kWhite = QStringLiteral("background: #FFFFFF");
const QString kOrange = QStringLiteral("background: #F65200");
}

BurnKeyWnd::BurnKeyWnd(QWidget* parent) : ParamSubPage(parent)
{
    ui.setupUi(this);
    InitWnd();
    InitConnect();
    m_pCountWorker = std::make_unique<DevCountWorker>([this](int iCnt) { emit SendDevs(iCnt); });
    GetDevChanged(true, true);
}

BurnKeyWnd::~BurnKeyWnd() { m_pCountWorker->Stop(); }

void BurnKeyWnd::InitWnd()
{
    m_bBusy = false;
    ui.objBroadKey->setReadOnly(true);
    ui.objDevStatus->hide();
    ui.groupBox->hide();
    m_timerRetry.setSingleShot(true);
}

void BurnKeyWnd::InitConnect()
{
    connect(ui.objBrowse, &QPushButton::clicked, this, &BurnKeyWnd::BrowseBtnClicked);
    connect(ui.objBtnHelp, &QPushButton::clicked, this, &BurnKeyWnd::BtnHelpClicked);
    connect(ui.objBroadSN, &QLineEdit::textChanged, this, &BurnKeyWnd::SNChanged);
    connect(ui.objBroadKey, &QLineEdit::textChanged, this, &BurnKeyWnd::KeyChanged);
    connect(ui.objBurn, &QPushButton::clicked, this, &BurnKeyWnd::BurnKey);
    connect(this, &BurnKeyWnd::IncreaseSN, this, &BurnKeyWnd::IncreaseSNKey);
    connect(GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, this, &BurnKeyWnd::SetDevStatus);
    connect(this, &BurnKeyWnd::SendDevs, this, &BurnKeyWnd::UpdateDevProgress);
    connect(&m_timerRetry, &QTimer::timeout, this, [this] {
        if (m_bBusy && m_iAwait == CmdAdbRoot)
            SendStep(CmdAdbRoot);
    });
    m_pAdbDetect = std::make_shared<AdbDeviceDetect>();
    connect(m_pAdbDetect.get(), &AdbDeviceDetect::AdbDevChanged, this, &BurnKeyWnd::GetDevChanged);
}

void BurnKeyWnd::RefreshDevs() { GetDevChanged(true, true); }

void BurnKeyWnd::GetDevChanged(bool, bool) { m_pCountWorker->Refresh(*m_pAdbDetect); }

void BurnKeyWnd::UpdateDevProgress(int iCnt)
{
    const CountLabel label = KeyRules::KeyCountLabel(iCnt);
    ui.objDevStatus->setStyleSheet(label.strStyle);
    ui.objDevStatus->setText(label.strText);
    ui.objBurn->setEnabled(label.bEnable);
}

void BurnKeyWnd::SetBtnEnable(bool bEnable) { ui.objBurn->setEnabled(bEnable); }

void BurnKeyWnd::SetBoardNumber(const QString& strBoard)
{
    ui.objBroadSN->clear();
    ui.objBroadSN->setText(strBoard);
}

void BurnKeyWnd::keyPressEvent(QKeyEvent* event)
{
    // A scanner types the new number in front of the old one (the cursor stands at the start)
    // and ends with Return, which cuts the old number off.
    if (event->key() == Qt::Key_Return)
    {
        const int iPos = ui.objBroadSN->cursorPosition();
        SetBoardNumber(ui.objBroadSN->text().left(iPos));
        ui.objBroadSN->setCursorPosition(0);
    }
    event->accept();
}

void BurnKeyWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(event);
}

void BurnKeyWnd::SNChanged(QString)
{
    const QString strBoard = ui.objBroadSN->text();
    if (strBoard.size() < 4)
        return;
    if (KeyRules::BoardNumberOk(strBoard))
    {
        ui.objBroadSN->setStyleSheet(kWhite);
        return;
    }
    ui.objBroadSN->setStyleSheet(kOrange);
    emit SendLog(QStringLiteral("板卡编号后4位须为数字"), false);
}

void BurnKeyWnd::KeyChanged(QString strKey)
{
    if (strKey.size() < 8)
        return;
    if (KeyRules::HasChinese(QFileInfo(strKey).absoluteFilePath()))
    {
        emit SendLog(QStringLiteral("Key文件路径中不能包含中文"), false);
        return;
    }
    if (KeyRules::HasQuote(strKey))
    {
        emit SendLog(QStringLiteral("Key文件路径中不能包含双引号"), false);
        return;
    }
    if (!KeyRules::KeyDigitsOk(strKey))
    {
        ui.objBroadKey->setStyleSheet(kOrange);
        emit SendLog(QStringLiteral("Key文件名称后8位须为数字"), false);
        return;
    }
    ui.objBroadKey->setStyleSheet(kWhite);
    emit SendLog(QStringLiteral("成功选择Key文件 "), true);
}

void BurnKeyWnd::BrowseBtnClicked()
{
    QFileDialog dlg(this, QStringLiteral("请选择新的Key文件"), QFileInfo(ui.objBroadKey->text()).absolutePath(),
                    QStringLiteral("File(*.img)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (ModalHook::Exec(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    const QString strPath = dlg.selectedFiles().first();
    ui.objBroadKey->setStyleSheet(kWhite);
    ui.objBroadKey->setText(strPath);
    ui.objBroadKey->setToolTip(strPath);
}

void BurnKeyWnd::BtnHelpClicked() { ui.groupBox->setVisible(ui.groupBox->isHidden()); }

void BurnKeyWnd::BurnKey()
{
    const QString strBoard = ui.objBroadSN->text();
    const QString strKey = ui.objBroadKey->text();
    if (strBoard.isEmpty() || strKey.isEmpty() || !KeyRules::BoardNumberOk(strBoard) || !KeyRules::KeyDigitsOk(strKey))
    {
        emit SendLog(QStringLiteral("Key文件与板卡编号均不能为空，且key文件后8位为数字，板卡编号后4位为数字"), false);
        return;
    }
    if (KeyRules::HasQuote(strKey))
    {
        emit SendLog(QStringLiteral("Key文件路径中不能包含双引号"), false);
        return;
    }
    if (!QFileInfo(strKey).isFile())
    {
        emit SendLog(QStringLiteral("Key文件") + strKey + QStringLiteral("不存在"), false);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"),
                    QStringLiteral("确定要为板卡") + strBoard + QStringLiteral("注入") + QFileInfo(strKey).fileName() +
                        QStringLiteral("么？"),
                    QMessageBox::Yes | QMessageBox::No);
    if (ModalHook::Exec(box) != QMessageBox::Yes)
        return;

    m_strBoard = strBoard;
    m_strKey = strKey;
    setEnabled(false);
    emit SendEdit(false);
    m_bBusy = true;
    GlobalClass::GetInstance()->m_iWorkMode = ModeBurnKey;
    SendStep(CmdStartServer);
}

void BurnKeyWnd::SendStep(int iCmdCode)
{
    m_iAwait = iCmdCode;
    MiddleLayer& ml = *GlobalClass::GetInstance()->m_pMiddleLayer;
    if (iCmdCode == CmdAdbPush)
        ml.AdbPush(AdbSteps::Local8(QStringLiteral("\"") + m_strKey + QStringLiteral("\"")));
    else if (iCmdCode == CmdRunScript)
        ml.RunScript(kScript, AdbSteps::Local8(QStringLiteral("/mnt/") + QFileInfo(m_strKey).fileName()));
    else
        AdbSteps::SendCommon(ml, iCmdCode);
}

void BurnKeyWnd::SetDevStatus(int iCmdCode, int iRstCode, int)
{
    if (GlobalClass::GetInstance()->m_iWorkMode != ModeBurnKey || !m_bBusy)
        return;
    // Results of commands this injection did not send (another page's, or a kill) pass by.
    if (iCmdCode != m_iAwait)
        return;

    switch (iCmdCode)
    {
    case CmdStartServer:
        if (iRstCode == StatusOk)
            SendStep(CmdAdbDevices);
        else
            FailAndEnd(QStringLiteral(",ADB服务启动失败"));
        break;
    case CmdAdbDevices:
        if (iRstCode == StatusDeviceFound)
        {
            m_rootTries.Start(kRootTries);
            SendStep(CmdAdbRoot);
        }
        else
        {
            emit SendLog(QStringLiteral("未发现ADB设备"), false);
            EndInjection();
        }
        break;
    case CmdAdbRoot:
        if (iRstCode == StatusOk)
            SendStep(CmdAdbPush);
        else if (m_rootTries.Another())
            m_timerRetry.start(m_iRetryPaceMs);
        else
            FailAndEnd(QStringLiteral(",无法获取root权限"));
        break;
    case CmdAdbPush:
        if (iRstCode == StatusOk)
        {
            SendStep(CmdAdbShell);
        }
        else
        {
            emit SendLog(QStringLiteral("拷贝key文件到mnt失败"), false);
            GlobalClass::GetInstance()->m_pMiddleLayer->KillAdb();
            EndInjection();
        }
        break;
    case CmdAdbShell:
        if (iRstCode == StatusOk)
            SendStep(CmdSu);
        else
            FailAndEnd(QStringLiteral(",无法打开adb shell"));
        break;
    case CmdSu:
        if (iRstCode == StatusOk)
            SendStep(CmdRunScript);
        else
            FailAndEnd(QStringLiteral(",无法获取su权限"));
        break;
    case CmdRunScript:
        emit SendLog(KeyRules::ScriptResultLine(m_strBoard, QFileInfo(m_strKey).fileName(), iRstCode),
                     iRstCode == StatusOk);
        if (iRstCode == StatusOk)
            emit IncreaseSN();
        GlobalClass::GetInstance()->m_pMiddleLayer->KillAdb();
        EndInjection();
        break;
    default:
        break;
    }
}

void BurnKeyWnd::FailAndEnd(const QString& strWhy)
{
    KLOG(error) << "key injection ended at command " << m_iAwait;
    emit SendLog(QStringLiteral("板卡") + m_strBoard + QStringLiteral("注入") + QFileInfo(m_strKey).fileName() +
                     QStringLiteral("失败") + strWhy,
                 false);
    GlobalClass::GetInstance()->m_pMiddleLayer->KillAdb();
    EndInjection();
}

void BurnKeyWnd::EndInjection()
{
    m_timerRetry.stop();
    m_iAwait = -1;
    m_bBusy = false;
    setEnabled(true);
    emit SendEdit(true);
}

void BurnKeyWnd::IncreaseSNKey()
{
    const QString strKey = m_strKey;
    const QString strBoard = m_strBoard;
    const QString strUsed = strKey + QStringLiteral("_Writed");
    if (QFileInfo::exists(strUsed))
        QFile::remove(strUsed);
    if (!QFile::rename(strKey, strUsed))
        emit SendLog(QStringLiteral("修改文件名失败") + strUsed, false);

    if (!ui.objCheckIns->isChecked())
        return;

    const QString strNext = KeyRules::NextKeyPath(strKey);
    if (!QFileInfo(strNext).isFile())
    {
        ui.objBroadKey->setStyleSheet(kOrange);
        emit SendLog(QStringLiteral("递增后的Key文件") + strNext + QStringLiteral("不存在"), false);
    }
    else
    {
        ui.objBroadKey->setStyleSheet(kWhite);
        emit SendLog(QStringLiteral("成功递增Key文件"), true);
        ui.objBroadKey->setText(strNext);
        ui.objBroadKey->setToolTip(strNext);
    }

    SetBoardNumber(KeyRules::NextBoardNumber(strBoard));
    ui.objBroadSN->setCursorPosition(0);
    emit SendLog(QStringLiteral("成功递增板卡编号"), true);
}
