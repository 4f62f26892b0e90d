// The burn pages' file work without widgets: the package rules, the copies into the image root,
// the list files around a batch and the SPI-flash image rules.

#include <QtTest>

#include <atomic>
#include <unistd.h>

#include "BurnFiles.h"
#include "BurnPackageFixture.h"
#include "EmmcPackage.h"
#include "SpiImage.h"
#include "TempAppDir.h"
#include "../foundation/FileSizeLimit.h"

namespace
{
struct Line
{
    QString strText;
    bool bSuccess;
};

// Collects the user-log lines of one call.
struct Lines
{
    QList<Line> lst;
    BurnFiles::LogFn Fn()
    {
        return [this](const QString& s, bool b) { lst.append({s, b}); };
    }
    QStringList Red() const
    {
        QStringList out;
        for (const Line& l : lst)
            if (!l.bSuccess)
                out << l.strText;
        return out;
    }
    QStringList All() const
    {
        QStringList out;
        for (const Line& l : lst)
            out << l.strText;
        return out;
    }
};

bool Write(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray Read(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A file of the size without writing its bytes.
bool Sparse(const QString& strPath, qint64 llSize)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(llSize);
}

QString Kib(int iKiB) { return QString::number(iKiB); }

const std::atomic<bool> kGo{false};
const QFileDevice::Permissions kWriteBits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;

QStringList Names(const std::list<ImageFileRecord>& lst)
{
    QStringList out;
    for (const ImageFileRecord& r : lst)
        out << r.strName + QLatin1Char(':') + QString::number(r.iWeight);
    return out;
}
}

class TestBurnFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_pTmp;
    QString P(const QString& strRel) const { return m_pTmp->filePath(strRel); }

private Q_SLOTS:
    void init() { m_pTmp = std::make_unique<QTemporaryDir>(); }

    void realPaths()
    {
        QVERIFY(QDir().mkpath(P("a/b")));
        QVERIFY(QFile::link(P("a"), P("link")));
        const QString strB = BurnFiles::RealPath(P("a/b"));
        for (const QString& strSpelling : {P("link/b"), P("a/./b"), P("a//b"), P("a/b/"), P("a/c/../b")})
            QVERIFY2(BurnFiles::SamePlace(strSpelling, P("a/b")), qPrintable(strSpelling));
        QCOMPARE(BurnFiles::RealPath(P("link/b/not/yet")), strB + "/not/yet");
        QVERIFY(BurnFiles::Inside(P("link/b/x"), P("a")));
        QVERIFY(BurnFiles::Inside(P("a/b"), P("link/")));
        QVERIFY(!BurnFiles::Inside(P("a"), P("a")));
        QVERIFY(!BurnFiles::Inside(P("ab"), P("a")));
        QVERIFY(!BurnFiles::SamePlace(QString(), QString()));
        QCOMPARE(BurnFiles::ExpandAppDir("./images_vs680/eMMCimg/", "/opt/k"), QString("/opt/k/images_vs680/eMMCimg/"));
        QCOMPARE(BurnFiles::ExpandAppDir("/abs/x", "/opt/k"), QString("/abs/x"));
    }

    void findUserdata_data()
    {
        QTest::addColumn<QByteArray>("partList");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("line index") << QByteArray("#GPT\r\nboot,0,8,\r\nuserdata,0,4800,\r\n") << qint64(4800) << "sd2";
        QTest::newRow("blanks around") << QByteArray("#GPT\n a,0,1,\n userdata ,0, 77 ,\n") << qint64(77) << "sd2";
        QTest::newRow("first only") << QByteArray("#GPT\nuserdata,0,5,\nuserdata,0,6,\n") << qint64(5) << "sd1";
        QTest::newRow("not a number") << QByteArray("#GPT\nuserdata,0,lots,\n") << qint64(0) << "sd1";
        QTest::newRow("three fields") << QByteArray("#GPT\nuserdata,0,5\n") << qint64(0) << "unchanged";
        QTest::newRow("none") << QByteArray("#GPT\nboot,0,8,\n") << qint64(0) << "unchanged";
    }
    void findUserdata()
    {
        QFETCH(QByteArray, partList);
        QFETCH(qint64, size);
        QFETCH(QString, name);
        QVERIFY(Write(P("emmc_part_list"), partList));
        QString strName = "unchanged";
        QCOMPARE(EmmcPackage::FindUserdata(P("emmc_part_list"), &strName), size);
        QCOMPARE(strName, name);
        QString strKept = "kept";
        QCOMPARE(EmmcPackage::FindUserdata(P("missing"), &strKept), qint64(0));
        QCOMPARE(strKept, QString("kept"));
    }

