#include "ImageOperWnd.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>

#include "AppPaths.h"
#include "BurnPathRemindWnd.h"
#include "GlobalClass.h"
#include "Log.h"
#include "MiddleLayer.h"
#include "ModalHook.h"
#include "Resources.h"
#include "UpgradePackage.h"
#include "AddImageSecWnd.h"

namespace
{
enum Column
{
    ColCheck = 0,
    ColId = 1,
    ColAddr = 2,
    ColSize = 3,
    ColName = 4,
    ColFile = 5,
    ColDir = 6,
    ColOps = 7,
    ColResult = 8,
    ColCount = 9,
};

const int kGlyphPending = 0xF059;
const int kGlyphDone = 0xF058;
const int kGlyphFailed = 0xF057;

const char kPicUnchecked[] = ":/style/image/checkbox_unchecked.png";
const char kPicChecked[] = ":/style/image/checkbox_checked.png";

const char kBarRed[] = "QProgressBar{color: #FF003A};";
const char kBurnOn[] = "background:#54D263;";
const char kBurnOff[] = "background:#E0E0E0;";

// "adb devices" is asked again after this pause while it lists no board, so a board that
// never authorises the host does not make the page start processes back to back.
const int kAdbRetryMs = 300;
// A stop ends fastboot at once and adb a second later.
const int kKillAdbDelayMs = 1000;

std::string Local8(const QString& s)
{
    const QByteArray b = s.toLocal8Bit();
    return std::string(b.constData(), size_t(b.size()));
}

std::string Utf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString FromLocal8(const std::string& s) { return QString::fromLocal8Bit(s.data(), int(s.size())); }

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }

QTableWidgetItem* Centred(const QString& strText)
{
    auto* pItem = new QTableWidgetItem(strText);
    pItem->setTextAlignment(Qt::AlignCenter);
    return pItem;
}

GlobalClass& Global() { return *GlobalClass::GetInstance(); }

bool PageIsCurrent() { return Global().m_iWorkMode == ModeImageOper; }
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

ImageOperWnd::ImageOperWnd(QWidget* parent) : QWidget(parent)
{
    KestraInitResources();
    m_pMiddle = Global().m_pMiddleLayer;
    ui.setupUi(this);
    InitConnect();
    InitTable();

    {
        std::lock_guard<std::mutex> lk(m_mtxQueue);
        m_lstFlashQueue.clear();
    }
    m_bStop = false;
    m_iProgress = 0;
    m_bFailed = false;
    m_pProgressThread = std::make_shared<std::thread>(&ImageOperWnd::ProgressProc, this);
    m_pFlashThread = std::make_shared<std::thread>(&ImageOperWnd::FlashProc, this);
    m_pCountThread = std::make_shared<std::thread>(&ImageOperWnd::DevCountProc, this);

    GetDevChanged(true, true);
}

ImageOperWnd::~ImageOperWnd()
{
    if (!SaveTable(Local8(AppPaths::ConfigPath())))
        KLOG(error) << "the upgrade table was not saved to the configuration file";

    m_bStop = true;
    m_hProgressEvent.Set();
    m_pProgressThread->join();
    m_hFlashEvent.Set();
    m_pFlashThread->join();
    m_hDevEvent.Set();
    m_pCountThread->join();

    // A stop that has not sent its adb kill yet sends it now.
    if (m_pKillTimer->isActive())
    {
        m_pKillTimer->stop();
        m_pMiddle->KillAdb();
    }
}

void ImageOperWnd::InitConnect()
{
    connect(ui.BtnBurn, &QPushButton::clicked, this, &ImageOperWnd::BurnBtnClicked);
    connect(ui.BtnBrowse, &QPushButton::clicked, this, &ImageOperWnd::BrowseBtnClicked);
    connect(ui.BtnErase, &QPushButton::clicked, this, &ImageOperWnd::EraseBtnClicked);
    connect(ui.BtnRead, &QPushButton::clicked, this, &ImageOperWnd::ReadBtnClicked);
    connect(ui.BtnAdvance, &QPushButton::clicked, this, &ImageOperWnd::AdvanceBtnClicked);
    connect(ui.objTableImage->horizontalHeader(), &QHeaderView::sectionClicked, this, &ImageOperWnd::HeaderClicked);
    connect(ui.objTableImage, &QTableWidget::itemChanged, this, &ImageOperWnd::ItemChanged);
    connect(this, &ImageOperWnd::SendProc, this, &ImageOperWnd::UpdateProgress);
    connect(m_pMiddle.get(), &MiddleLayer::CmdResult, this, &ImageOperWnd::SetDevStatus);
    connect(this, &ImageOperWnd::SendEdit, this, &ImageOperWnd::SetPageEditable);
    connect(this, &ImageOperWnd::SendDevs, this, &ImageOperWnd::UpdateDevProgress);

    m_pRemindWnd = std::make_shared<BurnPathRemindWnd>();
    m_pRemindWnd->SetTipType(true);
    connect(m_pRemindWnd.get(), &BurnPathRemindWnd::StartBurn, this, &ImageOperWnd::ConfirmStart);

    m_pAdbDetect = std::make_shared<AdbDeviceDetect>();
    connect(m_pAdbDetect.get(), &AdbDeviceDetect::AdbDevChanged, this, &ImageOperWnd::GetDevChanged);

    m_pTimer = std::make_shared<QTimer>();
    m_pTimer->setSingleShot(true);
    connect(m_pTimer.get(), &QTimer::timeout, this, &ImageOperWnd::TimeOutProc);

    m_pKillTimer = std::make_shared<QTimer>();
    m_pKillTimer->setSingleShot(true);
    connect(m_pKillTimer.get(), &QTimer::timeout, this, [this] {
        m_pMiddle->KillAdb();
        if (m_bStartAfterKill)
        {
            m_bStartAfterKill = false;
            if (m_bUpgrading)
                SendFirstCommand();
        }
    });
}

