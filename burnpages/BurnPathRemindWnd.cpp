#include "BurnPathRemindWnd.h"

#include <QEvent>

BurnPathRemindWnd::BurnPathRemindWnd(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    setAttribute(Qt::WA_ShowModal, true);
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    m_bRemind = true;
    connect(ui.objBtnClose, &QPushButton::clicked, this, &BurnPathRemindWnd::CloseWnd);
    connect(ui.objBtnStart, &QPushButton::clicked, this, &BurnPathRemindWnd::Start);
    connect(ui.objRemind, &QCheckBox::toggled, this, &BurnPathRemindWnd::SetRemind);
}

BurnPathRemindWnd::~BurnPathRemindWnd() = default;

void BurnPathRemindWnd::SetTipType(bool bUpgradeTip)
{
    ui.objTipInfo->hide();
    ui.objUpdateTip->hide();
    if (bUpgradeTip)
        ui.objUpdateTip->show();
    else
        ui.objTipInfo->show();
}

void BurnPathRemindWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(event);
}

void BurnPathRemindWnd::CloseWnd() { close(); }

void BurnPathRemindWnd::Start()
{
    // The owner's start runs to its end (direct connection) before the window closes.
    emit StartBurn();
    close();
}

void BurnPathRemindWnd::SetRemind(bool bRemind) { m_bRemind = !bRemind; }
