// Filling the upgrade table from an eMMC image package: which rows a package gives, the
// capacity its userdata partition fits, and what the page shows and logs when a folder is
// chosen or the page is shown again; and how a board change is told from two board lists.

#include <memory>

#include <QtTest>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include "GlobalClass.h"
#include "ImageOperWnd.h"
#include "MiddleLayer.h"
#include "PageSignals.h"
#include "SimAndroidBoard.h"
#include "TempAppDir.h"
#include "UpgradePackage.h"
#include "UpgradeRules.h"
#include "UpgradeTestKit.h"

namespace
{
// "name file size-in-bytes" of every record.
QStringList Records(const UpgradePackage::Package& pkg, const QString& strFolder)
{
    QStringList lst;
    for (const ImageSection& s : pkg.records)
    {
        const QString strPath = QString::fromStdString(s.strImagePath);
        lst << QString::fromStdString(s.strSectionName) + QLatin1Char(' ') + strPath.mid(strFolder.size() + 1) +
                   QLatin1Char(' ') + QString::number(s.ullSize);
        if (!s.bChecked || s.strId != "sd" || s.ullStartAddr != 0 || s.strDirPath != strFolder.toStdString())
            lst << QStringLiteral("bad fields");
    }
    return lst;
}

const char kExampleParts[] = "#GPT\n"
                             "factory_setting,16,4,\n"
                             "boot_a,0,64,\n"
                             "boot_b,0,64,\n"
                             "misc,0,1,\n"
                             "system_a,0,1024,\n"
                             "metadata,0,16,\n"
                             "userdata,0,9478,\n";
const char kExampleImages[] = "preboot.subimg,b1\n"
                              "preboot.subimg,b2\n"
                              "boot.subimg,sd2\n"
                              "system.subimg.00,sd5\n"
                              "system.subimg.01,sd5\n"
                              "userdata.subimg,sd7\n"
                              "erase,sd4\n"
                              "format,sd7\n";
}

class TestUpgradePackage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UsbTestbed> m_pBed;
    std::unique_ptr<TempAppDir> m_pDir;

    QString Folder(const QString& strName) const { return m_pDir->FilePath(strName); }

    // Writes the two lists and the files (name:size, comma-separated) into a folder.
    void WritePackage(const QString& strFolder, const QByteArray& parts, const QByteArray& images, const QString& strFiles)
    {
        if (!parts.isNull())
            QVERIFY(WriteFile(strFolder + "/emmc_part_list", parts));
        if (!images.isNull())
            QVERIFY(WriteFile(strFolder + "/emmc_image_list", images));
        for (const QString& f : strFiles.split(QLatin1Char(','), Qt::SkipEmptyParts))
            QVERIFY(WriteFile(strFolder + QLatin1Char('/') + f.section(QLatin1Char(':'), 0, 0),
                              Bytes(f.section(QLatin1Char(':'), 1).toInt(), char(f.size()))));
    }