void ImageOperWnd::InitTable()
{
    m_bBulkCheck = false;
    m_bSelectAll = false;
    m_bUpgrading = false;
    m_bSwitching = false;
    m_bCmdIdle = true;
    m_bImageOk = false;
    ui.BtnRead->hide();
    ui.BtnErase->hide();
    ui.objFilePath->setEnabled(false);
    // Nothing can be started before a package folder has been checked.
    SetBurnEnabled(false);

    m_pBoxStyle = QStyleFactory::create(QStringLiteral("fusion"));
    if (m_pBoxStyle)
        m_pBoxStyle->setParent(this);

    QTableWidget* t = ui.objTableImage;
    t->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    t->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->setColumnCount(ColCount);
    QHeaderView* pHeader = t->horizontalHeader();
    for (int c : {ColCheck, ColSize, ColName, ColFile, ColResult})
        pHeader->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    pHeader->setSectionResizeMode(ColDir, QHeaderView::Stretch);
    pHeader->setSectionResizeMode(ColOps, QHeaderView::Interactive);
    t->setColumnHidden(ColId, true);
    t->setColumnHidden(ColAddr, true);

    LoadTable(Local8(AppPaths::ConfigPath()));
}

void ImageOperWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The table

void ImageOperWnd::LoadTable(std::string strPath)
{
    GlobalClass& g = Global();
    g.m_lstImageSection.clear();
    g.m_lstImageSection = m_pMiddle->GetImageSections(strPath, "");
    g.m_lstBlackList = m_pMiddle->GetBlackList(strPath, "");

    QTableWidget* t = ui.objTableImage;
    t->setRowCount(0);
    t->clearContents();
    t->setRowCount(int(g.m_lstImageSection.size()));
    for (int i = 0; !g.m_lstImageSection.empty(); ++i)
    {
        const ImageSection rec = g.m_lstImageSection.front();
        g.m_lstImageSection.pop_front();
        const QString strDir = FromLocal8(rec.strDirPath);
        ui.objFilePath->setText(strDir);
        ui.objFilePath->setToolTip(strDir);
        BuildRow(i, rec, QString(), false);
    }
}

void ImageOperWnd::BuildRow(int iRow, const ImageSection& rec, const QString& strDirOverride, bool bNameLocal8)
{
    QTableWidget* t = ui.objTableImage;
    SetCheckBox(t, iRow, ColCheck, rec.bChecked != 0);
    t->setItem(iRow, ColId, Centred(FromUtf8(rec.strId)));
    t->setItem(iRow, ColAddr, Centred(UpgradeRules::StartAddrText(rec.ullStartAddr)));
    t->setItem(iRow, ColSize, Centred(QString::number(rec.ullSize)));
    t->setItem(iRow, ColName,
               new QTableWidgetItem(bNameLocal8 ? FromLocal8(rec.strSectionName) : FromUtf8(rec.strSectionName)));

    QString strDir, strName;
    UpgradeRules::SplitPath(FromLocal8(rec.strImagePath), strDir, strName);
    if (!strDirOverride.isNull())
        strDir = strDirOverride;
    t->setItem(iRow, ColFile, new QTableWidgetItem(strName));
    // Setting the folder makes ItemChanged take the size from the file on disk.
    auto* pDir = new QTableWidgetItem(strDir);
    t->setItem(iRow, ColDir, pDir);
    pDir->setToolTip(strDir);

    t->setCellWidget(iRow, ColOps, MakeButtons());
    SetResultIcon(t, iRow, ColResult, kGlyphPending);
}

QWidget* ImageOperWnd::MakeButtons()
{
    auto* pCell = new QWidget;
    auto* pLayout = new QHBoxLayout(pCell);
    pLayout->setContentsMargins(0, 0, 0, 0);
    const struct
    {
        const char* pText;
        const char* pTip;
        void (ImageOperWnd::*slot)();
    } buttons[] = {
        {"M", "修改此行镜像路径", &ImageOperWnd::ModifyPathBtnClicked},
        {"-", "删除此分区", &ImageOperWnd::DelBtnClicked},
        {"+", "当前行下增加分区", &ImageOperWnd::AddBtnClicked},
    };
    for (const auto& b : buttons)
    {
        auto* pButton = new QPushButton(QString::fromUtf8(b.pText), pCell);
        pButton->setToolTip(QString::fromUtf8(b.pTip));
        pLayout->addWidget(pButton);
        connect(pButton, &QPushButton::clicked, this, b.slot);
    }
    return pCell;
}

QString ImageOperWnd::CellText(int iRow, int iColumn) const
{
    const QTableWidgetItem* pItem = ui.objTableImage->item(iRow, iColumn);
    return pItem ? pItem->text() : QString();
}

void ImageOperWnd::CollectTable()
{
    std::list<ImageSection> lst;
    const std::string strDir = Local8(ui.objFilePath->text());
    QTableWidget* t = ui.objTableImage;
    for (int r = 0; r < t->rowCount(); ++r)
    {
        ImageSection s;
        s.strDirPath = strDir;
        const QCheckBox* pBox = GetCheckBox(t, r, ColCheck);
        s.bChecked = (pBox && pBox->checkState() != Qt::Unchecked) ? 1 : 0;
        s.strId = Utf8(CellText(r, ColId));
        s.ullStartAddr = UpgradeRules::ParseStartAddr(CellText(r, ColAddr));
        s.ullSize = UpgradeRules::ParseDecimal(CellText(r, ColSize));
        s.strSectionName = Utf8(CellText(r, ColName));
        s.strImagePath = Local8(UpgradeRules::JoinPath(CellText(r, ColDir), CellText(r, ColFile)));
        lst.push_back(s);
    }
    Global().m_lstImageSection = lst;
}

