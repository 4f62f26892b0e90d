#include "ModuleTestWnd.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyleFactory>

#include "AppPaths.h"
#include "GlobalClass.h"
#include "MiddleLayer.h"

ModuleTestWnd::ModuleTestWnd(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    m_pCheckStyle = QStyleFactory::create(QStringLiteral("fusion"));
    if (m_pCheckStyle)
        m_pCheckStyle->setParent(this);
    InitConnect();
    InitTable();
}

void ModuleTestWnd::InitConnect()
{
    connect(ui.objTableModule->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &ModuleTestWnd::HeaderClicked);
}

void ModuleTestWnd::InitTable()
{
    m_bAllChecked = false;
    QTableWidget* pTable = ui.objTableModule;
    pTable->verticalHeader()->setHidden(true);
    pTable->setAlternatingRowColors(true);

    QScreen* pScreen = QGuiApplication::primaryScreen();
    const int iWidth = (pScreen ? pScreen->availableGeometry().width() : 1024) - 120;
    pTable->setColumnCount(4);
    pTable->setColumnWidth(0, static_cast<int>(iWidth * 0.06));
    pTable->setColumnWidth(1, static_cast<int>(iWidth * 0.06));
    pTable->setColumnWidth(2, static_cast<int>(iWidth * 0.25));
    pTable->setColumnWidth(3, static_cast<int>(iWidth * 0.04));
    pTable->horizontalHeader()->setStretchLastSection(true);

    LoadModules(AppPaths::ConfigPath());
}

void ModuleTestWnd::LoadModules(const QString& strPath)
{
    auto pGlobal = GlobalClass::GetInstance();
    pGlobal->m_lstModule.clear();
    pGlobal->m_lstModule = pGlobal->m_pMiddleLayer->GetModules(strPath.toLocal8Bit().toStdString(), "");

    QTableWidget* pTable = ui.objTableModule;
    pTable->setRowCount(0);
    pTable->clearContents();
    pTable->setRowCount(static_cast<int>(pGlobal->m_lstModule.size()));

    for (int iRow = 0; !pGlobal->m_lstModule.empty(); ++iRow)
    {
        const ModuleInfo info = pGlobal->m_lstModule.front();
        SetCheckBox(pTable, iRow, 0, info.bChecked != 0);
        pTable->setItem(iRow, 1, new QTableWidgetItem(QString::fromStdString(info.strName)));

        QWidget* pProgressCell = new QWidget(pTable);
        QHBoxLayout* pProgressLayout = new QHBoxLayout(pProgressCell);
        pProgressLayout->setContentsMargins(0, 0, 0, 0);
        QProgressBar* pProgress = new QProgressBar(pProgressCell);
        pProgress->setMaximumHeight(15);
        pProgress->setValue(0);
        pProgress->setAlignment(Qt::AlignCenter);
        pProgress->setFormat(QStringLiteral("%1%").arg(0));
        pProgressLayout->addWidget(pProgress);
        pTable->setCellWidget(iRow, 2, pProgressCell);

        QLabel* pResult = new QLabel(pTable);
        pResult->setAlignment(Qt::AlignCenter);
        pResult->setMinimumSize(30, 30);
        pResult->setFont(pGlobal->m_fontIcon);
        pResult->setText(QString(QChar(0xF057)));
        pResult->setStyleSheet(QStringLiteral("color: #7B4667;"));
        pTable->setCellWidget(iRow, 3, pResult);

        pGlobal->m_lstModule.pop_front();
    }
}

QCheckBox* ModuleTestWnd::CreateCheckBox(QTableWidget* pTable, int iRow, int iColumn)
{
    QWidget* pCell = pTable->cellWidget(iRow, iColumn);
    if (!pCell)
    {
        pCell = new QWidget(pTable);
        QHBoxLayout* pLayout = new QHBoxLayout(pCell);
        pLayout->setContentsMargins(0, 0, 0, 0);
        pLayout->setSpacing(0);
        QCheckBox* pCheck = new QCheckBox(pCell);
        pCheck->setObjectName(QStringLiteral("%1_%2_%3_Item").arg(pTable->objectName()).arg(iRow).arg(iColumn));
        pCheck->setChecked(false);
        pCheck->setFont(pTable->font());
        pCheck->setFocusPolicy(Qt::NoFocus);
        if (m_pCheckStyle)
            pCheck->setStyle(m_pCheckStyle);
        pLayout->addWidget(pCheck, 0, Qt::AlignCenter);
        pTable->setCellWidget(iRow, iColumn, pCell);
    }
    return pCell->findChild<QCheckBox*>();
}

void ModuleTestWnd::SetCheckBox(QTableWidget* pTable, int iRow, int iColumn, bool bChecked)
{
    if (QCheckBox* pCheck = CreateCheckBox(pTable, iRow, iColumn))
        pCheck->setChecked(bChecked);
}

void ModuleTestWnd::HeaderClicked(int column)
{
    // An int row count: a 255-row table must not turn the loop into one that never ends.
    const int iRows = ui.objTableModule->rowCount();
    if (column != 0)
        return;
    m_bAllChecked = !m_bAllChecked;
    if (QTableWidgetItem* pHeader = ui.objTableModule->horizontalHeaderItem(0))
    {
        pHeader->setIcon(QIcon(m_bAllChecked ? QStringLiteral(":/style/image/checkbox_checked.png")
                                             : QStringLiteral(":/style/image/checkbox_unchecked.png")));
    }
    for (int iRow = 0; iRow < iRows; ++iRow)
        SetCheckBox(ui.objTableModule, iRow, 0, m_bAllChecked);
}
