// The upgrade page's partition table (configuration load and save, hand edits, check boxes)
// and its add-partition dialog, answered as an operator would.

#include <memory>

#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "AddImageSecWnd.h"
#include "AppPaths.h"
#include "GlobalClass.h"
#include "ImageOperWnd.h"
#include "PageSignals.h"
#include "SimAndroidBoard.h"
#include "TempAppDir.h"
#include "UpgradeTestKit.h"
#include "XmlClass.h"

namespace
{
ImageSection Section(uint8_t bChecked, const char* pId, unsigned long long ullAddr, const QString& strName,
                     const QString& strImage, const QString& strDir)
{
    ImageSection s;
    s.bChecked = bChecked;
    s.strId = pId;
    s.ullStartAddr = ullAddr;
    s.ullSize = 999;
    s.strSectionName = strName.toStdString();
    s.strImagePath = strImage.toStdString();
    s.strDirPath = strDir.toStdString();
    return s;
}

// Every visible cell of a row, with its tick: "T|boot|boot.subimg|<dir>|4".
QStringList Rows(ImageOperWnd& page)
{
    QStringList lst;
    for (int r = 0; r < Table(page)->rowCount(); ++r)
    {
        lst << QStringList{IsTicked(page, r) ? "T" : "-", Cell(page, r, 1), Cell(page, r, 2), Cell(page, r, 4),
                           Cell(page, r, 5), Cell(page, r, 6), Cell(page, r, 3)}
                   .join(QLatin1Char('|'));
    }
    return lst;
}

}

class TestUpgradeTable : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UsbTestbed> m_pBed;
    std::unique_ptr<TempAppDir> m_pDir;
    QString m_strImg;

    QString ConfigPath() const { return AppPaths::ConfigPath(); }
    QString Img(const QString& strName) const { return m_strImg + QLatin1Char('/') + strName; }

    void WriteConfig(const std::list<ImageSection>& lst)
    {
        XmlClass x;
        x.SetImageSections(lst);
        x.SetParaCfg({{"keypath", "/keys/a.bin"}});
        QDir().mkpath(QFileInfo(ConfigPath()).absolutePath());
        QVERIFY(x.SaveXml(ConfigPath().toStdString()));
    }

    // boot (5000 B, ticked), tiny (500 B), system (image missing, ticked).
    void WriteThreeRows()
    {
        QVERIFY(WriteFile(Img("boot.subimg"), Bytes(5000, 1)));
        QVERIFY(WriteFile(Img("tiny.subimg"), Bytes(500, 2)));
        WriteConfig({Section(1, "sd", 123, "boot", Img("boot.subimg"), "/pkg/a"),
                     Section(0, "sd_new", 0, "tiny", Img("tiny.subimg"), "/pkg/b"),
                     Section(1, "sd", 42, "system", Img("missing.subimg"), "/pkg/c")});
    }

    QStringList ThreeRows() const
    {
        return {"T|sd|0x123|boot|boot.subimg|" + m_strImg + "|4", "-|sd_new|0x0|tiny|tiny.subimg|" + m_strImg + "|0",
                "T|sd|0x42|system|missing.subimg|" + m_strImg + "|0"};
    }

