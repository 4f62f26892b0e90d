// The userdata sub-page: capacities, the sector answer, the package rewrite (byte-exact lists,
// the image copy, every refusal and failure leaving the package as it was), and the eMMC-size
// read on the fake adb with each way it can end.
#include <QtTest>

#include <memory>

#include <QLineEdit>
#include <QPushButton>

#include "../foundation/FileSizeLimit.h"
#include "FakeAndroidTools.h"
#include "GlobalClass.h"
#include "PageSignals.h"
#include "UserDataPackage.h"
#include "UserDataWnd.h"

namespace
{
using Files = QMap<QString, QByteArray>;

// Every file of a folder with its bytes: what "left as it was" is checked against.
Files Snapshot(const QString& strFolder)
{
    Files files;
    for (const QFileInfo& fi : QDir(strFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        files.insert(fi.fileName(), ReadBytes(fi.filePath()));
    return files;
}

const QByteArray kPartList = "#GPT\r\nboot,0,64,\r\nuserdata,0,1,";
const QByteArray kImageList = "boot.subimg,sd1\r\nuserdata.subimg,sd2";
}

Q_DECLARE_METATYPE(LogLines)

class TestParamUserdata : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeAndroidTools> m_pTools;
    QTemporaryDir m_dir;

    QString Package(const QString& strName) const { return m_dir.filePath(strName); }

private Q_SLOTS:
    void initTestCase()
    {
        m_pTools = std::make_unique<FakeAndroidTools>();
        QVERIFY(m_pTools->IsValid());
        GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
    }
    void cleanupTestCase() { m_pTools.reset(); }

    void nearestEmmcSize_data();
    void nearestEmmcSize();
    void parseSectors_data();
    void parseSectors();
    void rewrite_data();
    void rewrite();
    void refusals_data();
    void refusals();
    void imageCopy_data();
    void imageCopy();
    void failedCopyOrWrite();
    void readChain_data();
    void readChain();
    void rewriteThroughPage();
};

void TestParamUserdata::nearestEmmcSize_data()
{
    QTest::addColumn<qint64>("mib");
    QTest::addColumn<int>("gb");
    QTest::newRow("14910 MiB") << qint64(14910) << 16;
    QTest::newRow("29 GB and some") << qint64(29 * 1024 + 700) << 32;
    QTest::newRow("24 GB tie") << qint64(24 * 1024) << 16;
    QTest::newRow("25 GB") << qint64(25 * 1024) << 32;
    QTest::newRow("48 GB tie") << qint64(48 * 1024) << 32;
    QTest::newRow("100 GB") << qint64(100 * 1024) << 128;
    QTest::newRow("1 TB") << qint64(1024 * 1024) << 256;
    QTest::newRow("0") << qint64(0) << 16;
}

void TestParamUserdata::nearestEmmcSize()
{
    QFETCH(qint64, mib);
    QFETCH(int, gb);
    QCOMPARE(UserDataWnd::NearestEmmcSize(mib), gb);
}

void TestParamUserdata::parseSectors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("mib"); // -1: no size
    QTest::newRow("16 GB board") << "30535680\n" << qint64(14910);
    QTest::newRow("blanks and CR LF") << "  122142720 \r\n" << qint64(59640);
    QTest::newRow("one MiB") << "2048" << qint64(1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("not found") << "/system/bin/sh: cat: not found\n" << qint64(-1);
    QTest::newRow("zero") << "0\n" << qint64(-1);
    QTest::newRow("below one MiB") << "1000" << qint64(-1);
    QTest::newRow("negative") << "-30535680" << qint64(-1);
    QTest::newRow("trailing text") << "30535680 sectors" << qint64(-1);
    QTest::newRow("two lines") << "30535680\n30535680\n" << qint64(-1);
    QTest::newRow("overflow") << "99999999999999999999" << qint64(-1);
}

void TestParamUserdata::parseSectors()
{
    QFETCH(QString, text);
    QFETCH(qint64, mib);
    qint64 llMiB = -7;
    QCOMPARE(UserDataPackage::ParseSectors(text, &llMiB), mib >= 0);
    QCOMPARE(llMiB, mib >= 0 ? mib : qint64(-7));
}

void TestParamUserdata::rewrite_data()
{
    QTest::addColumn<QByteArray>("partIn");
    QTest::addColumn<QByteArray>("imageIn");
    QTest::addColumn<qint64>("emmc");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QByteArray>("partOut");
    QTest::addColumn<QByteArray>("imageOut");

    QTest::newRow("userdata last, rest of the eMMC")
        << QByteArray("#GPT\r\nfactory_setting,16,16,\r\nboot_a          ,0\t,64,\r\nsystem_a,0,5500,\r\n"
                      "userdata        ,0\t,9000,")
        << QByteArray("userdata.subimg,sd4\r\nerase,b1\r\nboot.subimg,sd2\r\nx,y,z\r\nformat,sd4")
        << qint64(14910) << qint64(9478)
        << QByteArray("#GPT\r\nfactory_setting,16,16,\r\nboot_a          ,0\t,64,\r\nsystem_a,0,5500,\r\n"
                      "userdata        ,0\t,9330,")
        << QByteArray("u64.subimg,sd4\r\nerase,b1\r\nboot.subimg,sd2\r\nformat,sd4");
    QTest::newRow("capped")
        << QByteArray("#GPT\r\nboot,0,64,\r\nuserdata,0,1,\r\n") << QByteArray("userdata.subimg,sd2\r\n")
        << qint64(14910) << qint64(9478) << QByteArray("#GPT\r\nboot,0,64,\r\nuserdata        ,0\t,9478,")
        << QByteArray("u64.subimg,sd2\r\n");
    QTest::newRow("others larger than the eMMC")
        << QByteArray("#GPT\r\nsystem,0,20000,\r\nuserdata,0,1,") << QByteArray("userdata.subimg,sd2")
        << qint64(14910) << qint64(9478) << QByteArray("#GPT\r\nsystem,0,20000,\r\nuserdata        ,0\t,9478,")
        << QByteArray("u64.subimg,sd2");
    QTest::newRow("LF, blank and comment lines, an unreadable size")
        << QByteArray("#GPT\n\n# comment\nboot,0,64,\nmisc,0,abc,\nuserdata,0,1,\n")
        << QByteArray("  userdata_16g.subimg , sd3\n\nerase,b2\n") << qint64(14910) << qint64(233702)
        << QByteArray("#GPT\r\nboot,0,64,\r\nmisc,0,abc,\r\nuserdata        ,0\t,14846,")
        << QByteArray("u64.subimg, sd3\r\nerase,b2\r\n");
    QTest::newRow("sizes past any eMMC")
        << QByteArray("#GPT\r\na,0,9223372036854775807,\r\nb,0,9223372036854775807,\r\nuserdata,0,1,")
        << QByteArray("userdata.subimg,sd3") << qint64(14910) << qint64(9478)
        << QByteArray("#GPT\r\na,0,9223372036854775807,\r\nb,0,9223372036854775807,\r\nuserdata        ,0\t,9478,")
        << QByteArray("u64.subimg,sd3");
    QTest::newRow("a negative size takes no room")
        << QByteArray("#GPT\r\nodd,0,-5000,\r\nuserdata,0,1,") << QByteArray("userdata.subimg,sd2") << qint64(14910)
        << qint64(233702) << QByteArray("#GPT\r\nodd,0,-5000,\r\nuserdata        ,0\t,14910,") << QByteArray("u64.subimg,sd2");
    // A partition after userdata is its own line and takes its own room.
    QTest::newRow("userdata not last")
        << QByteArray("#GPT\r\nboot,0,64,\r\nuserdata,0,1,\r\ncache,0,512,\r\n") << QByteArray("userdata.subimg,sd2\r\n")
        << qint64(14910) << qint64(233702) << QByteArray("#GPT\r\nboot,0,64,\r\nuserdata        ,0\t,14334,\r\ncache,0,512,")
        << QByteArray("u64.subimg,sd2\r\n");
}

void TestParamUserdata::rewrite()
{
    QFETCH(QByteArray, partIn);
    QFETCH(QByteArray, imageIn);
    QFETCH(qint64, emmc);
    QFETCH(qint64, cap);
    QFETCH(QByteArray, partOut);
    QFETCH(QByteArray, imageOut);
    const QString strPkg = Package(QStringLiteral("rewrite/%1").arg(QTest::currentDataTag()));
    QVERIFY(WriteBytes(strPkg + "/emmc_part_list", partIn));
    QVERIFY(WriteBytes(strPkg + "/emmc_image_list", imageIn));
    const QString strImage = Package("chosen/u64.subimg");
    QVERIFY(WriteBytes(strImage, "NEW"));

    QString strError;
    QVERIFY(UserDataPackage::Apply({strPkg, strImage, emmc, cap}, &strError));
    QCOMPARE(strError, QString());
    QCOMPARE(ReadBytes(strPkg + "/emmc_part_list"), partOut);
    QCOMPARE(ReadBytes(strPkg + "/emmc_image_list"), imageOut);
    QCOMPARE(ReadBytes(strPkg + "/u64.subimg"), QByteArray("NEW"));
}

void TestParamUserdata::refusals_data()
{
    QTest::addColumn<QByteArray>("part"); // null: no file
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("chosen"); // the chosen image's file name
    QTest::newRow("no partition list") << QByteArray() << kImageList << "读取列表文件失败，镜像包未修改: " << "userdata.subimg";
    QTest::newRow("no image list") << kPartList << QByteArray() << "读取列表文件失败，镜像包未修改: " << "userdata.subimg";
    QTest::newRow("no lists at all") << QByteArray() << QByteArray() << "读取列表文件失败，镜像包未修改: " << "userdata.subimg";
    QTest::newRow("no userdata partition") << QByteArray("#GPT\r\nboot,0,64,\r\nuser_data,0,1,\r\nuserdata,0,1\r\n")
                                           << kImageList << "emmc_part_list中没有userdata分区，镜像包未修改" << "userdata.subimg";
    QTest::newRow("empty partition list") << QByteArray("") << kImageList << "emmc_part_list中没有userdata分区，镜像包未修改"
                                          << "userdata.subimg";
    QTest::newRow("no userdata image") << kPartList << QByteArray("boot.subimg,sd1\r\nuserdata.subimg,sd2,x\r\n")
                                       << "emmc_image_list中没有userdata镜像，镜像包未修改" << "userdata.subimg";

    // The image's name becomes the first field of an image-list line, which readers split at
    // commas and trim: a name they would read back as another file (or as none) would leave a
    // package that burns without its userdata image, or with an old one.
    const QString strBadName = QStringLiteral("Userdata镜像文件名无法写入emmc_image_list，镜像包未修改: ");
    QTest::newRow("comma") << kPartList << kImageList << strBadName << "user,data.subimg";
    QTest::newRow("blank at the end") << kPartList << kImageList << strBadName << "userdata.subimg ";
    QTest::newRow("blank at the start") << kPartList << kImageList << strBadName << " userdata.subimg";
    QTest::newRow("line feed") << kPartList << kImageList << strBadName << "user\ndata.subimg";
    QTest::newRow("carriage return") << kPartList << kImageList << strBadName << "userdata\r.subimg";
    QTest::newRow("a list's own name") << kPartList << kImageList << strBadName << "emmc_part_list";
}

void TestParamUserdata::refusals()
{
    QFETCH(QByteArray, part);
    QFETCH(QByteArray, image);
    QFETCH(QString, error);
    QFETCH(QString, chosen);
    const QString strPkg = Package(QStringLiteral("refusal/%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(strPkg));
    if (!part.isNull())
        QVERIFY(WriteBytes(strPkg + "/emmc_part_list", part));
    if (!image.isNull())
        QVERIFY(WriteBytes(strPkg + "/emmc_image_list", image));
    QVERIFY(WriteBytes(strPkg + "/userdata.subimg", "OLD"));
    const Files before = Snapshot(strPkg);
    const QString strChosen = Package("chosen/" + chosen);
    QVERIFY(WriteBytes(strChosen, "NEW"));

    QString strError;
    QVERIFY(!UserDataPackage::Apply({strPkg, strChosen, 14910, 9478}, &strError));
    QVERIFY2(strError.startsWith(error), qPrintable(strError));
    QCOMPARE(Snapshot(strPkg), before);
}

void TestParamUserdata::imageCopy_data()
{
    QTest::addColumn<QString>("chosen"); // relative to the test folder; "pkg/" is the package
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("userdataBytes");
    QTest::newRow("already in the package") << "pkg/userdata.subimg"
                                            << QStringList{"emmc_image_list", "emmc_part_list", "userdata.subimg"}
                                            << QByteArray("OLD");
    QTest::newRow("same name elsewhere") << "other/userdata.subimg"
                                         << QStringList{"emmc_image_list", "emmc_part_list", "userdata.subimg"}
                                         << QByteArray("NEW");
    QTest::newRow("new name") << "other/u64.subimg"
                              << QStringList{"emmc_image_list", "emmc_part_list", "u64.subimg", "userdata.subimg"}
                              << QByteArray("OLD");
}

void TestParamUserdata::imageCopy()
{
    QFETCH(QString, chosen);
    QFETCH(QStringList, files);
    QFETCH(QByteArray, userdataBytes);
    const QString strRoot = Package(QStringLiteral("copy/%1").arg(QTest::currentDataTag()));
    const QString strPkg = strRoot + "/pkg";
    QVERIFY(WriteBytes(strPkg + "/emmc_part_list", kPartList));
    QVERIFY(WriteBytes(strPkg + "/emmc_image_list", kImageList));
    QVERIFY(WriteBytes(strPkg + "/userdata.subimg", "OLD"));
    const QString strChosen = strRoot + "/" + chosen;
    if (!QFileInfo::exists(strChosen))
        QVERIFY(WriteBytes(strChosen, "NEW"));

    QString strError;
    QVERIFY(UserDataPackage::Apply({strPkg, strChosen, 14910, 9478}, &strError));
    QCOMPARE(QDir(strPkg).entryList(QDir::Files | QDir::Hidden), files);
    QCOMPARE(ReadBytes(strPkg + "/userdata.subimg"), userdataBytes);
    QCOMPARE(ReadBytes(strChosen), chosen.startsWith("pkg/") ? QByteArray("OLD") : QByteArray("NEW"));
    QCOMPARE(ReadBytes(strPkg + "/emmc_image_list"), "boot.subimg,sd1\r\n" + QFileInfo(chosen).fileName().toUtf8() + ",sd2");
}

// Writes that fail part-way (a disk that fills up) leave the package as it was.
void TestParamUserdata::failedCopyOrWrite()
{
    const QString strPkg = Package("failing/pkg");
    QVERIFY(WriteBytes(strPkg + "/emmc_part_list", kPartList));
    QVERIFY(WriteBytes(strPkg + "/userdata.subimg", "OLD"));
    QVERIFY(WriteBytes(Package("failing/big/userdata.subimg"), QByteArray(64 * 1024, 'N')));
    QByteArray longList = "userdata.subimg,sd2\r\n";
    for (int i = 0; i < 20; ++i)
        longList += "erase,b1\r\n";
    QVERIFY(WriteBytes(strPkg + "/emmc_image_list", longList));
    QVERIFY(WriteBytes(Package("failing/small/u.subimg"), "NEW"));
    const Files before = Snapshot(strPkg);

    QString strError;
    {
        FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.IsSet());
        QVERIFY(!UserDataPackage::Apply({strPkg, Package("failing/big/userdata.subimg"), 14910, 9478}, &strError));
    }
    QVERIFY2(strError.startsWith("Userdata镜像拷贝失败，镜像包未修改: "), qPrintable(strError));
    QCOMPARE(Snapshot(strPkg), before);

    // The partition list fits under the limit, the image list does not: the partition list is
    // put back.
    {
        FileSizeLimit limit(150);
        QVERIFY(!UserDataPackage::Apply({strPkg, Package("failing/small/u.subimg"), 14910, 9478}, &strError));
    }
    QCOMPARE(strError, "写入列表文件失败: " + strPkg + "/emmc_image_list");
    Files after = Snapshot(strPkg);
    QCOMPARE(after.take("u.subimg"), QByteArray("NEW"));
    QCOMPARE(after, before);

    // The old partition list (long with notes the rewrite drops) can't be put back either: the
    // two lists now disagree, and the operator must hear that the package was changed.
    QByteArray longPartList = kPartList + "\r\n";
    for (int i = 0; i < 20; ++i)
        longPartList += "# a note\r\n";
    QVERIFY(WriteBytes(strPkg + "/emmc_part_list", longPartList));
    {
        FileSizeLimit limit(150);
        QVERIFY(!UserDataPackage::Apply({strPkg, Package("failing/small/u.subimg"), 14910, 9478}, &strError));
    }
    QCOMPARE(strError, "写入列表文件失败: " + strPkg + "/emmc_image_list，emmc_part_list已被修改且无法恢复，请勿烧写此镜像包: " +
                           strPkg + "/emmc_part_list");
    QVERIFY(ReadBytes(strPkg + "/emmc_part_list") != longPartList);
    QCOMPARE(ReadBytes(strPkg + "/emmc_image_list"), longList);
}

void TestParamUserdata::readChain_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<LogLines>("log");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("shell"); // the lines the board's shell got
    QTest::addColumn<bool>("killed");

    const QStringList all{"su", "cat /sys/block/mmcblk0/size"};
    const LogLines failed{{"读取Emmc大小失败", false}};
    QTest::newRow("16 GB board") << "size 30535680" << LogLines{{"读取Emmc大小完成", true}} << "16" << all << true;
    // The session goes away while the size is read: the last board's size must not be shown.
    QTest::newRow("lost at the size") << "lost cat" << failed << "" << all << true;
    QTest::newRow("no such file") << "" << failed << "" << all << true;
    QTest::newRow("empty answer") << "size " << failed << "" << all << true;
    QTest::newRow("no adb board") << "mode none" << LogLines{{"未发现ADB设备", false}} << "" << QStringList() << false;
    QTest::newRow("start-server waits") << "waiting start-server" << failed << "" << QStringList() << true;
    QTest::newRow("shell waits") << "waiting shell" << failed << "" << QStringList() << true;
    QTest::newRow("lost at su") << "lost su" << failed << "" << QStringList{"su"} << true;
}

void TestParamUserdata::readChain()
{
    QFETCH(QString, setup);
    QFETCH(LogLines, log);
    QFETCH(QString, shown);
    QFETCH(QStringList, shell);
    QFETCH(bool, killed);

    FakeAndroidTools& t = *m_pTools;
    // What the fakes were prepared with for the row before goes first.
    QDir(t.StateDir() + "/answers").removeRecursively();
    QDir(t.StateDir() + "/shell").removeRecursively();
    t.ClearLogs();
    t.SetMode("adb");
    const QString strArg = setup.section(' ', 1);
    if (setup.startsWith("size"))
        t.ShellText("cat /sys/block/mmcblk0/size", strArg.toUtf8() + "\n");
    else if (setup.startsWith("mode"))
        t.SetMode(strArg);
    else if (setup.startsWith("waiting"))
        t.AnswerWaiting("adb", strArg);
    else if (setup.startsWith("lost"))
    {
        FakeAndroidTools::Answer end;
        end.strMode = "end";
        end.bOnce = true;
        t.AddShellAnswer(strArg == "cat" ? "cat /sys/block/mmcblk0/size" : strArg, end);
    }

    UserDataWnd page;
    page.SetBtnEnable(true);
    QSignalSpy spyLog(&page, &UserDataWnd::SendLog);
    QSignalSpy spyEdit(&page, &UserDataWnd::SendEdit);
    // The host unlocks only while no sub-page says it is busy.
    QList<bool> busyAtEdit;
    connect(&page, &UserDataWnd::SendEdit, [&] { busyAtEdit << page.IsBusy(); });
    page.findChild<QPushButton*>("objGetEmmcSize")->click();
    QVERIFY(page.IsBusy());
    QVERIFY(!page.isEnabled());
    QCOMPARE(GlobalClass::GetInstance()->m_iWorkMode, int(ModeReadEmmcSize));
    QTRY_VERIFY_WITH_TIMEOUT(!page.IsBusy(), 20000);

    QCOMPARE(LogLinesOf(spyLog), log);
    QCOMPARE(EditsOf(spyEdit), (QList<bool>{false, true}));
    QCOMPARE(busyAtEdit, (QList<bool>{true, false}));
    QVERIFY(page.isEnabled());
    QCOMPARE(page.findChild<QLineEdit*>("objEmmcSize")->text(), shown);
    QCOMPARE(t.ShellLines(), shell);
    auto killServer = [&t] {
        for (const FakeAndroidTools::Call& c : t.Calls("adb"))
        {
            if (c.args == QStringList{"kill-server"})
                return true;
        }
        return false;
    };
    if (killed)
        QTRY_VERIFY_WITH_TIMEOUT(killServer(), 10000);
    else
        QVERIFY(!killServer());
}

void TestParamUserdata::rewriteThroughPage()
{
    const QString strPkg = Package("page/pkg");
    QVERIFY(WriteBytes(strPkg + "/emmc_part_list", kPartList));
    QVERIFY(WriteBytes(strPkg + "/emmc_image_list", kImageList));
    QVERIFY(WriteBytes(Package("page/u64.subimg"), "NEW"));

    UserDataWnd page;
    QSignalSpy spyLog(&page, &UserDataWnd::SendLog);
    QSignalSpy spyEdit(&page, &UserDataWnd::SendEdit);
    QList<bool> busyAtEdit;
    connect(&page, &UserDataWnd::SendEdit, [&] { busyAtEdit << page.IsBusy(); });
    auto* pGenerate = page.findChild<QPushButton*>("objGenerate");
    // No board needed, but all three inputs.
    page.SetBtnEnable(false);
    page.SetImageFolder(strPkg);
    page.SetUserdataImage(Package("page/u64.subimg"));
    pGenerate->click();
    QCOMPARE(LogLinesOf(spyLog), (LogLines{{"Emmc大小、镜像路径、Userdata镜像均不可为空", false}}));
    QVERIFY(spyEdit.isEmpty());

    spyLog.clear();
    Q_EMIT page.ReadEmmcSizeRet("122142720\n");
    QCOMPARE(page.findChild<QLineEdit*>("objEmmcSize")->text(), QString("64"));
    pGenerate->click();
    QVERIFY(page.IsBusy());
    QTRY_VERIFY(!page.IsBusy());
    QCOMPARE(LogLinesOf(spyLog), (LogLines{{"读取Emmc大小完成", true}, {"镜像包中Userdata自适应完成，可进行镜像烧写", true}}));
    QCOMPARE(EditsOf(spyEdit), (QList<bool>{false, true}));
    QCOMPARE(busyAtEdit, (QList<bool>{true, false}));
    QVERIFY(page.isEnabled());
    // 59640 MiB less 64 is more than the 64 GB cap.
    QCOMPARE(ReadBytes(strPkg + "/emmc_part_list"), QByteArray("#GPT\r\nboot,0,64,\r\nuserdata        ,0\t,54782,"));
    QCOMPARE(ReadBytes(strPkg + "/u64.subimg"), QByteArray("NEW"));
}

QTEST_MAIN(TestParamUserdata)
#include "tst_paramuserdata.moc"