    // The rules a package must meet, with the records it makes: name:weight in list order.
    void checkImageDir_data()
    {
        QTest::addColumn<QByteArray>("imageList");
        QTest::addColumn<QByteArray>("partList");
        QTest::addColumn<QStringList>("files");  // name=size in bytes
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("red");

        const QByteArray parts = "#GPT\r\nboot,0,8,\r\nuserdata,0,4800,\r\n";
        QTest::newRow("weights below and from 1000 KiB")
            << QByteArray("a.subimg,sd1\r\nb.subimg,sd1\r\nc.subimg,sd1\r\n") << parts
            << QStringList{"a.subimg=1023", "b.subimg=" + Kib(999 * 1024), "c.subimg=" + Kib(1000 * 1024)}
            << QStringList{"a.subimg:0", "b.subimg:49950", "c.subimg:1000"} << QString();
        QTest::newRow("userdata at least its partition")
            << QByteArray("userdata.subimg,sd2\r\nUserData2.subimg,sd2\r\n") << parts
            << QStringList{"userdata.subimg=2048", "UserData2.subimg=" + Kib(300 * 1024 * 1024)}
            << QStringList{"userdata.subimg:204800", "UserData2.subimg:307200"} << QString();
        QTest::newRow("userdata below 24 MiB")
            << QByteArray("userdata.subimg,sd1\r\nformat,sd1\r\n") << QByteArray("#GPT\nuserdata,0,23,\n")
            << QStringList{"userdata.subimg=" + Kib(2 * 1024)} << QStringList{"userdata.subimg:100", "sd1:0"}
            << QString();
        QTest::newRow("format by containment, other lines add nothing")
            << QByteArray("format,sd2\r\nformat,sd21\r\nformat,sd3\r\nerase,sd2\r\nboot.img,sd1\r\n") << parts
            << QStringList{} << QStringList{"sd2:204800", "sd2:204800"} << QString();
        QTest::newRow("format without a userdata line")
            << QByteArray("format,sd4\n") << QByteArray("#GPT\nboot,0,8,\n") << QStringList{} << QStringList{":0"}
            << QString();
        QTest::newRow("blank lines and filler")
            << QByteArray("\r\n  a.subimg ,sd1\r\n\r\n\t\n") << parts << QStringList{"a.subimg=2048"}
            << QStringList{"a.subimg:100"} << QString();
        QTest::newRow("900 MiB and some KiB pass")
            << QByteArray("big.subimg,sd1\n") << parts << QStringList{"big.subimg=" + QString::number(901LL * 1048576 - 1)}
            << QStringList{"big.subimg:922623"} << QString();
        QTest::newRow("901 MiB fail")
            << QByteArray("a.subimg,sd1\nbig.subimg,sd1\n") << parts
            << QStringList{"a.subimg=10", "big.subimg=" + QString::number(901LL * 1048576)} << QStringList{}
            << QString("镜像烧写:镜像文件big.subimg超过900MB，请拆分/压缩处理后再烧写");
        QTest::newRow("missing image")
            << QByteArray("a.subimg,sd1\r\n") << parts << QStringList{} << QStringList{}
            << QString("镜像烧写:镜像路径下缺少a.subimg文件");
        QTest::newRow("line without a target")
            << QByteArray("a.subimg,sd1\r\nboot.subimg\r\n") << parts << QStringList{"a.subimg=10", "boot.subimg=10"}
            << QStringList{} << QString("镜像烧写:emmc_image_list中的行\"boot.subimg\"不是\"镜像名,目标\"格式,请检查镜像列表");
        QTest::newRow("three fields")
            << QByteArray("a.subimg,sd1,x\n") << parts << QStringList{"a.subimg=10"} << QStringList{}
            << QString("镜像烧写:emmc_image_list中的行\"a.subimg,sd1,x\"不是\"镜像名,目标\"格式,请检查镜像列表");
        QTest::newRow("empty target")
            << QByteArray("a.subimg, \n") << parts << QStringList{"a.subimg=10"} << QStringList{}
            << QString("镜像烧写:emmc_image_list中的行\"a.subimg,\"不是\"镜像名,目标\"格式,请检查镜像列表");
        // The board asks for it inside the image root's copy, which the copy of the package
        // leaves it out of: the burn could only fail.
        QTest::newRow("image outside the package")
            << QByteArray("a.subimg,sd1\r\nsub/../../out.subimg,sd2\r\n") << parts
            << QStringList{"a.subimg=10", "sub/x=1", "../out.subimg=10"} << QStringList{}
            << QString("镜像烧写:镜像文件sub/../../out.subimg不在镜像路径下,请检查emmc_image_list");
        QTest::newRow("no part list") << QByteArray("a.subimg,sd1\n") << QByteArray() << QStringList{"a.subimg=10"}
                                      << QStringList{} << QString("镜像烧写: 路径无效,请重新【浏览】路径");
    }
    void checkImageDir()
    {
        QFETCH(QByteArray, imageList);
        QFETCH(QByteArray, partList);
        QFETCH(QStringList, files);
        QFETCH(QStringList, records);
        QFETCH(QString, red);
        QVERIFY(Write(P("pkg/emmc_image_list"), imageList));
        if (!partList.isEmpty())
            QVERIFY(Write(P("pkg/emmc_part_list"), partList));
        for (const QString& f : files)
            QVERIFY(Sparse(P("pkg/" + f.section('=', 0, 0)), f.section('=', 1).toLongLong()));

        Lines lines;
        BurnRecords out;
        out.lstRecords.push_back({"stale", 1, {}});
        const bool bOk = EmmcPackage::CheckImageDir(P("pkg"), &out, lines.Fn());
        QCOMPARE(bOk, red.isEmpty());
        QCOMPARE(lines.Red(), red.isEmpty() ? QStringList() : QStringList{red});
        QCOMPARE(Names(out.lstRecords), records);
        int iTotal = 0;
        for (const ImageFileRecord& r : out.lstRecords)
            iTotal += r.iWeight;
        QCOMPARE(out.iTotalWeight, iTotal);
        for (const ImageFileRecord& r : out.lstRecords)
            if (r.strName.contains("subimg"))
                QCOMPARE(r.strModifyTime,
                         QFileInfo(P("pkg/" + r.strName)).lastModified().toString("yyyy-MM-dd hh:mm:ss"));
    }

