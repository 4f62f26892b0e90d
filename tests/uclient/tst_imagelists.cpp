#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "../foundation/FileSizeLimit.h"
#include "FakeBoardConsole.h"
#include "ImageLists.h"

using namespace ImageLists;

namespace
{
// The listing as the client's burn buffer holds it: the console strings, CR LF folded to CR.
QString ListingText(const QList<FakeTranscripts::Partition>& parts)
{
    return FakeTranscripts::EraseListing(parts).join(QString()).replace(QLatin1String("\r\n"), QLatin1String("\r"));
}

QByteArray ReadAll(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}

class TestImageLists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eraseListsByteExact()
    {
        QTemporaryDir tmp;
        std::vector<ListedPartition> parts;
        const QString strListing = QStringLiteral("=> mmc part\r") +
                                   ListingText({{"factory_setting", 0x800, 0x17ff}, {"boot", 0x1800, 0x3fff}, {"userdata", 0x4000, 0xffff}});
        QVERIFY(ParsePartitionListing(strListing, &parts));
        const QString strFolder = tmp.filePath("images_vs680/EraseEMMC");  // made when missing
        QVERIFY(WriteEraseLists(strFolder, parts));
        QCOMPARE(ReadAll(strFolder + "/emmc_part_list"),
                 QByteArray("#GPT\r\nfactory_setting,16,2,\r\nboot,0,5,\r\nuserdata,0,24,\r\n"));
        QCOMPARE(ReadAll(strFolder + "/emmc_image_list"), QByteArray("erase,b1\r\nerase,b2\r\nerase,sd2\r\nerase,sd3\r\n"));
        // What we write, readers take back with exactly four and two fields.
        const auto entries = ReadPartList(strFolder + "/emmc_part_list");
        QCOMPARE(entries.size(), size_t(3));
        QCOMPARE(entries[0].iLine, 1);
        QCOMPARE(entries[0].strName, QStringLiteral("factory_setting"));
        QCOMPARE(entries[0].iAttr, 16);
        QCOMPARE(entries[2].llSizeMiB, qint64(24));
        const auto actions = ReadImageList(strFolder + "/emmc_image_list");
        QCOMPARE(actions.size(), size_t(4));
        QCOMPARE(actions[3].strTarget, QStringLiteral("sd3"));
    }

    void listing_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("partLines");

