#include "ImageBurnSpiFlashWnd.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ModalHook.h"
#include "SpiImage.h"

ImageBurnSpiFlashWnd::ImageBurnSpiFlashWnd(QWidget* parent)
    : BurnPageBase(parent),
      m_copyWorker(
          [this](const BurnCheckWorker::Job& job, const std::atomic<bool>& bStop) {
              BurnCheckWorker::Result r;
              r.bOk = SpiImage::CheckAndCopy(job.strPath, m_strRootPath, bStop, &r.records, Logger());
              return r;
          },
          [this](const BurnCheckWorker::Result& r) { OnImageChecked(r); })
{
    ui.setupUi(this);
    InitCommon({ui.objDevTree, ui.objOkDevs, ui.objSuccessNum, ui.objFailedNum, ui.objSum, ui.objDevStatus,
                ui.StartBurn, ui.objFilePath, ui.objBurnImageView, ui.groupBox, ui.objBtnHelp});
    InitConnect();
    InitWnd();
}

ImageBurnSpiFlashWnd::~ImageBurnSpiFlashWnd()
{
    SaveConfig();
    StopCommon();
    m_copyWorker.Stop();
}

void ImageBurnSpiFlashWnd::InitConnect()
{
    // The shared part wired the rows, the start and help buttons and the two small windows.
    connect(ui.BtnBrowse, &QPushButton::clicked, this, &ImageBurnSpiFlashWnd::BrowseBtnClicked);
    connect(this, &ImageBurnSpiFlashWnd::SendEdit, this, &ImageBurnSpiFlashWnd::SetPageEditable);
}

void ImageBurnSpiFlashWnd::InitWnd()
{
    m_strRootPath = AppPaths::AppDir() + QStringLiteral("/images_vs680");
    LoadConfig(AppPaths::ConfigPath());
    StartCountWorker();
    m_copyWorker.Start();
    InitCommonWnd();
}

void ImageBurnSpiFlashWnd::LoadConfig(const QString& strPath)
{
    auto pGlobal = GlobalClass::GetInstance();
    pGlobal->m_vecSpiBurnCfg.clear();
    pGlobal->m_vecSpiBurnCfg = pGlobal->m_pMiddleLayer->GetSpiBurnCfg(strPath.toLocal8Bit().toStdString());
    const EntryPaths paths = ReadEntry(pGlobal->m_vecSpiBurnCfg, XmlClass::DefaultSpiBurnCfg());
    m_strImagePath = paths.strImage;
    m_strUbootPath = paths.strSoc;
    ui.objFilePath->setText(m_strImagePath);
    ui.objFilePath->setToolTip(m_strImagePath);
}

void ImageBurnSpiFlashWnd::SaveConfig()
{
    auto pGlobal = GlobalClass::GetInstance();
    WriteEntry(&pGlobal->m_vecSpiBurnCfg, XmlClass::DefaultSpiBurnCfg(), {m_strImagePath, m_strUbootPath, false});
    pGlobal->m_pMiddleLayer->SetSpiBurnCfg(AppPaths::ConfigPath().toLocal8Bit().toStdString(),
                                           pGlobal->m_vecSpiBurnCfg);
}

void ImageBurnSpiFlashWnd::StartInitCopy() { WakeImageCopy(); }

void ImageBurnSpiFlashWnd::WakeImageCopy()
{
    m_copyWorker.Wake({ui.objFilePath->text(), false});
    emit SendStartEnable(false);
}

void ImageBurnSpiFlashWnd::OnImageChecked(const BurnCheckWorker::Result& result)
{
    m_records = result.records;
    HandToClients(m_records);
    RefreshButtons();
}

bool ImageBurnSpiFlashWnd::ImageReady() const { return m_copyWorker.Ok(); }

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

void ImageBurnSpiFlashWnd::SetPageEditable(bool bEnable)
{
    ui.BtnBrowse->setEnabled(bEnable);
    if (bEnable)
        RefreshButtons();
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
