#include "ImageBurnSpiFlashWnd.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ModalHook.h"
#include "SpiImage.h"

ImageBurnSpiFlashWnd::ImageBurnSpiFlashWnd(QWidget* parent) : BurnPageBase(SPI_BURN, parent)
{
    ui.setupUi(this);
    InitCommon(FormWidgets(ui));
    InitConnect();
    InitWnd();
}

ImageBurnSpiFlashWnd::~ImageBurnSpiFlashWnd()
{
    SaveConfig();
    StopCommon();
}

void ImageBurnSpiFlashWnd::InitConnect()
{
    // The shared part wired the rows, the start and help buttons and the two small windows.
    connect(ui.BtnBrowse, &QPushButton::clicked, this, &ImageBurnSpiFlashWnd::BrowseBtnClicked);
    connect(this, &ImageBurnSpiFlashWnd::SendEdit, this, &ImageBurnSpiFlashWnd::SetPageEditable);
}

void ImageBurnSpiFlashWnd::InitWnd()
{
    LoadConfig(AppPaths::ConfigPath());
    StartWorkers();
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

bool ImageBurnSpiFlashWnd::CheckAndCopyImage(const QString& strPath, const std::atomic<bool>& bStop,
                                             BurnRecords* pOut)
{
    return SpiImage::CheckAndCopy(strPath, m_strRootPath, bStop, pOut, Logger());
}

EmmcPackage::PreCheck ImageBurnSpiFlashWnd::CheckImageBeforeBurn(const QString& strPath)
{
    return SpiImage::CheckBeforeBurn(strPath, m_records.lstRecords, Logger());
}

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

void ImageBurnSpiFlashWnd::changeEvent(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(pEvent);
}
