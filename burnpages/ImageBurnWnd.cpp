#include "ImageBurnWnd.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "ImageBurnMainWnd.h"
#include "ImageLists.h"
#include "MiddleLayer.h"
#include "ModalHook.h"

ImageBurnWnd::ImageBurnWnd(QWidget* parent) : BurnPageBase(parent), m_wndImageLst(nullptr)
{
    ui.setupUi(this);
    InitCommon({ui.objDevTree, ui.objOkDevs, ui.objSuccessNum, ui.objFailedNum, ui.objSum, ui.objDevStatus,
                ui.StartBurn});
    InitConnect();
    InitWnd();
}

ImageBurnWnd::~ImageBurnWnd()
{
    SaveConfig();
    StopCommon();
    for (auto w : {std::make_pair(&m_hCopyEvent, &m_thCopy), std::make_pair(&m_hUbootEvent, &m_thUboot)})
    {
        w.first->Set();
        if (w.second->joinable())
            w.second->join();
    }
}

void ImageBurnWnd::InitConnect()
{
    connect(ui.BtnBrowse, &QPushButton::clicked, this, &ImageBurnWnd::BrowseBtnClicked);
    connect(ui.BtnBrowseUboot, &QPushButton::clicked, this, &ImageBurnWnd::BrowseBtnClicked);
    connect(ui.objBtnHelp, &QPushButton::clicked, this, &ImageBurnWnd::HelpBtnClicked);
    connect(ui.StartBurn, &QPushButton::clicked, this, &ImageBurnWnd::BurnBtnClicked);
    connect(ui.StartErase, &QPushButton::clicked, this, &ImageBurnWnd::EraseBtnClicked);
    connect(this, &ImageBurnWnd::SendDevStatus, this, &ImageBurnWnd::UpdateDevsStatus);
    connect(this, &ImageBurnWnd::ConnDev, this, &ImageBurnWnd::UpdateConnDev);
    connect(ui.objShowList, &QPushButton::clicked, this, &ImageBurnWnd::ShowImageList);
    connect(ui.objShowUbootList, &QPushButton::clicked, this, &ImageBurnWnd::ShowImageList);
    connect(this, &ImageBurnWnd::SendEdit, this, &ImageBurnWnd::SetPageEditable);
    connect(this, &ImageBurnWnd::SendStartEnable, this, &ImageBurnWnd::SetStartEnable);
    connect(this, &ImageBurnWnd::SendEraseEnable, this, &ImageBurnWnd::SetEraseEnable);
    connect(ui.objCheckMdk, &QCheckBox::toggled, this, &ImageBurnWnd::SetCheckMdk);
    connect(this, &ImageBurnWnd::ShowImageLst, &m_wndImageLst, &ImageBurnLstWnd::ShowLstWnd);

    m_pRemindWnd = std::make_shared<BurnPathRemindWnd>(nullptr);
    m_pRemindWnd->SetTipType(false);
    connect(m_pRemindWnd.get(), &BurnPathRemindWnd::StartBurn, this, &ImageBurnWnd::ConfirmStart);
}

void ImageBurnWnd::InitWnd()
{
    m_bImageOk = false;
    m_strRootPath = AppPaths::AppDir() + QStringLiteral("/images_vs680");
    LoadConfig(AppPaths::ConfigPath());

    StartCountWorker();
    m_thCopy = std::thread(&ImageBurnWnd::ImageCopyProc, this);
    m_thUboot = std::thread(&ImageBurnWnd::UbootCopyProc, this);

    m_bRunning = false;
    m_iReadyCount = 0;
    m_iSuccessCount = 0;
    m_iFailCount = 0;

    SetButtonEnable(ui.StartBurn, false);
    SetButtonEnable(ui.StartErase, false);
    ui.groupBox->hide();
    ui.objCheckMdk->setChecked(false);
    SetCheckMdk(false);
    ui.groupBox_3->hide();
    ui.objBurnImageView->hide();
    ui.objFilePath->setEnabled(false);
    ui.objBurnImageView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.objOkDevs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.StartErase->hide();
    ui.objCheckMdk->setVisible(m_bMdk);
}

void ImageBurnWnd::LoadConfig(const QString& strPath)
{
    auto pGlobal = GlobalClass::GetInstance();
    pGlobal->m_vecEmmcBurnCfg.clear();
    pGlobal->m_vecEmmcBurnCfg = pGlobal->m_pMiddleLayer->GetEmmcBurnCfg(strPath.toLocal8Bit().toStdString());
    // A missing or unreadable file gives no entry: the page then starts from the default one.
    const BurnDevCfg cfg =
        pGlobal->m_vecEmmcBurnCfg.empty() ? XmlClass::DefaultEmmcBurnCfg() : pGlobal->m_vecEmmcBurnCfg.front();
    m_strImagePath = BurnFiles::ExpandAppDir(QString::fromLocal8Bit(cfg.strImagePath.c_str()), AppPaths::AppDir());
    m_strUbootPath = BurnFiles::ExpandAppDir(QString::fromLocal8Bit(cfg.strSocPath.c_str()), AppPaths::AppDir());
    m_bMdk = cfg.bMdk != 0;
    ui.objFilePath->setText(m_strImagePath);
    ui.objFilePath->setToolTip(m_strImagePath);
    ui.objFilePathUboot->setText(m_strUbootPath);
    ui.objFilePathUboot->setToolTip(m_strUbootPath);
}

