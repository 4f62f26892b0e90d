#include "BurnPageBase.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTreeWidget>

#include "AppPaths.h"
#include "ImageBurnMainWnd.h"

namespace
{
const QString kIconPort = QStringLiteral(":/style/image/port.ico");
const QString kIconUsb = QStringLiteral(":/style/image/usb.ico");
const QString kGreen = QStringLiteral("background:#54D263;");
const QString kGrey = QStringLiteral("background:#E0E0E0;");
}

BurnPageBase::BurnPageBase(int iBurnOper, QWidget* parent)
    : QWidget(parent),
      m_strRootPath(AppPaths::AppDir() + QStringLiteral("/images_vs680")),
      // The worker calls the page's check only between StartWorkers and StopCommon, while the
      // page is whole.
      m_copyWorker(
          [this](const BurnCheckWorker::Job& job, const std::atomic<bool>& bStop) {
              BurnCheckWorker::Result r;
              r.bOk = CheckAndCopyImage(job.strPath, bStop, &r.records);
              return r;
          },
          [this](const BurnCheckWorker::Result& r) { OnImageChecked(r); }),
      m_iBurnOper(iBurnOper)
{
    m_timerStart.setSingleShot(true);
    connect(&m_timerStart, &QTimer::timeout, this, &BurnPageBase::StartNextBoard);
}

BurnPageBase::~BurnPageBase()
{
    StopCommon();
    m_timerStart.stop();
    // The clients go before the QWidget base deletes the children (the tree holds their widgets).
    for (auto& pClient : m_arrClients)
        pClient.reset();
}

void BurnPageBase::InitCommon(const BurnPageWidgets& widgets)
{
    m_w = widgets;
    QTreeWidget* pTree = m_w.pDevTree;
    if (QStyle* pStyle = QStyleFactory::create(QStringLiteral("windows")))
    {
        pStyle->setParent(pTree);
        pTree->setStyle(pStyle);
    }
    pTree->setStyleSheet(QStringLiteral("#objDevTree::item{height:30px;}"));
    pTree->setIndentation(25);
    pTree->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    pTree->setColumnCount(4);
    pTree->setHeaderLabels({QStringLiteral("设备信息"), QStringLiteral("ID"), QStringLiteral("烧写信息"),
                            QStringLiteral("可烧写")});
    pTree->setColumnHidden(3, true);
    pTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    pTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    auto* pTop = new QTreeWidgetItem(pTree, {QStringLiteral("我的电脑")});
    pTop->setIcon(0, QIcon(QStringLiteral(":/style/image/monitor.ico")));
    m_pRootHub = new QTreeWidgetItem(pTop, {QStringLiteral("RootHub")});
    m_pRootHub->setIcon(0, QIcon(QStringLiteral(":/style/image/hub.ico")));
    for (int i = 1; i <= kRows; ++i)
    {
        auto* pPort = new QTreeWidgetItem(m_pRootHub, {QStringLiteral("Port[") + QString::number(i) + QLatin1Char(']')});
        pPort->setIcon(0, QIcon(kIconPort));
    }
    pTree->expandAll();

    m_w.pOkDevs->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_w.pOkDevs->verticalHeader()->setVisible(false);
    FitViews();

    connect(m_w.pHelpButton, &QPushButton::clicked, this, &BurnPageBase::HelpBtnClicked);
    connect(m_w.pStartBurn, &QPushButton::clicked, this, &BurnPageBase::BurnBtnClicked);
    connect(this, &BurnPageBase::SendDevStatus, this, &BurnPageBase::UpdateDevsStatus);
    connect(this, &BurnPageBase::ConnDev, this, &BurnPageBase::UpdateConnDev);
    connect(this, &BurnPageBase::DevLeft, this, &BurnPageBase::OnDevLeft);
    connect(this, &BurnPageBase::SendStartEnable, this, &BurnPageBase::SetStartEnable);
    connect(this, &BurnPageBase::ShowImageLst, &m_wndImageLst, &ImageBurnLstWnd::ShowLstWnd);
    m_pRemindWnd = std::make_shared<BurnPathRemindWnd>(nullptr);
    m_pRemindWnd->SetTipType(false);
    connect(m_pRemindWnd.get(), &BurnPathRemindWnd::StartBurn, this, &BurnPageBase::ConfirmStart);
}

