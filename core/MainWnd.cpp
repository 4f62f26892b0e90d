#include "MainWnd.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include "AppPaths.h"
#include "ConfirmQuitWnd.h"
#include "GlobalClass.h"
#include "Log.h"
#include "MainWndRules.h"
#include "ModalHook.h"
#include "Resources.h"

namespace
{
const int kMaxSize = 16777215;
// The panel takes stamped entries in slices of this many milliseconds at most, so a burst of
// thousands of lines never holds the GUI thread.
const int kShowSliceMs = 8;
const std::size_t kShowChunk = 32;

QString StampLine(const QString& strLog)
{
    return QStringLiteral("---") + QString::fromStdString(GlobalClass::GetInstance()->GetCurTime()) +
           QStringLiteral("---\n") + strLog;
}

// Forms refer to the compiled-in resources; they must be registered before the first set-up.
QWidget* WithResources(QWidget* parent)
{
    KestraInitResources();
    return parent;
}
}

MainWnd::MainWnd(QWidget* parent) : QDialog(WithResources(parent))
{
    ui.setupUi(this);
    InitWnd();
    InitConnect();
    m_bStop = false;

    emit ui.btnImageBurn->clicked(false);
    m_pLogThread = std::make_shared<std::thread>(&MainWnd::LogProc, this);
    emit InitFinish();

    if (!MainWndRules::IsChineseUi(QLocale::system().uiLanguages()))
    {
        emit SendLog(QStringLiteral("温馨提示: 英文操作系统请使用英文镜像路径或按使用说明修改区域设置后使用中文路径,"
                                    "否则会升级或烧写失败!!!"),
                     false);
    }
}

MainWnd::~MainWnd()
{
    // A page that reports from its destructor must not reach this window once its members
    // are gone: the pages are destroyed after this body, as children.
    DisconnectPages();
    StopLogWorker();

    // Nothing reported may be lost at close: entries queued to this window arrive now; then the
    // lines the worker stamped but the panel has not shown yet, then the entries it never
    // took; and the panel goes to the file.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    std::deque<LogInfo> lstStamped;
    std::deque<LogInfo> lstRest;
    {
        std::lock_guard<std::mutex> lock(GlobalClass::GetInstance()->m_mtxLog);
        lstStamped.swap(m_lstStamped);
        lstRest.swap(m_lstLog);
    }
    for (const LogInfo& info : lstStamped)
        AppendLine(info.strLog, info.bSuccess);
    for (const LogInfo& info : lstRest)
        AppendLine(StampLine(info.strLog), info.bSuccess);
    SavePanel();

    // The pages go in index order, then the title bar; left to the children list, the page
    // shown last (raised to its end) would go last.
    delete ui.objPage0;
    delete ui.objPage1;
    delete ui.objPage2;
    delete ui.objPage3;
    delete ui.objTitleGui;
}

void MainWnd::InitWnd()
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);

    if (QScreen* pScreen = QGuiApplication::primaryScreen())
    {
        const QRect rectScreen = pScreen->geometry();
        const QSize size = MainWndRules::InitialSize(rectScreen.width(), rectScreen.height());
        setFixedSize(size);
        setMinimumSize(size);
        setMaximumSize(kMaxSize, kMaxSize);
    }

    QFile fileCss(QStringLiteral(":/style/blue.css"));
    if (fileCss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(fileCss.readAll()));

    ui.objLogPath->setText(AppPaths::LogDir());
    ui.objLogPath->setToolTip(AppPaths::LogDir());
    ui.objText->setReadOnly(true);
    ui.objLogWnd->hide();
    ui.objBtnShowLog->setToolTip(QStringLiteral("显示日志"));
    ui.btnModuleTest->hide();
}