bool ImageOperWnd::SaveTable(const std::string& strPath)
{
    // The file counts partitions in 8 bits: a longer table would lose its last rows.
    if (unsigned(ui.objTableImage->rowCount()) > XmlClass::kMaxEntries)
        return false;
    CollectTable();
    return m_pMiddle->SetImageSections(strPath, Global().m_lstImageSection, "") == 1;
}

int ImageOperWnd::RowOfCell(int iColumn, const QWidget* pWidget) const
{
    if (!pWidget)
        return -1;
    const QTableWidget* t = ui.objTableImage;
    for (int r = 0; r < t->rowCount(); ++r)
    {
        const QWidget* pCell = t->cellWidget(r, iColumn);
        if (pCell && (pCell == pWidget || pCell->isAncestorOf(pWidget)))
            return r;
    }
    return -1;
}

int ImageOperWnd::GetBtnRow()
{
    // The row the button sits in now: rows move when others are added, deleted or sorted.
    return RowOfCell(ColOps, qobject_cast<QPushButton*>(sender()));
}

QCheckBox* ImageOperWnd::GetCheckBox(QTableWidget* pTable, int iRow, int iColumn)
{
    if (iRow < 0 || iRow >= pTable->rowCount() || iColumn < 0 || iColumn >= pTable->columnCount())
        return nullptr;
    QWidget* pCell = pTable->cellWidget(iRow, iColumn);
    if (!pCell)
    {
        pCell = new QWidget(pTable);
        auto* pLayout = new QHBoxLayout(pCell);
        pLayout->setContentsMargins(0, 0, 0, 0);
        pLayout->setSpacing(0);
        auto* pBox = new QCheckBox(pCell);
        pBox->setFont(pTable->font());
        pBox->setFocusPolicy(Qt::NoFocus);
        if (m_pBoxStyle)
            pBox->setStyle(m_pBoxStyle);
        pBox->setChecked(false);
        pBox->setObjectName(QStringLiteral("%1_%2_%3_Item").arg(pTable->objectName()).arg(iRow).arg(iColumn));
        pLayout->addWidget(pBox, 0, Qt::AlignCenter);
        connect(pBox, &QCheckBox::stateChanged, this, [this, pBox](int) { RowBoxChanged(pBox); });
        pTable->setCellWidget(iRow, iColumn, pCell);
    }
    return pCell->findChild<QCheckBox*>();
}

void ImageOperWnd::SetCheckBox(QTableWidget* pTable, int iRow, int iColumn, bool bChecked)
{
    if (QCheckBox* pBox = GetCheckBox(pTable, iRow, iColumn))
        pBox->setChecked(bChecked);
}

void ImageOperWnd::SetResultIcon(QTableWidget* pTable, int iRow, int iColumn, int iGlyph)
{
    auto* pLabel = new QLabel;
    pLabel->setAlignment(Qt::AlignCenter);
    pLabel->setMinimumSize(30, 30);
    pLabel->setFont(Global().m_fontIcon);
    pLabel->setText(QChar(iGlyph));
    if (iGlyph == kGlyphPending)
        pLabel->setStyleSheet(QStringLiteral("color: #324C6C;"));
    else if (iGlyph == kGlyphDone)
        pLabel->setStyleSheet(QStringLiteral("color: #42CD52"));
    else
        pLabel->setStyleSheet(QStringLiteral("color: #7B4667"));
    pTable->setCellWidget(iRow, iColumn, pLabel);
}

void ImageOperWnd::SetPendingAll()
{
    QTableWidget* t = ui.objTableImage;
    for (int r = 0; r < t->rowCount(); ++r)
        SetResultIcon(t, r, ColResult, kGlyphPending);
}

void ImageOperWnd::SetHeaderPicture(bool bTicked)
{
    if (QTableWidgetItem* pHeader = ui.objTableImage->horizontalHeaderItem(ColCheck))
        pHeader->setIcon(QIcon(QString::fromLatin1(bTicked ? kPicChecked : kPicUnchecked)));
}

void ImageOperWnd::RowBoxChanged(QCheckBox* pBox)
{
    if (m_bBulkCheck)
        return;
    // A box whose row has gone (or that sits in no row) changes nothing.
    if (RowOfCell(ColCheck, pBox) < 0)
        return;
    if (pBox->checkState() == Qt::Unchecked)
    {
        SetHeaderPicture(false);
        return;
    }
    QTableWidget* t = ui.objTableImage;
    for (int r = 0; r < t->rowCount(); ++r)
    {
        const QWidget* pCell = t->cellWidget(r, ColCheck);
        const QCheckBox* pOther = pCell ? pCell->findChild<QCheckBox*>() : nullptr;
        if (!pOther || pOther->checkState() != Qt::Checked)
            return;
    }
    SetHeaderPicture(true);
}

void ImageOperWnd::HeaderClicked(int column)
{
    QTableWidget* t = ui.objTableImage;
    if (column == ColCheck)
    {
        m_bSelectAll = !m_bSelectAll;
        SetHeaderPicture(m_bSelectAll);
        m_bBulkCheck = true;
        for (int r = 0; r < t->rowCount(); ++r)
            SetCheckBox(t, r, ColCheck, m_bSelectAll);
        m_bBulkCheck = false;
    }
    else if (column == ColFile)
    {
        t->sortItems(ColFile, Qt::AscendingOrder);
    }
}

