#pragma once

#include <list>
#include <vector>

#include <QMap>
#include <QString>

#include "XmlClass.h"

// Reading an eMMC image package for the upgrade table: the partition names of "emmc_part_list",
// the image names of "emmc_image_list", and which images belong to which partition. Plain code
// without widgets; the upgrade page logs and shows what it returns.
namespace UpgradePackage
{
// "bootloader1" and "bootloader2", then the first field (trimmed) of every line that does not
// begin with "#GPT", "factory_setting", "misc", "devinfo" or "metadata". Not de-duplicated.
std::vector<QString> ReadPartNames(const QString& strPath);
// The first field (trimmed) of every line that does not begin with "erase" or "format", each
// name once; empty if the file can't be read. Empty names are left out: they name no file.
std::vector<QString> ReadImageNames(const QString& strPath);
// The full paths of the images meant for a partition key: those whose name before its first
// "." equals the key, or the key without its last "_" part (boot_a takes boot.subimg), and
// that exist in the folder. An empty key, and names that reach into other folders, match
// nothing.
std::vector<QString> MatchImages(const QString& strKey, const QString& strFolder, const std::vector<QString>& names);
// The size in MiB of the first "userdata" line with exactly four fields; 0 when none reads.
int GetUserdataSize(const QString& strPath);

struct Package
{
    bool bListsPresent = false;        // both list files are there
    std::list<ImageSection> records;   // one per partition and matching image, ticked, id "sd"
    int iImageNames = 0;               // distinct image names of "emmc_image_list"
    QString strCapacity;               // eMMC capacity (GB, as the table's key) the userdata fits
};
// Parses the package in strFolder; mapCapacity maps eMMC capacities to userdata sizes (MiB).
Package Parse(const QString& strFolder, const QMap<QString, int>& mapCapacity);
}