        QTest::newRow("2047 blocks are 0 MiB, 2048 are 1")
            << ListingText({{"a", 0x800, 0x800 + 2046}, {"b", 0x1000, 0x1000 + 2047}}) << true << QStringList{"a,0,0,", "b,0,1,"};
        QTest::newRow("only factory_setting itself is marked")
            << ListingText({{"factory_setting_x", 0x800, 0x17ff}, {"factory_setting", 0x1800, 0x27ff}}) << true
            << QStringList{"factory_setting_x,0,2,", "factory_setting,16,2,"};
        QTest::newRow("one partition") << ListingText({{"boot", 0x800, 0x17ff}}) << true << QStringList{"boot,0,2,"};
        QTest::newRow("a 256 GB eMMC") << ListingText({{"userdata", 0x800, 0x1DCBFFFFull}}) << true
                                                  << QStringList{"userdata,0,244095,"};
        QTest::newRow("end before start is 0") << ListingText({{"odd", 0x2000, 0x1000}}) << true << QStringList{"odd,0,0,"};
        QTest::newRow("unreadable block numbers are 0")
            << QStringLiteral("Partition GUID\r  1\tzz\t0x17ff\t\"x\"\r") << true << QStringList{"x,0,3,"};
        QTest::newRow("a record cut inside its first four fields adds nothing")
            << QStringLiteral("Partition GUID\r  1\t0x800\t0x17ff\t\"boot\"\r\tattrs:\t0\r\ttype:\tt\r\tguid:\tg\r  2\t0x1800\t0x27ff")
            << true << QStringList{"boot,0,2,"};
        QTest::newRow("the largest block number")
            << QStringLiteral("Partition GUID\r  1\t0x0\t0x7fffffffffffffff\t\"all\"\r") << true << QStringList{"all,0,4503599627370496,"};
        QTest::newRow("a line break in a name is no table")
            << QStringLiteral("Partition GUID\r  1\t0x800\t0x17ff\t\"bo\not\"\r  2\t0x1800\t0x27ff\t\"misc\"\r") << false << QStringList();
        QTest::newRow("header without partitions") << QStringLiteral("Partition GUID\r=> ") << true << QStringList();
        QTest::newRow("no partition table") << QStringLiteral("mmc part\r## Unknown partition table type 0\r=> ") << false
                                            << QStringList();
    }

    void listing()
    {
        QFETCH(QString, listing);
        QFETCH(bool, ok);
        QFETCH(QStringList, partLines);
        std::vector<ListedPartition> parts;
        QCOMPARE(ParsePartitionListing(listing, &parts), ok);
        QStringList lines = ErasePartListLines(parts);
        QCOMPARE(lines.takeFirst(), QStringLiteral("#GPT"));
        QCOMPARE(lines, partLines);
        for (const QString& l : lines)
            QVERIFY(IsPartitionLine(SplitListLine(l)));
        QCOMPARE(EraseImageListLines(static_cast<int>(parts.size())).size(), 2 + std::max(0, int(parts.size()) - 1));
    }

    void readersKeepExactFieldCounts()
    {
        QTemporaryDir tmp;
        const QString strPart = tmp.filePath("emmc_part_list");
        const QString strImage = tmp.filePath("emmc_image_list");
        {
            QFile f(strPart);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#GPT\r\nfactory_setting   ,16\t,2,\r\nboot            ,0\t,5,\r\n# note, with, commas\r\n\r\n"
                    "userdata        ,0\t,4800,");
        }
        {
            QFile f(strImage);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("boot.subimg,sd2\nuserdata.subimg , sd4 \nerase,sd3,extra\n\nformat,sd4");
        }
        bool bOk = false;
        const auto parts = ReadPartList(strPart, &bOk);
        QVERIFY(bOk);
        QCOMPARE(parts.size(), size_t(3));
        QCOMPARE(parts[1].strName, QStringLiteral("boot"));
        QCOMPARE(parts[1].iLine, 2);
        QCOMPARE(PartitionRef(parts[2].iLine), QStringLiteral("sd5"));
        QCOMPARE(parts[2].llSizeMiB, qint64(4800));
        const auto actions = ReadImageList(strImage, &bOk);
        QCOMPARE(actions.size(), size_t(3));
        QCOMPARE(actions[1].strItem, QStringLiteral("userdata.subimg"));
        QCOMPARE(actions[1].strTarget, QStringLiteral("sd4"));
        QCOMPARE(actions[2].strItem, QStringLiteral("format"));
        QCOMPARE(actions[2].iLine, 4);
        ReadPartList(tmp.filePath("missing"), &bOk);
        QVERIFY(!bOk);
        // Lines keep their ends as stored; the last may have none.
        QStringList lines;
        QVERIFY(ReadListLines(strImage, &lines));
        QCOMPARE(lines.first(), QStringLiteral("boot.subimg,sd2\n"));
        QCOMPARE(lines.last(), QStringLiteral("format,sd4"));
        QCOMPARE(StripLineEnd(QStringLiteral("x,sd1\r\n")), QStringLiteral("x,sd1"));
    }

    void writeListFileEndsLinesWithCrLf()
    {
        QTemporaryDir tmp;
        const QString strPath = tmp.filePath("emmc_part_list");
        QVERIFY(WriteListFile(strPath, {"#GPT", FormatPartitionLine("userdata        ", 0, 100)}, false));
        QCOMPARE(ReadAll(strPath), QByteArray("#GPT\r\nuserdata        ,0,100,"));
        QVERIFY(WriteListFile(strPath, {}));
        QCOMPARE(ReadAll(strPath), QByteArray());
    }

    // A disk that fills up during the write: the old list stays, never a truncated new one.
    void cutShortWriteKeepsOldList()
    {
        QTemporaryDir tmp;
        const QString strPath = tmp.filePath("emmc_image_list");
        QVERIFY(WriteListFile(strPath, {"boot.subimg,sd1"}));
        QStringList lines;
        for (int i = 0; i < 20; ++i)
            lines << QStringLiteral("erase,sd%1").arg(i);
        {
            FileSizeLimit limit(100);
            QVERIFY(limit.IsSet());
            QVERIFY(!WriteListFile(strPath, lines));
        }
        QCOMPARE(ReadAll(strPath), QByteArray("boot.subimg,sd1\r\n"));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"emmc_image_list"});
    }

    void unwritableFolderFails()
    {
        QTemporaryDir tmp;
        // A file where the folder should be: neither the folder nor the lists can be made.
        QFile blocker(tmp.filePath("EraseEMMC"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!WriteEraseLists(tmp.filePath("EraseEMMC"), {{"boot", 0, 2}}));
    }

    void concurrentWritersNeverTear()
    {
        QTemporaryDir tmp;
        const QString strFolder = tmp.filePath("EraseEMMC");
        // Each writer has its own table, so every complete file is recognisable.
        std::vector<std::vector<ListedPartition>> tables;
        QSet<QByteArray> validParts;
        QSet<QByteArray> validImages;
        for (int w = 0; w < 10; ++w)
        {
            std::vector<ListedPartition> parts;
            for (int i = 0; i <= w + 3; ++i)
                parts.push_back({QStringLiteral("part%1_%2").arg(w).arg(i), 0, 100 + w * 10 + i});
            tables.push_back(parts);
            validParts.insert(ErasePartListLines(parts).join("\r\n").toUtf8() + "\r\n");
            validImages.insert(EraseImageListLines(static_cast<int>(parts.size())).join("\r\n").toUtf8() + "\r\n");
        }
        QVERIFY(WriteEraseLists(strFolder, tables[0]));

        std::atomic<bool> bDone{false};
        std::atomic<int> iFailedWrites{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < 10; ++w)
        {
            writers.emplace_back([&, w] {
                for (int n = 0; n < 30; ++n)
                    if (!WriteEraseLists(strFolder, tables[static_cast<size_t>(w)]))
                        ++iFailedWrites;
            });
        }
        int iReads = 0;
        QStringList torn;
        std::thread reader([&] {
            while (!bDone)
            {
                const QByteArray part = ReadAll(strFolder + "/emmc_part_list");
                const QByteArray image = ReadAll(strFolder + "/emmc_image_list");
                if (!validParts.contains(part))
                    torn << QString::fromUtf8(part);
                if (!validImages.contains(image))
                    torn << QString::fromUtf8(image);
                ++iReads;
            }
        });
        for (auto& t : writers)
            t.join();
        bDone = true;
        reader.join();
        QCOMPARE(iFailedWrites.load(), 0);
        QVERIFY(iReads > 0);
        QCOMPARE(torn, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestImageLists)
#include "tst_imagelists.moc"
