#include "UsbBootClientLogWnd.h"

#include <QTextCharFormat>
#include <QTextCursor>

#include "ui_UsbBootClientLogWnd.h"

UsbBootClientLogWnd::UsbBootClientLogWnd(QWidget* parent)
    : QWidget(parent), m_pUi(std::make_unique<Ui::UsbBootClientLogWndClass>())
{
    m_pUi->setupUi(this);
    m_pUi->objBurnLog->setReadOnly(true);
}

UsbBootClientLogWnd::~UsbBootClientLogWnd() = default;

void UsbBootClientLogWnd::AppendLog(const QString& strLog, bool bSuccess)
{
    const QString strText = QString(strLog).replace(QLatin1String("\r\n"), QLatin1String("\r"));
    QTextCharFormat fmt;
    fmt.setForeground(bSuccess ? QColor(Qt::black) : QColor(Qt::red));
    QTextCursor cursor(m_pUi->objBurnLog->document());
    cursor.movePosition(QTextCursor::End);
    if (!m_pUi->objBurnLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(strText, fmt);
}

void UsbBootClientLogWnd::ClearLog() { m_pUi->objBurnLog->clear(); }

QString UsbBootClientLogWnd::Text() const { return m_pUi->objBurnLog->toPlainText(); }
