#include "UpdateLogoWnd.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "LogoFile.h"
#include "MiddleLayer.h"
#include "ModalHook.h"

namespace
{
const char* const kStatusRed = "#F65200";
const char* const kStatusGreen = "#18D46C";
// The pace of the repeated "adb devices" while no board is listed.
const int kAdbDevsPaceMs = 1000;
const int kNoDevicePauseMs = 1000;

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

GlobalClass& Global() { return *GlobalClass::GetInstance(); }
}

UpdateLogoWnd::UpdateLogoWnd(QWidget* parent) : ParamSubPage(parent), m_wndPic(nullptr)
{
    ui.setupUi(this);
    InitWnd();
    InitConnect();
    // With no board the count waits a second first: a board switching modes is back by then.
    m_pCountWorker = std::make_unique<DevCountWorker>([this](int iCnt) {
        if (iCnt == 0 && m_hStopEvent.WaitFor(kNoDevicePauseMs))
            return;
        Q_EMIT SendDevs(iCnt);
    });
    m_genThread = std::thread([this] { GenFileProc(); });
    GetDevChanged(true, true);
}

UpdateLogoWnd::~UpdateLogoWnd()
{
    SaveConfig();
    m_bStop = true;
    m_hStopEvent.Set();
    m_hGenEvent.Set();
    if (m_genThread.joinable())
        m_genThread.join();
    m_pCountWorker.reset();
    if (m_futFastboot.valid())
        m_futFastboot.wait();
}

MiddleLayer& UpdateLogoWnd::Middle() { return *Global().m_pMiddleLayer; }

void UpdateLogoWnd::InitWnd()
{
    m_strLogoFile = AppPaths::AppDir() + QStringLiteral("/images_vs680") + QStringLiteral("/fastlogo.subimg");
    ui.objCopyImg->setToolTip(QStringLiteral("复制fastlogo镜像文件到剪贴板"));
    ui.objDevStatus->hide();

    GlobalClass& g = Global();
    g.m_mapParaCfg = Middle().GetParaCfg(Local(AppPaths::ConfigPath()));
    const QString strPic = QString::fromLocal8Bit(g.m_mapParaCfg["Logo"].c_str());
    ui.objPicPath->setText(strPic);
    ui.objPicPath->setToolTip(strPic);
    // Only a whole file is ever written, so any other size is not a logo file of ours.
    const QFileInfo fi(m_strLogoFile);
    m_bImageReady = !strPic.isEmpty() && fi.isFile() && fi.size() == LogoFile::kFileSize;
    ui.objCopyImg->setEnabled(m_bImageReady);
    ui.objUpdateLogo->setEnabled(m_bImageReady);

    m_pTimer = std::make_shared<QTimer>();
    m_pTimer->setSingleShot(true);
    m_pAdbDevsTimer = new QTimer(this);
    m_pAdbDevsTimer->setSingleShot(true);
}

void UpdateLogoWnd::InitConnect()
{
    connect(ui.objBtnBrowse, &QPushButton::clicked, this, &UpdateLogoWnd::BrowseBtnClicked);
    connect(ui.objBtnPreview, &QPushButton::clicked, this, &UpdateLogoWnd::PreviewBtnClicked);
    connect(ui.objUpdateLogo, &QPushButton::clicked, this, &UpdateLogoWnd::UpdateLogo);
    connect(ui.objCopyImg, &QPushButton::clicked, this, &UpdateLogoWnd::CopyImg);
    connect(Global().m_pMiddleLayer.get(), &MiddleLayer::CmdResult, this, &UpdateLogoWnd::SetDevStatus);
    connect(this, &UpdateLogoWnd::SendDevs, this, &UpdateLogoWnd::UpdateDevProgress);
    connect(this, &UpdateLogoWnd::GenFileFinish, this, &UpdateLogoWnd::ProcGenFileFinish);
    connect(this, &UpdateLogoWnd::ShowPic, &m_wndPic, &UpdateLogoPicWnd::ShowPicWnd);
    m_pDevDetect = std::make_shared<AdbDeviceDetect>();
    connect(m_pDevDetect.get(), &AdbDeviceDetect::AdbDevChanged, this, &UpdateLogoWnd::GetDevChanged);
    connect(m_pTimer.get(), &QTimer::timeout, this, &UpdateLogoWnd::TimeOutProc);
    connect(m_pAdbDevsTimer, &QTimer::timeout, this, &UpdateLogoWnd::AskAdbDevs);
}

