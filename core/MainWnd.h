#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include <QDialog>
#include <QString>

#include "ui_MainWnd.h"

// One pending entry of the user log.
struct LogInfo
{
    QString strLog;
    bool bSuccess = true;
};

// The program's only top-level window: own title bar, the four pages in a stacked host (the
// navigation column stays hidden, so the burn pages are what the operator sees), the user-log
// panel with its worker, and the quit confirmation while an operation runs.
class MainWnd : public QDialog
{
    Q_OBJECT
public:
    explicit MainWnd(QWidget* parent = nullptr);
    ~MainWnd() override;

Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
    void UpdateLog(QString strLog, bool bSuccess);
    void InitFinish();

public Q_SLOTS:
    // Queues one entry (any thread; pages' signals arrive here).
    void SetInLog(QString strLog, bool bSuccess);
    // With true: the panel's text goes to the day's file and the panel is emptied.
    void ClearLog(bool bClear);
    // Closes the window as the title bar's close does, without asking even while a page is
    // busy (the session is ending); a confirmation already shown is dismissed.
    void CloseWithoutConfirm();

private Q_SLOTS:
    void SelectPageClicked();
    void SetPageEditable(bool bEdit);
    void AdjustSize();
    void SlotCloseWnd();
    void SlotSetLog(QString strLog, bool bSuccess);
    // Shows stamped entries for a few milliseconds at a time, then lets the GUI breathe.
    void ShowStamped();
    void ClearLog();
    void JumpLog();
    void ShowLogWnd();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void InitWnd();
    void InitConnect();
    void LogProc();
    // One entry on the panel, without scrolling to it; the panel is saved and emptied first when
    // it holds more than its lines.
    void AppendLine(const QString& strLog, bool bSuccess);
    void InsertLine(const QString& strLog, bool bSuccess);
    void ScrollToEnd();
    void StopLogWorker();
    void DisconnectPages();
    // Appends the panel's text to the day's file; false (and a diagnostic record) when it
    // could not be written.
    bool SavePanel();

    Ui::QMainWnd ui;
    std::shared_ptr<std::thread> m_pLogThread;
    // Guarded by GlobalClass::m_mtxLog: the entries to stamp; the stamped entries the panel has
    // not shown yet, and whether a call of ShowStamped is on its way.
    std::deque<LogInfo> m_lstLog;
    std::deque<LogInfo> m_lstStamped;
    bool m_bShowPosted = false;
    std::atomic<bool> m_bStop{false};
    // A failed save is reported once until a save succeeds again.
    bool m_bSaveFailed = false;
    // The panel is saved and emptied when it holds more lines than this.
    static constexpr int kPanelLines = 100;
    int m_iSaveAtLines = kPanelLines;
    // Set by CloseWithoutConfirm; the confirmation shown while a close waits for an answer.
    bool m_bCloseUnasked = false;
    QDialog* m_pConfirm = nullptr;
};