void BurnPageBase::InitCommonWnd()
{
    m_bRunning = false;
    m_iReadyCount = 0;
    m_iSuccessCount = 0;
    m_iFailCount = 0;
    SetButtonEnable(m_w.pStartBurn, false);
    m_w.pHelpBox->hide();
    m_w.pImageView->hide();
    m_w.pFilePath->setEnabled(false);
    m_w.pImageView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_w.pOkDevs->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void BurnPageBase::BurnBtnClicked()
{
    if (m_pRemindWnd->IsRemind())
        m_pRemindWnd->show();
    else
        ConfirmStart();
}

void BurnPageBase::HelpBtnClicked() { m_w.pHelpBox->setVisible(m_w.pHelpBox->isHidden()); }

void BurnPageBase::StartWorkers()
{
    m_thCount = std::thread(&BurnPageBase::DevCountProc, this);
    m_copyWorker.Start();
}

void BurnPageBase::StopCommon()
{
    m_bStop = true;
    m_hCountEvent.Set();
    if (m_thCount.joinable())
        m_thCount.join();
    m_copyWorker.Stop();
}

void BurnPageBase::StartInitCopy()
{
    m_iInitCopyStamp = NextBurnStartStamp();
    WakeImageCopy();
}

void BurnPageBase::WakeImageCopy()
{
    m_copyWorker.Wake({m_w.pFilePath->text(), false});
    emit SendStartEnable(false);
}

void BurnPageBase::OnImageChecked(const BurnCheckWorker::Result& result)
{
    m_records = result.records;
    HandToClients(m_records);
    RefreshButtons();
}

bool BurnPageBase::ImageReady() const { return m_copyWorker.Ok(); }

void BurnPageBase::ConfirmStart()
{
    if (m_bRunning)
        return;
    // Never from a failed or unfinished check: the boards would get an image nobody checked.
    if (!ImageReady())
    {
        RefuseNotReady();
        return;
    }
    const QString strPath = m_w.pFilePath->text();
    switch (CheckImageBeforeBurn(strPath))
    {
    case EmmcPackage::PreCheck::Refused:
        return;
    case EmmcPackage::PreCheck::Changed:
        WakeImageCopy();
        return;
    case EmmcPackage::PreCheck::Ok:
        break;
    }
    if (!ReadyCopies(strPath))
        return;
    HandToClients(m_records);
    if (!CollectRound())
        return;
    StartRound(m_iBurnOper, m_w.pStartBurn, QStringLiteral(" 烧写中 "));
}

QTreeWidgetItem* BurnPageBase::RowItem(int iRow) const { return m_pRootHub->child(iRow); }

int BurnPageBase::RowOf(const QString& strDevPath) const
{
    for (int i = 0; i < kRows; ++i)
        if (RowItem(i)->text(1) == strDevPath)
            return i;
    return -1;
}

void BurnPageBase::HandleDevAttach(bool bAttached, char* pDevPath)
{
    if (m_bStop)
        return;
    const QString strPath = QString::fromUtf8(pDevPath);
    if (bAttached)
    {
        {
            std::lock_guard<std::mutex> lock(m_mtxDevStatus);
            m_mapDevStatus[strPath] = 0;
        }
        emit SendLog(QStringLiteral("接入设备 ") + strPath, true);
        m_hCountEvent.Set();
        return;
    }
    emit SendLog(QStringLiteral("移除设备 ") + strPath, true);
    // A board no client follows (it never got a row, or its row went to another board) hears
    // no removal report: it leaves the map here, or it would be counted for ever.
    bool bDropped = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxDevStatus);
        if (!m_setFollowed.contains(strPath))
            bDropped = m_mapDevStatus.remove(strPath) > 0;
    }
    emit DevLeft(strPath);
    if (bDropped)
        m_hCountEvent.Set();
}

void BurnPageBase::OnDevLeft(QString strDevPath)
{
    // Whether a batch runs is asked here, on the GUI thread, in order with the start of a batch:
    // a board collected by a start that ran while this report was on its way belongs to the
    // batch, and its client must report it failed, or the batch would wait for it for ever.
    emit DevDisConn(strDevPath, m_bRunning.load());
}

void BurnPageBase::HandleConnDev(char* pDevPath)
{
    if (m_bStop)
        return;
    emit ConnDev(QString::fromLocal8Bit(pDevPath));
}

