#pragma once

#include <QWidget>

#include "ui_ModuleTestWnd.h"

class QCheckBox;
class QStyle;
class QTableWidget;

// The module-test page: the modules named in the configuration file, one row each with a
// tick box, the name, a progress bar and a result glyph. Its buttons run nothing yet.
class ModuleTestWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ModuleTestWnd(QWidget* parent = nullptr);

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);

private Q_SLOTS:
    void HeaderClicked(int column);

private:
    void InitTable();
    void LoadModules(const QString& strPath);
    void InitConnect();
    QCheckBox* CreateCheckBox(QTableWidget* pTable, int iRow, int iColumn);
    void SetCheckBox(QTableWidget* pTable, int iRow, int iColumn, bool bChecked);

    Ui::QModuleTestWnd ui;
    bool m_bAllChecked = false;
    // One style object for every tick box of the table, owned by the page.
    QStyle* m_pCheckStyle = nullptr;
};
