#include "ParaCfgWnd.h"

#include <initializer_list>

#include <QKeyEvent>

#include "GlobalClass.h"
#include "ParamRules.h"

ParaCfgWnd::ParaCfgWnd(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    InitStyle();
    InitConnect();
    m_pCountWorker = std::make_unique<DevCountWorker>([this](int iCnt) { emit SendDevs(iCnt); });
    // While the main window is being built WorkMode is still 0: this leaves the label as it is.
    GetDevChanged(true, true);
}

ParaCfgWnd::~ParaCfgWnd()
{
    // No count may reach the page once its members go.
    m_pCountWorker->Stop();
}

void ParaCfgWnd::InitStyle() { ui.scrollArea->setStyleSheet(QStringLiteral("#scrollArea{border:1px solid gray}")); }

void ParaCfgWnd::InitConnect()
{
    for (ParamSubPage* pSub : std::initializer_list<ParamSubPage*>{ui.objBurnSNMAC, ui.objBurnKey, ui.objUpdateLogo,
                                                                  ui.objUserData})
    {
        connect(pSub, &ParamSubPage::SendLog, this, &ParaCfgWnd::UpdateLog);
        connect(pSub, &ParamSubPage::SendEdit, this, &ParaCfgWnd::SetEdit);
        connect(this, &ParaCfgWnd::SendBtnEnable, pSub, &ParamSubPage::SetBtnEnable);
    }
    connect(this, &ParaCfgWnd::SendDevs, this, &ParaCfgWnd::UpdateDevProgress);

    m_pAdbDetect = std::make_shared<AdbDeviceDetect>();
    connect(m_pAdbDetect.get(), &AdbDeviceDetect::AdbDevChanged, this, &ParaCfgWnd::GetDevChanged);
}

void ParaCfgWnd::RefreshDevs()
{
    ui.objBurnKey->RefreshDevs();
    ui.objUpdateLogo->RefreshDevs();
    GetDevChanged(true, true);
}

bool ParaCfgWnd::IsBusy()
{
    return ui.objBurnSNMAC->IsBusy() || ui.objUpdateLogo->IsBusy() || ui.objBurnKey->IsBusy();
}

bool ParaCfgWnd::AnySubPageBusy() { return IsBusy() || ui.objUserData->IsBusy(); }

void ParaCfgWnd::UpdateLog(QString strLog, bool bSuccess) { emit SendLog(strLog, bSuccess); }

void ParaCfgWnd::SetEdit(bool bEdit)
{
    // The serial-number page releases the lock on every count update, and adb root or a mode
    // switch re-counts the board in the middle of another sub-page's operation: the page and
    // the main window stay locked until no sub-page runs any more. (So a sub-page clears its
    // own busy flag before it sends SendEdit(true).)
    if (bEdit && AnySubPageBusy())
        return;
    setEnabled(bEdit);
    emit SendEdit(bEdit);
}

void ParaCfgWnd::GetDevChanged(bool, bool) { m_pCountWorker->Refresh(*m_pAdbDetect); }

void ParaCfgWnd::UpdateDevProgress(int iCnt)
{
    const CountLabel label = HostCountLabel(iCnt);
    emit SendBtnEnable(label.bEnable);
    ui.objDevStatus->setStyleSheet(label.strStyle);
    ui.objDevStatus->setText(label.strText);
}

void ParaCfgWnd::keyPressEvent(QKeyEvent* event)
{
    // Return in a field, Escape and the like end here: the main window never sees them.
    event->accept();
}

void ParaCfgWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QWidget::changeEvent(event);
}
