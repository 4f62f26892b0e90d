#pragma once

#include <QDialog>

#include "ui_ConfirmQuitWnd.h"

// Asks the operator whether to quit while a board is being written. Result 1: quit, 0: stay.
class ConfirmQuitWnd : public QDialog
{
    Q_OBJECT
public:
    explicit ConfirmQuitWnd(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void SlotQuit();
    void SlotCancel();

private:
    void InitWnd();
    void InitConnect();

    Ui::ConfirmQuitWndClass ui;
};