void ImageOperWnd::ItemChanged(QTableWidgetItem* item)
{
    if (!item || item->column() != ColDir)
        return;
    QTableWidget* t = ui.objTableImage;
    const int iRow = item->row();
    if (iRow < 0)
        return;
    const QString strName = CellText(iRow, ColFile);
    const qint64 kb = strName.isEmpty() ? 0 : UpgradeRules::SizeKb(UpgradeRules::JoinPath(item->text(), strName));
    t->setItem(iRow, ColSize, new QTableWidgetItem(QString::number(kb)));
    SetResultIcon(t, iRow, ColResult, kGlyphPending);
}

void ImageOperWnd::AddBtnClicked()
{
    QPointer<QPushButton> pButton = qobject_cast<QPushButton*>(sender());
    if (GetBtnRow() < 0)
        return;

    AddImageSecWnd dlg;
    dlg.show();
    if (ModalHook::Exec(dlg) != QDialog::Accepted)
        return;
    dlg.close();
    const SecInfo info = dlg.GetSecInfo();

    ImageSection rec;
    rec.bChecked = 1;
    rec.strId = "sd_new";
    rec.ullStartAddr = 0;
    rec.ullSize = info.iSize > 0 ? static_cast<unsigned long long>(info.iSize) : 0;
    rec.strSectionName = Local8(info.strName);
    rec.strImagePath = Local8(info.strPath);
    rec.strDirPath.clear();

    SetHeaderPicture(false);
    const int iClicked = RowOfCell(ColOps, pButton);
    if (iClicked < 0)
        return;
    const int iRow = iClicked + 1;
    ui.objTableImage->insertRow(iRow);
    BuildRow(iRow, rec, QString(), true);
    emit SendLog(QStringLiteral("第 ") + QString::number(iRow + 1) + QStringLiteral(" 行分区 ") +
                     FromLocal8(rec.strSectionName) + QStringLiteral(" 增加成功"),
                 true);
}

void ImageOperWnd::DelBtnClicked()
{
    QPointer<QPushButton> pButton = qobject_cast<QPushButton*>(sender());
    int iRow = RowOfCell(ColOps, pButton);
    if (iRow < 0 || ui.objTableImage->rowCount() == 1)
        return;
    const QString strName = CellText(iRow, ColName);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"),
                    QStringLiteral("确定删除 ") + strName + QStringLiteral(" 分区吗?"),
                    QMessageBox::Yes | QMessageBox::No);
    if (ModalHook::Exec(box) != QMessageBox::Yes)
        return;
    iRow = RowOfCell(ColOps, pButton);
    if (iRow < 0)
        return;
    emit SendLog(QStringLiteral("第 ") + QString::number(iRow + 1) + QStringLiteral(" 行分区 ") + strName +
                     QStringLiteral(" 删除成功"),
                 true);
    ui.objTableImage->removeRow(iRow);
}

void ImageOperWnd::ModifyPathBtnClicked()
{
    QPointer<QPushButton> pButton = qobject_cast<QPushButton*>(sender());
    if (GetBtnRow() < 0)
        return;
    const QString strCurName = CellText(GetBtnRow(), ColFile);
    QFileDialog dlg(this, QStringLiteral("请选择新的镜像文件"), QString(),
                    QStringLiteral("File(") + strCurName + QStringLiteral(");;File(*.subimg)"));
    dlg.setViewMode(QFileDialog::Detail);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    if (ModalHook::Exec(dlg) != QDialog::Accepted)
        return;
    const QString strPath = FromLocal8(Local8(dlg.selectedFiles().value(0)));
    const int iRow = RowOfCell(ColOps, pButton);
    if (strPath.isEmpty() || iRow < 0)
        return;
    QString strDir, strName;
    UpgradeRules::SplitPath(strPath, strDir, strName);
    QTableWidget* t = ui.objTableImage;
    t->setItem(iRow, ColFile, new QTableWidgetItem(strName));
    // A new item, so the size and result follow even when only the file name changed.
    auto* pDir = new QTableWidgetItem(strDir);
    t->setItem(iRow, ColDir, pDir);
    pDir->setToolTip(strDir);
    emit SendLog(QStringLiteral("第 ") + QString::number(iRow + 1) + QStringLiteral(" 行") +
                     QStringLiteral("修改镜像路径成功"),
                 true);
}

void ImageOperWnd::ModifySection() {}

void ImageOperWnd::ReadBtnClicked() {}

void ImageOperWnd::EraseBtnClicked() {}

void ImageOperWnd::AdvanceBtnClicked()
{
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("加载分区表")), &QAction::triggered, this, &ImageOperWnd::UploadBtnClicked);
    connect(menu.addAction(QStringLiteral("保存分区表")), &QAction::triggered, this, &ImageOperWnd::SaveBtnClicked);
    menu.exec(QCursor::pos());
}

QString ImageOperWnd::AskTableFile(const QString& strTitle, QFileDialog::AcceptMode mode)
{
    QFileDialog dlg(this, strTitle, AppPaths::AppDir() + QStringLiteral("/config/"), QStringLiteral("File(*.xml)"));
    dlg.setAcceptMode(mode);
    if (mode == QFileDialog::AcceptOpen)
        dlg.setViewMode(QFileDialog::Detail);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    if (ModalHook::Exec(dlg) != QDialog::Accepted)
        return QString();
    return dlg.selectedFiles().value(0);
}

void ImageOperWnd::UploadBtnClicked()
{
    const QString strFile = AskTableFile(QStringLiteral("请选择要加载的分区配置表"), QFileDialog::AcceptOpen);
    if (strFile.isEmpty())
        return;
    const std::string strPath = Local8(strFile);
    // A file that can't be read or parsed must not empty the table (which the exit would then
    // save over the configuration file): it is tried on a model of its own first.
    XmlClass probe;
    if (!probe.LoadXml(strPath))
    {
        KLOG(error) << "partition table not loaded, unreadable or not XML: " << strPath;
        emit SendLog(QStringLiteral("加载分区配置表失败: ") + strFile, false);
        return;
    }
    LoadTable(strPath);
    emit SendLog(QStringLiteral("加载分区配置表成功"), true);
}