void MainWnd::InitConnect()
{
    const QList<QToolButton*> lstButtons = ui.widgetLeft->findChildren<QToolButton*>();
    for (QToolButton* pButton : lstButtons)
    {
        pButton->setMaximumHeight(80);
        pButton->setCheckable(true);
        connect(pButton, &QToolButton::clicked, this, &MainWnd::SelectPageClicked);
    }

    connect(ui.objTitleGui, &TitleGui::CloseWnd, this, &MainWnd::SlotCloseWnd);

    connect(this, &MainWnd::SendLog, this, &MainWnd::SetInLog);
    connect(ui.objPage0, &ImageBurnMainWnd::SendLog, this, &MainWnd::SetInLog);
    connect(ui.objPage1, &ImageOperWnd::SendLog, this, &MainWnd::SetInLog);
    connect(ui.objPage2, &ParaCfgWnd::SendLog, this, &MainWnd::SetInLog);
    connect(ui.objPage3, &ModuleTestWnd::SendLog, this, &MainWnd::SetInLog);

    connect(ui.btnJump, &QPushButton::clicked, this, &MainWnd::JumpLog);
    connect(ui.btnClear, &QPushButton::clicked, this, qOverload<>(&MainWnd::ClearLog));
    connect(ui.objBtnShowLog, &QPushButton::clicked, this, &MainWnd::ShowLogWnd);

    connect(ui.objPage0->ui.objEmmcBurnWnd, &ImageBurnWnd::SendEdit, this, &MainWnd::SetPageEditable);
    connect(ui.objPage0->ui.objSpiFlashBurnWnd, &ImageBurnSpiFlashWnd::SendEdit, this, &MainWnd::SetPageEditable);
    connect(ui.objPage1, &ImageOperWnd::SendEdit, this, &MainWnd::SetPageEditable);
    connect(ui.objPage2, &ParaCfgWnd::SendEdit, this, &MainWnd::SetPageEditable);

    connect(this, &MainWnd::InitFinish, ui.objPage0, &ImageBurnMainWnd::StartUsbboot);
    connect(this, &MainWnd::InitFinish, ui.objPage0->ui.objEmmcBurnWnd, &ImageBurnWnd::StartInitCopy);

    // A screen whose geometry changes re-sizes the window.
    const QList<QScreen*> lstScreens = QGuiApplication::screens();
    for (QScreen* pScreen : lstScreens)
        connect(pScreen, &QScreen::geometryChanged, this, &MainWnd::AdjustSize);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* pScreen) {
        connect(pScreen, &QScreen::geometryChanged, this, &MainWnd::AdjustSize);
    });

    ui.widgetLeft->hide();
}

void MainWnd::DisconnectPages()
{
    const QList<QObject*> lstSenders = {ui.objPage0, ui.objPage0->ui.objEmmcBurnWnd,
                                        ui.objPage0->ui.objSpiFlashBurnWnd, ui.objPage1,
                                        ui.objPage2, ui.objPage3, ui.objTitleGui};
    for (QObject* pSender : lstSenders)
        pSender->disconnect(this);
}

void MainWnd::SelectPageClicked()
{
    QObject* pSender = sender();
    if (!pSender)
        return;
    const QString strName = pSender->objectName();
    const QList<QToolButton*> lstButtons = ui.widgetLeft->findChildren<QToolButton*>();
    for (QToolButton* pButton : lstButtons)
        pButton->setChecked(pButton == pSender);

    auto pGlobal = GlobalClass::GetInstance();
    if (strName == QLatin1String("btnImageBurn"))
    {
        ui.stackedWidgetRight->setCurrentIndex(0);
        pGlobal->m_iWorkMode = ui.stackedWidgetRight->currentIndex();
    }
    else if (strName == QLatin1String("btnImageOper"))
    {
        ui.stackedWidgetRight->setCurrentIndex(1);
        pGlobal->m_iWorkMode = ui.stackedWidgetRight->currentIndex();
        ui.objPage1->Refresh();
    }
    else if (strName == QLatin1String("btnParaSet"))
    {
        ui.stackedWidgetRight->setCurrentIndex(2);
        pGlobal->m_iWorkMode = ModeParaIdle;
        ui.objPage2->RefreshDevs();
    }
    else if (strName == QLatin1String("btnModuleTest"))
    {
        ui.stackedWidgetRight->setCurrentIndex(3);
        pGlobal->m_iWorkMode = ui.stackedWidgetRight->currentIndex();
    }
}

void MainWnd::SetPageEditable(bool bEdit) { ui.widgetLeft->setEnabled(bEdit); }

