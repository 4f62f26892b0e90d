#include "ImageBurnMainWnd.h"

#include <QTabBar>

int NextBurnStartStamp()
{
    static int s_iStamp = 0;
    return ++s_iStamp;
}

ImageBurnWnd::ImageBurnWnd(QWidget* parent) : QWidget(parent) {}

void ImageBurnWnd::StartInitCopy() { m_iInitCopyStamp = NextBurnStartStamp(); }

ImageBurnSpiFlashWnd::ImageBurnSpiFlashWnd(QWidget* parent) : QWidget(parent) {}

ImageBurnMainWnd::ImageBurnMainWnd(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    InitEngine();
    InitConnect();
}

void ImageBurnMainWnd::InitEngine() { ui.tabWidget->tabBar()->setVisible(false); }

void ImageBurnMainWnd::InitConnect()
{
    connect(ui.objEmmcBurnWnd, &ImageBurnWnd::SendLog, this, &ImageBurnMainWnd::UpdateLog);
    connect(ui.objSpiFlashBurnWnd, &ImageBurnSpiFlashWnd::SendLog, this, &ImageBurnMainWnd::UpdateLog);
    connect(ui.objEmmcBurnWnd, &ImageBurnWnd::SendEdit, this, &ImageBurnMainWnd::SetPageEditable);
    connect(ui.objSpiFlashBurnWnd, &ImageBurnSpiFlashWnd::SendEdit, this, &ImageBurnMainWnd::SetPageEditable);
}

void ImageBurnMainWnd::UpdateLog(QString strLog, bool bSuccess) { emit SendLog(strLog, bSuccess); }

void ImageBurnMainWnd::StartUsbboot() { m_iUsbbootStamp = NextBurnStartStamp(); }

void ImageBurnMainWnd::SetPageEditable(bool bEdit) { ui.tabWidget->tabBar()->setEnabled(bEdit); }