int BurnPageBase::GetDevCnt()
{
    std::lock_guard<std::mutex> lock(m_mtxDevStatus);
    return m_mapDevStatus.size();
}

void BurnPageBase::UpdateConnDev(QString strDevPath)
{
    {
        // Gone again before its client could be made.
        std::lock_guard<std::mutex> lock(m_mtxDevStatus);
        if (!m_mapDevStatus.contains(strDevPath))
            return;
    }
    int iRow = RowOf(strDevPath);
    if (iRow < 0)
        iRow = RowOf(QString());
    if (iRow < 0)
    {
        // No free row: the first row whose board is gone (lost during a batch) is taken, so lost
        // boards can't hold all ten rows.
        std::lock_guard<std::mutex> lock(m_mtxDevStatus);
        for (int i = 0; i < kRows && iRow < 0; ++i)
            if (!m_mapDevStatus.contains(RowItem(i)->text(1)))
                iRow = i;
    }
    if (iRow < 0)
        return;

    QTreeWidgetItem* pItem = RowItem(iRow);
    pItem->setText(1, strDevPath);
    std::shared_ptr<UsbBootClient>& pClient = m_arrClients[static_cast<std::size_t>(iRow)];
    if (pClient)
        pClient->SetDevPath(strDevPath);
    else
    {
        pClient = std::make_shared<UsbBootClient>(nullptr);
        pClient->SetDevPath(strDevPath);
        pClient->SetImageList(m_records.iTotalWeight, m_records.lstRecords);
        UsbBootClient* c = pClient.get();
        connect(c, &UsbBootClient::SendLog, this, &BurnPageBase::UpdateLog);
        connect(c, &UsbBootClient::SendDevBurnStatus, this, &BurnPageBase::UpdateBurnStatus);
        connect(c, &UsbBootClient::SendDevStartStatus, this, &BurnPageBase::UpdateStartStatus);
        connect(this, &BurnPageBase::DevDisConn, c, &UsbBootClient::DevAbDisConn);
        connect(this, &BurnPageBase::WriteDevs, c, &UsbBootClient::WriteDevCmd);
        connect(this, &BurnPageBase::ResetProc, c, &UsbBootClient::ResetClientProc);
        m_w.pDevTree->setItemWidget(pItem, 2, c);
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxDevStatus);
        m_setFollowed.insert(strDevPath);
    }
    pClient->ConnectServer();
    FitViews();
    m_w.pDevTree->viewport()->update();
}

void BurnPageBase::FitViews()
{
    // Each view's minimum width is what it shows: the layout then takes the room a narrow
    // window lacks from elsewhere (the log panel beside the page wraps its lines) instead of
    // cutting a bar's text or pushing a result column under a scroll bar. Room for a vertical
    // scroll bar is kept, as a small window brings one.
    // (sizeHintForColumn is public only where the views inherit it from.)
    QTreeWidget* pTree = m_w.pDevTree;
    const QAbstractItemView* pTreeView = pTree;
    int iTree = 2 * pTree->frameWidth() + pTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, pTree);
    for (int c = 0; c < 3; ++c)
        iTree += std::max(pTreeView->sizeHintForColumn(c), pTree->header()->sectionSizeHint(c));
    pTree->setMinimumWidth(iTree);

    // Both result columns stretch, so each gets half: the wider content sets both. A board the
    // rows hold is a result of the next batch, so its path counts before it arrives there.
    QTableWidget* pTable = m_w.pOkDevs;
    const QAbstractItemView* pTableView = pTable;
    const int iTextMargin = 2 * (pTable->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, pTable) + 1);
    int iColumn = 0;
    for (int c = 0; c < 2; ++c)
        iColumn = std::max({iColumn, pTableView->sizeHintForColumn(c), pTable->horizontalHeader()->sectionSizeHint(c)});
    for (int i = 0; i < kRows; ++i)
        iColumn = std::max(iColumn, pTable->fontMetrics().horizontalAdvance(RowItem(i)->text(1)) + iTextMargin + 1);
    pTable->setMinimumWidth(2 * iColumn + 2 * pTable->frameWidth() +
                            pTable->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, pTable));
}

