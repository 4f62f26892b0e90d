#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include "ui_TitleGui.h"

// The main window's own title bar: title, help, minimise, maximise/restore and close. It moves
// and resizes its parent by geometry, since the parent has no system title bar.
class TitleGui : public QWidget
{
    Q_OBJECT
public:
    explicit TitleGui(QWidget* parent = nullptr);

    // Available geometry of the screen the parent is shown on.
    QRect GetAvailRect();

Q_SIGNALS:
    void CloseWnd();

private Q_SLOTS:
    void on_btnMenu_Help_clicked();
    void on_btnMenu_Min_clicked();
    void on_btnMenu_Max_clicked();
    void on_btnMenu_Close_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QWidget* Target() const;

    Ui::TitleGui ui;
    bool m_bMousePressed = false;
    QPoint m_ptOffset;
    bool m_bMax = false;
    QRect m_rectRestore;
};
