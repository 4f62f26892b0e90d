#include "ImageBurnLstWnd.h"

#include <QDir>
#include <QStringListModel>

QStringList ListFolderEntries(const QString& strPath)
{
    QDir dir(strPath);
    if (!dir.exists() || !dir.isReadable())
        return {};
    return dir.entryList(QStringList{"*.*", "*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                         QDir::Name);
}

ImageBurnLstWnd::ImageBurnLstWnd(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    ui.objBurnLstView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.objBurnLstView->setModel(&m_model);
}

ImageBurnLstWnd::~ImageBurnLstWnd() = default;

void ImageBurnLstWnd::ShowLstWnd(QString strPath)
{
    m_model.setStringList(ListFolderEntries(strPath));
}
