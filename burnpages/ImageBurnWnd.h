#pragma once

#include <memory>

#include "BurnCheckWorker.h"
#include "BurnPageBase.h"
#include "ui_ImageBurnWnd.h"

class QEvent;

// The eMMC burn page: the boards in their port rows (BurnPageBase), the image package and the
// U-Boot set checked and copied into the image root by two workers (the package by the shared
// image worker), and the burn and erase batches.
//
// The first checks of both run from StartInitCopy, once the host listens to the page.
//
// The workers (BurnCheckWorker) never touch a widget: the folder each one works on (and the MDK
// choice) is taken when it is woken, and what the package worker finds comes back to the page,
// which keeps the records, hands them to the clients and sets the start button. The image is
// ready once the latest check and copy of both the package and the U-Boot set passed.
class ImageBurnWnd : public BurnPageBase
{
    Q_OBJECT
public:
    bool ImageReady() const override;
    explicit ImageBurnWnd(QWidget* parent = nullptr);
    ~ImageBurnWnd() override;

    Ui::QImageBurnWnd ui;

public Q_SLOTS:
    // The first checks: the U-Boot set shown in its field, then the image package.
    void StartInitCopy() override;

Q_SIGNALS:
    void SendEraseEnable(bool bEnable);

private Q_SLOTS:
    void BrowseBtnClicked();
    void ShowImageList();
    void SetCheckMdk(bool bChecked);
    void EraseBtnClicked();
    void SetPageEditable(bool bEnable);
    void SetEraseEnable(bool bEnable);

protected:
    void changeEvent(QEvent* pEvent) override;
    void OnDevsStatus(bool bFound) override;
    void RefreshButtons() override;
    void OnRoundEnd() override;
    bool CheckAndCopyImage(const QString& strPath, const std::atomic<bool>& bStop, BurnRecords* pOut) override;
    EmmcPackage::PreCheck CheckImageBeforeBurn(const QString& strPath) override;
    bool ReadyCopies(const QString& strPath) override;

private:
    void InitConnect();
    void InitWnd();
    void LoadConfig(const QString& strPath);
    void SaveConfig();
    void WakeUbootCopy();
    // The U-Boot field and its box for the MDK choice, without a new check.
    void ShowUbootFolder(bool bMdk);
    // Asks for a folder; empty when cancelled.
    QString AskFolder(const QString& strStart);

    bool m_bMdk = false;

    BurnCheckWorker m_ubootWorker;  // the U-Boot set into the image root
};
