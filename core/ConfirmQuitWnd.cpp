#include "ConfirmQuitWnd.h"

#include <QKeyEvent>

ConfirmQuitWnd::ConfirmQuitWnd(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    InitWnd();
    InitConnect();
}

void ConfirmQuitWnd::InitWnd()
{
    setAttribute(Qt::WA_ShowModal, true);
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
}

void ConfirmQuitWnd::InitConnect()
{
    connect(ui.objBtnQuit, &QPushButton::clicked, this, &ConfirmQuitWnd::SlotQuit);
    connect(ui.objBtnCancel, &QPushButton::clicked, this, &ConfirmQuitWnd::SlotCancel);
}

void ConfirmQuitWnd::keyPressEvent(QKeyEvent* event)
{
    // Neither Escape nor the keypad's Enter may answer the question by accident.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void ConfirmQuitWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QDialog::changeEvent(event);
}

void ConfirmQuitWnd::SlotQuit() { accept(); }

void ConfirmQuitWnd::SlotCancel() { reject(); }
