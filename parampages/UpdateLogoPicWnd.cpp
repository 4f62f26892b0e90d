#include "UpdateLogoPicWnd.h"

#include <QImageReader>
#include <QPixmap>

namespace
{
// Far more than the popup shows, far less than a camera picture holds.
const QSize kPreviewMax(1920, 1080);
}

UpdateLogoPicWnd::UpdateLogoPicWnd(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    connect(this, &UpdateLogoPicWnd::ImageRead, this, &UpdateLogoPicWnd::ProcImageRead, Qt::QueuedConnection);
    m_loadThread = std::thread([this] { LoadProc(); });
}

UpdateLogoPicWnd::~UpdateLogoPicWnd()
{
    m_bStop = true;
    m_hLoadEvent.Set();
    m_loadThread.join();
}

void UpdateLogoPicWnd::ShowPicWnd(QString strPicPath)
{
    m_request.Put(strPicPath);
    m_hLoadEvent.Set();
}

void UpdateLogoPicWnd::LoadProc()
{
    for (;;)
    {
        m_hLoadEvent.Wait();
        if (m_bStop)
            return;
        QString strPath;
        const quint64 uRequest = m_request.Take(&strPath);
        if (uRequest == 0)
            continue;
        QImageReader reader(strPath);
        QImage img = reader.read();
        if (img.width() > kPreviewMax.width() || img.height() > kPreviewMax.height())
            img = img.scaled(kPreviewMax, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (m_bStop)
            return;
        Q_EMIT ImageRead(uRequest, img);
    }
}

void UpdateLogoPicWnd::ProcImageRead(quint64 uRequest, QImage img)
{
    if (!m_request.IsLatest(uRequest))
        return;
    if (!img.isNull())
    {
        ui.objPicShow->setPixmap(QPixmap::fromImage(img));
        ui.objPicShow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        ui.objPicShow->setScaledContents(true);
    }
    Q_EMIT PicLoaded(!img.isNull());
}