void UpdateLogoWnd::SaveConfig()
{
    GlobalClass& g = Global();
    g.m_mapParaCfg["Logo"] = Local(ui.objPicPath->text());
    Middle().SetParaCfg(Local(AppPaths::ConfigPath()), g.m_mapParaCfg);
}

void UpdateLogoWnd::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange)
    {
        const QString strStatus = ui.objDevStatus->text();
        ui.retranslateUi(this);
        ui.objCopyImg->setToolTip(QStringLiteral("复制fastlogo镜像文件到剪贴板"));
        ui.objDevStatus->setText(strStatus);
        return;
    }
    QWidget::changeEvent(e);
}

void UpdateLogoWnd::RefreshDevs() { GetDevChanged(true, true); }

// ---------------------------------------------------------------------------------------------
// Picture, preview, copy and the generation worker

bool UpdateLogoWnd::GenLogoFile(const QString& strPicPath, const QString& strOutPath)
{
    return LogoFile::Generate(strPicPath, strOutPath);
}

void UpdateLogoWnd::BrowseBtnClicked()
{
    QFileDialog dlg(this, QStringLiteral("请选择新的Logo文件"), QFileInfo(ui.objPicPath->text()).absolutePath(),
                    QStringLiteral("Image Files(*.jpg *.png *.bmp *jpeg);;All(*.*)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (ModalHook::Exec(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    ChoosePicture(dlg.selectedFiles().first());
}

void UpdateLogoWnd::ChoosePicture(const QString& strPicPath)
{
    ui.objPicPath->setText(strPicPath);
    ui.objPicPath->setToolTip(strPicPath);
    PreviewBtnClicked();
    m_strPicPath.Put(strPicPath);
    m_bImageReady = false;
    ui.objCopyImg->setEnabled(false);
    ui.objUpdateLogo->setEnabled(false);
    Q_EMIT SendLog(QStringLiteral("正在生成镜像文件，请稍等......"), false);
    m_hGenEvent.Set();
}

void UpdateLogoWnd::GenFileProc()
{
    for (;;)
    {
        m_hGenEvent.Wait();
        if (m_bStop)
            return;
        QString strPic;
        const quint64 uAsked = m_strPicPath.Take(&strPic);
        if (uAsked == 0)
            continue;
        const bool bOk = LogoFile::Generate(strPic, m_strLogoFile, LogoFile::kFfmpegWaitMs, &m_bStop);
        {
            std::lock_guard<std::mutex> lk(m_mtxGen);
            m_uGenDone = uAsked;
            m_bGenResult = bOk;
        }
        if (m_bStop)
            return;
        Q_EMIT GenFileFinish();
    }
}

bool UpdateLogoWnd::GenPending()
{
    std::lock_guard<std::mutex> lk(m_mtxGen);
    return !m_strPicPath.IsLatest(m_uGenDone);
}

void UpdateLogoWnd::ProcGenFileFinish()
{
    bool bReady = false;
    {
        std::lock_guard<std::mutex> lk(m_mtxGen);
        // A newer picture is waiting for its own generation: this outcome is not the page's.
        if (!m_strPicPath.IsLatest(m_uGenDone))
            return;
        bReady = m_bGenResult;
    }
    m_bImageReady = bReady;
    if (bReady)
        Q_EMIT SendLog(QStringLiteral("镜像文件已生成，可以写入设备/拷贝镜像"), true);
    else
        Q_EMIT SendLog(QStringLiteral("镜像文件生成失败，请选择其他图片(图片分辨率过大)"), false);
    ui.objCopyImg->setEnabled(bReady);
    ui.objUpdateLogo->setEnabled(bReady && m_lstDevs.size() == 1 && m_lstDevs.first().bIsAdb);
}

void UpdateLogoWnd::PreviewBtnClicked()
{
    if (ui.objPicPath->text().isEmpty())
    {
        Q_EMIT SendLog(QStringLiteral("请选择Logo图片后预览"), false);
        return;
    }
    Q_EMIT ShowPic(ui.objPicPath->text());
    m_wndPic.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    m_wndPic.show();
    m_wndPic.move(mapToGlobal(QPoint(ui.objCopyImg->x() - m_wndPic.width(), ui.objCopyImg->y() + ui.objCopyImg->height())));
    m_wndPic.raise();
    m_wndPic.setFocus();
}

void UpdateLogoWnd::CopyImg()
{
    if (!QFileInfo::exists(m_strLogoFile))
    {
        Q_EMIT SendLog(QStringLiteral("镜像文件不存在，浏览图片后自动生成!"), false);
        return;
    }
    QClipboard* pClip = QApplication::clipboard();
    pClip->clear();
    auto* pData = new QMimeData;
    pData->setUrls({QUrl::fromLocalFile(m_strLogoFile)});
    pClip->setMimeData(pData);
    Q_EMIT SendLog(QStringLiteral("镜像文件拷贝成功!"), true);
}

// ---------------------------------------------------------------------------------------------
// Device counting

void UpdateLogoWnd::GetDevChanged(bool bIsAdd, bool /*bIsAdb*/)
{
    const int iMode = Global().m_iWorkMode;
    if (iMode < ModeParaIdle || iMode > ModeReadEmmcSize)
        return;
    const QList<AdbDevInfo> lstNew = m_pDevDetect->GetDevs(true);
    const AdbDevInfo changed = GetChangedDev(lstNew, m_lstDevs, bIsAdd);
    m_lstDevs = lstNew;
    if (!m_bBusy)
    {
        m_pCountWorker->Post(m_lstDevs.size());
        return;
    }
    if (changed.strPath.isEmpty() || changed.strPath != m_stCurDev.strPath)
        return;

    if (bIsAdd && !changed.bIsAdb && m_bSwitching)
    {
        m_bSwitching = false;
        m_pTimer->stop();
        if (m_stCurDev.bIsAdb)
        {
            m_stCurDev.bIsAdb = false;
            AskFastbootDevs();
        }
        else
        {
            // Back in fastboot after the reboot: the board will not leave by itself, so the
            // update ends here instead of keeping the page locked until it is unplugged.
            Q_EMIT SendLog(QStringLiteral("模式跳转异常，请确保镜像正确并拔插设备重新升级"), false);
            m_bAbnormal = true;
            m_pCountWorker->Post(m_lstDevs.size());
        }
    }
    else if (bIsAdd && changed.bIsAdb && m_bSwitching && !m_stCurDev.bIsAdb)
    {
        m_bSwitching = false;
        m_stCurDev.bIsAdb = true;
        m_pTimer->stop();
        // Ended before the box: the board's next events (the operator may unplug it while the
        // box is open) must not turn this success into a failure.
        FinishUpdate();
        QMessageBox done(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("Logo修改成功"), QMessageBox::Ok,
                         this);
        ModalHook::Exec(done);
        m_pCountWorker->Post(m_lstDevs.size());
    }
    else if (!bIsAdd && !m_bSwitching)
    {
        m_bAbnormal = true;
        Q_EMIT SendLog(QStringLiteral("检测到升级设备被移除，设备重新上电后进行升级"), false);
        m_pCountWorker->Post(m_lstDevs.size());
    }
}

AdbDevInfo UpdateLogoWnd::GetChangedDev(const QList<AdbDevInfo>& lstNew, const QList<AdbDevInfo>& lstOld, bool bIsAdd)
{
    const QList<AdbDevInfo>& lstMore = bIsAdd ? lstNew : lstOld;
    const QList<AdbDevInfo>& lstLess = bIsAdd ? lstOld : lstNew;
    if (lstMore.size() != lstLess.size() + 1)
        return AdbDevInfo{};
    for (const AdbDevInfo& d : lstMore)
    {
        const bool bKnown = std::any_of(lstLess.begin(), lstLess.end(),
                                        [&d](const AdbDevInfo& o) { return o.strPath == d.strPath; });
        if (!bKnown)
            return d;
    }
    return AdbDevInfo{};
}

void UpdateLogoWnd::SetStatus(const QString& strText, const char* pColour)
{
    ui.objDevStatus->setText(strText);
    ui.objDevStatus->setStyleSheet(pColour ? QStringLiteral("border-radius: 3px;background: ") + QLatin1String(pColour)
                                           : QString());
}

void UpdateLogoWnd::UpdateDevProgress(int iCnt)
{
    if (m_bBusy)
    {
        if (m_bAbnormal)
        {
            FinishUpdate();
            SetStatus(QStringLiteral("检测到设备异常，请拔插后重新升级"), kStatusRed);
        }
        return;
    }
    if (iCnt == 0)
        SetStatus(QStringLiteral("  未检测到设备  "), kStatusRed);
    else if (iCnt >= 2)
        SetStatus(QStringLiteral("  检测到设备  ") + QString::number(iCnt) + QStringLiteral("  个,请保留1个启动注入  "),
                  kStatusRed);
    else if (m_lstDevs.size() == 1)
        SetStatus(QStringLiteral("  检测到 1 个设备，可启动写入  "), kStatusGreen);
    else
        SetStatus(QString(), nullptr);
}

void UpdateLogoWnd::SetBtnEnable(bool bEnable)
{
    ui.objCopyImg->setEnabled(m_bImageReady);
    ui.objUpdateLogo->setEnabled(bEnable && m_bImageReady);
}

// ---------------------------------------------------------------------------------------------
// The update

void UpdateLogoWnd::UpdateLogo()
{
    m_strSerial = m_pDevDetect->GetDevSerial();
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), QStringLiteral("确定要修改开机Logo么？"),
                    QMessageBox::Yes | QMessageBox::No);
    if (ModalHook::Exec(box) != QMessageBox::Yes)
        return;
    if (GenPending())
    {
        Q_EMIT SendLog(QStringLiteral("正在生成镜像文件，请稍等......"), false);
        return;
    }
    if (!m_bImageReady || !QFileInfo::exists(m_strLogoFile))
    {
        Q_EMIT SendLog(QStringLiteral("更新Logo: 镜像路径") + m_strLogoFile + QStringLiteral("不存在,请重新浏览"), false);
        return;
    }

    m_bBusy = true;
    setEnabled(false);
    Q_EMIT SendEdit(false);
    Global().m_iWorkMode = ModeUpdateLogo;
    // Each update starts clean: what an earlier one left must not end this one.
    m_bAbnormal = false;
    m_bSwitching = false;
    m_bCmdIdle = true;
    m_iPartIndex = 0;
    m_stCurDev = AdbDevInfo{};
    m_tmAdbDevs.invalidate();

    for (const AdbDevInfo& d : m_lstDevs)
    {
        if (!d.bIsAdb)
        {
            Q_EMIT SendLog(QStringLiteral("更新Logo: 存在FASTBOOT模式设备，请移除后重试"), false);
            FinishUpdate();
            return;
        }
        m_stCurDev = d;
    }
    if (m_stCurDev.strPath.isEmpty())
    {
        // Without the board's path its return in fastboot mode could never be recognised.
        Q_EMIT SendLog(QStringLiteral("未发现ADB设备"), false);
        FinishUpdate();
        return;
    }
    Middle().StartAdbServer();
}

