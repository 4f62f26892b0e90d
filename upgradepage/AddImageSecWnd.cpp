#include "AddImageSecWnd.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>

#include "ModalHook.h"
#include "UpgradeRules.h"

AddImageSecWnd::AddImageSecWnd(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    InitWnd();
    InitConnect();
}

AddImageSecWnd::~AddImageSecWnd() = default;

void AddImageSecWnd::InitWnd()
{
    setModal(true);
    ui.objSecSize->setEnabled(false);
    ui.objSecName->setEnabled(false);
    ui.objFilePath->setReadOnly(true);
}

void AddImageSecWnd::InitConnect()
{
    connect(ui.objBrowse, &QPushButton::clicked, this, &AddImageSecWnd::BrowseBtnClicked);
    connect(ui.okButton, &QPushButton::clicked, this, &AddImageSecWnd::OKClicked);
    connect(ui.cancelButton, &QPushButton::clicked, this, &AddImageSecWnd::CancleClicked);
}

void AddImageSecWnd::BrowseBtnClicked()
{
    QFileDialog dlg(this, QStringLiteral("请选择新的镜像文件"), QString(), QStringLiteral("*.subimg"));
    dlg.setViewMode(QFileDialog::Detail);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    if (ModalHook::Exec(dlg) != QDialog::Accepted)
        return;
    const QStringList files = dlg.selectedFiles();
    const QString strPath = files.value(0);
    if (strPath.isEmpty())
        return;

    ui.objFilePath->setText(strPath);
    const QFileInfo fi(strPath);
    const qint64 size = fi.isFile() ? fi.size() : 0;
    ui.objSecSize->setText(QString::number(size / 1024));
    if (size != 0)
    {
        ui.objInfoTip->setStyleSheet(QStringLiteral("background: #18D46C"));
        ui.objInfoTip->setText(QStringLiteral("镜像信息验证通过"));
        ui.okButton->setEnabled(true);
        ui.objSecName->setText(UpgradeRules::SecNameFromFile(fi.fileName()));
    }
    else
    {
        ui.objInfoTip->setStyleSheet(QStringLiteral("background: #F65200"));
        ui.objInfoTip->setText(QStringLiteral("镜像大小为0，请重新选择镜像文件"));
        ui.okButton->setEnabled(false);
    }
}

void AddImageSecWnd::OKClicked()
{
    if (ui.objFilePath->text().isEmpty() || ui.objSecName->text().isEmpty())
        return;
    accept();
}

void AddImageSecWnd::CancleClicked() { reject(); }

SecInfo AddImageSecWnd::GetSecInfo()
{
    SecInfo info;
    info.strPath = ui.objFilePath->text();
    info.iSize = ui.objSecSize->text().toInt();
    info.strName = ui.objSecName->text();
    info.bValid = 1;
    return info;
}

void AddImageSecWnd::keyPressEvent(QKeyEvent* event)
{
    // Escape would cancel and the keypad's Enter would press a button by accident.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void AddImageSecWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui.retranslateUi(this);
    else
        QDialog::changeEvent(event);
}
