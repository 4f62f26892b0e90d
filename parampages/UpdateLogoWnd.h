#pragma once

#include <QWidget>

// Stand-in of a parameter sub-page until it lands: idle, with the calls its host makes.
class UpdateLogoWnd : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateLogoWnd(QWidget* parent = nullptr) : QWidget(parent) {}

    bool IsBusy() const { return false; }
    void RefreshDevs() {}

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void SendEdit(bool bEdit);

public Q_SLOTS:
    void SetBtnEnable(bool) {}
};