    void checkImageDirMissingAndUnreadable()
    {
        Lines lines;
        BurnRecords out;
        QVERIFY(!EmmcPackage::CheckImageDir(P("nowhere"), &out, lines.Fn()));
        QCOMPARE(lines.Red(), QStringList{"镜像烧写: 镜像路径" + P("nowhere") + "不存在,请重新浏览"});

        // An image list that is there but can't be read (whoever runs the test) fails: it would
        // otherwise pass as a package with nothing to burn.
        QVERIFY(Write(P("pkg/emmc_part_list"), "#GPT\n"));
        QVERIFY(QFile::link("/proc/self/mem", P("pkg/emmc_image_list")));
        lines.lst.clear();
        QVERIFY(!EmmcPackage::CheckImageDir(P("pkg"), &out, lines.Fn()));
        QCOMPARE(lines.Red(), QStringList{"镜像烧写: 路径无效,请重新【浏览】路径"});
    }

    void checkUbootDir()
    {
        QVERIFY(burnpkg::WriteUbootSet(P("uboot")));
        Lines lines;
        QVERIFY(EmmcPackage::CheckUbootDir(P("uboot"), lines.Fn()));
        QVERIFY(QFile::remove(P("uboot/ddr_phy_fw_07.img")));
        QVERIFY(QFile::remove(P("uboot/sysinit.img")));
        QVERIFY(!EmmcPackage::CheckUbootDir(P("uboot"), lines.Fn()));
        QVERIFY(!EmmcPackage::CheckUbootDir(P("nowhere"), lines.Fn()));
        QCOMPARE(lines.Red(), (QStringList{"UBoot路径无效，未包含ddr_phy_fw_07.img文件", "UBoot路径无效，未包含minildr.img文件"}));
    }