void BurnPageBase::UpdateStartStatus(QString strDevPath, int iStatus)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxDevStatus);
        auto it = m_mapDevStatus.find(strDevPath);
        if (it == m_mapDevStatus.end())
            return;
        it.value() = iStatus;
    }
    const int iRow = RowOf(strDevPath);
    if (iRow < 0)
        return;
    QTreeWidgetItem* pItem = RowItem(iRow);
    switch (iStatus)
    {
    case REMOVED:
        pItem->setIcon(0, QIcon(kIconPort));
        pItem->setText(3, QStringLiteral("0"));
        // A board lost during a batch keeps its row, to find it again when it comes back.
        if (!m_bRunning)
            pItem->setText(1, QString());
        {
            std::lock_guard<std::mutex> lock(m_mtxDevStatus);
            m_mapDevStatus.remove(strDevPath);
            m_setFollowed.remove(strDevPath);
        }
        break;
    case NOT_READY:
        pItem->setIcon(0, QIcon(kIconPort));
        pItem->setText(3, QStringLiteral("0"));
        break;
    case READY:
        pItem->setIcon(0, QIcon(kIconUsb));
        pItem->setText(3, QStringLiteral("1"));
        break;
    default:
        break;
    }
    m_hCountEvent.Set();
}

void BurnPageBase::DevCountProc()
{
    for (;;)
    {
        m_hCountEvent.Wait();
        m_hCountEvent.Reset();
        // After the reset: the destructor raises the stop flag before it sets the event, so a
        // wake cleared here is never lost.
        if (m_bStop)
            return;
        QList<int> states;
        {
            std::lock_guard<std::mutex> lock(m_mtxDevStatus);
            states = m_mapDevStatus.values();
        }
        const int n = static_cast<int>(states.count(READY));
        m_iReadyCount = n;
        if (n > 0)
            emit SendDevStatus(QStringLiteral("  检测到设备 ") + QString::number(n) + QStringLiteral(" 个  "), true);
        else
            emit SendDevStatus(QStringLiteral("  未检测到设备  "), false);
    }
}

void BurnPageBase::UpdateDevsStatus(QString strInfo, bool bFound)
{
    m_w.pDevStatus->setText(strInfo);
    m_w.pDevStatus->setStyleSheet(QStringLiteral("border-radius: 3px;") +
                                  (bFound ? QStringLiteral("color: #000000") : QStringLiteral("color: #FF003A")));
    if (!m_bRunning)
        OnDevsStatus(bFound);
}

void BurnPageBase::OnDevsStatus(bool bFound) { emit SendStartEnable(bFound && ImageReady()); }

void BurnPageBase::RefreshButtons()
{
    if (!m_bRunning)
        emit SendStartEnable(m_iReadyCount > 0 && ImageReady());
}

void BurnPageBase::SetButtonEnable(QPushButton* pButton, bool bEnable)
{
    pButton->setEnabled(bEnable);
    pButton->setStyleSheet(bEnable ? kGreen : kGrey);
}

void BurnPageBase::SetStartEnable(bool bEnable) { SetButtonEnable(m_w.pStartBurn, bEnable); }

BurnPageBase::EntryPaths BurnPageBase::ReadEntry(const std::vector<BurnDevCfg>& vecSection,
                                                 const BurnDevCfg& cfgDefault)
{
    // A missing or unreadable file gives no entry: the page then starts from the default one.
    const BurnDevCfg& cfg = vecSection.empty() ? cfgDefault : vecSection.front();
    const QString strApp = AppPaths::AppDir();
    return {BurnFiles::ExpandAppDir(QString::fromLocal8Bit(cfg.strImagePath.c_str()), strApp),
            BurnFiles::ExpandAppDir(QString::fromLocal8Bit(cfg.strSocPath.c_str()), strApp), cfg.bMdk != 0};
}

void BurnPageBase::WriteEntry(std::vector<BurnDevCfg>* pSection, const BurnDevCfg& cfgDefault,
                              const EntryPaths& paths)
{
    if (pSection->empty())
        pSection->push_back(cfgDefault);
    pSection->front().strImagePath = paths.strImage.toLocal8Bit().toStdString();
    pSection->front().strSocPath = paths.strSoc.toLocal8Bit().toStdString();
    // A first run without a configuration folder keeps the chosen paths all the same.
    QDir().mkpath(QFileInfo(AppPaths::ConfigPath()).absolutePath());
}

BurnFiles::LogFn BurnPageBase::Logger()
{
    return [this](const QString& strLog, bool bSuccess) { emit SendLog(strLog, bSuccess); };
}

