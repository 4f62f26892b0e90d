#include "ImageBurnSpiFlashWnd.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileInfo>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ModalHook.h"
#include "SpiImage.h"

ImageBurnSpiFlashWnd::ImageBurnSpiFlashWnd(QWidget* parent) : BurnPageBase(parent), m_wndImageLst(nullptr)
{
    ui.setupUi(this);
    InitCommon({ui.objDevTree, ui.objOkDevs, ui.objSuccessNum, ui.objFailedNum, ui.objSum, ui.objDevStatus,
                ui.StartBurn});
    InitConnect();
    InitWnd();
}

ImageBurnSpiFlashWnd::~ImageBurnSpiFlashWnd()
{
    SaveConfig();
    StopCommon();
    m_hCopyEvent.Set();
    if (m_thCopy.joinable())
        m_thCopy.join();
}

void ImageBurnSpiFlashWnd::InitConnect()
{
    connect(ui.BtnBrowse, &QPushButton::clicked, this, &ImageBurnSpiFlashWnd::BrowseBtnClicked);
    connect(ui.objBtnHelp, &QPushButton::clicked, this, &ImageBurnSpiFlashWnd::HelpBtnClicked);
    connect(ui.StartBurn, &QPushButton::clicked, this, &ImageBurnSpiFlashWnd::BurnBtnClicked);
    connect(this, &ImageBurnSpiFlashWnd::SendDevStatus, this, &ImageBurnSpiFlashWnd::UpdateDevsStatus);
    connect(this, &ImageBurnSpiFlashWnd::ConnDev, this, &ImageBurnSpiFlashWnd::UpdateConnDev);
    connect(this, &ImageBurnSpiFlashWnd::SendEdit, this, &ImageBurnSpiFlashWnd::SetPageEditable);
    connect(this, &ImageBurnSpiFlashWnd::SendStartEnable, this, &ImageBurnSpiFlashWnd::SetStartEnable);
    connect(this, &ImageBurnSpiFlashWnd::ShowImageLst, &m_wndImageLst, &ImageBurnLstWnd::ShowLstWnd);

    m_pRemindWnd = std::make_shared<BurnPathRemindWnd>(nullptr);
    m_pRemindWnd->SetTipType(false);
    connect(m_pRemindWnd.get(), &BurnPathRemindWnd::StartBurn, this, &ImageBurnSpiFlashWnd::ConfirmStart);
}

void ImageBurnSpiFlashWnd::InitWnd()
{
    m_bImageOk = false;
    m_strRootPath = AppPaths::AppDir() + QStringLiteral("/images_vs680");
    LoadConfig(AppPaths::ConfigPath());
    StartCountWorker();
    m_thCopy = std::thread(&ImageBurnSpiFlashWnd::ImageCopyProc, this);
    m_bRunning = false;
    m_iReadyCount = 0;
    m_iSuccessCount = 0;
    m_iFailCount = 0;
    SetButtonEnable(ui.StartBurn, false);
    ui.groupBox->hide();
    ui.objBurnImageView->hide();
    ui.objFilePath->setEnabled(false);
    ui.objBurnImageView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.objOkDevs->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void ImageBurnSpiFlashWnd::LoadConfig(const QString& strPath)
{
    auto pGlobal = GlobalClass::GetInstance();
    pGlobal->m_vecSpiBurnCfg.clear();
    pGlobal->m_vecSpiBurnCfg = pGlobal->m_pMiddleLayer->GetSpiBurnCfg(strPath.toLocal8Bit().toStdString());
    const BurnDevCfg cfg =
        pGlobal->m_vecSpiBurnCfg.empty() ? XmlClass::DefaultSpiBurnCfg() : pGlobal->m_vecSpiBurnCfg.front();
    m_strImagePath = BurnFiles::ExpandAppDir(QString::fromLocal8Bit(cfg.strImagePath.c_str()), AppPaths::AppDir());
    m_strUbootPath = BurnFiles::ExpandAppDir(QString::fromLocal8Bit(cfg.strSocPath.c_str()), AppPaths::AppDir());
    ui.objFilePath->setText(m_strImagePath);
    ui.objFilePath->setToolTip(m_strImagePath);
}

void ImageBurnSpiFlashWnd::SaveConfig()
{
    auto pGlobal = GlobalClass::GetInstance();
    std::vector<BurnDevCfg>& vec = pGlobal->m_vecSpiBurnCfg;
    if (vec.empty())
        vec.push_back(XmlClass::DefaultSpiBurnCfg());
    vec.front().strImagePath = m_strImagePath.toLocal8Bit().toStdString();
    vec.front().strSocPath = m_strUbootPath.toLocal8Bit().toStdString();
    // A first run without a configuration folder keeps the chosen paths all the same.
    QDir().mkpath(QFileInfo(AppPaths::ConfigPath()).absolutePath());
    pGlobal->m_pMiddleLayer->SetSpiBurnCfg(AppPaths::ConfigPath().toLocal8Bit().toStdString(), vec);
}

void ImageBurnSpiFlashWnd::StartInitCopy() { WakeImageCopy(); }

void ImageBurnSpiFlashWnd::WakeImageCopy()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxJob);
        m_job = Job{ui.objFilePath->text(), ++m_uImageSerial};
    }
    m_bImageOk = false;
    emit SendStartEnable(false);
    m_hCopyEvent.Set();
}

