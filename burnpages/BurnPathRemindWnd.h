#pragma once

#include <QWidget>

#include "ui_BurnPathRemindWnd.h"

// Asks the operator, before a burn or an upgrade, to confirm the image path: a wrong image
// leaves the board unable to boot until it is burned again. The remind flag lives in memory
// only and belongs to the one owner of this window.
class BurnPathRemindWnd : public QWidget
{
    Q_OBJECT
public:
    explicit BurnPathRemindWnd(QWidget* parent = nullptr);
    ~BurnPathRemindWnd() override;

    bool IsRemind() const { return m_bRemind; }
    // true: the upgrade tip; false: the burn tip.
    void SetTipType(bool bUpgradeTip);

    // The form, reachable by tests that click its buttons.
    Ui::BurnPathRemindWndClass ui;

Q_SIGNALS:
    void StartBurn();

protected:
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void CloseWnd();
    void Start();
    void SetRemind(bool bRemind);

private:
    bool m_bRemind = true;
};
