#include "UpdateLogoPicWnd.h"

#include <QPixmap>

UpdateLogoPicWnd::UpdateLogoPicWnd(QWidget* parent) : QWidget(parent) { ui.setupUi(this); }

void UpdateLogoPicWnd::ShowPicWnd(QString strPicPath)
{
    QPixmap pic;
    if (!pic.load(strPicPath))
        return;
    ui.objPicShow->setPixmap(pic);
    ui.objPicShow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    ui.objPicShow->setScaledContents(true);
}