void MainWnd::AdjustSize()
{
    QScreen* pPrimary = QGuiApplication::primaryScreen();
    if (!pPrimary)
        return;
    QScreen* pOwn = screen() ? screen() : pPrimary;
    const QRect rectScreen = pPrimary->geometry();
    const QSize size = MainWndRules::AdjustedSize(rectScreen.width(), rectScreen.height(), pOwn->logicalDotsPerInch());
    setFixedSize(size);
    setMinimumSize(size);
    setMaximumSize(kMaxSize, kMaxSize);
}

void MainWnd::SlotCloseWnd() { close(); }

void MainWnd::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject the dialog and end the program; the keypad's Enter must not press a
    // button by accident.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void MainWnd::closeEvent(QCloseEvent* event)
{
    const bool bBusy = ui.objPage0->ui.objEmmcBurnWnd->IsRunning() || ui.objPage1->IsUpgrading() ||
                       ui.objPage2->IsBusy();
    if (!bBusy || m_bCloseUnasked)
    {
        event->accept();
        return;
    }

    ConfirmQuitWnd dlgConfirm;
    m_pConfirm = &dlgConfirm;
    const int iAnswer = ModalHook::Exec(dlgConfirm);
    m_pConfirm = nullptr;
    dlgConfirm.close();
    if (iAnswer == 1 || m_bCloseUnasked)
        event->accept();
    else
        event->ignore();
}

void MainWnd::CloseWithoutConfirm()
{
    m_bCloseUnasked = true;
    // A close already waiting for the operator's answer goes through once the question is gone.
    if (m_pConfirm)
    {
        m_pConfirm->reject();
        return;
    }
    close();
}

void MainWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QDialog::changeEvent(event);
}

void MainWnd::SetInLog(QString strLog, bool bSuccess)
{
    auto pGlobal = GlobalClass::GetInstance();
    {
        std::lock_guard<std::mutex> lock(pGlobal->m_mtxLog);
        m_lstLog.push_back(LogInfo{strLog, bSuccess});
    }
    pGlobal->m_hLogEvent.Set();
}

void MainWnd::LogProc()
{
    auto pGlobal = GlobalClass::GetInstance();
    for (;;)
    {
        pGlobal->m_hLogEvent.Wait();
        if (m_bStop)
            return;
        // The whole queue is taken at once and handed to the panel as one batch: one queued
        // call per batch, not one per line, so a burst can't flood the GUI thread's queue.
        for (;;)
        {
            std::deque<LogInfo> batch;
            {
                std::lock_guard<std::mutex> lock(pGlobal->m_mtxLog);
                batch.swap(m_lstLog);
            }
            if (batch.empty())
                break;
            for (LogInfo& info : batch)
                info.strLog = StampLine(info.strLog);
            bool bPost = false;
            {
                std::lock_guard<std::mutex> lock(pGlobal->m_mtxLog);
                m_lstStamped.insert(m_lstStamped.end(), batch.begin(), batch.end());
                bPost = !m_bShowPosted;
                m_bShowPosted = true;
            }
            // By name: Qt makes the queued call itself, so the hand-over is all in its queue.
            if (bPost)
                QMetaObject::invokeMethod(this, "ShowStamped", Qt::QueuedConnection);
            for (const LogInfo& info : batch)
                emit UpdateLog(info.strLog, info.bSuccess);
        }
    }
}

void MainWnd::StopLogWorker()
{
    m_bStop = true;
    GlobalClass::GetInstance()->m_hLogEvent.Set();
    if (m_pLogThread && m_pLogThread->joinable())
        m_pLogThread->join();
    m_pLogThread.reset();
}

void MainWnd::ShowStamped()
{
    auto pGlobal = GlobalClass::GetInstance();
    QElapsedTimer timer;
    timer.start();
    for (;;)
    {
        std::deque<LogInfo> chunk;
        bool bMore = false;
        {
            std::lock_guard<std::mutex> lock(pGlobal->m_mtxLog);
            const std::size_t n = std::min(kShowChunk, m_lstStamped.size());
            chunk.assign(m_lstStamped.begin(), m_lstStamped.begin() + static_cast<std::ptrdiff_t>(n));
            m_lstStamped.erase(m_lstStamped.begin(), m_lstStamped.begin() + static_cast<std::ptrdiff_t>(n));
            bMore = !m_lstStamped.empty();
            m_bShowPosted = bMore;
        }
        for (const LogInfo& info : chunk)
            AppendLine(info.strLog, info.bSuccess);
        if (!chunk.empty())
            ScrollToEnd();
        if (!bMore)
            return;
        if (timer.elapsed() >= kShowSliceMs)
        {
            // The rest after whatever else waits on the GUI thread.
            QMetaObject::invokeMethod(this, "ShowStamped", Qt::QueuedConnection);
            return;
        }
    }
}