void UpdateLogoWnd::RestartTimer()
{
    m_pTimer->stop();
    m_pTimer->start(AppPaths::StepTimeoutMs());
}

void UpdateLogoWnd::AskAdbDevs()
{
    if (m_bBusy)
        Middle().GetAdbDevs(std::string(), 0);
}

void UpdateLogoWnd::AskFastbootDevs()
{
    m_bFastbootAsked = true;
    if (m_futFastboot.valid())
        m_futFastboot.wait();
    // The command layer pauses a second before "fastboot devices" on the caller's thread.
    std::shared_ptr<MiddleLayer> pMiddle = Global().m_pMiddleLayer;
    m_futFastboot = std::async(std::launch::async, [pMiddle] { pMiddle->GetFastbootDevs(); });
}

void UpdateLogoWnd::FlashPartition()
{
    Middle().FastbootFlash(Local(m_strPartition[m_iPartIndex]), Local(m_strLogoFile), 0);
}

void UpdateLogoWnd::LockBoard()
{
    if (Middle().LockDev(true) == StatusDeviceNotOpen)
        Q_EMIT SendLog(QStringLiteral("加锁失败，请先连接设备"), false);
    else
        Q_EMIT SendLog(QStringLiteral("正在加锁，预计需要40秒，请耐心等待"), true);
}