void BurnPageBase::RefuseNotReady()
{
    emit SendLog(QStringLiteral("镜像烧写: 镜像检测未完成或未通过,请等待检测完成或重新浏览镜像路径"), false);
}

void BurnPageBase::UpdateLog(QString strLog, bool bSuccess) { emit SendLog(strLog, bSuccess); }

void BurnPageBase::HandToClients(const BurnRecords& records)
{
    for (const auto& pClient : m_arrClients)
        if (pClient)
            pClient->SetImageList(records.iTotalWeight, records.lstRecords);
}

bool BurnPageBase::CollectRound()
{
    AddResultRow(QString(), false, true);
    m_vecReadyDevs.clear();
    for (int i = 0; i < kRows; ++i)
    {
        const QTreeWidgetItem* pItem = RowItem(i);
        const QString strPath = pItem->text(1);
        if (strPath.isEmpty() || !m_arrClients[static_cast<std::size_t>(i)])
            continue;
        if (pItem->text(3) == QLatin1String("1"))
            m_vecReadyDevs.push_back(strPath);
        emit ResetProc(strPath);
    }
    m_vecRoundDevs = m_vecReadyDevs;
    m_w.pSum->setText(QString::number(m_vecRoundDevs.size()));
    return !m_vecReadyDevs.empty();
}

void BurnPageBase::StartRound(int iOperType, QPushButton* pButton, const QString& strRunning)
{
    m_bRunning = true;
    pButton->setEnabled(false);
    pButton->setStyleSheet(kGrey);
    pButton->setText(strRunning);
    emit SendEdit(false);
    m_iRoundOper = iOperType;
    m_lstToStart.clear();
    for (const QString& strPath : m_vecReadyDevs)
        m_lstToStart << strPath;
    StartNextBoard();
}

void BurnPageBase::StartNextBoard()
{
    if (m_lstToStart.isEmpty())
        return;
    emit WriteDevs(m_lstToStart.takeFirst(), m_iRoundOper);
    if (!m_lstToStart.isEmpty())
        m_timerStart.start(5);
}

void BurnPageBase::AddResultRow(const QString& strDevPath, bool bFailed, bool bClear)
{
    QTableWidget* pTable = m_w.pOkDevs;
    if (bClear)
    {
        pTable->setRowCount(0);
        m_iSuccessCount = 0;
        m_iFailCount = 0;
        m_w.pSuccessNum->setText(QStringLiteral("0"));
        m_w.pFailedNum->setText(QStringLiteral("0"));
        m_w.pSum->setText(QStringLiteral("0"));
        return;
    }
    if (std::find(m_vecRoundDevs.begin(), m_vecRoundDevs.end(), strDevPath) == m_vecRoundDevs.end())
        return;
    const int iRow = pTable->rowCount();
    pTable->insertRow(iRow);
    const QColor colour = bFailed ? QColor(255, 0, 58) : QColor(Qt::black);
    const QString strCells[2] = {strDevPath, bFailed ? QStringLiteral("失败") : QStringLiteral("成功")};
    for (int c = 0; c < 2; ++c)
    {
        auto* pCell = new QTableWidgetItem(strCells[c]);
        pCell->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        pCell->setForeground(colour);
        pTable->setItem(iRow, c, pCell);
    }
    if (bFailed)
        m_w.pFailedNum->setText(QString::number(++m_iFailCount));
    else
        m_w.pSuccessNum->setText(QString::number(++m_iSuccessCount));
    FitViews();
    pTable->viewport()->update();
}

void BurnPageBase::UpdateBurnStatus(QString strDevPath, bool bFailed)
{
    AddResultRow(strDevPath, bFailed, false);
    auto it = std::find(m_vecRoundDevs.begin(), m_vecRoundDevs.end(), strDevPath);
    if (it != m_vecRoundDevs.end())
        m_vecRoundDevs.erase(it);
    // A stray report outside a batch must not re-open the start.
    if (m_bRunning && m_vecRoundDevs.empty())
        EndRound();
}

void BurnPageBase::EndRound()
{
    m_timerStart.stop();
    m_lstToStart.clear();
    m_w.pStartBurn->setText(QStringLiteral("启动烧写"));
    OnRoundEnd();
    m_bRunning = false;
    emit SendEdit(true);
    RefreshButtons();
}