private Q_SLOTS:
    void initTestCase() { m_pBed = std::make_unique<UsbTestbed>(); }

    void init()
    {
        m_pDir = std::make_unique<TempAppDir>(true);
        m_strImg = m_pDir->FilePath(QStringLiteral("imgs"));
        GlobalClass::GetInstance()->m_iWorkMode = ModeImageBurn;
    }

    void cleanup() { m_pDir.reset(); }

    void loadsConfiguration()
    {
        WriteThreeRows();
        ImageOperWnd page;
        QCOMPARE(Rows(page), ThreeRows());
        QCOMPARE(Table(page)->item(0, 6)->toolTip(), m_strImg);
        QVERIFY(Table(page)->isColumnHidden(1) && Table(page)->isColumnHidden(2));
        QCOMPARE(Glyphs(page), QStringList({"pending", "pending", "pending"}));
        // The folder shown is the last partition's.
        QCOMPARE(page.ui.objFilePath->text(), QStringLiteral("/pkg/c"));
        QCOMPARE(page.ui.objFilePath->toolTip(), QStringLiteral("/pkg/c"));
        QVERIFY(!page.ui.objFilePath->isEnabled());
        QVERIFY(!page.ui.BtnBurn->isEnabled());
    }

    // Saved to a file of the operator's choice, edited, loaded back; and at exit the table goes
    // into the configuration file with the rest of the model.
    void saveEditLoadAndExit()
    {
        WriteThreeRows();
        auto pPage = std::make_unique<ImageOperWnd>();
        QSignalSpy spyLog(pPage.get(), &ImageOperWnd::SendLog);
        ModalAnswerer answer;
        const QString strSaved = m_pDir->FilePath(QStringLiteral("saved.xml"));

        answer.Add(ModalAnswerer::Menu(QStringLiteral("保存分区表")));
        answer.Add(ModalAnswerer::ChooseFile(strSaved));
        pPage->ui.BtnAdvance->click();
        QCOMPARE(answer.Pending(), 0);
        XmlClass saved;
        QVERIFY(saved.LoadXml(strSaved.toStdString()));
        QCOMPARE(saved.GetImageSections().size(), std::size_t(3));
        QCOMPARE(saved.GetParaCfg().at("keypath"), std::string("/keys/a.bin"));

        answer.Add(ModalAnswerer::Press(QStringLiteral("Yes")));
        ClickRowButton(*pPage, 0, QStringLiteral("-"));
        QCOMPARE(Table(*pPage)->rowCount(), 2);

        answer.Add(ModalAnswerer::Menu(QStringLiteral("加载分区表")));
        answer.Add(ModalAnswerer::ChooseFile(strSaved));
        pPage->ui.BtnAdvance->click();
        QCOMPARE(answer.Pending(), 0);
        QCOMPARE(Rows(*pPage), ThreeRows());
        QCOMPARE(LogTexts(spyLog), QStringList({"+ 保存分区配置表成功", "+ 第 1 行分区 boot 删除成功", "+ 加载分区配置表成功"}));

        SetTicked(*pPage, 1, true);
        pPage.reset();
        XmlClass cfg;
        QVERIFY(cfg.LoadXml(ConfigPath().toStdString()));
        const std::list<ImageSection> lst = cfg.GetImageSections();
        const std::vector<ImageSection> secs(lst.begin(), lst.end());
        QCOMPARE(secs.size(), std::size_t(3));
        QCOMPARE(int(secs[1].bChecked), 1);
        QCOMPARE(secs[0].ullStartAddr, 123ull);
        QCOMPARE(secs[0].ullSize, 4ull);
        QCOMPARE(secs[2].strImagePath, (m_strImg + "/missing.subimg").toStdString());
        QCOMPARE(secs[2].strSectionName, std::string("system"));
        QCOMPARE(cfg.GetParaCfg().at("keypath"), std::string("/keys/a.bin"));
    }

    // A file that can't be read or parsed keeps the table and the model; the exit save then
    // writes them back, not an empty table.
    void unreadableTableFileKeepsTable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not xml") << QByteArray("sectioncnt=3\n");
        QTest::newRow("unclosed") << QByteArray("<root><imagesection>");
        QTest::newRow("empty") << QByteArray();
    }
    void unreadableTableFileKeepsTable()
    {
        QFETCH(QByteArray, content);
        WriteThreeRows();
        const QString strBad = m_pDir->FilePath(QStringLiteral("bad.xml"));
        QVERIFY(WriteFile(strBad, content));
        auto pPage = std::make_unique<ImageOperWnd>();
        QSignalSpy spyLog(pPage.get(), &ImageOperWnd::SendLog);
        ModalAnswerer answer;
        answer.Add(ModalAnswerer::ChooseFile(strBad));
        QMetaObject::invokeMethod(pPage.get(), "UploadBtnClicked");
        QCOMPARE(Rows(*pPage), ThreeRows());
        QCOMPARE(LogTexts(spyLog), QStringList{"- 加载分区配置表失败: " + strBad});
        pPage.reset();
        XmlClass cfg;
        QVERIFY(cfg.LoadXml(ConfigPath().toStdString()));
        QCOMPARE(cfg.GetImageSections().size(), std::size_t(3));
        QCOMPARE(cfg.GetParaCfg().at("keypath"), std::string("/keys/a.bin"));
    }

    void saveFailureIsReported()
    {
        WriteThreeRows();
        ImageOperWnd page;
        QSignalSpy spyLog(&page, &ImageOperWnd::SendLog);
        ModalAnswerer answer;
        // Nothing can be created under /proc, not even by root.
        const QString strTarget = QStringLiteral("/proc/kestra-upgrade-table.xml");
        answer.Add(ModalAnswerer::ChooseFile(strTarget));
        QMetaObject::invokeMethod(&page, "SaveBtnClicked");
        QCOMPARE(answer.Pending(), 0);
        QCOMPARE(LogTexts(spyLog), QStringList{"- 保存分区配置表失败: " + strTarget});
    }

    // The file counts partitions in 8 bits: a longer table is refused, by the menu and at exit.
    void moreThan255RowsAreNotSaved()
    {
        WriteThreeRows();
        const QString strPkg = m_pDir->FilePath(QStringLiteral("big"));
        QByteArray parts = "#GPT\n", images;
        for (int i = 0; i < 256; ++i)
        {
            parts += "p" + QByteArray::number(i) + ",0,1,\n";
            images += "p" + QByteArray::number(i) + ".subimg,sd" + QByteArray::number(i + 1) + "\n";
            QVERIFY(WriteFile(strPkg + "/p" + QString::number(i) + ".subimg", Bytes(2048, char(i))));
        }
        QVERIFY(WriteFile(strPkg + "/emmc_part_list", parts));
        QVERIFY(WriteFile(strPkg + "/emmc_image_list", images));
        const QByteArray before = m_pDir->ReadFile(QStringLiteral("config/InitPara.xml"));
        {
            ImageOperWnd page;
            page.FillFromPackage(strPkg);
            QCOMPARE(Table(page)->rowCount(), 256);
            QSignalSpy spyLog(&page, &ImageOperWnd::SendLog);
            ModalAnswerer answer;
            answer.Add(ModalAnswerer::Cancel());
            QMetaObject::invokeMethod(&page, "SaveBtnClicked");
            QCOMPARE(LogTexts(spyLog), QStringList{"- 保存分区配置表失败: 分区表超过255行"});
            QCOMPARE(answer.Pending(), 1);
        }
        QCOMPARE(m_pDir->ReadFile(QStringLiteral("config/InitPara.xml")), before);
    }

    void headerAndRowCheckBoxes()
    {
        WriteConfig({Section(0, "sd", 0, "a", Img("a.subimg"), "/p"), Section(0, "sd", 0, "b", Img("b.subimg"), "/p"),
                     Section(0, "sd", 0, "c", Img("c.subimg"), "/p")});
        ImageOperWnd page;
        QHeaderView* pHeader = Table(page)->horizontalHeader();
        const auto ticks = [&] {
            return QString(IsTicked(page, 0) ? "T" : "-") + (IsTicked(page, 1) ? "T" : "-") + (IsTicked(page, 2) ? "T" : "-");
        };
        QVERIFY(!HeaderTicked(page));

        emit pHeader->sectionClicked(0);
        QCOMPARE(ticks(), QStringLiteral("TTT"));
        QVERIFY(HeaderTicked(page));
        emit pHeader->sectionClicked(0);
        QCOMPARE(ticks(), QStringLiteral("---"));
        QVERIFY(!HeaderTicked(page));

        // After a select-all, one box unticked by hand shows the unticked picture, and the
        // next header click unticks every box.
        emit pHeader->sectionClicked(0);
        SetTicked(page, 1, false);
        QVERIFY(!HeaderTicked(page));
        emit pHeader->sectionClicked(0);
        QCOMPARE(ticks(), QStringLiteral("---"));

        // Ticking every box by hand shows the ticked picture.
        SetTicked(page, 0, true);
        SetTicked(page, 2, true);
        QVERIFY(!HeaderTicked(page));
        SetTicked(page, 1, true);
        QVERIFY(HeaderTicked(page));

        // The boxes follow their rows after a delete: the last box, made for row 2, now sits in
        // row 1 and still drives the header.
        ModalAnswerer answer;
        answer.Add(ModalAnswerer::Press(QStringLiteral("Yes")));
        ClickRowButton(page, 0, QStringLiteral("-"));
        QCOMPARE(Table(page)->rowCount(), 2);
        SetTicked(page, 1, false);
        QVERIFY(!HeaderTicked(page));
        SetTicked(page, 1, true);
        QVERIFY(HeaderTicked(page));
        QCOMPARE(Cell(page, 1, 4), QStringLiteral("c"));
    }

    void sortKeepsRowsWhole()
    {
        WriteConfig({Section(1, "sd", 0, "pc", Img("c.subimg"), "/p"), Section(0, "sd", 0, "pa", Img("a.subimg"), "/p"),
                     Section(1, "sd", 0, "pb", Img("b.subimg"), "/p")});
        ImageOperWnd page;
        emit Table(page)->horizontalHeader()->sectionClicked(4);
        QCOMPARE(Cell(page, 0, 4), QStringLiteral("pc"));
        emit Table(page)->horizontalHeader()->sectionClicked(5);
        QCOMPARE((QStringList{Cell(page, 0, 4), Cell(page, 1, 4), Cell(page, 2, 4)}), QStringList({"pa", "pb", "pc"}));
        QCOMPARE((QList<bool>{IsTicked(page, 0), IsTicked(page, 1), IsTicked(page, 2)}), QList<bool>({false, true, true}));
        // A row's buttons act on the row they sit in now.
        QSignalSpy spyLog(&page, &ImageOperWnd::SendLog);
        ModalAnswerer answer;
        answer.Add(ModalAnswerer::Press(QStringLiteral("Yes")));
        ClickRowButton(page, 0, QStringLiteral("-"));
        QCOMPARE(LogTexts(spyLog), QStringList{"+ 第 1 行分区 pa 删除成功"});
        QCOMPARE(Cell(page, 0, 4), QStringLiteral("pb"));
    }

    void addRow_data()
    {
        QTest::addColumn<int>("clicked");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("expectedRow");
        QTest::newRow("third of three") << 1 << true << 2;
        QTest::newRow("last row appends") << 2 << true << 3;
        QTest::newRow("cancelled") << 1 << false << -1;
    }
    void addRow()
    {
        QFETCH(int, clicked);
        QFETCH(bool, accept);
        QFETCH(int, expectedRow);
        WriteThreeRows();
        const QString strNew = m_pDir->FilePath(QStringLiteral("other/newpart.subimg"));
        QVERIFY(WriteFile(strNew, Bytes(5000, 9)));
        ImageOperWnd page;
        QSignalSpy spyLog(&page, &ImageOperWnd::SendLog);
        ModalAnswerer answer;
        answer.Add({"AddImageSecWnd", [&](QWidget* w) {
            auto* pDlg = static_cast<AddImageSecWnd*>(w);
            if (!accept)
                return pDlg->ui.cancelButton->click();
            answer.Add(ModalAnswerer::ChooseFile(strNew));
            pDlg->ui.objBrowse->click();
            pDlg->ui.okButton->click();
        }});
        ClickRowButton(page, clicked, QStringLiteral("+"));
        QCOMPARE(answer.Pending(), 0);
        if (expectedRow < 0)
        {
            QCOMPARE(Rows(page), ThreeRows());
            QCOMPARE(spyLog.count(), 0);
            return;
        }
        QCOMPARE(Table(page)->rowCount(), 4);
        QCOMPARE(Rows(page).at(expectedRow), "T|sd_new|0x0|newpart|newpart.subimg|" + QFileInfo(strNew).absolutePath() + "|4");
        QCOMPARE(Glyph(page, expectedRow), QStringLiteral("pending"));
        QCOMPARE(LogTexts(spyLog), QStringList{QStringLiteral("+ 第 %1 行分区 newpart 增加成功").arg(expectedRow + 1)});
    }

    void deleteRow()
    {
        QVERIFY(WriteFile(Img("boot.subimg"), Bytes(5000, 1)));
        WriteConfig({Section(1, "sd", 0, "boot", Img("boot.subimg"), "/p"), Section(1, "sd", 0, "system", Img("s.subimg"), "/p")});
        ImageOperWnd page;
        QSignalSpy spyLog(&page, &ImageOperWnd::SendLog);
        ModalAnswerer answer;
        answer.Add(ModalAnswerer::Press(QStringLiteral("No")));
        ClickRowButton(page, 1, QStringLiteral("-"));
        QCOMPARE(answer.m_lstBoxes, QStringList{"提示|确定删除 system 分区吗?"});
        QCOMPARE(Table(page)->rowCount(), 2);
        answer.Add(ModalAnswerer::Press(QStringLiteral("Yes")));
        ClickRowButton(page, 1, QStringLiteral("-"));
        QCOMPARE(Table(page)->rowCount(), 1);
        QCOMPARE(LogTexts(spyLog), QStringList{"+ 第 2 行分区 system 删除成功"});
        // The last row stays, without a question.
        answer.Add(ModalAnswerer::Press(QStringLiteral("Yes")));
        ClickRowButton(page, 0, QStringLiteral("-"));
        QCOMPARE(Table(page)->rowCount(), 1);
        QCOMPARE(answer.Pending(), 1);
        QCOMPARE(answer.m_lstBoxes.size(), 2);
    }

    void modifyPath()
    {
        WriteThreeRows();
        const QString strNew = m_pDir->FilePath(QStringLiteral("elsewhere/system2.subimg"));
        QVERIFY(WriteFile(strNew, Bytes(3000, 5)));
        ImageOperWnd page;
        QSignalSpy spyLog(&page, &ImageOperWnd::SendLog);
        ModalAnswerer answer;
        answer.Add(ModalAnswerer::Cancel());
        ClickRowButton(page, 2, QStringLiteral("M"));
        QCOMPARE(Rows(page), ThreeRows());

        answer.Add(ModalAnswerer::ChooseFile(strNew));
        ClickRowButton(page, 2, QStringLiteral("M"));
        const QString strDir = QFileInfo(strNew).absolutePath();
        QCOMPARE(Rows(page).at(2), "T|sd|0x42|system|system2.subimg|" + strDir + "|2");
        QCOMPARE(Table(page)->item(2, 6)->toolTip(), strDir);
        QCOMPARE(Glyph(page, 2), QStringLiteral("pending"));
        QCOMPARE(LogTexts(spyLog), QStringList{"+ 第 3 行修改镜像路径成功"});
    }

    // The add-partition dialog on its own: what a chosen file gives.
    void addDialogChosenFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("boot") << "boot.subimg" << 5000 << "4" << "boot" << true;
        QTest::newRow("split image") << "system.subimg.00" << 3000 << "2" << "system" << true;
        QTest::newRow("under 1 KB") << "tiny.subimg" << 500 << "0" << "tiny" << true;
        QTest::newRow("empty") << "empty.subimg" << 0 << "0" << "" << false;
        QTest::newRow("no subimg") << "abc.img" << 2048 << "2" << "abc.img" << true;
    }
    void addDialogChosenFile()
    {
        QFETCH(QString, file);
        QFETCH(int, bytes);
        QFETCH(QString, size);
        QFETCH(QString, name);
        QFETCH(bool, ok);
        const QString strPath = Img(file);
        QVERIFY(WriteFile(strPath, Bytes(bytes, 3)));
        AddImageSecWnd dlg;
        dlg.show();
        ModalAnswerer answer;
        answer.Add(ModalAnswerer::ChooseFile(strPath));
        dlg.ui.objBrowse->click();
        QCOMPARE(dlg.ui.objFilePath->text(), strPath);
        QCOMPARE(dlg.ui.objSecSize->text(), size);
        QCOMPARE(dlg.ui.objSecName->text(), name);
        QCOMPARE(dlg.ui.okButton->isEnabled(), ok);
        QCOMPARE(dlg.ui.objInfoTip->text(), ok ? QStringLiteral("镜像信息验证通过") : QStringLiteral("镜像大小为0，请重新选择镜像文件"));
        QVERIFY(dlg.ui.objInfoTip->styleSheet().contains(ok ? "#18D46C" : "#F65200"));
        const SecInfo info = dlg.GetSecInfo();
        QCOMPARE(info.strPath, strPath);
        QCOMPARE(info.strName, name);
        QCOMPARE(info.iSize, size.toInt());
        QCOMPARE(info.bValid, 1);
    }

    void addDialogKeysAndOk()
    {
        QVERIFY(WriteFile(Img("boot.subimg"), Bytes(5000, 1)));
        QVERIFY(WriteFile(Img("empty.subimg"), QByteArray()));
        AddImageSecWnd dlg;
        QVERIFY(dlg.isModal());
        QVERIFY(!dlg.ui.objSecSize->isEnabled() && !dlg.ui.objSecName->isEnabled());
        QVERIFY(dlg.ui.objFilePath->isReadOnly());
        QCOMPARE(dlg.ui.objInfoTip->text(), QStringLiteral("所有信息不可为空"));
        dlg.show();
        // OK without a file, Escape and the keypad's Enter leave it open.
        dlg.ui.okButton->click();
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);

        ModalAnswerer answer;
        answer.Add(ModalAnswerer::ChooseFile(Img("boot.subimg")));
        answer.Add(ModalAnswerer::ChooseFile(Img("empty.subimg")));
        answer.Add(ModalAnswerer::ChooseFile(Img("boot.subimg")));
        dlg.ui.objBrowse->click();
        dlg.ui.objBrowse->click();
        // An empty file after a good one keeps the name and turns OK off.
        QCOMPARE(dlg.ui.objFilePath->text(), Img("empty.subimg"));
        QCOMPARE(dlg.ui.objSecName->text(), QStringLiteral("boot"));
        QVERIFY(!dlg.ui.okButton->isEnabled());
        dlg.ui.objBrowse->click();
        QVERIFY(dlg.ui.okButton->isEnabled());
        dlg.ui.okButton->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
    }
};

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    TestUpgradeTable t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_upgrade_table.moc"
