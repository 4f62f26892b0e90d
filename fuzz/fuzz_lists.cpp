// The list files of an image package and the erase lists made from U-Boot's partition listing.
// The input is read three ways: as "mmc part" output (console text, CR LF folded to CR) whose
// partitions are written as erase lists and read back, and as an "emmc_part_list" and an
// "emmc_image_list" file, by the burn pages' readers and by the upgrade page's.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QFile>

#include "FuzzCheck.h"
#include "ImageLists.h"
#include "UpgradePackage.h"

namespace
{

// A folder of this process for the files (the fuzzer may run several processes side by side).
QString FolderPath() { return QDir::tempPath() + QStringLiteral("/kestra-fuzz-lists-") + QString::number(getpid()); }

// Removes exactly the files this target writes, and their folders once empty.
void RemoveFiles()
{
    const QString dir = FolderPath();
    QFile::remove(dir + QStringLiteral("/list"));
    QFile::remove(dir + QStringLiteral("/EraseEMMC/emmc_part_list"));
    QFile::remove(dir + QStringLiteral("/EraseEMMC/emmc_image_list"));
    QDir().rmdir(dir + QStringLiteral("/EraseEMMC"));
    QDir().rmdir(dir);
}

const QString& Folder()
{
    static const QString s = FolderPath();
    static const bool bMade = QDir().mkpath(s) && std::atexit(RemoveFiles) == 0;
    (void)bMade;
    return s;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(pData), static_cast<int>(uSize));

    // The erase lists: whatever the listing held, every partition line has exactly four fields,
    // and reading the written list gives back the partitions in order.
    QString strListing = QString::fromUtf8(bytes);
    strListing.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    std::vector<ImageLists::ListedPartition> parts;
    if (ImageLists::ParsePartitionListing(strListing, &parts))
    {
        for (const ImageLists::ListedPartition& p : parts)
            Check(p.llSizeMiB >= 0 && (p.iAttr == 0 || p.iAttr == 16));
        const QString strErase = Folder() + QStringLiteral("/EraseEMMC");
        Check(ImageLists::WriteEraseLists(strErase, parts));
        bool bOk = false;
        const auto entries = ImageLists::ReadPartList(strErase + QStringLiteral("/emmc_part_list"), &bOk);
        Check(bOk && entries.size() == parts.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
        {
            Check(entries[i].iLine == static_cast<int>(i) + 1);
            Check(entries[i].strName == parts[i].strName.trimmed());
            Check(entries[i].llSizeMiB == parts[i].llSizeMiB && entries[i].iAttr == parts[i].iAttr);
        }
        const auto actions = ImageLists::ReadImageList(strErase + QStringLiteral("/emmc_image_list"), &bOk);
        Check(bOk && actions.size() == std::max<std::size_t>(parts.size(), 1) + 1);
    }

    // The same bytes as the package's two list files.
    const QString strFile = Folder() + QStringLiteral("/list");
    {
        QFile f(strFile);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    }
    QStringList lines;
    Check(ImageLists::ReadListLines(strFile, &lines));
    Check(lines.join(QString()) == QString::fromUtf8(bytes));
    for (const ImageLists::PartitionEntry& e : ImageLists::ReadPartList(strFile))
    {
        Check(e.iLine >= 0 && e.iLine < lines.size());
        Check(e.strName == e.strName.trimmed());
    }
    for (const ImageLists::ImageAction& a : ImageLists::ReadImageList(strFile))
    {
        Check(a.iLine >= 0 && a.iLine < lines.size());
        Check(!a.strItem.contains(QLatin1Char(',')) && !a.strTarget.contains(QLatin1Char(',')));
    }

    // The upgrade page's reading: names are single trimmed fields, image names distinct and
    // non-empty, and a match is always a file directly in the package folder.
    const std::vector<QString> names = UpgradePackage::ReadPartNames(strFile);
    Check(names.size() >= 2 && names.size() <= std::size_t(lines.size()) + 2);
    Check(names[0] == QLatin1String("bootloader1") && names[1] == QLatin1String("bootloader2"));
    for (const QString& n : names)
        Check(n == n.trimmed() && !n.contains(QLatin1Char(',')));
    const std::vector<QString> images = UpgradePackage::ReadImageNames(strFile);
    Check(images.size() <= std::size_t(lines.size()));
    for (std::size_t i = 0; i < images.size(); ++i)
    {
        Check(!images[i].isEmpty() && images[i] == images[i].trimmed() && !images[i].contains(QLatin1Char(',')));
        for (std::size_t j = 0; j < i; ++j)
            Check(images[j] != images[i]);
    }
    // Matching looks for files: a few names cover it, every one would only slow the runs down.
    for (std::size_t i = 0; i < std::min<std::size_t>(names.size(), 8); ++i)
    {
        for (const QString& strPath : UpgradePackage::MatchImages(names[i], Folder(), images))
            Check(strPath.startsWith(Folder() + QLatin1Char('/')) && !strPath.mid(Folder().size() + 1).contains(QLatin1Char('/')));
    }
    return 0;
}
