#pragma once

#include <atomic>
#include <thread>

#include <QImage>
#include <QString>
#include <QWidget>

#include "LatestRequest.h"
#include "SyncEvent.h"
#include "ui_UpdateLogoPicWnd.h"

// The boot-logo page's preview: a frameless popup showing the chosen picture scaled to it.
// Pictures are read on a thread of the popup's own, since a picture of many megapixels takes
// far longer to decode than the GUI thread may pause; only the last one asked for is shown.
class UpdateLogoPicWnd : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateLogoPicWnd(QWidget* parent = nullptr);
    ~UpdateLogoPicWnd() override;

public Q_SLOTS:
    // A picture that does not load leaves the popup as it was.
    void ShowPicWnd(QString strPicPath);

Q_SIGNALS:
    // The picture asked for last has been read: shown, or not a picture.
    void PicLoaded(bool bShown);
    void ImageRead(quint64 uRequest, QImage img);

private Q_SLOTS:
    void ProcImageRead(quint64 uRequest, QImage img);

private:
    void LoadProc();

    Ui::UpdateLogoPicWndClass ui;
    std::atomic<bool> m_bStop{false};
    SyncEvent m_hLoadEvent{SyncEvent::AutoReset, false};
    // The picture asked for last, shared with the loader.
    LatestRequest<QString> m_request;
    std::thread m_loadThread;
};
