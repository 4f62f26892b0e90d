// The user log chain: pages' SendLog -> queue -> worker -> panel -> daily file.

#include <memory>
#include <thread>
#include <vector>

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QtTest>

#include "BurnPackageFixture.h"
#include "GlobalClass.h"
#include "ImageOperWnd.h"
#include "MainWnd.h"
#include "ModuleTestWnd.h"
#include "ParaCfgWnd.h"
#include "TempAppDir.h"

namespace
{
// Reports from a worker thread of its own, as the pages' threads do.
class Reporter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void SendLog(QString strLog, bool bSuccess);
};

const QRegularExpression kHeader(QStringLiteral("^---\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d---$"));

QString TodayFile(const QString& strFolder)
{
    return QDir(strFolder).filePath(QDate::currentDate().toString("yyyy-MM-dd") + ".txt");
}

QByteArray ReadAll(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The entry texts of a saved or shown log, without their time headers.
QStringList Entries(const QString& strText)
{
    QStringList lst;
    for (const QString& strLine : strText.split('\n', Qt::SkipEmptyParts))
        if (!kHeader.match(strLine).hasMatch())
            lst.append(strLine);
    return lst;
}

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> m_lstUrls;
public Q_SLOTS:
    void Open(const QUrl& url) { m_lstUrls.append(url); }
};
}