void ImageBurnWnd::SaveConfig()
{
    auto pGlobal = GlobalClass::GetInstance();
    std::vector<BurnDevCfg>& vec = pGlobal->m_vecEmmcBurnCfg;
    if (vec.empty())
        vec.push_back(XmlClass::DefaultEmmcBurnCfg());
    vec.front().strImagePath = m_strImagePath.toLocal8Bit().toStdString();
    vec.front().strSocPath = m_strUbootPath.toLocal8Bit().toStdString();
    // A first run without a configuration folder keeps the chosen paths all the same.
    QDir().mkpath(QFileInfo(AppPaths::ConfigPath()).absolutePath());
    pGlobal->m_pMiddleLayer->SetEmmcBurnCfg(AppPaths::ConfigPath().toLocal8Bit().toStdString(), vec);
}

void ImageBurnWnd::StartInitCopy()
{
    m_iInitCopyStamp = NextBurnStartStamp();
    WakeImageCopy();
}

void ImageBurnWnd::WakeImageCopy()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxJobs);
        m_jobImage = Job{ui.objFilePath->text(), false, ++m_uImageSerial};
    }
    m_bImageOk = false;
    emit SendStartEnable(false);
    m_hCopyEvent.Set();
}

void ImageBurnWnd::WakeUbootCopy()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxJobs);
        m_jobUboot = Job{ui.objFilePathUboot->text(), ui.objCheckMdk->isChecked(), ++m_uUbootSerial};
    }
    m_bUbootOk = false;
    emit SendStartEnable(false);
    m_hUbootEvent.Set();
}

void ImageBurnWnd::ImageCopyProc()
{
    for (;;)
    {
        m_hCopyEvent.Wait();
        if (m_bStop)
            return;
        Job job;
        {
            std::lock_guard<std::mutex> lock(m_mtxJobs);
            job = m_jobImage;
        }
        BurnRecords records;
        const bool bOk = EmmcPackage::CheckAndCopyImage(job.strDir, m_strRootPath, m_bStop, &records, Logger());
        QMetaObject::invokeMethod(
            this, [this, uSerial = job.uSerial, bOk, records] { OnImageChecked(uSerial, bOk, records); },
            Qt::QueuedConnection);
    }
}

void ImageBurnWnd::UbootCopyProc()
{
    for (;;)
    {
        m_hUbootEvent.Wait();
        if (m_bStop)
            return;
        Job job;
        {
            std::lock_guard<std::mutex> lock(m_mtxJobs);
            job = m_jobUboot;
        }
        const bool bOk = EmmcPackage::CheckAndCopyUboot(job.strDir, m_strRootPath, job.bMdk, m_bStop, Logger());
        QMetaObject::invokeMethod(
            this, [this, uSerial = job.uSerial, bOk] { OnUbootChecked(uSerial, bOk); }, Qt::QueuedConnection);
    }
}

void ImageBurnWnd::OnImageChecked(quint64 uSerial, bool bOk, const BurnRecords& records)
{
    // A result overtaken by a newer request is not the package the operator chose last.
    if (uSerial != m_uImageSerial)
        return;
    m_records = records;
    HandToClients(m_records);
    m_bImageOk = bOk;
    RefreshButtons();
}

void ImageBurnWnd::OnUbootChecked(quint64 uSerial, bool bOk)
{
    if (uSerial != m_uUbootSerial)
        return;
    m_bUbootOk = bOk;
    RefreshButtons();
}

bool ImageBurnWnd::ImageReady() const { return m_bImageOk && m_bUbootOk; }

void ImageBurnWnd::OnDevsStatus(bool bFound)
{
    emit SendStartEnable(bFound && ImageReady());
    emit SendEraseEnable(bFound);
}

void ImageBurnWnd::RefreshButtons()
{
    BurnPageBase::RefreshButtons();
    if (!m_bRunning)
        emit SendEraseEnable(m_iReadyCount > 0);
}

void ImageBurnWnd::OnRoundEnd()
{
    ui.StartBurn->setText(QStringLiteral("启动烧写"));
    ui.StartErase->setText(QStringLiteral("擦除eMMC"));
}

QString ImageBurnWnd::AskFolder(const QString& strStart)
{
    QFileDialog dlg(this, QStringLiteral("选择文件夹"), strStart);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (ModalHook::Exec(dlg) != QDialog::Accepted)
        return QString();
    return dlg.selectedFiles().value(0);
}

