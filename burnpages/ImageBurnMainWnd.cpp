#include "ImageBurnMainWnd.h"

#include <QTabBar>

#include "AppPaths.h"
#include "ImageBurnSpiFlashWnd.h"
#include "ImageBurnWnd.h"
#include "UsbBootBurn.h"

int NextBurnStartStamp()
{
    static int s_iStamp = 0;
    return ++s_iStamp;
}

ImageBurnMainWnd::ImageBurnMainWnd(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    InitEngine();
    InitConnect();
}

ImageBurnMainWnd::~ImageBurnMainWnd()
{
    StopEngine();
    m_pUsbBoot.reset();
}

void ImageBurnMainWnd::InitEngine()
{
    m_pUsbBoot = std::make_shared<UsbBootBurn>();
    ui.tabWidget->tabBar()->setVisible(false);
}

void ImageBurnMainWnd::InitConnect()
{
    connect(ui.objEmmcBurnWnd, &ImageBurnWnd::SendLog, this, &ImageBurnMainWnd::UpdateLog);
    connect(ui.objSpiFlashBurnWnd, &ImageBurnSpiFlashWnd::SendLog, this, &ImageBurnMainWnd::UpdateLog);
    connect(ui.objEmmcBurnWnd, &ImageBurnWnd::SendEdit, this, &ImageBurnMainWnd::SetPageEditable);
    connect(ui.objSpiFlashBurnWnd, &ImageBurnSpiFlashWnd::SendEdit, this, &ImageBurnMainWnd::SetPageEditable);
    connect(ui.tabWidget, &QTabWidget::currentChanged, this, &ImageBurnMainWnd::ChangeUsbServer);
}

void ImageBurnMainWnd::UpdateLog(QString strLog, bool bSuccess) { emit SendLog(strLog, bSuccess); }

void ImageBurnMainWnd::StartUsbboot()
{
    m_iUsbbootStamp = NextBurnStartStamp();
    StartEngine(AppPaths::ImageRoot().toLocal8Bit().toStdString(), 0x06CB, 0x00B1, AppPaths::TelnetPort());
}

void ImageBurnMainWnd::StartEngine(const std::string& strImgDir, int iVendorId, int iProductId, int iPort)
{
    // Bound first, so that no board is reported before a page hears it.
    SetUsbCallback(0);
    // Whichever page is shown: a board no row can show is told on the log panel. Emitted from
    // the service's thread; the receivers queue it.
    m_pUsbBoot->SetDevDeniedCallback([this](char* pDevPath) {
        emit SendLog(QStringLiteral("设备 %1 没有USB访问权限,无法打开: 请安装udev规则packaging/60-kestra.rules后重新插入设备")
                         .arg(QString::fromLocal8Bit(pDevPath)),
                     false);
    });
    m_pUsbBoot->StartBurn(iVendorId, iProductId, strImgDir, iPort);
}

void ImageBurnMainWnd::StopEngine() { m_pUsbBoot->StopBurn(); }

BurnPageBase* ImageBurnMainWnd::Page(int iPage) const
{
    if (iPage == 0)
        return ui.objEmmcBurnWnd;
    if (iPage == 1)
        return ui.objSpiFlashBurnWnd;
    return nullptr;
}

void ImageBurnMainWnd::SetUsbCallback(int iPage)
{
    BurnPageBase* pPage = Page(iPage);
    if (!pPage)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mtxBound);
        m_pBound = pPage;
    }
    // Each call replaces both callbacks; they lead to whichever page is bound when they run.
    m_pUsbBoot->SetConnDevCallback([this](char* pDevPath) {
        std::lock_guard<std::mutex> lock(m_mtxBound);
        if (m_pBound)
            m_pBound->HandleConnDev(pDevPath);
    });
    m_pUsbBoot->SetDevAttachCallback([this](bool bAttached, char* pDevPath) {
        std::lock_guard<std::mutex> lock(m_mtxBound);
        if (m_pBound)
            m_pBound->HandleDevAttach(bAttached, pDevPath);
    });
    if (iPage == 1)
        ui.objSpiFlashBurnWnd->StartInitCopy();
}

void ImageBurnMainWnd::ChangeUsbServer(int iCurPage)
{
    // Setting the tab back is a tab change itself: without this guard two pages that both list
    // boards would send it back and forth for ever.
    if (m_bInTabChange)
        return;
    m_bInTabChange = true;
    int iBack = -1;
    {
        std::lock_guard<std::mutex> lock(m_mtxBound);
        if (iCurPage == 1 && ui.objEmmcBurnWnd->GetDevCnt() != 0)
            iBack = 0;
        else if (iCurPage == 0 && ui.objSpiFlashBurnWnd->GetDevCnt() != 0)
            iBack = 1;
        else if (Page(iCurPage))
            m_pBound = Page(iCurPage);  // switched under the lock the handlers take
    }
    if (iBack == 0)
        emit SendLog(QStringLiteral("请先移除eMMC页ID列存在的设备(Reset/下电)"), false);
    else if (iBack == 1)
        emit SendLog(QStringLiteral("请先移除Spi Flash页ID列存在的设备(Reset/下电)"), false);
    if (iBack >= 0)
        ui.tabWidget->setCurrentIndex(iBack);
    else
        SetUsbCallback(iCurPage);
    m_bInTabChange = false;
}

void ImageBurnMainWnd::SetPageEditable(bool bEdit) { ui.tabWidget->tabBar()->setEnabled(bEdit); }