void ImageOperWnd::SaveBtnClicked()
{
    if (unsigned(ui.objTableImage->rowCount()) > XmlClass::kMaxEntries)
    {
        emit SendLog(QStringLiteral("保存分区配置表失败: 分区表超过%1行").arg(XmlClass::kMaxEntries), false);
        return;
    }
    const QString strFile = AskTableFile(QStringLiteral("另存为"), QFileDialog::AcceptSave);
    if (strFile.isEmpty())
        return;
    // The file is replaced whole by the save, or left as it was when the save fails.
    if (!SaveTable(Local8(strFile)))
    {
        emit SendLog(QStringLiteral("保存分区配置表失败: ") + strFile, false);
        return;
    }
    emit SendLog(QStringLiteral("保存分区配置表成功"), true);
}

// ---------------------------------------------------------------------------------------------
// The package

void ImageOperWnd::BrowseBtnClicked()
{
    QFileDialog dlg(this, QStringLiteral("选择文件夹"), ui.objFilePath->text());
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
    if (ModalHook::Exec(dlg) != QDialog::Accepted)
        return;
    const QString strDir = dlg.selectedFiles().value(0);
    if (strDir.isEmpty())
        return;
    ui.objFilePath->setText(strDir);
    ui.objFilePath->setToolTip(strDir);
    FillFromPackage(strDir);
    SetBurnEnabled(m_bImageOk && m_lstDevs.size() == 1);
}

void ImageOperWnd::FillFromPackage(QString strFolder)
{
    GlobalClass& g = Global();
    g.m_lstBlackList = m_pMiddle->GetBlackList(Local8(AppPaths::ConfigPath()), "");
    m_bSelectAll = false;
    SetHeaderPicture(false);
    QTableWidget* t = ui.objTableImage;
    t->setRowCount(0);
    t->clearContents();
    const std::list<ImageSection> records = ParsePackage(strFolder, true);
    t->setRowCount(int(records.size()));
    int i = 0;
    for (const ImageSection& rec : records)
        BuildRow(i++, rec, strFolder, false);
}

std::list<ImageSection> ImageOperWnd::ParsePackage(QString strFolder, bool bVerbose)
{
    const UpgradePackage::Package pkg = UpgradePackage::Parse(strFolder, Global().m_mapEmmcUserdata);
    if (!pkg.bListsPresent)
    {
        m_bImageOk = false;
        emit SendLog(QStringLiteral("镜像升级:路径无效,请重新【浏览】路径"), false);
        return {};
    }
    m_bImageOk = true;
    if (bVerbose)
    {
        emit SendLog(QStringLiteral("镜像升级:选择镜像路径%1成功,").arg(strFolder) + QStringLiteral("共加载 ") +
                         QString::number(pkg.iImageNames) + QStringLiteral(" 个镜像文件"),
                     true);
        if (!pkg.strCapacity.isEmpty())
            emit SendLog(QStringLiteral("镜像升级:已选择镜像包适合烧写%1GB Emmc.").arg(pkg.strCapacity), true);
    }
    return pkg.records;
}

void ImageOperWnd::Refresh()
{
    ParsePackage(ui.objFilePath->text(), false);
    GetDevChanged(true, true);
}

// ---------------------------------------------------------------------------------------------
// The run

void ImageOperWnd::BurnBtnClicked()
{
    m_strSerial = m_pAdbDetect->GetDevSerial();
    if (m_pRemindWnd->IsRemind())
        m_pRemindWnd->show();
    else
        ConfirmStart();
}

void ImageOperWnd::ConfirmStart()
{
    // Every check comes before anything is locked: a start with nothing to do is refused.
    if (m_bUpgrading || m_lstDevs.size() > 1)
        return;
    if (m_lstDevs.isEmpty())
    {
        emit SendLog(QStringLiteral("未检测到可升级设备"), false);
        return;
    }
    const QString strPath = ui.objFilePath->text();
    if (!QFileInfo::exists(strPath))
    {
        emit SendLog(QStringLiteral("镜像升级: 镜像路径") + strPath + QStringLiteral("不存在，请重新浏览"), false);
        return;
    }

    // The flash worker gets what it needs of each row now; it never reads the table.
    QTableWidget* t = ui.objTableImage;
    std::deque<FlashJob> jobs;
    QList<int> lstPassedOver; // ticked rows with no image to flash (size 0)
    int iTicked = 0;
    for (int r = 0; r < t->rowCount(); ++r)
    {
        const QCheckBox* pBox = GetCheckBox(t, r, ColCheck);
        if (pBox && pBox->checkState() != Qt::Unchecked)
        {
            ++iTicked;
            if (UpgradeRules::ParseDecimal(CellText(r, ColSize)) == 0)
            {
                lstPassedOver << r;
            }
            else
            {
                FlashJob job;
                job.iRow = r;
                job.strPartition = Utf8(CellText(r, ColName));
                job.strFile = UpgradeRules::QuotedFile(UpgradeRules::JoinPath(CellText(r, ColDir), CellText(r, ColFile)));
                jobs.push_back(job);
            }
        }
        SetResultIcon(t, r, ColResult, kGlyphPending);
    }
    if (t->rowCount() == 0 || (iTicked > 0 && jobs.empty()))
    {
        emit SendLog(QStringLiteral("未识别到镜像文件，请核对"), false);
        return;
    }
    if (iTicked == 0)
    {
        emit SendLog(QStringLiteral("请先勾选要升级的分区"), false);
        return;
    }
    // Whatever a name begins with, it reaches fastboot as the partition's name; one that can't
    // be handed over as a word at all (an empty one) refuses the whole start.
    for (const FlashJob& job : jobs)
    {
        if (!MiddleLayer::HostArgOk(job.strPartition))
        {
            emit SendLog(QStringLiteral("镜像升级: 第 %1 行分区名称\"%2\"无效，请核对")
                             .arg(job.iRow + 1)
                             .arg(QString::fromUtf8(job.strPartition.data(), int(job.strPartition.size()))),
                         false);
            return;
        }
    }

    // A ticked row without an image (missing, or under 1 KB) is not flashed; said now, or the
    // end of the run would read as if every ticked partition had been upgraded.
    for (int r : lstPassedOver)
        emit SendLog(QStringLiteral("镜像升级: 第 %1 行分区%2的镜像文件不存在或小于1KB，此分区不升级")
                         .arg(QString::number(r + 1), CellText(r, ColName)),
                     false);

    m_bFailed = false;
    {
        std::lock_guard<std::mutex> lk(m_mtxQueue);
        m_lstFlashQueue = jobs;
    }
    m_iTotalRows = int(jobs.size());
    m_iDoneRows = 0;
    PostProgress(0);
    emit SendEdit(false);
    m_bUpgrading = true;
    StartUpgrade();
}