void ImageBurnWnd::BrowseBtnClicked()
{
    const QString strName = sender() ? sender()->objectName() : QString();
    if (strName == QLatin1String("BtnBrowse"))
    {
        const QString strDir = AskFolder(ui.objFilePath->text());
        if (strDir.isEmpty())
            return;
        ui.objFilePath->setText(strDir);
        ui.objFilePath->setToolTip(strDir);
        m_strImagePath = strDir;
        m_records = BurnRecords();
        WakeImageCopy();
    }
    else if (strName == QLatin1String("BtnBrowseUboot"))
    {
        const QString strDir = AskFolder(ui.objFilePathUboot->text());
        if (strDir.isEmpty())
            return;
        ui.objFilePathUboot->setText(strDir);
        ui.objFilePathUboot->setToolTip(strDir);
        m_strUbootPath = strDir;
        WakeUbootCopy();
    }
}

void ImageBurnWnd::SetCheckMdk(bool bChecked)
{
    ui.groupBox_3->setVisible(bChecked);
    const QString strDir = bChecked ? m_strUbootPath : m_strRootPath + QStringLiteral("/UBoot_SDK");
    ui.objFilePathUboot->setText(strDir);
    ui.objFilePathUboot->setToolTip(strDir);
    WakeUbootCopy();
}

void ImageBurnWnd::ShowImageList()
{
    const QString strName = sender() ? sender()->objectName() : QString();
    QString strPath;
    if (strName == QLatin1String("objShowList"))
        strPath = ui.objFilePath->text();
    else if (strName == QLatin1String("objShowUbootList"))
        strPath = ui.objFilePathUboot->text();
    emit ShowImageLst(strPath);
    m_wndImageLst.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    m_wndImageLst.show();
    const QPushButton* pBtn = ui.objShowList;
    m_wndImageLst.move(mapToGlobal(QPoint(pBtn->x() - m_wndImageLst.width(), pBtn->y() + pBtn->height())));
    m_wndImageLst.raise();
    m_wndImageLst.setFocus();
}

void ImageBurnWnd::HelpBtnClicked() { ui.groupBox->setVisible(ui.groupBox->isHidden()); }

void ImageBurnWnd::SetPageEditable(bool bEnable)
{
    ui.BtnBrowse->setEnabled(bEnable);
    ui.objCheckMdk->setEnabled(bEnable);
    if (bEnable)
    {
        // The buttons follow the boards and the image again, not merely the lock.
        RefreshButtons();
        return;
    }
    ui.StartErase->setEnabled(false);
    ui.StartBurn->setEnabled(false);
}

void ImageBurnWnd::SetEraseEnable(bool bEnable) { SetButtonEnable(ui.StartErase, bEnable); }

void ImageBurnWnd::BurnBtnClicked()
{
    if (m_pRemindWnd->IsRemind())
        m_pRemindWnd->show();
    else
        ConfirmStart();
}

void ImageBurnWnd::ConfirmStart()
{
    if (m_bRunning)
        return;
    // Never from a failed or unfinished check: the boards would get a package nobody checked.
    if (!ImageReady())
    {
        RefuseNotReady();
        return;
    }
    const QString strDir = ui.objFilePath->text();
    switch (EmmcPackage::CheckBeforeBurn(strDir, m_records.lstRecords, Logger()))
    {
    case EmmcPackage::PreCheck::Refused:
        return;
    case EmmcPackage::PreCheck::Changed:
        WakeImageCopy();
        return;
    case EmmcPackage::PreCheck::Ok:
        break;
    }
    if (!EmmcPackage::RefreshListFiles(strDir, m_strRootPath))
    {
        emit SendLog(QStringLiteral("检测失败！检测过程保证U盘不被移除，请重新浏览检测。"), false);
        return;
    }
    const QString strCopies = m_strRootPath + QStringLiteral("/eMMCimg/");
    EmmcPackage::FilterDevinfo(strCopies + QLatin1String(ImageLists::kPartListName),
                               strCopies + QLatin1String(ImageLists::kImageListName));
    HandToClients(m_records);
    if (!CollectRound())
        return;
    StartRound(EMMC_BURN, ui.StartBurn, QStringLiteral(" 烧写中 "));
}

void ImageBurnWnd::EraseBtnClicked()
{
    if (m_bRunning)
        return;
    const BurnRecords erase = EmmcPackage::BuildEraseList(m_strRootPath + QLatin1Char('/') +
                                                          QLatin1String(ImageLists::kEraseFolder) + QLatin1Char('/') +
                                                          QLatin1String(ImageLists::kPartListName));
    HandToClients(erase);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), QStringLiteral("确定要擦除所有在UBoot模式的设备么？"),
                    QMessageBox::Yes | QMessageBox::No);
    if (ModalHook::Exec(box) != QMessageBox::Yes)
        return;
    if (!CollectRound())
        return;
    StartRound(EMMC_ERASE, ui.StartErase, QStringLiteral(" 擦除中 "));
}

void ImageBurnWnd::changeEvent(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(pEvent);
}
