#pragma once

#include <QStringListModel>
#include <QWidget>

#include "ui_ImageBurnLstWnd.h"

// A small read-only list of the entries of one folder; its owner shows and places it.
class ImageBurnLstWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBurnLstWnd(QWidget* parent = nullptr);
    ~ImageBurnLstWnd() override;

    Ui::ImageBurnLstWndClass ui;

public Q_SLOTS:
    void ShowLstWnd(QString strPath);

private:
    QStringListModel m_model;
};

// The names listed for a folder: files and folders (no hidden ones, no "." and ".."), sorted by
// name, case-sensitive, folders mixed in. A missing or unreadable folder gives an empty list.
QStringList ListFolderEntries(const QString& strPath);
