// Drives the product binary from inside, in place of an operator: loaded into `kestra` with
// LD_PRELOAD, it hooks into the Qt application as it starts and, told by the environment,
// starts an eMMC burn once enough boards are ready and writes down the results the page shows.
// The program itself is unchanged; this is test equipment only.
//
// KESTRA_DRIVE_BURN=N      click the eMMC page's start button once N rows show a ready board,
//                          and confirm the image-path reminder if it comes up
// KESTRA_DRIVE_REPORT=FILE once the page's result table has N rows, write them there, one per
//                          line ("board path<TAB>result"), then the success and failure counts,
//                          and close the window
// KESTRA_DRIVE_REREADY=1   close it only once N rows show a ready board again (boards pulled
//                          during the batch plugged in again)
// Its steps are told on stderr, "appdriver: the burn runs" once the start button says so.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

namespace
{
// The widget of that name the operator sees (both burn pages have their own).
template <class T>
T* Find(const char* pName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
    {
        if (!w->isVisible())
            continue;
        for (T* t : w->findChildren<T*>(QLatin1String(pName)))
            if (t->isVisible())
                return t;
    }
    return nullptr;
}

int ReadyRows(QTreeWidget* pTree)
{
    int n = 0;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* it) {
        if (it->text(3) == QLatin1String("1") && !it->text(1).isEmpty())
            ++n;
        for (int i = 0; i < it->childCount(); ++i)
            walk(it->child(i));
    };
    for (int i = 0; i < pTree->topLevelItemCount(); ++i)
        walk(pTree->topLevelItem(i));
    return n;
}

class Driver : public QObject
{
public:
    Driver(int iBoards, QString strReport, bool bReReady)
        : QObject(QCoreApplication::instance()), m_iBoards(iBoards), m_strReport(std::move(strReport)),
          m_bReReady(bReReady)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
        m_timer.start(100);
    }

private:
    void Step()
    {
        switch (m_iStage)
        {
        case 0:
        {
            QAbstractButton* pStart = Find<QAbstractButton>("StartBurn");
            QTreeWidget* pTree = Find<QTreeWidget>("objDevTree");
            const int iReady = pTree ? ReadyRows(pTree) : -1;
            const int iSeen = iReady * 2 + (pStart && pStart->isEnabled() ? 1 : 0);
            if (iSeen != m_iSeen)
            {
                std::fprintf(stderr, "appdriver: %d boards ready, start %s\n", iReady,
                             pStart ? (pStart->isEnabled() ? "enabled" : "disabled") : "not found");
                m_iSeen = iSeen;
            }
            if (!pStart || !pTree || !pStart->isEnabled() || iReady < m_iBoards)
                return;
            std::fprintf(stderr, "appdriver: %d boards ready, starting the burn\n", m_iBoards);
            m_iStage = 1;
            m_iTicks = 0;
            pStart->click();
            return;
        }
        case 1:
        {
            // The image-path reminder, when it is shown, asks before the burn starts.
            if (QAbstractButton* pGo = Find<QAbstractButton>("objBtnStart"))
            {
                std::fprintf(stderr, "appdriver: confirming the image path\n");
                pGo->click();
                return;
            }
            QAbstractButton* pStart = Find<QAbstractButton>("StartBurn");
            if (pStart && pStart->text().trimmed() == QStringLiteral("烧写中"))
            {
                std::fprintf(stderr, "appdriver: the burn runs\n");
                m_iStage = 2;
            }
            else if (++m_iTicks > 30)
                m_iStage = 2;
            return;
        }
        case 2:
        {
            QTableWidget* pResults = Find<QTableWidget>("objOkDevs");
            if (!pResults || pResults->rowCount() < m_iBoards)
                return;
            QByteArray out;
            for (int r = 0; r < pResults->rowCount(); ++r)
                out += (pResults->item(r, 0)->text() + QLatin1Char('\t') + pResults->item(r, 1)->text()).toUtf8() + '\n';
            for (const char* pLabel : {"objSuccessNum", "objFailedNum"})
                if (QLabel* l = Find<QLabel>(pLabel))
                    out += QByteArray(pLabel) + '\t' + l->text().toUtf8() + '\n';
            QFile f(m_strReport);
            if (f.open(QIODevice::WriteOnly))
                f.write(out);
            std::fprintf(stderr, "appdriver: %d results written\n", pResults->rowCount());
            m_iStage = 3;
            return;
        }
        case 3:
        {
            QTreeWidget* pTree = Find<QTreeWidget>("objDevTree");
            if (m_bReReady && (!pTree || ReadyRows(pTree) < m_iBoards))
                return;
            if (m_bReReady)
                std::fprintf(stderr, "appdriver: %d boards ready again\n", m_iBoards);
            std::fprintf(stderr, "appdriver: closing the window\n");
            m_iStage = 4;
            m_timer.stop();
            // As the operator closes it through the title bar once the batch is over.
            QTimer::singleShot(0, qApp, &QApplication::closeAllWindows);
            return;
        }
        default:
            return;
        }
    }

    const int m_iBoards;
    const QString m_strReport;
    const bool m_bReReady;
    QTimer m_timer{this};
    int m_iStage = 0;
    int m_iTicks = 0;
    int m_iSeen = -1;
};

void Install()
{
    const int iBoards = qEnvironmentVariableIntValue("KESTRA_DRIVE_BURN");
    if (iBoards <= 0)
        return;
    new Driver(iBoards, qEnvironmentVariable("KESTRA_DRIVE_REPORT"), qEnvironmentVariableIntValue("KESTRA_DRIVE_REREADY") == 1);
}
}

Q_COREAPP_STARTUP_FUNCTION(Install)
