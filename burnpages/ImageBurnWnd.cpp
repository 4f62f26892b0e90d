#include "ImageBurnWnd.h"

#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "ImageBurnMainWnd.h"
#include "ImageLists.h"
#include "MiddleLayer.h"
#include "ModalHook.h"

ImageBurnWnd::ImageBurnWnd(QWidget* parent)
    : BurnPageBase(EMMC_BURN, parent),
      m_ubootWorker(
          [this](const BurnCheckWorker::Job& job, const std::atomic<bool>& bStop) {
              BurnCheckWorker::Result r;
              r.bOk = EmmcPackage::CheckAndCopyUboot(job.strPath, m_strRootPath, job.bMdk, bStop, Logger());
              return r;
          },
          [this](const BurnCheckWorker::Result&) { RefreshButtons(); })
{
    ui.setupUi(this);
    InitCommon(FormWidgets(ui));
    InitConnect();
    InitWnd();
}

ImageBurnWnd::~ImageBurnWnd()
{
    SaveConfig();
    StopCommon();
    m_ubootWorker.Stop();
}

void ImageBurnWnd::InitConnect()
{
    // The shared part wired the rows, the start and help buttons and the two small windows.
    connect(ui.BtnBrowse, &QPushButton::clicked, this, &ImageBurnWnd::BrowseBtnClicked);
    connect(ui.BtnBrowseUboot, &QPushButton::clicked, this, &ImageBurnWnd::BrowseBtnClicked);
    connect(ui.StartErase, &QPushButton::clicked, this, &ImageBurnWnd::EraseBtnClicked);
    connect(ui.objShowList, &QPushButton::clicked, this, &ImageBurnWnd::ShowImageList);
    connect(ui.objShowUbootList, &QPushButton::clicked, this, &ImageBurnWnd::ShowImageList);
    connect(this, &ImageBurnWnd::SendEdit, this, &ImageBurnWnd::SetPageEditable);
    connect(this, &ImageBurnWnd::SendEraseEnable, this, &ImageBurnWnd::SetEraseEnable);
    connect(ui.objCheckMdk, &QCheckBox::toggled, this, &ImageBurnWnd::SetCheckMdk);
}

void ImageBurnWnd::InitWnd()
{
    LoadConfig(AppPaths::ConfigPath());

    StartWorkers();
    m_ubootWorker.Start();

    InitCommonWnd();
    SetButtonEnable(ui.StartErase, false);
    ui.objCheckMdk->setChecked(false);
    // The default U-Boot set is shown now and checked by StartInitCopy.
    ShowUbootFolder(false);
    ui.groupBox_3->hide();
    ui.StartErase->hide();
    ui.objCheckMdk->setVisible(m_bMdk);
}

void ImageBurnWnd::LoadConfig(const QString& strPath)
{
    auto pGlobal = GlobalClass::GetInstance();
    pGlobal->m_vecEmmcBurnCfg.clear();
    pGlobal->m_vecEmmcBurnCfg = pGlobal->m_pMiddleLayer->GetEmmcBurnCfg(strPath.toLocal8Bit().toStdString());
    const EntryPaths paths = ReadEntry(pGlobal->m_vecEmmcBurnCfg, XmlClass::DefaultEmmcBurnCfg());
    m_strImagePath = paths.strImage;
    m_strUbootPath = paths.strSoc;
    m_bMdk = paths.bMdk;
    ui.objFilePath->setText(m_strImagePath);
    ui.objFilePath->setToolTip(m_strImagePath);
    ui.objFilePathUboot->setText(m_strUbootPath);
    ui.objFilePathUboot->setToolTip(m_strUbootPath);
}

void ImageBurnWnd::SaveConfig()
{
    auto pGlobal = GlobalClass::GetInstance();
    WriteEntry(&pGlobal->m_vecEmmcBurnCfg, XmlClass::DefaultEmmcBurnCfg(), {m_strImagePath, m_strUbootPath, m_bMdk});
    pGlobal->m_pMiddleLayer->SetEmmcBurnCfg(AppPaths::ConfigPath().toLocal8Bit().toStdString(),
                                            pGlobal->m_vecEmmcBurnCfg);
}

void ImageBurnWnd::WakeUbootCopy()
{
    m_ubootWorker.Wake({ui.objFilePathUboot->text(), ui.objCheckMdk->isChecked()});
    emit SendStartEnable(false);
}

bool ImageBurnWnd::CheckAndCopyImage(const QString& strPath, const std::atomic<bool>& bStop, BurnRecords* pOut)
{
    // The package into the image root's "eMMCimg".
    return EmmcPackage::CheckAndCopyImage(strPath, m_strRootPath, bStop, pOut, Logger());
}

EmmcPackage::PreCheck ImageBurnWnd::CheckImageBeforeBurn(const QString& strPath)
{
    return EmmcPackage::CheckBeforeBurn(strPath, m_records.lstRecords, Logger());
}

bool ImageBurnWnd::ReadyCopies(const QString& strPath)
{
    if (!EmmcPackage::RefreshListFiles(strPath, m_strRootPath))
    {
        emit SendLog(QStringLiteral("检测失败！检测过程保证U盘不被移除，请重新浏览检测。"), false);
        return false;
    }
    const QString strCopies = m_strRootPath + QStringLiteral("/eMMCimg/");
    const QString strImageList = strCopies + QLatin1String(ImageLists::kImageListName);
    if (!EmmcPackage::FilterDevinfo(strCopies + QLatin1String(ImageLists::kPartListName), strImageList))
    {
        // Burnt as it stands, the list would write the package's devinfo over every board's own.
        emit SendLog(QStringLiteral("镜像烧写: 无法从%1中去除devinfo分区(磁盘已满或不可写),未启动烧写").arg(strImageList),
                     false);
        return false;
    }
    return true;
}

bool ImageBurnWnd::ImageReady() const { return BurnPageBase::ImageReady() && m_ubootWorker.Ok(); }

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

void ImageBurnWnd::OnRoundEnd() { ui.StartErase->setText(QStringLiteral("擦除eMMC")); }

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

void ImageBurnWnd::StartInitCopy()
{
    WakeUbootCopy();
    BurnPageBase::StartInitCopy();
}

void ImageBurnWnd::ShowUbootFolder(bool bMdk)
{
    ui.groupBox_3->setVisible(bMdk);
    const QString strDir = bMdk ? m_strUbootPath : m_strRootPath + QStringLiteral("/UBoot_SDK");
    ui.objFilePathUboot->setText(strDir);
    ui.objFilePathUboot->setToolTip(strDir);
}

void ImageBurnWnd::SetCheckMdk(bool bChecked)
{
    ShowUbootFolder(bChecked);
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
