#pragma once

#include <QString>
#include <QWidget>

// What the parameter page host sees of each of its sub-pages: their log lines and edit lock go
// up through the host, and the host's device count switches their buttons.
class ParamSubPage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    // false when the sub-page starts an operation, true when it ends (its busy flag cleared first).
    void SendEdit(bool bEdit);

public Q_SLOTS:
    // The host counts exactly one board: the sub-page may start.
    virtual void SetBtnEnable(bool bEnable) = 0;
};
