#include "TitleGui.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

#include "AppPaths.h"

TitleGui::TitleGui(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    // A plain QWidget paints its style-sheet background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
}

QWidget* TitleGui::Target() const
{
    // The bar acts on its parent; standing alone it acts on itself.
    return parentWidget() ? parentWidget() : const_cast<TitleGui*>(this);
}

QRect TitleGui::GetAvailRect()
{
    QScreen* pScreen = Target()->screen();
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    return pScreen ? pScreen->availableGeometry() : QRect();
}

void TitleGui::on_btnMenu_Help_clicked()
{
    const QString strPath = AppPaths::AppDir() + QStringLiteral("/Kestra烧写工具使用说明.docx");
    if (QFileInfo::exists(strPath))
        QDesktopServices::openUrl(QUrl::fromLocalFile(strPath));
}

void TitleGui::on_btnMenu_Min_clicked() { Target()->showMinimized(); }

void TitleGui::on_btnMenu_Max_clicked()
{
    QWidget* pTarget = Target();
    if (m_bMax)
    {
        pTarget->setGeometry(m_rectRestore);
        ui.btnMenu_Max->setToolTip(QStringLiteral("最大化"));
    }
    else
    {
        m_rectRestore = pTarget->geometry();
        pTarget->setGeometry(GetAvailRect());
        ui.btnMenu_Max->setToolTip(QStringLiteral("还原"));
    }
    m_bMax = !m_bMax;
}

void TitleGui::on_btnMenu_Close_clicked() { emit CloseWnd(); }

void TitleGui::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_bMousePressed = true;
    m_ptOffset = event->globalPos() - Target()->pos();
    event->accept();
}

void TitleGui::mouseReleaseEvent(QMouseEvent*) { m_bMousePressed = false; }

void TitleGui::mouseDoubleClickEvent(QMouseEvent*) { on_btnMenu_Max_clicked(); }

void TitleGui::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bMousePressed && event->buttons() != Qt::NoButton && !m_bMax)
    {
        Target()->move(event->globalPos() - m_ptOffset);
        event->accept();
    }
}
