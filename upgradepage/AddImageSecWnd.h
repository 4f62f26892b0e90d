#pragma once

#include <QDialog>

#include "ui_AddImageSecWnd.h"

// What the add-partition dialog hands back once accepted.
struct SecInfo
{
    QString strPath; // the image file's full path
    QString strName; // the partition name
    int iSize = 0;   // the image size in KB
    int bValid = 1;
};

// The modal dialog "增加分区" of the upgrade table's "+" button: the operator picks one image
// file; its size and a partition name derived from its name are shown, an empty file is
// refused, and OK hands path, name and size back.
class AddImageSecWnd : public QDialog
{
    Q_OBJECT
public:
    explicit AddImageSecWnd(QWidget* parent = nullptr);
    ~AddImageSecWnd() override;

    SecInfo GetSecInfo();

    // The form, reachable by tests.
    Ui::AddImageSecWndClass ui;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void BrowseBtnClicked();
    void OKClicked();
    void CancleClicked();

private:
    void InitWnd();
    void InitConnect();
};
