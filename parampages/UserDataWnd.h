#pragma once

#include <atomic>
#include <thread>

#include <QString>
#include <QWidget>

#include "ParamSubPage.h"
#include "ui_UserDataWnd.h"

class MiddleLayer;

// The userdata sub-page of the parameter page. It reads the size of one board's eMMC over adb
// (start-server, devices, shell, su, the sector count), shows the nearest standard capacity,
// and fits an image package to it (UserDataPackage): the userdata partition takes the rest of
// the eMMC, and the package takes the chosen userdata image. The rewrite needs no board; it runs
// on a thread of its own, since a userdata image can be large.
class UserDataWnd : public ParamSubPage
{
    Q_OBJECT
public:
    explicit UserDataWnd(QWidget* parent = nullptr);
    ~UserDataWnd() override;

    // The eMMC-size read or the package rewrite runs (the page and the navigation are locked).
    bool IsBusy() const { return m_bBusy || m_bRewriting; }
    // What the two browse dialogs' answers do.
    void SetImageFolder(const QString& strFolder);
    void SetUserdataImage(const QString& strImage);

    static int NearestEmmcSize(qint64 llEmmcMB);

Q_SIGNALS:
    void ReadEmmcSizeRet(QString strEmmcSize);
    void RewriteFinished(bool bOk, QString strError);

public Q_SLOTS:
    void SetDevStatus(int iCmdCode, int iRstCode, int iRow);
    void SetBtnEnable(bool bEnable) override;

private Q_SLOTS:
    void GetEmmcSize();
    void BrowseImages();
    void BrowseUserdata();
    void ModifyFile();
    void SetEmmcSize(QString strEmmcSize);
    void ProcRewriteFinished(bool bOk, QString strError);

protected:
    void changeEvent(QEvent* e) override;

private:
    void EndRead(const QString& strFailure, bool bKillAdb);
    MiddleLayer& Middle();

    Ui::UserDataWndClass ui;
    bool m_bBusy = false;
    qint64 m_llEmmcMB = 0;
    bool m_bRewriting = false;
    std::thread m_rewriteThread;
    std::atomic<bool> m_bStop{false};
};