void UpdateLogoWnd::SetDevStatus(int iCmdCode, int iRstCode, int /*iRow*/)
{
    if (Global().m_iWorkMode != ModeUpdateLogo || !m_bBusy)
        return;
    if (iRstCode == StatusWaitingDevice)
    {
        Q_EMIT SendLog(QStringLiteral("升级命令收到异常响应，设备重新上电后进行升级"), false);
        m_bAbnormal = true;
        m_pCountWorker->Post(m_lstDevs.size());
        return;
    }
    switch (iCmdCode)
    {
    case CmdStartServer:
        if (iRstCode == StatusOk)
        {
            Middle().GetAdbDevs(std::string(), 0);
        }
        else
        {
            Q_EMIT SendLog(QStringLiteral("ADB服务启动失败"), false);
            FinishUpdate();
        }
        break;
    case CmdAdbDevices:
        if (iRstCode == StatusDeviceFound)
        {
            Q_EMIT SendLog(QStringLiteral("正在进入FASTBOOT模式"), true);
            Middle().RebootBootloader(Local(m_strSerial));
            m_bSwitching = true;
            RestartTimer();
            break;
        }
        // An unauthorized or offline board is asked about again, paced, until the step time
        // has passed.
        if (!m_tmAdbDevs.isValid())
            m_tmAdbDevs.start();
        if (m_tmAdbDevs.elapsed() >= AppPaths::StepTimeoutMs())
        {
            Q_EMIT SendLog(QStringLiteral("未发现ADB设备"), false);
            FinishUpdate();
        }
        else
        {
            m_pAdbDevsTimer->start(kAdbDevsPaceMs);
        }
        break;
    case CmdFastbootDevices:
        if (!m_bFastbootAsked)
            break;
        m_bFastbootAsked = false;
        if (iRstCode == StatusDeviceNotOpen)
        {
            Q_EMIT SendLog(QStringLiteral("未检测到FASTBOOT设备，请查看设备管理器中是否有该设备/或须安装USB驱动"), false);
            FinishUpdate();
            break;
        }
        Q_EMIT SendLog(QStringLiteral("设备已成功进入FASTBOOT模式"), true);
        if (Middle().GetLockStatus() == StatusDeviceNotOpen)
            Q_EMIT SendLog(QStringLiteral("解锁失败，请先连接设备"), false);
        m_bCmdIdle = false;
        RestartTimer();
        break;
    case CmdGetUnlocked:
        if (iRstCode == StatusLocked)
        {
            Q_EMIT SendLog(QStringLiteral("正在解锁，预计需要40秒，请耐心等待"), true);
            Middle().LockDev(false);
        }
        else
        {
            Q_EMIT SendLog(QStringLiteral("解锁成功"), true);
            FlashPartition();
        }
        m_bCmdIdle = false;
        RestartTimer();
        break;
    case CmdUnlock:
        if (iRstCode != StatusOk)
        {
            Q_EMIT SendLog(QStringLiteral("解锁失败"), false);
            FinishUpdate();
            break;
        }
        m_pTimer->stop();
        Q_EMIT SendLog(QStringLiteral("解锁成功"), true);
        m_bCmdIdle = false;
        FlashPartition();
        RestartTimer();
        break;
    case CmdFlash:
        m_bCmdIdle = true;
        m_pTimer->stop();
        if (iRstCode != StatusOk)
        {
            Q_EMIT SendLog(m_strPartition[m_iPartIndex] + QStringLiteral("分区升级失败"), false);
            m_bAbnormal = true;
            FinishUpdate();
            break;
        }
        Q_EMIT SendLog(m_strPartition[m_iPartIndex] + QStringLiteral("分区升级成功"), true);
        m_bAbnormal = false;
        if (m_iPartIndex == 0)
        {
            m_iPartIndex = 1;
            FlashPartition();
        }
        else
        {
            LockBoard();
        }
        m_bCmdIdle = false;
        RestartTimer();
        break;
    case CmdLock:
        if (iRstCode == StatusOk)
            Q_EMIT SendLog(QStringLiteral("加锁成功, 正在退出FASTBOOT模式"), true);
        else
            Q_EMIT SendLog(QStringLiteral("加锁失败"), false);
        m_bCmdIdle = true;
        m_pTimer->stop();
        Middle().FastbootReboot();
        m_bSwitching = true;
        RestartTimer();
        break;
    case CmdFastbootReboot:
        if (iRstCode != StatusOk)
        {
            Q_EMIT SendLog(QStringLiteral("退出FASTBOOT模式失败"), false);
            FinishUpdate();
        }
        else
        {
            Q_EMIT SendLog(QStringLiteral("成功退出FASTBOOT模式"), true);
        }
        break;
    default:
        break;
    }
}

void UpdateLogoWnd::TimeOutProc()
{
    m_pTimer->stop();
    if (m_bCmdIdle && !m_bSwitching)
        return;
    if (m_bCmdIdle)
        Q_EMIT SendLog(QStringLiteral("模式跳转超时，拔插设备后如果无法升级请重新烧写镜像"), false);
    else
        Q_EMIT SendLog(QStringLiteral("升级命令响应超时，请拔插设备后重新升级"), false);
    m_bAbnormal = true;
    m_pCountWorker->Post(m_lstDevs.size());
}

void UpdateLogoWnd::FinishUpdate()
{
    if (!m_bBusy)
        return;
    // Not busy any more when the host hears of it: it unlocks only while no sub-page is busy.
    m_bBusy = false;
    Q_EMIT SendEdit(true);
    setEnabled(true);
    m_bSwitching = false;
    m_bCmdIdle = true;
    m_iPartIndex = 0;
    m_bFastbootAsked = false;
    m_pTimer->stop();
    m_pAdbDevsTimer->stop();
    // The library runs the two kills in this order, each ending its tool's processes at once,
    // so no pause is needed between them.
    Middle().KillFastboot();
    Middle().KillAdb();
}
