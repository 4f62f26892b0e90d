#include "UserDataWnd.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>

#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ModalHook.h"
#include "UserDataPackage.h"

namespace
{
GlobalClass& Global() { return *GlobalClass::GetInstance(); }

const char* const kReadFailed = "读取Emmc大小失败";
}

UserDataWnd::UserDataWnd(QWidget* parent) : ParamSubPage(parent)
{
    ui.setupUi(this);
    ui.objEmmcSize->setReadOnly(true);
    ui.objImagePath->setReadOnly(true);
    ui.objUserImgPath->setReadOnly(true);

    connect(ui.objGetEmmcSize, &QPushButton::clicked, this, &UserDataWnd::GetEmmcSize);
    connect(ui.objBrowseImages, &QPushButton::clicked, this, &UserDataWnd::BrowseImages);
    connect(ui.objBrowseUserdata, &QPushButton::clicked, this, &UserDataWnd::BrowseUserdata);
    connect(ui.objGenerate, &QPushButton::clicked, this, &UserDataWnd::ModifyFile);
    connect(this, &UserDataWnd::ReadEmmcSizeRet, this, &UserDataWnd::SetEmmcSize);
    connect(this, &UserDataWnd::RewriteFinished, this, &UserDataWnd::ProcRewriteFinished, Qt::QueuedConnection);
    connect(Global().m_pMiddleLayer.get(), &MiddleLayer::CmdResult, this, &UserDataWnd::SetDevStatus);
}

UserDataWnd::~UserDataWnd()
{
    // A copy still running is given up; the package keeps its old image and lists.
    m_bStop = true;
    if (m_rewriteThread.joinable())
        m_rewriteThread.join();
}

MiddleLayer& UserDataWnd::Middle() { return *Global().m_pMiddleLayer; }

void UserDataWnd::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange)
    {
        ui.retranslateUi(this);
        return;
    }
    QWidget::changeEvent(e);
}

int UserDataWnd::NearestEmmcSize(qint64 llEmmcMB) { return UserDataPackage::NearestEmmcSize(llEmmcMB); }

void UserDataWnd::SetBtnEnable(bool bEnable) { ui.objGetEmmcSize->setEnabled(bEnable); }

// ---------------------------------------------------------------------------------------------
// The eMMC-size read

void UserDataWnd::GetEmmcSize()
{
    ui.objEmmcSize->clear();
    m_bBusy = true;
    setEnabled(false);
    Q_EMIT SendEdit(false);
    Global().m_iWorkMode = ModeReadEmmcSize;
    Middle().StartAdbServer();
}

void UserDataWnd::EndRead(const QString& strFailure, bool bKillAdb)
{
    if (!strFailure.isEmpty())
        Q_EMIT SendLog(strFailure, false);
    if (bKillAdb)
        Middle().KillAdb();
    // Not busy any more when the host hears of it: it unlocks only while no sub-page is busy.
    m_bBusy = false;
    setEnabled(true);
    Q_EMIT SendEdit(true);
}

void UserDataWnd::SetDevStatus(int iCmdCode, int iRstCode, int /*iRow*/)
{
    if (Global().m_iWorkMode != ModeReadEmmcSize || !m_bBusy)
        return;
    // Every step that fails ends the read: adb that does not start, a shell that does not
    // open or "su" that does not answer would otherwise leave the page locked for good.
    switch (iCmdCode)
    {
    case CmdStartServer:
        if (iRstCode == StatusOk)
            Middle().GetAdbDevs(std::string(), 0);
        else
            EndRead(QString::fromUtf8(kReadFailed), true);
        break;
    case CmdAdbDevices:
        if (iRstCode == StatusDeviceFound)
            Middle().AdbShell();
        else
            EndRead(QStringLiteral("未发现ADB设备"), false);
        break;
    case CmdAdbShell:
        if (iRstCode == StatusOk)
            Middle().ShellSu();
        else
            EndRead(QString::fromUtf8(kReadFailed), true);
        break;
    case CmdSu:
        if (iRstCode == StatusOk)
            Middle().ReadMmcSize();
        else
            EndRead(QString::fromUtf8(kReadFailed), true);
        break;
    case CmdGetMmcSize:
        // A cut-off answer is no size.
        Q_EMIT ReadEmmcSizeRet(iRstCode == StatusOk ? QString::fromLocal8Bit(Middle().GetMmcSize().c_str()) : QString());
        EndRead(QString(), true);
        break;
    default:
        break;
    }
}

void UserDataWnd::SetEmmcSize(QString strEmmcSize)
{
    qint64 llMiB = 0;
    if (!UserDataPackage::ParseSectors(strEmmcSize, &llMiB))
    {
        // "not found" texts and empty answers alike: never a capacity made up from nothing.
        Q_EMIT SendLog(QString::fromUtf8(kReadFailed), false);
        return;
    }
    m_llEmmcMB = llMiB;
    ui.objEmmcSize->setText(QString::number(NearestEmmcSize(m_llEmmcMB)));
    Q_EMIT SendLog(QStringLiteral("读取Emmc大小完成"), true);
}

// ---------------------------------------------------------------------------------------------
// Choosing and rewriting the package

void UserDataWnd::BrowseImages()
{
    QFileDialog dlg(this, QStringLiteral("选择文件夹"), ui.objImagePath->text());
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (ModalHook::Exec(dlg) == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        SetImageFolder(dlg.selectedFiles().first());
}

void UserDataWnd::BrowseUserdata()
{
    QFileDialog dlg(this, QStringLiteral("请选择满足Emmc大小的Userdata镜像文件"),
                    QFileInfo(ui.objUserImgPath->text()).absolutePath(), QStringLiteral("File(*.subimg)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (ModalHook::Exec(dlg) == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        SetUserdataImage(dlg.selectedFiles().first());
}

void UserDataWnd::SetImageFolder(const QString& strFolder)
{
    ui.objImagePath->setText(strFolder);
    ui.objImagePath->setToolTip(strFolder);
}

void UserDataWnd::SetUserdataImage(const QString& strImage)
{
    ui.objUserImgPath->setText(strImage);
    ui.objUserImgPath->setToolTip(strImage);
}

void UserDataWnd::ModifyFile()
{
    const QString strSize = ui.objEmmcSize->text();
    UserDataPackage::Request req;
    req.strFolder = ui.objImagePath->text();
    req.strImage = ui.objUserImgPath->text();
    if (strSize.isEmpty() || req.strFolder.isEmpty() || req.strImage.isEmpty())
    {
        Q_EMIT SendLog(QStringLiteral("Emmc大小、镜像路径、Userdata镜像均不可为空"), false);
        return;
    }
    if (m_rewriteThread.joinable())
        m_rewriteThread.join();
    req.llEmmcMiB = m_llEmmcMB;
    req.llCapMiB = Global().m_mapEmmcUserdata.value(strSize, 0);

    m_bRewriting = true;
    setEnabled(false);
    Q_EMIT SendEdit(false);
    m_rewriteThread = std::thread([this, req] {
        QString strError;
        const bool bOk = UserDataPackage::Apply(req, &strError, &m_bStop);
        Q_EMIT RewriteFinished(bOk, strError);
    });
}

void UserDataWnd::ProcRewriteFinished(bool bOk, QString strError)
{
    if (m_rewriteThread.joinable())
        m_rewriteThread.join();
    m_bRewriting = false;
    if (bOk)
        Q_EMIT SendLog(QStringLiteral("镜像包中Userdata自适应完成，可进行镜像烧写"), true);
    else
        Q_EMIT SendLog(strError, false);
    setEnabled(true);
    Q_EMIT SendEdit(true);
}
