#pragma once

// Helpers of the upgrade page's tests: answering the page's dialogs and menus the way an
// operator would, writing image packages, and reading the table's cells.

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QWidget;
class QTableWidget;
class ImageOperWnd;

// Answers modal dialogs and popup menus in turn: each one that shows up is given to the next
// answer, in the order they were added, once it is of the answer's class (a modal window that
// is active again after a nested dialog closed is left alone). Message boxes are remembered as
// "title|text".
class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget*)>;
    struct Answer
    {
        const char* pClass; // the class the widget must inherit
        Handler h;
    };
    ModalAnswerer();
    void Add(Answer a);
    int Pending() const { return m_lstAnswers.size(); }
    QStringList m_lstBoxes;

    // Ready-made answers.
    static Answer ChooseFile(const QString& strPath);   // a file dialog: pick and accept
    static Answer Cancel();                             // a dialog: reject
    static Answer Press(const QString& strButtonText);  // a message box: its button by text
    static Answer Menu(const QString& strAction);       // a popup menu: trigger the entry

private:
    void Poll();
    QTimer m_timer;
    QList<Answer> m_lstAnswers;
    // Widgets already seen and still shown.
    QList<QPointer<QWidget>> m_lstSeen;
};

// Deterministic content of a given size.
QByteArray Bytes(int iSize, char seed);
bool WriteFile(const QString& strPath, const QByteArray& data);
QString Md5(const QByteArray& data);

// Cells of the upgrade table.
QTableWidget* Table(ImageOperWnd& page);
bool IsTicked(ImageOperWnd& page, int iRow);
void SetTicked(ImageOperWnd& page, int iRow, bool bTicked);
QString Cell(ImageOperWnd& page, int iRow, int iColumn);
// The result glyph of a row: "pending", "done", "failed" or "" (none).
QString Glyph(ImageOperWnd& page, int iRow);
QStringList Glyphs(ImageOperWnd& page);
// Clicks a row's "M", "-" or "+".
void ClickRowButton(ImageOperWnd& page, int iRow, const QString& strText);
// Whether column 0's header shows the ticked picture.
bool HeaderTicked(ImageOperWnd& page);