void ImageBurnSpiFlashWnd::ImageCopyProc()
{
    for (;;)
    {
        m_hCopyEvent.Wait();
        if (m_bStop)
            return;
        Job job;
        {
            std::lock_guard<std::mutex> lock(m_mtxJob);
            job = m_job;
        }
        BurnRecords records;
        const bool bOk = SpiImage::CheckAndCopy(job.strPath, m_strRootPath, m_bStop, &records, Logger());
        QMetaObject::invokeMethod(
            this, [this, uSerial = job.uSerial, bOk, records] { OnImageChecked(uSerial, bOk, records); },
            Qt::QueuedConnection);
    }
}

void ImageBurnSpiFlashWnd::OnImageChecked(quint64 uSerial, bool bOk, const BurnRecords& records)
{
    if (uSerial != m_uImageSerial)
        return;
    m_records = records;
    HandToClients(m_records);
    m_bImageOk = bOk;
    RefreshButtons();
}

bool ImageBurnSpiFlashWnd::ImageReady() const { return m_bImageOk; }

void ImageBurnSpiFlashWnd::OnRoundEnd() { ui.StartBurn->setText(QStringLiteral("启动烧写")); }

void ImageBurnSpiFlashWnd::BrowseBtnClicked()
{
    if (!sender() || sender()->objectName() != QLatin1String("BtnBrowse"))
        return;
    QFileDialog dlg(this, QStringLiteral("请选择新的Bin文件"), QFileInfo(ui.objFilePath->text()).absolutePath(),
                    tr("File(*.bin)"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (ModalHook::Exec(dlg) != QDialog::Accepted)
        return;
    const QString strFile = dlg.selectedFiles().value(0);
    if (strFile.isEmpty())
        return;
    ui.objFilePath->setText(strFile);
    ui.objFilePath->setToolTip(strFile);
    m_strImagePath = strFile;
    m_records = BurnRecords();
    WakeImageCopy();
}

void ImageBurnSpiFlashWnd::HelpBtnClicked() { ui.groupBox->setVisible(ui.groupBox->isHidden()); }

void ImageBurnSpiFlashWnd::SetPageEditable(bool bEnable)
{
    ui.BtnBrowse->setEnabled(bEnable);
    if (bEnable)
        RefreshButtons();
}

void ImageBurnSpiFlashWnd::BurnBtnClicked()
{
    if (m_pRemindWnd->IsRemind())
        m_pRemindWnd->show();
    else
        ConfirmStart();
}

void ImageBurnSpiFlashWnd::ConfirmStart()
{
    if (m_bRunning)
        return;
    if (!ImageReady())
    {
        RefuseNotReady();
        return;
    }
    switch (SpiImage::CheckBeforeBurn(ui.objFilePath->text(), m_records.lstRecords, Logger()))
    {
    case EmmcPackage::PreCheck::Refused:
        return;
    case EmmcPackage::PreCheck::Changed:
        WakeImageCopy();
        return;
    case EmmcPackage::PreCheck::Ok:
        break;
    }
    HandToClients(m_records);
    if (!CollectRound())
        return;
    StartRound(SPI_BURN, ui.StartBurn, QStringLiteral(" 烧写中 "));
}

void ImageBurnSpiFlashWnd::changeEvent(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(pEvent);
}