private Q_SLOTS:
    void initTestCase() { m_pBed = std::make_unique<UsbTestbed>(); }
    void init()
    {
        m_pDir = std::make_unique<TempAppDir>(true);
        GlobalClass::GetInstance()->m_iWorkMode = ModeImageOper;
    }
    void cleanup() { m_pDir.reset(); }

    void rowsOfPackage_data()
    {
        QTest::addColumn<QByteArray>("parts");
        QTest::addColumn<QByteArray>("images");
        QTest::addColumn<QString>("files");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("imageNames");

        QTest::newRow("example") << QByteArray(kExampleParts) << QByteArray(kExampleImages)
                                 << "preboot.subimg:3000,boot.subimg:5000,system.subimg.00:2048,system.subimg.01:4096,"
                                    "userdata.subimg:1500"
                                 << QStringList{"bootloader1 preboot.subimg 3000", "bootloader2 preboot.subimg 3000",
                                                "boot_a boot.subimg 5000",          "boot_b boot.subimg 5000",
                                                "system_a system.subimg.00 2048",   "system_a system.subimg.01 4096",
                                                "userdata userdata.subimg 1500"}
                                 << 5;
        QTest::newRow("image listed but missing, partition without image")
            << QByteArray("#GPT\nboot,0,64,\ncache,0,128,\nvendor,0,64,\n")
            << QByteArray("boot.subimg,sd1\nvendor.subimg,sd3\n") << "boot.subimg:5000"
            << QStringList{"boot boot.subimg 5000"} << 2;
        // Prefixes are tested on the line as read: miscdata is left out, an indented misc is not.
        QTest::newRow("prefixes and blanks")
            << QByteArray("#GPT\r\nmiscdata,0,1,\r\n  misc ,0,1,\r\ndevinfo,0,1,\r\n\tkernel\t,0,8,\r\n")
            << QByteArray(" misc.subimg ,sd2\r\nkernel.subimg,sd4\r\nmisc.subimg,sd2\r\n")
            << "misc.subimg:1024,kernel.subimg:2048"
            << QStringList{"misc misc.subimg 1024", "kernel kernel.subimg 2048"} << 2;
        // An empty line names no partition, and a name can't reach out of the package folder.
        QTest::newRow("empty name, foreign folder")
            << QByteArray("#GPT\n\nboot,0,64,\n") << QByteArray(".subimg,sd1\nboot.d/../../outside.subimg,sd2\n")
            << ".subimg:2048,boot.d/keep:1" << QStringList{} << 2;
    }
    void rowsOfPackage()
    {
        QFETCH(QByteArray, parts);
        QFETCH(QByteArray, images);
        QFETCH(QString, files);
        QFETCH(QStringList, rows);
        QFETCH(int, imageNames);
        // The folder sits one level down, so a name with ".." would find outside.subimg.
        const QString strFolder = Folder(QStringLiteral("sub/pkg"));
        WritePackage(strFolder, parts, images, files);
        if (files.contains(QLatin1String("boot.d")))
            QVERIFY(WriteFile(Folder(QStringLiteral("sub/outside.subimg")), Bytes(2048, 7)));
        const UpgradePackage::Package pkg = UpgradePackage::Parse(strFolder, GlobalClass::GetInstance()->m_mapEmmcUserdata);
        QVERIFY(pkg.bListsPresent);
        QCOMPARE(Records(pkg, strFolder), rows);
        QCOMPARE(pkg.iImageNames, imageNames);
    }

    void capacity_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("capacity");
        QTest::newRow("16 GB") << QByteArray("userdata,0,9478,\n") << "16";
        QTest::newRow("32 GB, blanks") << QByteArray(" userdata ,0, 24962 ,\n") << "32";
        QTest::newRow("no capacity") << QByteArray("userdata,0,12345,\n") << "";
        QTest::newRow("five fields") << QByteArray("userdata,0,9478,,\n") << "";
        QTest::newRow("not a number") << QByteArray("userdata,0,9478MB,\n") << "";
        QTest::newRow("first line counts") << QByteArray("userdata,0,1,\nuserdata,0,9478,\n") << "";
        QTest::newRow("none") << QByteArray("boot,0,64,\n") << "";
    }
    void capacity()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, capacity);
        const QString strFolder = Folder(QStringLiteral("cap"));
        WritePackage(strFolder, "#GPT\n" + line, "userdata.subimg,sd1\n", QString());
        QCOMPARE(UpgradePackage::Parse(strFolder, GlobalClass::GetInstance()->m_mapEmmcUserdata).strCapacity, capacity);
    }

    // What the page shows when a folder is chosen and when it is shown again.
    void chooseFolderAndRefresh()
    {
        const QString strGood = Folder(QStringLiteral("pkg"));
        WritePackage(strGood, kExampleParts, kExampleImages,
                     "preboot.subimg:3000,boot.subimg:5000,system.subimg.00:2048,system.subimg.01:4096,userdata.subimg:1500");
        const QString strNoImages = Folder(QStringLiteral("half"));
        WritePackage(strNoImages, kExampleParts, QByteArray(), "boot.subimg:5000");

        SimAndroidBoard board(*m_pBed);
        board.Plug(SimAndroidBoard::Mode::Adb);
        ImageOperWnd page;
        QSignalSpy spyLog(&page, &ImageOperWnd::SendLog);
        page.Refresh();
        QTRY_COMPARE(page.ui.objProgressBar->format(), QStringLiteral("检测到 1 个设备"));
        QVERIFY(!page.ui.BtnBurn->isEnabled());
        QCOMPARE(LogTexts(spyLog), QStringList{"- 镜像升级:路径无效,请重新【浏览】路径"});
        spyLog.clear();

        ModalAnswerer answer;
        answer.Add(ModalAnswerer::Cancel());
        page.ui.BtnBrowse->click();
        QCOMPARE(Table(page)->rowCount(), 0);
        QCOMPARE(page.ui.objFilePath->text(), QString());

        answer.Add(ModalAnswerer::ChooseFile(strGood));
        page.ui.BtnBrowse->click();
        QCOMPARE(page.ui.objFilePath->text(), strGood);
        QCOMPARE(page.ui.objFilePath->toolTip(), strGood);
        QCOMPARE(Table(page)->rowCount(), 7);
        QCOMPARE((QStringList{Cell(page, 0, 4), Cell(page, 0, 5), Cell(page, 0, 6), Cell(page, 0, 3), Cell(page, 0, 1)}),
                 (QStringList{"bootloader1", "preboot.subimg", strGood, "2", "sd"}));
        QCOMPARE((QStringList{Cell(page, 5, 4), Cell(page, 5, 5), Cell(page, 5, 3)}),
                 (QStringList{"system_a", "system.subimg.01", "4"}));
        for (int r = 0; r < 7; ++r)
            QVERIFY(IsTicked(page, r));
        QVERIFY(HeaderTicked(page));
        QCOMPARE(LogTexts(spyLog), (QStringList{"+ 镜像升级:选择镜像路径" + strGood + "成功,共加载 5 个镜像文件",
                                                "+ 镜像升级:已选择镜像包适合烧写16GB Emmc."}));
        QVERIFY(page.ui.BtnBurn->isEnabled());
        QCOMPARE(page.ui.BtnBurn->styleSheet(), QStringLiteral("background:#54D263;"));
        spyLog.clear();

        // The folder loses a list: showing the page again keeps the rows but turns start off.
        QVERIFY(QFile::remove(strGood + "/emmc_image_list"));
        page.Refresh();
        QTRY_VERIFY(!page.ui.BtnBurn->isEnabled());
        QCOMPARE(Table(page)->rowCount(), 7);
        QCOMPARE(LogTexts(spyLog), QStringList{"- 镜像升级:路径无效,请重新【浏览】路径"});
        spyLog.clear();

        answer.Add(ModalAnswerer::ChooseFile(strNoImages));
        page.ui.BtnBrowse->click();
        QCOMPARE(Table(page)->rowCount(), 0);
        QCOMPARE(LogTexts(spyLog), QStringList{"- 镜像升级:路径无效,请重新【浏览】路径"});
        QVERIFY(!page.ui.BtnBurn->isEnabled());
        QCOMPARE(page.ui.BtnBurn->styleSheet(), QStringLiteral("background:#E0E0E0;"));
    }

    void diffDevs_data()
    {
        QTest::addColumn<QStringList>("newList");
        QTest::addColumn<QStringList>("oldList");
        QTest::addColumn<bool>("add");
        QTest::addColumn<QString>("changed");
        QTest::newRow("arrival") << QStringList{"1-1", "2-1"} << QStringList{"2-1"} << true << "1-1";
        QTest::newRow("first arrival") << QStringList{"2-1"} << QStringList{} << true << "2-1";
        QTest::newRow("removal") << QStringList{"1-1"} << QStringList{"1-1", "2-1"} << false << "2-1";
        QTest::newRow("two at once") << QStringList{"1-1", "2-1"} << QStringList{} << true << "";
        QTest::newRow("arrival seen as removal") << QStringList{"1-1"} << QStringList{} << false << "";
        QTest::newRow("one for another") << QStringList{"1-1"} << QStringList{"2-1"} << true << "";
    }
    void diffDevs()
    {
        QFETCH(QStringList, newList);
        QFETCH(QStringList, oldList);
        QFETCH(bool, add);
        QFETCH(QString, changed);
        const auto devs = [](const QStringList& paths) {
            QList<AdbDevInfo> lst;
            for (const QString& p : paths)
                lst.append({p, true, false});
            return lst;
        };
        QCOMPARE(UpgradeRules::DiffDevs(devs(newList), devs(oldList), add).strPath, changed);
    }

    // The image path the page hands to the flash command reaches fastboot as exactly that path.
    void flashFileWord_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/p/boot.subimg";
        QTest::newRow("blank") << "/p dir/boot.subimg";
        QTest::newRow("quote") << "/p/a\"b.subimg";
        QTest::newRow("quotes around blank") << "/p/\"a\" \"-w\".subimg";
        QTest::newRow("dash") << "/p/-w.subimg";
    }
    void flashFileWord()
    {
        QFETCH(QString, path);
        const std::string strWord = MiddleLayer::QuoteHostArg(MiddleLayer::UnquotedPath(UpgradeRules::QuotedFile(path)));
        QCOMPARE(QProcess::splitCommand(QStringLiteral("fastboot flash -- boot ") + QString::fromLocal8Bit(strWord.c_str())),
                 (QStringList{"fastboot", "flash", "--", "boot", path}));
    }
};

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    TestUpgradePackage t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_upgrade_package.moc"
