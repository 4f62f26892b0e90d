#pragma once

// Reads a burn page's rows, result table and labels the way the operator sees them.

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTreeWidget>

#include "BurnPageBase.h"
#include "UsbBootClient.h"

class BurnPageProbe
{
public:
    explicit BurnPageProbe(BurnPageBase* pPage) : m_pPage(pPage) {}

    QTreeWidget* Tree() const { return m_pPage->findChild<QTreeWidget*>(QStringLiteral("objDevTree")); }
    QTreeWidgetItem* Row(int i) const { return Tree()->topLevelItem(0)->child(0)->child(i); }
    UsbBootClient* ClientAt(int i) const { return qobject_cast<UsbBootClient*>(Tree()->itemWidget(Row(i), 2)); }
    QTableWidget* Results() const { return m_pPage->findChild<QTableWidget*>(QStringLiteral("objOkDevs")); }
    QString Label(const char* pName) const { return m_pPage->findChild<QLabel*>(QLatin1String(pName))->text(); }
    QPushButton* Button(const char* pName) const { return m_pPage->findChild<QPushButton*>(QLatin1String(pName)); }

    int RowOf(const QString& strPath) const
    {
        for (int i = 0; i < BurnPageBase::kRows; ++i)
            if (Row(i)->text(1) == strPath)
                return i;
        return -1;
    }
    bool Ready(const QString& strPath) const
    {
        const int i = RowOf(strPath);
        return i >= 0 && Row(i)->text(3) == QLatin1String("1");
    }
    UsbBootClient* Client(const QString& strPath) const
    {
        const int i = RowOf(strPath);
        return i < 0 ? nullptr : ClientAt(i);
    }
    // The rows' board paths, "-" for a free row.
    QString Rows() const
    {
        QStringList out;
        for (int i = 0; i < BurnPageBase::kRows; ++i)
            out << (Row(i)->text(1).isEmpty() ? QStringLiteral("-") : Row(i)->text(1));
        return out.join(QLatin1Char(' '));
    }
    // "path result" per row of the result table, in report order.
    QStringList ResultRows() const
    {
        QStringList out;
        for (int r = 0; r < Results()->rowCount(); ++r)
            out << Results()->item(r, 0)->text() + QLatin1Char(' ') + Results()->item(r, 1)->text();
        return out;
    }

private:
    BurnPageBase* m_pPage;
};
