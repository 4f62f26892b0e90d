#include "UpgradeTestKit.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include "ImageOperWnd.h"

ModalAnswerer::ModalAnswerer()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::Poll);
    m_timer.start(5);
}

void ModalAnswerer::Add(Answer a) { m_lstAnswers.append(std::move(a)); }

void ModalAnswerer::Poll()
{
    for (int i = m_lstSeen.size() - 1; i >= 0; --i)
    {
        if (!m_lstSeen[i] || !m_lstSeen[i]->isVisible())
            m_lstSeen.removeAt(i);
    }
    QWidget* w = QApplication::activePopupWidget();
    if (!w)
        w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || m_lstSeen.contains(QPointer<QWidget>(w)))
        return;
    m_lstSeen.append(w);
    if (auto* pBox = qobject_cast<QMessageBox*>(w))
        m_lstBoxes << pBox->windowTitle() + QLatin1Char('|') + pBox->text();
    if (m_lstAnswers.isEmpty() || !w->inherits(m_lstAnswers.first().pClass))
        return;
    // From the event loop, so an answer may open nested dialogs that this timer then answers.
    const Handler h = m_lstAnswers.takeFirst().h;
    QPointer<QWidget> p(w);
    QMetaObject::invokeMethod(this, [h, p] { if (p) h(p); }, Qt::QueuedConnection);
}

ModalAnswerer::Answer ModalAnswerer::ChooseFile(const QString& strPath)
{
    return {"QFileDialog", [strPath](QWidget* w) {
                auto* pDlg = static_cast<QFileDialog*>(w);
                // As if typed: selectFile() leaves the name field alone while it has the focus.
                pDlg->setDirectory(QFileInfo(strPath).absolutePath());
                if (auto* pEdit = pDlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    pEdit->setText(QFileInfo(strPath).fileName());
                // QFileDialog checks the choice in its own accept().
                static_cast<QDialog*>(pDlg)->accept();
            }};
}

ModalAnswerer::Answer ModalAnswerer::Cancel()
{
    return {"QDialog", [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }};
}

ModalAnswerer::Answer ModalAnswerer::Press(const QString& strButtonText)
{
    return {"QMessageBox", [strButtonText](QWidget* w) {
                for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                {
                    if (b->text().remove(QLatin1Char('&')) == strButtonText)
                    {
                        b->click();
                        return;
                    }
                }
            }};
}

ModalAnswerer::Answer ModalAnswerer::Menu(const QString& strAction)
{
    return {"QMenu", [strAction](QWidget* w) {
                auto* pMenu = static_cast<QMenu*>(w);
                for (QAction* a : pMenu->actions())
                {
                    if (a->text() == strAction)
                    {
                        // As a click does it: the menu closes, then the entry's slot runs.
                        pMenu->close();
                        a->trigger();
                        return;
                    }
                }
            }};
}

QByteArray Bytes(int iSize, char seed)
{
    QByteArray data(iSize, Qt::Uninitialized);
    for (int i = 0; i < iSize; ++i)
        data[i] = char((i * 31 + seed) & 0xff);
    return data;
}

bool WriteFile(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QString Md5(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QTableWidget* Table(ImageOperWnd& page) { return page.ui.objTableImage; }

namespace
{
QCheckBox* BoxOf(ImageOperWnd& page, int iRow)
{
    QWidget* pCell = Table(page)->cellWidget(iRow, 0);
    return pCell ? pCell->findChild<QCheckBox*>() : nullptr;
}
}

bool IsTicked(ImageOperWnd& page, int iRow)
{
    QCheckBox* pBox = BoxOf(page, iRow);
    return pBox && pBox->isChecked();
}

void SetTicked(ImageOperWnd& page, int iRow, bool bTicked)
{
    if (QCheckBox* pBox = BoxOf(page, iRow))
        pBox->setChecked(bTicked);
}

QString Cell(ImageOperWnd& page, int iRow, int iColumn)
{
    const QTableWidgetItem* pItem = Table(page)->item(iRow, iColumn);
    return pItem ? pItem->text() : QString();
}

QString Glyph(ImageOperWnd& page, int iRow)
{
    auto* pLabel = qobject_cast<QLabel*>(Table(page)->cellWidget(iRow, 8));
    if (!pLabel || pLabel->text().size() != 1)
        return QString();
    switch (pLabel->text().at(0).unicode())
    {
    case 0xF059:
        return QStringLiteral("pending");
    case 0xF058:
        return QStringLiteral("done");
    case 0xF057:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("other");
    }
}

QStringList Glyphs(ImageOperWnd& page)
{
    QStringList lst;
    for (int r = 0; r < Table(page)->rowCount(); ++r)
        lst << Glyph(page, r);
    return lst;
}

void ClickRowButton(ImageOperWnd& page, int iRow, const QString& strText)
{
    QWidget* pCell = Table(page)->cellWidget(iRow, 7);
    if (!pCell)
        return;
    for (QPushButton* b : pCell->findChildren<QPushButton*>())
    {
        if (b->text() == strText)
        {
            b->click();
            return;
        }
    }
}

bool HeaderTicked(ImageOperWnd& page)
{
    const QIcon icon = Table(page)->horizontalHeaderItem(0)->icon();
    const QImage shown = icon.pixmap(16, 16).toImage();
    const QImage ticked = QIcon(QStringLiteral(":/style/image/checkbox_checked.png")).pixmap(16, 16).toImage();
    return shown == ticked;
}