class TestUserLog : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempAppDir> m_pAppDir;
    std::unique_ptr<MainWnd> m_pWnd;
    QTextEdit* m_pText = nullptr;
    QLineEdit* m_pLogPath = nullptr;
    QString m_strFolder;

    // Shows one entry through the whole chain and waits until it is on the panel.
    void Show(const QString& strText, bool bSuccess = true)
    {
        int iShown = 0;
        QMetaObject::Connection conn = connect(m_pWnd.get(), &MainWnd::UpdateLog, this, [&] { ++iShown; });
        m_pWnd->SetInLog(strText, bSuccess);
        QTRY_COMPARE(iShown, 1);
        disconnect(conn);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_pAppDir = std::make_unique<TempAppDir>(true);
        QVERIFY(burnpkg::WriteImageRoot(m_pAppDir->FilePath("images_vs680"), burnpkg::DefaultImages(), true));
    }

    void init()
    {
        // Every case gets a log folder of its own.
        static int s_iCase = 0;
        m_strFolder = m_pAppDir->FilePath(QStringLiteral("logs%1/").arg(++s_iCase));
        m_pWnd = std::make_unique<MainWnd>();
        m_pText = m_pWnd->findChild<QTextEdit*>("objText");
        // The burn page reports its first check of the image package; the case starts after it.
        QTRY_VERIFY(m_pText->toPlainText().contains(QStringLiteral("检测完成！")));
        m_pText->clear();
        m_pLogPath = m_pWnd->findChild<QLineEdit*>("objLogPath");
        m_pLogPath->setText(m_strFolder);
    }

    void cleanup() { m_pWnd.reset(); }

    void colourAndPanel_data()
    {
        QTest::addColumn<bool>("bSuccess");
        QTest::newRow("success") << true;
        QTest::newRow("failure") << false;
    }
    void colourAndPanel()
    {
        QFETCH(bool, bSuccess);
        auto* pPanel = m_pWnd->findChild<QWidget*>("objLogWnd");
        QVERIFY(pPanel->isHidden());
        emit m_pWnd->findChild<ModuleTestWnd*>("objPage3")->SendLog("abc", bSuccess);
        QTRY_VERIFY(m_pText->toPlainText().endsWith("abc"));

        const QStringList lines = m_pText->toPlainText().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(kHeader.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("abc"));
        const QColor colour = bSuccess ? QColor(Qt::black) : QColor(Qt::red);
        for (QTextBlock block = m_pText->document()->begin(); block.isValid(); block = block.next())
            QCOMPARE(block.begin().fragment().charFormat().foreground().color(), colour);
        QCOMPARE(pPanel->isHidden(), bSuccess);
        if (!bSuccess)
        {
            auto* pButton = m_pWnd->findChild<QPushButton*>("objBtnShowLog");
            QCOMPARE(pButton->text(), QStringLiteral(">"));
            QCOMPARE(pButton->toolTip(), QStringLiteral("隐藏日志"));
        }
    }

    void textIsPlain()
    {
        const QString strText = QStringLiteral("<b>bold</b> &amp; <img src=x> 路径");
        Show(strText);
        QCOMPARE(Entries(m_pText->toPlainText()), QStringList{strText});
    }

    void showButtonToggles()
    {
        auto* pPanel = m_pWnd->findChild<QWidget*>("objLogWnd");
        auto* pButton = m_pWnd->findChild<QPushButton*>("objBtnShowLog");
        QTest::mouseClick(pButton, Qt::LeftButton);
        QVERIFY(!pPanel->isHidden());
        QCOMPARE(pButton->toolTip(), QStringLiteral("隐藏日志"));
        QTest::mouseClick(pButton, Qt::LeftButton);
        QVERIFY(pPanel->isHidden());
        QCOMPARE(pButton->text(), QStringLiteral("<"));
        QCOMPARE(pButton->toolTip(), QStringLiteral("显示日志"));
    }

    void fourThreadsKeepTheirOrder()
    {
        const int kThreads = 4;
        const int kEach = 500;
        int iShown = 0;
        connect(m_pWnd.get(), &MainWnd::UpdateLog, this, [&] { ++iShown; });

        std::vector<std::unique_ptr<Reporter>> reporters;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            reporters.push_back(std::make_unique<Reporter>());
            connect(reporters.back().get(), &Reporter::SendLog, m_pWnd.get(), &MainWnd::SetInLog);
        }
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([t, &reporters] {
                for (int i = 0; i < kEach; ++i)
                    emit reporters[t]->SendLog(QStringLiteral("t%1-%2").arg(t).arg(i), (i % 7) != 0);
            });
        }
        for (std::thread& th : threads)
            th.join();
        QTRY_COMPARE_WITH_TIMEOUT(iShown, kThreads * kEach, 60000);

        // What was cleared at the 100-line mark went to the file; the rest goes at close.
        m_pWnd.reset();
        const QStringList entries = Entries(QString::fromUtf8(ReadAll(TodayFile(m_strFolder))));
        QCOMPARE(entries.size(), kThreads * kEach);
        QVector<int> next(kThreads, 0);
        for (const QString& strEntry : entries)
        {
            const QStringList parts = strEntry.mid(1).split('-');
            QCOMPARE(parts.size(), 2);
            const int t = parts[0].toInt();
            QCOMPARE(parts[1].toInt(), next[t]);
            ++next[t];
        }
    }

    void autoClearAtHundredLines()
    {
        const QString strFile = TodayFile(m_strFolder);
        // Each entry is two lines: 51 entries make 102 lines, more than 100.
        for (int i = 0; i < 51; ++i)
            Show(QStringLiteral("e%1").arg(i));
        QVERIFY(!QFile::exists(strFile));
        QCOMPARE(m_pText->document()->lineCount(), 102);

        Show("e51");
        QStringList expected;
        for (int i = 0; i < 51; ++i)
            expected << QStringLiteral("e%1").arg(i);
        const QByteArray content = ReadAll(strFile);
        QCOMPARE(Entries(QString::fromUtf8(content)), expected);
        QVERIFY(content.endsWith("e50\n"));
        QCOMPARE(Entries(m_pText->toPlainText()), QStringList{"e51"});

        // Written once: more entries below the mark leave the file alone.
        for (int i = 52; i < 60; ++i)
            Show(QStringLiteral("e%1").arg(i));
        QCOMPARE(ReadAll(strFile), content);
    }

    void shutdownLosesNothing_data()
    {
        QTest::addColumn<bool>("bStampedFirst");
        QTest::newRow("stamped, not yet shown") << true;
        QTest::newRow("burst, queued and stamped") << false;
    }
    void shutdownLosesNothing()
    {
        QFETCH(bool, bStampedFirst);
        const int kCount = 300;
        QSemaphore semStamped;
        connect(m_pWnd.get(), &MainWnd::UpdateLog, m_pWnd.get(), [&] { semStamped.release(); }, Qt::DirectConnection);
        for (int i = 0; i < kCount; ++i)
            m_pWnd->SetInLog(QStringLiteral("s%1").arg(i), true);
        // Wait for the worker without running the GUI loop: its lines stay undelivered.
        if (bStampedFirst)
            QVERIFY(semStamped.tryAcquire(kCount, 30000));
        m_pWnd.reset();

        QStringList expected;
        for (int i = 0; i < kCount; ++i)
            expected << QStringLiteral("s%1").arg(i);
        QCOMPARE(Entries(QString::fromUtf8(ReadAll(TodayFile(m_strFolder)))), expected);
    }

    void closingSavesWhatIsShown()
    {
        Show("first");
        QTest::mouseClick(m_pWnd->findChild<QPushButton*>("btnClear"), Qt::LeftButton);
        QVERIFY(m_pText->toPlainText().isEmpty());
        Show("second");
        m_pWnd.reset();
        const QByteArray content = ReadAll(TodayFile(m_strFolder));
        QCOMPARE(Entries(QString::fromUtf8(content)), (QStringList{"first", "second"}));
        QCOMPARE(content.count('\n'), 4);
    }

    void clearEmptyPanelWritesNothing()
    {
        QTest::mouseClick(m_pWnd->findChild<QPushButton*>("btnClear"), Qt::LeftButton);
        QVERIFY(!QFile::exists(TodayFile(m_strFolder)));
        m_pWnd.reset();
        QVERIFY(!QFile::exists(TodayFile(m_strFolder)));
    }

    void clearFalseDoesNothing()
    {
        Show("kept");
        m_pWnd->ClearLog(false);
        QCOMPARE(Entries(m_pText->toPlainText()), QStringList{"kept"});
        QVERIFY(!QFile::exists(TodayFile(m_strFolder)));
    }

    void folderWithoutSeparator()
    {
        const QString strFolder = m_pAppDir->FilePath("typed/without-separator");
        m_pLogPath->setText(strFolder);
        Show("x");
        m_pWnd->ClearLog(true);
        QCOMPARE(Entries(QString::fromUtf8(ReadAll(TodayFile(strFolder)))), QStringList{"x"});
        QVERIFY(m_pText->toPlainText().isEmpty());
    }

    void unsavablePanelIsKept()
    {
        // A folder below a plain file can't be made, whoever runs the test.
        QVERIFY(m_pAppDir->WriteFile("plainfile", "x"));
        m_pLogPath->setText(m_pAppDir->FilePath("plainfile/logs/"));
        m_pWnd->findChild<QWidget*>("objLogWnd")->hide();
        Show("precious");
        m_pWnd->ClearLog(true);
        // The operator is told once, in red, and the panel opens for it.
        const QString strWarning =
            QStringLiteral("日志保存失败: 无法写入日志路径") + m_pLogPath->text() + QStringLiteral("，日志保留在窗口中，请检查日志路径");
        QStringList expected{"precious", strWarning};
        QCOMPARE(Entries(m_pText->toPlainText()), expected);
        QVERIFY(!m_pWnd->findChild<QWidget*>("objLogWnd")->isHidden());
        QCOMPARE(m_pText->document()->lastBlock().begin().fragment().charFormat().foreground().color(), QColor(Qt::red));

        // Two panels' worth of lines: all kept, the warning not repeated.
        for (int i = 0; i < 100; ++i)
        {
            Show(QStringLiteral("k%1").arg(i));
            expected << QStringLiteral("k%1").arg(i);
        }
        QCOMPARE(Entries(m_pText->toPlainText()), expected);

        int iRecords = 0;
        for (const QString& strName : QDir(m_pAppDir->FilePath("logs")).entryList({"debug-*.log"}))
            iRecords += ReadAll(m_pAppDir->FilePath("logs/" + strName)).count("][error]:user log not saved");
        QCOMPARE(iRecords, 1);

        // Once the folder is usable again, the kept text goes out within the next hundred lines.
        m_pLogPath->setText(m_strFolder);
        int i = 100;
        while (!QFile::exists(TodayFile(m_strFolder)) && i < 160)
            Show(QStringLiteral("k%1").arg(i++));
        for (int j = 100; j < i - 1; ++j)
            expected << QStringLiteral("k%1").arg(j);
        QCOMPARE(Entries(QString::fromUtf8(ReadAll(TodayFile(m_strFolder)))), expected);
        QCOMPARE(Entries(m_pText->toPlainText()), QStringList{QStringLiteral("k%1").arg(i - 1)});
    }

    void jumpOpensFolder()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        auto* pJump = m_pWnd->findChild<QPushButton*>("btnJump");
        QTest::mouseClick(pJump, Qt::LeftButton);
        m_pLogPath->clear();
        QTest::mouseClick(pJump, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.m_lstUrls, QList<QUrl>{QUrl::fromLocalFile(m_strFolder)});
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestUserLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_userlog.moc"
