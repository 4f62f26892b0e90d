#pragma once

#include <QWidget>

#include "ui_UpdateLogoPicWnd.h"

// The boot-logo page's preview: a frameless popup showing the chosen picture scaled to it.
class UpdateLogoPicWnd : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateLogoPicWnd(QWidget* parent = nullptr);

public Q_SLOTS:
    // A picture that does not load leaves the popup as it was.
    void ShowPicWnd(QString strPicPath);

private:
    Ui::UpdateLogoPicWndClass ui;
};