void ImageOperWnd::StartUpgrade()
{
    if (m_lstDevs.size() != 1)
    {
        // Never left locked by a start that can't send anything.
        StopUpgrade();
        return;
    }
    ++m_uRunId;
    m_objCurDev = m_lstDevs.front();
    m_bSwitching = false;
    m_bCmdIdle = true;
    m_iAwait = -1;
    m_bFinishing = false;
    m_bBackArrived = false;
    // The adb kill of the previous stop goes first, or it would end this run's adb server.
    if (m_pKillTimer->isActive())
    {
        m_bStartAfterKill = true;
        return;
    }
    SendFirstCommand();
}

void ImageOperWnd::SendFirstCommand()
{
    if (m_objCurDev.bIsAdb)
    {
        m_iAwait = CmdStartServer;
        m_pMiddle->StartAdbServer();
    }
    else
    {
        QueryFastboot();
    }
}

void ImageOperWnd::AskAdbDevices()
{
    m_iAwait = CmdAdbDevices;
    m_pMiddle->GetAdbDevs("USB", 3);
}

void ImageOperWnd::QueryFastboot()
{
    m_iAwait = CmdFastbootDevices;
    m_bQueryFastboot = true;
    m_hFlashEvent.Set();
}

void ImageOperWnd::WakeFlash()
{
    m_iAwait = CmdFlash;
    m_hFlashEvent.Set();
}

void ImageOperWnd::RestartTimer(int iMs)
{
    if (m_pTimer->isActive())
        m_pTimer->stop();
    m_pTimer->start(iMs);
}

void ImageOperWnd::SetDevStatus(int iCmdCode, int iRstCode, int iRow)
{
    if (!PageIsCurrent() || !m_bUpgrading || m_bFinishing || m_bFailed)
        return;
    if (iCmdCode != m_iAwait || (iCmdCode == CmdFlash && iRow != m_iFlashRow))
        return;
    m_iAwait = -1;
    const int iStep = AppPaths::StepTimeoutMs();

    if (iRstCode == StatusWaitingDevice)
    {
        FailRun(QStringLiteral("升级命令收到异常响应，请拔插设备后重新进行升级"));
        return;
    }
    switch (iCmdCode)
    {
    case CmdStartServer:
        // The library reports an adb that can't run as a failure: nothing would follow.
        if (iRstCode != StatusOk)
        {
            emit SendLog(QStringLiteral("ADB服务启动失败，请检查ADB工具后重新升级"), false);
            StopUpgrade();
            return;
        }
        AskAdbDevices();
        break;
    case CmdAdbDevices:
        if (iRstCode == StatusDeviceFound)
        {
            emit SendLog(QStringLiteral("正在进入FASTBOOT模式"), true);
            m_pMiddle->RebootBootloader(Local8(m_strSerial));
            m_bSwitching = true;
            RestartTimer(iStep);
        }
        else
        {
            const unsigned uRun = m_uRunId;
            QTimer::singleShot(kAdbRetryMs, this, [this, uRun] {
                if (m_bUpgrading && uRun == m_uRunId && !m_bFailed && m_iAwait == -1 && !m_bSwitching)
                    AskAdbDevices();
            });
        }
        break;
    case CmdFastbootDevices:
        if (iRstCode == StatusDeviceNotOpen)
        {
            emit SendLog(QStringLiteral("未检测到FASTBOOT设备，请查看设备管理器中是否有该设备/或须安装USB驱动"), false);
            StopUpgrade();
            return;
        }
        emit SendLog(QStringLiteral("设备已成功进入FASTBOOT模式"), true);
        ReadLock();
        m_bCmdIdle = false;
        RestartTimer(iStep);
        break;
    case CmdGetUnlocked:
        if (iRstCode == StatusLocked)
        {
            emit SendLog(QStringLiteral("正在解锁，预计需要40秒，请耐心等待"), true);
            if (m_pMiddle->LockDev(false) != StatusDeviceNotOpen)
                m_iAwait = CmdUnlock;
            m_bCmdIdle = false;
            RestartTimer(iStep);
        }
        else
        {
            UnlockedGoOn();
        }
        break;
    case CmdUnlock:
        if (iRstCode != StatusOk)
        {
            emit SendLog(QStringLiteral("解锁失败"), false);
            StopUpgrade();
            return;
        }
        m_bCmdIdle = true;
        m_pTimer->stop();
        UnlockedGoOn();
        break;
    case CmdFlash:
        FlashResult(iRow, iRstCode);
        break;
    case CmdLock:
        if (iRstCode == StatusOk)
            emit SendLog(QStringLiteral("加锁成功, 正在退出FASTBOOT模式"), true);
        else
            emit SendLog(QStringLiteral("加锁失败"), false);
        m_bCmdIdle = true;
        m_pTimer->stop();
        m_iAwait = CmdFastbootReboot;
        m_pMiddle->FastbootReboot();
        m_bSwitching = true;
        RestartTimer(iStep);
        break;
    case CmdFastbootReboot:
        if (iRstCode != StatusOk)
        {
            emit SendLog(QStringLiteral("退出FASTBOOT模式失败"), false);
            StopUpgrade();
            return;
        }
        emit SendLog(QStringLiteral("成功退出FASTBOOT模式"), true);
        // The board may have come back before this answer.
        if (m_bBackArrived)
        {
            m_bBackArrived = false;
            SwitchArrival(m_bBackAdb);
        }
        break;
    default:
        break;
    }
}