    // The package copy empties the image root's folder and fills it; the source stays whole.
    void copyImageDir()
    {
        QVERIFY(burnpkg::WriteEmmcPackage(P("usb/pkg"), burnpkg::DefaultImages()));
        QVERIFY(Write(P("usb/pkg/sub/note.txt"), "n"));
        QVERIFY(Write(P("usb/pkg/.hidden"), "h"));
        QVERIFY(Write(P("root/eMMCimg/old.subimg"), "old"));
        QFile::setPermissions(P("usb/pkg/tiny.subimg"), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
        const QByteArray tiny = Read(P("usb/pkg/tiny.subimg"));

        Lines lines;
        BurnRecords out;
        QVERIFY(EmmcPackage::CheckAndCopyImage(P("usb/pkg/"), P("root"), kGo, &out, lines.Fn()));
        QCOMPARE(lines.All(), (QStringList{"正在对镜像文件进行检测，请稍等...", "正在对镜像文件进行检测，请稍等...",
                                         "检测完成！镜像烧写:选择镜像路径" + P("usb/pkg/") + "成功,路径下共有 4 个镜像文件。"}));
        QCOMPARE(QDir(P("root/eMMCimg")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"boot.subimg", "devinfo.subimg", "emmc_image_list", "emmc_part_list", "sub",
                              "system.subimg", "tiny.subimg"}));
        QCOMPARE(Read(P("root/eMMCimg/tiny.subimg")), tiny);
        QCOMPARE(Read(P("root/eMMCimg/sub/note.txt")), QByteArray("n"));
        // The copy is writable for the next copy; the source keeps its own bits and its files.
        QVERIFY(QFileInfo(P("root/eMMCimg/tiny.subimg")).permission(QFileDevice::WriteOwner));
        QCOMPARE(QFile::permissions(P("usb/pkg/tiny.subimg")) & kWriteBits, QFileDevice::Permissions());
        QCOMPARE(QDir(P("usb/pkg")).entryList(QDir::Files | QDir::Hidden).size(), 7);
        // No temporary file stays behind.
        QCOMPARE(QDir(P("root/eMMCimg")).entryList({"*.*.*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // The package that already is the image root's folder, under any spelling, is left alone;
    // folders inside one another are refused before anything is removed.
    void copyImageDirSamePlaceAndNesting_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("bOk");
        QTest::newRow("same, trailing slash") << "root/eMMCimg/" << "root/eMMCimg" << true;
        QTest::newRow("same, through a link") << "rootlink/eMMCimg" << "root/eMMCimg" << true;
        QTest::newRow("same, dot and double slash") << "root/./eMMCimg//" << "root/eMMCimg" << true;
        QTest::newRow("the image root itself") << "root" << "root/eMMCimg" << false;
        QTest::newRow("a folder inside the target") << "root/eMMCimg/sub" << "root/eMMCimg" << false;
        QTest::newRow("inside, through a link") << "rootlink/eMMCimg/sub" << "root/eMMCimg" << false;
    }
    void copyImageDirSamePlaceAndNesting()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, bOk);
        QVERIFY(burnpkg::WriteEmmcPackage(P("root/eMMCimg"), burnpkg::DefaultImages()));
        QVERIFY(burnpkg::WriteEmmcPackage(P("root/eMMCimg/sub"), burnpkg::DefaultImages()));
        QVERIFY(QFile::link(P("root"), P("rootlink")));
        const QStringList before = QDir(P("root/eMMCimg")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QByteArray boot = Read(P("root/eMMCimg/sub/boot.subimg"));

        Lines lines;
        QCOMPARE(EmmcPackage::CopyImageDir(P(source), P(target), kGo, lines.Fn()), bOk);
        QCOMPARE(lines.All(), QStringList());
        QCOMPARE(QDir(P("root/eMMCimg")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(Read(P("root/eMMCimg/sub/boot.subimg")), boot);
    }

    void copyImageDirFailureIsReported()
    {
        QVERIFY(burnpkg::WriteEmmcPackage(P("root"), burnpkg::DefaultImages()));
        Lines lines;
        BurnRecords out;
        QVERIFY(!EmmcPackage::CheckAndCopyImage(P("root"), P("root"), kGo, &out, lines.Fn()));
        QCOMPARE(lines.Red(), QStringList{"检测失败！检测过程保证U盘不被移除，请重新浏览检测。"});
        QCOMPARE(QDir(P("root")).entryList(QDir::Files).size(), 6);

        // A stop ends the copy with the source whole and no file half-written in the target.
        QVERIFY(QDir().mkpath(P("other")));
        const std::atomic<bool> stop{true};
        lines.lst.clear();
        QVERIFY(!EmmcPackage::CopyImageDir(P("root"), P("other/eMMCimg"), stop, lines.Fn()));
        QCOMPARE(QDir(P("other/eMMCimg")).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(QDir(P("root")).entryList(QDir::Files).size(), 6);
    }

    // The U-Boot set merges into the image root: its own "UBoot_SDK" may lie inside the root,
    // the root inside the set may not. Read-only copies of the last run are replaced.
    void copyUbootDir()
    {
        QVERIFY(burnpkg::WriteUbootSet(P("root/UBoot_SDK"), 7));
        QVERIFY(Write(P("root/minildr.img"), "stale"));
        QFile::setPermissions(P("root/minildr.img"), QFileDevice::ReadOwner);
        QVERIFY(Write(P("root/keep.txt"), "k"));
        Lines lines;
        QVERIFY(EmmcPackage::CheckAndCopyUboot(P("root/UBoot_SDK"), P("root"), false, kGo, lines.Fn()));
        QCOMPARE(lines.All(), QStringList());
        for (const QString& f : EmmcPackage::UbootFiles())
            QCOMPARE(Read(P("root/" + f)), Read(P("root/UBoot_SDK/" + f)));
        QCOMPARE(Read(P("root/keep.txt")), QByteArray("k"));

        // With MDK chosen the progress and success lines appear.
        QVERIFY(burnpkg::WriteUbootSet(P("mdk"), 9));
        QVERIFY(EmmcPackage::CheckAndCopyUboot(P("mdk"), P("root"), true, kGo, lines.Fn()));
        QCOMPARE(lines.All(), (QStringList{"正在对MDK UBoot文件进行检测，请稍等...",
                                         "检测完成！镜像烧写:选择MDK UBoot路径" + P("mdk") + "成功", "若要更改MDK UBoot,请浏览..."}));
        QCOMPARE(Read(P("root/sysinit.img")), Read(P("mdk/sysinit.img")));

        // The root inside the set: refused, and said even without MDK.
        QVERIFY(burnpkg::WriteUbootSet(P("set")));
        lines.lst.clear();
        QVERIFY(!EmmcPackage::CheckAndCopyUboot(P("set"), P("set/root"), false, kGo, lines.Fn()));
        QCOMPARE(lines.Red(), QStringList{"检测失败！MDK UBoot检测过程保证U盘不被移除，请重新浏览检测。"});
        // The set that is the root itself, spelled otherwise: nothing to copy.
        lines.lst.clear();
        QVERIFY(EmmcPackage::CheckAndCopyUboot(P("set/./"), P("set"), false, kGo, lines.Fn()));
        QCOMPARE(lines.All(), QStringList());
    }

    void checkBeforeBurn()
    {
        QVERIFY(burnpkg::WriteEmmcPackage(P("pkg"), burnpkg::DefaultImages()));
        BurnRecords recs;
        Lines lines;
        QVERIFY(EmmcPackage::CheckImageDir(P("pkg"), &recs, lines.Fn()));
        QCOMPARE(EmmcPackage::CheckBeforeBurn(P("pkg"), recs.lstRecords, lines.Fn()), EmmcPackage::PreCheck::Ok);

        QFile f(P("pkg/boot.subimg"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        f.close();
        QCOMPARE(EmmcPackage::CheckBeforeBurn(P("pkg"), recs.lstRecords, lines.Fn()), EmmcPackage::PreCheck::Changed);
        QCOMPARE(lines.All(), QStringList());

        QVERIFY(EmmcPackage::CheckImageDir(P("pkg"), &recs, lines.Fn()));
        QVERIFY(QFile::remove(P("pkg/system.subimg")));
        QCOMPARE(EmmcPackage::CheckBeforeBurn(P("pkg"), recs.lstRecords, lines.Fn()), EmmcPackage::PreCheck::Refused);
        QCOMPARE(lines.Red(), QStringList{"镜像烧写:镜像路径下缺少system.subimg文件"});
    }

    void refreshListFiles()
    {
        QVERIFY(Write(P("usb/emmc_image_list"), "new,sd1\r\n"));
        QVERIFY(Write(P("usb/emmc_part_list"), "#GPT\r\nnew,0,1,\r\n"));
        QVERIFY(Write(P("root/eMMCimg/emmc_image_list"), "old,sd1\r\n"));
        QFile::setPermissions(P("root/eMMCimg/emmc_image_list"), QFileDevice::ReadOwner);
        QVERIFY(EmmcPackage::RefreshListFiles(P("usb"), P("root")));
        QCOMPARE(Read(P("root/eMMCimg/emmc_image_list")), QByteArray("new,sd1\r\n"));
        // A copy that isn't there stays away; the package's files keep their bits.
        QVERIFY(!QFile::exists(P("root/eMMCimg/emmc_part_list")));
        QCOMPARE(QFile::permissions(P("usb/emmc_image_list")) & QFileDevice::WriteOther, QFileDevice::Permissions());
        // The package that is the image root's folder refreshes nothing (it would copy onto itself).
        QVERIFY(QFile::link(P("root"), P("rootlink")));
        QVERIFY(EmmcPackage::RefreshListFiles(P("rootlink/eMMCimg/"), P("root")));
        QCOMPARE(Read(P("root/eMMCimg/emmc_image_list")), QByteArray("new,sd1\r\n"));
    }

    void filterDevinfo_data()
    {
        QTest::addColumn<QByteArray>("partList");
        QTest::addColumn<QByteArray>("imageList");
        QTest::addColumn<QByteArray>("result");
        const QByteArray parts = "#GPT\r\na,0,1,\r\nb,0,1,\r\nc,0,1,\r\nd,0,1,\r\ndevinfo,0,1,\r\n";
        QTest::newRow("devinfo dropped")
            << parts << QByteArray("boot.subimg,sd1\r\ndevinfo.subimg,sd5\r\nerase,sd5\r\n")
            << QByteArray("boot.subimg,sd1\r\n");
        QTest::newRow("blank, three fields and filler")
            << parts << QByteArray("boot.subimg,sd1\n\na,b,c\nx, sd5 \nformat,sd4")
            << QByteArray("boot.subimg,sd1\r\nformat,sd4\r\n");
        QTest::newRow("no devinfo line: untouched")
            << QByteArray("#GPT\nboot,0,1,\n") << QByteArray("a,sd5\n\nb\n") << QByteArray("a,sd5\n\nb\n");
    }
    void filterDevinfo()
    {
        QFETCH(QByteArray, partList);
        QFETCH(QByteArray, imageList);
        QFETCH(QByteArray, result);
        QVERIFY(Write(P("emmc_part_list"), partList));
        QVERIFY(Write(P("emmc_image_list"), imageList));
        QVERIFY(EmmcPackage::FilterDevinfo(P("emmc_part_list"), P("emmc_image_list")));
        QCOMPARE(Read(P("emmc_image_list")), result);
        QVERIFY(EmmcPackage::FilterDevinfo(P("emmc_part_list"), P("missing_list")));
        QVERIFY(!QFile::exists(P("missing_list")));
    }

    void buildEraseList()
    {
        QVERIFY(Write(P("emmc_part_list"), "#GPT\r\nfactory_setting,16,2,\r\nboot,0,4,\r\nuserdata,0,100,\r\nbad,0,9\r\n"
                                           "huge,0,99999999999999999,\r\n"));
        const BurnRecords r = EmmcPackage::BuildEraseList(P("emmc_part_list"));
        QCOMPARE(Names(r.lstRecords), (QStringList{"boot1:4096", "boot2:4096", "boot:4096", "userdata:102400",
                                                   "huge:2147483647"}));
        QCOMPARE(r.iTotalWeight, 2147483647);
        const BurnRecords none = EmmcPackage::BuildEraseList(P("missing"));
        QCOMPARE(Names(none.lstRecords), (QStringList{"boot1:4096", "boot2:4096"}));
        QCOMPARE(none.iTotalWeight, 8192);
    }

    void spiCheck_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("weight");  // -1: refused
        QTest::addColumn<QString>("red");
        QTest::newRow("exactly 2 MiB") << "spi.bin" << qint64(0x200000) << 2048 << QString();
        QTest::newRow("below 1 KiB") << "spi.bin" << qint64(1000) << 0 << QString();
        QTest::newRow("one byte over") << "spi.bin" << qint64(0x200001) << -1
                                       << QString("镜像烧写: 镜像文件spi.bin超过SPI Flash可烧写的2MB(0x200000字节),请重新选择");
        QTest::newRow("blank in the name") << "my spi.bin" << qint64(10) << -1
                                           << QString("镜像烧写: 镜像文件名my spi.bin不能用于UBoot命令(不能含空格或特殊字符),请重命名后重新浏览");
        QTest::newRow("command separator") << "a;reset.bin" << qint64(10) << -1
                                           << QString("镜像烧写: 镜像文件名a;reset.bin不能用于UBoot命令(不能含空格或特殊字符),请重命名后重新浏览");
        QTest::newRow("line break") << "a\nb.bin" << qint64(10) << -1
                                    << QString("镜像烧写: 镜像文件名a b.bin不能用于UBoot命令(不能含空格或特殊字符),请重命名后重新浏览");
    }
    void spiCheck()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(int, weight);
        QFETCH(QString, red);
        QVERIFY(Sparse(P(name), size));
        Lines lines;
        BurnRecords out;
        QCOMPARE(SpiImage::CheckImageFile(P(name), &out, lines.Fn()), weight >= 0);
        QCOMPARE(lines.Red(), red.isEmpty() ? QStringList() : QStringList{red});
        if (weight >= 0)
        {
            QCOMPARE(Names(out.lstRecords), QStringList{name + ":" + QString::number(weight)});
            QCOMPARE(out.iTotalWeight, weight);
        }
    }

    void spiCopy()
    {
        QVERIFY(burnpkg::WritePatternFile(P("usb/new.bin"), 5000, 3));
        QVERIFY(Write(P("root/SpiFlash/old.bin"), "old"));
        QVERIFY(Write(P("root/SpiFlash/sub/x"), "x"));
        Lines lines;
        BurnRecords out;
        QVERIFY(SpiImage::CheckAndCopy(P("usb/new.bin"), P("root"), kGo, &out, lines.Fn()));
        QCOMPARE(lines.All(), (QStringList{"正在对镜像文件进行检测，请稍等...", "检测完成！镜像烧写:选择镜像文件" + P("usb/new.bin") + "成功"}));
        QCOMPARE(QDir(P("root/SpiFlash")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"new.bin"});
        QCOMPARE(Read(P("root/SpiFlash/new.bin")), Read(P("usb/new.bin")));

        // The file already in the folder, however spelled: it stays, nothing is copied.
        QVERIFY(QFile::link(P("root"), P("rootlink")));
        lines.lst.clear();
        QVERIFY(SpiImage::CheckAndCopy(P("rootlink/SpiFlash/./new.bin"), P("root"), kGo, &out, lines.Fn()));
        QCOMPARE(lines.All(), QStringList{"检测完成！镜像烧写:选择镜像文件" + P("rootlink/SpiFlash/./new.bin") + "成功"});
        QVERIFY(QFile::exists(P("root/SpiFlash/new.bin")));

        // A file in a folder inside "SpiFlash": copied up, its folder kept.
        QVERIFY(burnpkg::WritePatternFile(P("root/SpiFlash/keep/deep.bin"), 700, 4));
        QVERIFY(SpiImage::CheckAndCopy(P("root/SpiFlash/keep/deep.bin"), P("root"), kGo, &out, lines.Fn()));
        QCOMPARE(QDir(P("root/SpiFlash")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"deep.bin", "keep"}));
        QCOMPARE(Read(P("root/SpiFlash/keep/deep.bin")), Read(P("root/SpiFlash/deep.bin")));
    }

    // A disk that fills up during a copy into the image root: the copy fails and the old file
    // stays, never a cut-short one that a board would be served. The tail of a file past its
    // last whole chunk is the part that may sit in a write buffer until the end.
    void copyCutShortKeepsOldFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("small file") << qint64(5000) << qint64(1000);
        QTest::newRow("small tail after a whole chunk") << qint64((1 << 20) + 5000) << qint64((1 << 20) + 1000);
        QTest::newRow("large tail after a whole chunk") << qint64((1 << 20) + 300000) << qint64((1 << 20) + 1000);
    }
    void copyCutShortKeepsOldFile()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QVERIFY(burnpkg::WritePatternFile(P("usb/new.subimg"), size, 5));
        QVERIFY(Write(P("root/eMMCimg/new.subimg"), "old"));
        bool bCopied = true;
        {
            FileSizeLimit cap(static_cast<rlim_t>(limit));
            QVERIFY(cap.IsSet());
            bCopied = BurnFiles::CopyFileInPlace(P("usb/new.subimg"), P("root/eMMCimg/new.subimg"));
        }
        QVERIFY(!bCopied);
        QCOMPARE(Read(P("root/eMMCimg/new.subimg")), QByteArray("old"));
        QCOMPARE(QDir(P("root/eMMCimg")).entryList(QDir::Files | QDir::Hidden), QStringList{"new.subimg"});
    }

    void spiCheckBeforeBurn()
    {
        QVERIFY(burnpkg::WritePatternFile(P("a.bin"), 5000, 3));
        Lines lines;
        BurnRecords out;
        QVERIFY(SpiImage::CheckImageFile(P("a.bin"), &out, lines.Fn()));
        QCOMPARE(SpiImage::CheckBeforeBurn(P("a.bin"), out.lstRecords, lines.Fn()), EmmcPackage::PreCheck::Ok);
        // Not exactly one record: checked again, never burnt.
        QCOMPARE(SpiImage::CheckBeforeBurn(P("a.bin"), {}, lines.Fn()), EmmcPackage::PreCheck::Changed);
        out.lstRecords.push_back(out.lstRecords.front());
        QCOMPARE(SpiImage::CheckBeforeBurn(P("a.bin"), out.lstRecords, lines.Fn()), EmmcPackage::PreCheck::Changed);
        QVERIFY(QFile::remove(P("a.bin")));
        QCOMPARE(SpiImage::CheckBeforeBurn(P("a.bin"), out.lstRecords, lines.Fn()), EmmcPackage::PreCheck::Refused);
        QCOMPARE(lines.Red(), QStringList{"镜像烧写: 镜像文件" + P("a.bin") + "不存在,请重新浏览"});
    }
};

QTEST_GUILESS_MAIN(TestBurnFiles)
#include "tst_burnfiles.moc"
