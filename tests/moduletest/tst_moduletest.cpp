// The module-test page: rows from the configuration file, the select-all header.

#include <memory>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QtTest>

#include "GlobalClass.h"
#include "ModuleTestWnd.h"
#include "TempAppDir.h"

namespace
{
QByteArray ModulesXml(int iCount, const QList<int>& lstChecked = {})
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n\t<module>\n\t\t<modulecnt>" +
                     QByteArray::number(iCount) + "</modulecnt>\n";
    for (int i = 0; i < iCount; ++i)
    {
        xml += "\t\t<module" + QByteArray::number(i) + " checked=\"" +
               QByteArray::number(lstChecked.contains(i) ? 1 : 0) + "\" name=\"mod" + QByteArray::number(i) +
               "\" result=\"none\"/>\n";
    }
    return xml + "\t</module>\n</root>\n";
}

QCheckBox* RowCheck(QTableWidget* pTable, int iRow)
{
    QWidget* pCell = pTable->cellWidget(iRow, 0);
    return pCell ? pCell->findChild<QCheckBox*>() : nullptr;
}

QImage IconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }
}

class TestModuleTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempAppDir> m_pAppDir;

    void WriteConfig(const QByteArray& xml)
    {
        QFile::remove(m_pAppDir->FilePath("config/InitPara.xml"));
        if (!xml.isNull())
            QVERIFY(m_pAppDir->WriteFile("config/InitPara.xml", xml));
    }

private Q_SLOTS:
    void initTestCase() { m_pAppDir = std::make_unique<TempAppDir>(true); }

    void rows_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<bool>>("ticked");
        QTest::newRow("three modules") << ModulesXml(3, {0, 2}) << QStringList{"mod0", "mod1", "mod2"}
                                       << QList<bool>{true, false, true};
        QTest::newRow("empty root") << QByteArray("<root/>") << QStringList{"none", "none", "none", "none", "none"}
                                      << QList<bool>{false, false, false, false, false};
        QTest::newRow("missing file") << QByteArray() << QStringList() << QList<bool>();
        QTest::newRow("not XML") << QByteArray("<root><module>") << QStringList() << QList<bool>();
    }
    void rows()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        QFETCH(QList<bool>, ticked);
        WriteConfig(xml);

        ModuleTestWnd page;
        auto* pTable = page.findChild<QTableWidget*>("objTableModule");
        QCOMPARE(pTable->rowCount(), names.size());
        for (int iRow = 0; iRow < names.size(); ++iRow)
        {
            QCOMPARE(pTable->item(iRow, 1)->text(), names[iRow]);
            QCheckBox* pCheck = RowCheck(pTable, iRow);
            QVERIFY(pCheck);
            QCOMPARE(pCheck->isChecked(), ticked[iRow]);
            QCOMPARE(pCheck->objectName(), QStringLiteral("objTableModule_%1_0_Item").arg(iRow));
            QCOMPARE(pCheck->focusPolicy(), Qt::NoFocus);
            auto* pProgress = pTable->cellWidget(iRow, 2)->findChild<QProgressBar*>();
            QVERIFY(pProgress);
            QCOMPARE(pProgress->text(), QStringLiteral("0%"));
            auto* pResult = qobject_cast<QLabel*>(pTable->cellWidget(iRow, 3));
            QVERIFY(pResult);
            QCOMPARE(pResult->text(), QString(QChar(0xF057)));
        }
        // The shared list is consumed while the table fills.
        QVERIFY(GlobalClass::GetInstance()->m_lstModule.empty());
    }

    void headerTicksAllThenNone()
    {
        WriteConfig(ModulesXml(3, {1}));
        ModuleTestWnd page;
        auto* pTable = page.findChild<QTableWidget*>("objTableModule");
        QHeaderView* pHeader = pTable->horizontalHeader();
        const QImage imgChecked = IconImage(QIcon(":/style/image/checkbox_checked.png"));
        const QImage imgUnchecked = IconImage(QIcon(":/style/image/checkbox_unchecked.png"));
        QVERIFY(imgChecked != imgUnchecked);

        // Another column changes nothing.
        emit pHeader->sectionClicked(1);
        QCOMPARE(RowCheck(pTable, 0)->isChecked(), false);
        QCOMPARE(RowCheck(pTable, 1)->isChecked(), true);

        emit pHeader->sectionClicked(0);
        for (int iRow = 0; iRow < 3; ++iRow)
            QVERIFY(RowCheck(pTable, iRow)->isChecked());
        QCOMPARE(IconImage(pTable->horizontalHeaderItem(0)->icon()), imgChecked);

        emit pHeader->sectionClicked(0);
        for (int iRow = 0; iRow < 3; ++iRow)
            QVERIFY(!RowCheck(pTable, iRow)->isChecked());
        QCOMPARE(IconImage(pTable->horizontalHeaderItem(0)->icon()), imgUnchecked);
    }

    void mostModules()
    {
        WriteConfig(ModulesXml(255));
        ModuleTestWnd page;
        auto* pTable = page.findChild<QTableWidget*>("objTableModule");
        QCOMPARE(pTable->rowCount(), 255);
        QCOMPARE(pTable->item(254, 1)->text(), QStringLiteral("mod254"));
        emit pTable->horizontalHeader()->sectionClicked(0);
        for (int iRow = 0; iRow < 255; ++iRow)
            QVERIFY(RowCheck(pTable, iRow)->isChecked());
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestModuleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_moduletest.moc"