void ImageOperWnd::UnlockedGoOn()
{
    emit SendLog(QStringLiteral("解锁成功"), true);
    ui.BtnBurn->setStyleSheet(QString::fromLatin1(kBurnOff));
    ui.BtnBurn->setText(QStringLiteral(" 升级中 "));
    WakeFlash();
    RestartTimer(AppPaths::StepTimeoutMs());
}

void ImageOperWnd::FlashResult(int iRow, int iRstCode)
{
    QTableWidget* t = ui.objTableImage;
    m_bCmdIdle = true;
    m_pTimer->stop();
    t->setCurrentCell(iRow, ColCheck);
    const QString strName = CellText(iRow, ColName);
    if (iRstCode != StatusOk)
    {
        SetResultIcon(t, iRow, ColResult, kGlyphFailed);
        emit SendLog(strName + QStringLiteral("分区升级") + QStringLiteral("失败"), false);
        m_bFailed = true;
        StopUpgrade();
    }
    else
    {
        SetResultIcon(t, iRow, ColResult, kGlyphDone);
        emit SendLog(strName + QStringLiteral("分区升级") + QStringLiteral("成功"), true);
        m_bFailed = false;
    }
    ++m_iDoneRows;
    PostProgress(UpgradeRules::Progress(m_iDoneRows, m_iTotalRows));
    if (iRstCode != StatusOk)
        return;
    if (m_iProgress >= 100)
    {
        LockAfterFlash();
        m_bCmdIdle = false;
    }
    else
    {
        WakeFlash();
    }
    RestartTimer(AppPaths::StepTimeoutMs());
}

void ImageOperWnd::ReadLock()
{
    if (m_pMiddle->GetLockStatus() == StatusDeviceNotOpen)
        emit SendLog(QStringLiteral("解锁失败，请先连接设备"), false);
    else
        m_iAwait = CmdGetUnlocked;
}

void ImageOperWnd::LockAfterFlash()
{
    if (m_pMiddle->LockDev(true) == StatusDeviceNotOpen)
    {
        emit SendLog(QStringLiteral("加锁失败，请先连接设备"), false);
        return;
    }
    m_iAwait = CmdLock;
    emit SendLog(QStringLiteral("正在加锁，预计需要40秒，请耐心等待"), true);
}

void ImageOperWnd::FailRun(const QString& strLog)
{
    emit SendLog(strLog, false);
    m_bFailed = true;
    m_iAwait = -1;
    m_pTimer->stop();
    // The device-count update ends the run.
    AskDevCount();
}

void ImageOperWnd::AskDevCount()
{
    m_devCountAsk.Put({int(m_lstDevs.size()), m_bUpgrading ? m_uRunId : 0u});
    m_hDevEvent.Set();
}

void ImageOperWnd::TimeOutProc()
{
    if (m_pTimer->isActive())
        m_pTimer->stop();
    if (!m_bUpgrading || m_bFailed || m_bFinishing)
        return;
    if (m_bCmdIdle && !m_bSwitching)
        return;
    FailRun(m_bCmdIdle ? QStringLiteral("模式跳转超时，拔插设备后如果无法升级请重新烧写镜像")
                       : QStringLiteral("升级命令响应超时，请拔插设备后重新升级"));
}

void ImageOperWnd::GetDevChanged(bool bIsAdd, bool bIsAdb)
{
    if (!PageIsCurrent())
        return;
    const QList<AdbDevInfo> lst = m_pAdbDetect->GetDevs(true);
    const AdbDevInfo changed = UpgradeRules::DiffDevs(lst, m_lstDevs, bIsAdd);
    m_lstDevs = lst;
    if (!m_bUpgrading)
    {
        AskDevCount();
        return;
    }
    if (m_bFinishing || m_bFailed)
        return;
    if (changed.strPath.isEmpty() || changed.strPath != m_objCurDev.strPath)
        return;

    if (!bIsAdd)
    {
        // Leaving during a mode switch is expected; at any other time the board is gone.
        if (!m_bSwitching)
            FailRun(QStringLiteral("检测到升级设备被移除"));
        return;
    }
    if (!m_bSwitching)
        return;
    if (m_objCurDev.bIsAdb)
    {
        if (!bIsAdb)
        {
            m_bSwitching = false;
            m_objCurDev.bIsAdb = false;
            m_pTimer->stop();
            QueryFastboot();
        }
        return;
    }
    if (m_iAwait == CmdFastbootReboot)
    {
        // Back before the reboot command has answered: its answer finishes the step.
        m_bBackArrived = true;
        m_bBackAdb = bIsAdb;
        return;
    }
    SwitchArrival(bIsAdb);
}