void MainWnd::SlotSetLog(QString strLog, bool bSuccess)
{
    AppendLine(strLog, bSuccess);
    ScrollToEnd();
}

void MainWnd::ScrollToEnd()
{
    ui.objText->verticalScrollBar()->setValue(ui.objText->verticalScrollBar()->maximum());
}

void MainWnd::AppendLine(const QString& strLog, bool bSuccess)
{
    QTextDocument* pDoc = ui.objText->document();
    if (pDoc->lineCount() > m_iSaveAtLines)
        ClearLog(true);
    InsertLine(strLog, bSuccess);
}

void MainWnd::InsertLine(const QString& strLog, bool bSuccess)
{
    QTextDocument* pDoc = ui.objText->document();
    QTextCharFormat format;
    format.setForeground(QBrush(bSuccess ? Qt::black : Qt::red));
    QTextCursor cursor(pDoc);
    cursor.movePosition(QTextCursor::End);
    if (!pDoc->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    // Plain text: a page's or a board's text is never taken as markup.
    cursor.insertText(strLog, format);

    if (!bSuccess && ui.objLogWnd->isHidden())
        ShowLogWnd();
}

void MainWnd::ClearLog() { ClearLog(true); }

void MainWnd::ClearLog(bool bClear)
{
    if (!bClear)
        return;
    // A panel whose text could not be saved keeps it, for the next try.
    if (!SavePanel())
        return;
    ui.objText->clear();
}

bool MainWnd::SavePanel()
{
    const QString strText = ui.objText->toPlainText();
    if (strText.isEmpty())
        return true;

    // The day's file is named once, inside SaveLog, so a save across midnight is judged by the
    // file it actually went to.
    const QString strFolder = MainWndRules::LogFolder(ui.objLogPath->text());
    QString strWhy;
    if (strFolder.isEmpty())
        strWhy = QStringLiteral("no log folder is given");
    else if (!GlobalClass::GetInstance()->SaveLog(strFolder.toLocal8Bit().toStdString(), strText.toUtf8().toStdString()))
        strWhy = QStringLiteral("the day's file in ") + strFolder + QStringLiteral(" could not be written");

    if (strWhy.isEmpty())
    {
        m_bSaveFailed = false;
        m_iSaveAtLines = kPanelLines;
        return true;
    }
    if (!m_bSaveFailed)
    {
        KLOG(error) << "user log not saved, the panel keeps its text: " << strWhy.toStdString();
        // The operator sees it too: the day's record is not being kept, and the path can be
        // mended on the panel.
        InsertLine(StampLine(QStringLiteral("日志保存失败: 无法写入日志路径") + strFolder +
                             QStringLiteral("，日志保留在窗口中，请检查日志路径")),
                   false);
    }
    m_bSaveFailed = true;
    // The next try comes after another panel's worth of lines, not at every line.
    m_iSaveAtLines = ui.objText->document()->lineCount() + kPanelLines;
    return false;
}

void MainWnd::JumpLog()
{
    const QString strPath = ui.objLogPath->text();
    if (strPath.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(strPath)));
}

void MainWnd::ShowLogWnd()
{
    if (!ui.objLogWnd->isHidden())
    {
        ui.objBtnShowLog->setText(QStringLiteral("<"));
        ui.objBtnShowLog->setToolTip(QStringLiteral("显示日志"));
        ui.objLogWnd->hide();
    }
    else
    {
        ui.objBtnShowLog->setText(QStringLiteral(">"));
        ui.objBtnShowLog->setToolTip(QStringLiteral("隐藏日志"));
        ui.objLogWnd->show();
    }
}
