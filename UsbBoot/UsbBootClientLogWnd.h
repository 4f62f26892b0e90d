#pragma once

#include <memory>

#include <QWidget>

namespace Ui
{
class UsbBootClientLogWndClass;
}

// The detail-log window of one board: the console since the board's banner, cleared at each
// connection and operation.
class UsbBootClientLogWnd : public QWidget
{
    Q_OBJECT

public:
    explicit UsbBootClientLogWnd(QWidget* parent = nullptr);
    ~UsbBootClientLogWnd() override;

    // Appends the text as a new paragraph, black when bSuccess, else red. The text is shown as
    // it is, never interpreted as markup.
    void AppendLog(const QString& strLog, bool bSuccess);
    void ClearLog();
    QString Text() const;

private:
    std::unique_ptr<Ui::UsbBootClientLogWndClass> m_pUi;
};