void ImageOperWnd::SwitchArrival(bool bIsAdb)
{
    m_bSwitching = false;
    m_pTimer->stop();
    if (bIsAdb)
    {
        m_objCurDev.bIsAdb = true;
        FinishRun();
        return;
    }
    // Back in fastboot mode: the run waits, locked, until the board is unplugged.
    emit SendLog(QStringLiteral("模式跳转异常，请确保镜像正确并拔插设备重新升级"), false);
    AskDevCount();
}

void ImageOperWnd::FinishRun()
{
    m_bFinishing = true;
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("镜像升级结束"), QMessageBox::Ok,
                    this);
    ModalHook::Exec(box);
    StopUpgrade();
    AskDevCount();
}

void ImageOperWnd::StopUpgrade()
{
    ui.BtnBurn->setText(QStringLiteral("启动升级"));
    emit SendEdit(true);
    m_bUpgrading = false;
    m_bSwitching = false;
    m_bCmdIdle = true;
    m_iAwait = -1;
    m_bFinishing = false;
    m_bBackArrived = false;
    m_bStartAfterKill = false;
    m_pTimer->stop();
    m_pMiddle->KillFastboot();
    // The adb kill follows a second later without holding the GUI thread.
    m_pKillTimer->start(kKillAdbDelayMs);
}

void ImageOperWnd::PostProgress(int iProc)
{
    m_iProgress = iProc;
    {
        std::lock_guard<std::mutex> lk(m_mtxQueue);
        m_lstProgress.push_back(iProc);
    }
    m_hProgressEvent.Set();
}

void ImageOperWnd::UpdateProgress(int iProc)
{
    const QString strText = QStringLiteral("%1%").arg(double(iProc), 0, 'f', 0);
    ui.objProgressBar->setStyleSheet(m_bFailed ? QStringLiteral("QProgressBar::chunk{background:#FF3A3A}")
                                               : QStringLiteral("QProgressBar::chunk{background:#18D46C}"));
    ui.objProgressBar->setFormat(strText);
    ui.objProgressBar->setValue(iProc);
}

void ImageOperWnd::SetPageEditable(bool bEnable) { setEnabled(bEnable); }

void ImageOperWnd::SetBurnEnabled(bool bEnable)
{
    ui.BtnBurn->setEnabled(bEnable);
    ui.BtnBurn->setStyleSheet(QString::fromLatin1(bEnable ? kBurnOn : kBurnOff));
}

void ImageOperWnd::SetBarText(const QString& strStyle, const QString& strText)
{
    ui.objProgressBar->setStyleSheet(strStyle);
    ui.objProgressBar->setValue(0);
    ui.objProgressBar->setFormat(strText);
}

void ImageOperWnd::UpdateDevProgress(int iCnt, unsigned uRun)
{
    if (m_bUpgrading)
    {
        if (m_bFailed)
        {
            SetBarText(QString::fromLatin1(kBarRed), QStringLiteral("检测到设备异常，请拔插后重新升级"));
            StopUpgrade();
            SetBurnEnabled(false);
        }
        return;
    }
    // Asked for during a run that has ended since: the end of the run stays on the bar until the
    // boards change. A failed run can be ended by a count asked for before its failure, and its
    // own count, coming after, would replace the failure with the number of boards.
    if (uRun != 0)
        return;
    if (iCnt == 0)
    {
        SetBarText(QString::fromLatin1(kBarRed), QStringLiteral("未检测到可升级设备"));
        SetBurnEnabled(false);
    }
    else if (iCnt == 1)
    {
        SetPendingAll();
        if (m_lstDevs.size() == 1)
        {
            m_objCurDev = m_lstDevs.front();
            SetBarText(QStringLiteral("QProgressBar{color: #000000}"), QStringLiteral("检测到 1 个设备"));
        }
        SetBurnEnabled(m_bImageOk);
    }
    else
    {
        SetBarText(QString::fromLatin1(kBarRed),
                   QStringLiteral("检测到可升级设备  ") + QString::number(iCnt) + QStringLiteral("  个,请保留1个启动升级"));
        SetBurnEnabled(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Workers

void ImageOperWnd::ProgressProc()
{
    for (;;)
    {
        m_hProgressEvent.Wait();
        if (m_bStop)
            return;
        std::deque<int> values;
        {
            std::lock_guard<std::mutex> lk(m_mtxQueue);
            values.swap(m_lstProgress);
        }
        // Every value is shown, also when two arrive before this thread wakes.
        for (int v : values)
            emit SendProc(v);
    }
}

void ImageOperWnd::FlashProc()
{
    for (;;)
    {
        m_hFlashEvent.Wait();
        if (m_bStop)
            return;
        if (m_bQueryFastboot.exchange(false))
        {
            m_pMiddle->GetFastbootDevs();
            continue;
        }
        FlashJob job;
        {
            std::lock_guard<std::mutex> lk(m_mtxQueue);
            if (m_lstFlashQueue.empty())
                continue;
            job = m_lstFlashQueue.front();
            m_lstFlashQueue.pop_front();
        }
        m_bCmdIdle = false;
        m_iFlashRow = job.iRow;
        m_pMiddle->FastbootFlash(job.strPartition, job.strFile, job.iRow);
    }
}

void ImageOperWnd::DevCountProc()
{
    for (;;)
    {
        m_hDevEvent.Wait();
        if (m_bStop)
            return;
        // Woken again for a request already taken: nothing new to report.
        DevCountAsk ask;
        if (m_devCountAsk.Take(&ask) != 0)
            emit SendDevs(ask.iCount, ask.uRun);
    }
}
