#pragma once

#include <vector>

#include <QString>
#include <QStringList>

// The two list files of an eMMC image package and the erase lists made from U-Boot's partition
// listing.
//
// "emmc_part_list": a "#GPT" line, then one line per partition with exactly four comma-separated
// fields: name, attribute, size in MiB, and an empty field. The partition on line N (the "#GPT"
// line counting as 0) is called "sdN".
// "emmc_image_list": one action per line with exactly two fields: an image file name or the
// action word "erase"/"format", and its target ("sdN", "b1" or "b2").
// Fields may carry filler (blanks, a tab), so readers trim them. Lines written here end in CR LF.
namespace ImageLists
{
extern const char* const kPartListName;   // "emmc_part_list"
extern const char* const kImageListName;  // "emmc_image_list"
extern const char* const kEraseFolder;    // "EraseEMMC"

// Reads a list file as UTF-8 lines, each with its line end as stored (the last one may have
// none). False (and no lines) when the file can't be opened or read whole.
bool ReadListLines(const QString& strPath, QStringList* pLines);
// The line without its trailing CR/LF characters.
QString StripLineEnd(const QString& strLine);
// Splits a line at every comma, empty fields kept.
QStringList SplitListLine(const QString& strLine);
// A partition line has exactly four fields; an action line exactly two.
bool IsPartitionLine(const QStringList& fields);
bool IsActionLine(const QStringList& fields);
// "sd" followed by the partition's line index.
QString PartitionRef(int iLineIndex);
// "name,attr,size," (no line end).
QString FormatPartitionLine(const QString& strName, int iAttr, qint64 llSizeMiB);

struct PartitionEntry
{
    int iLine = 0;        // line index in the file ("#GPT" is line 0), so the entry is sd<iLine>
    QString strName;      // trimmed
    int iAttr = 0;        // trimmed, decimal; 0 when it doesn't read
    qint64 llSizeMiB = 0; // trimmed, decimal; 0 when it doesn't read
};
// The partition lines of an "emmc_part_list"; other lines are skipped.
std::vector<PartitionEntry> ReadPartList(const QString& strPath, bool* pbOk = nullptr);

struct ImageAction
{
    int iLine = 0;
    QString strItem;    // trimmed first field: an image file name, "erase" or "format"
    QString strTarget;  // trimmed second field
};
// The action lines of an "emmc_image_list"; other lines are skipped.
std::vector<ImageAction> ReadImageList(const QString& strPath, bool* pbOk = nullptr);

// Replaces the file whole (a temporary file renamed over it), each line followed by CR LF; with
// bFinalLineEnd false the last line gets none. The folder must exist.
bool WriteListFile(const QString& strPath, const QStringList& lines, bool bFinalLineEnd = true);

// One partition of U-Boot's GPT listing.
struct ListedPartition
{
    QString strName;
    int iAttr = 0;         // 16 for "factory_setting", else 0
    qint64 llSizeMiB = 0;  // (end - start + 1) blocks of 512 bytes, in whole MiB
};
// Reads the partitions from U-Boot's "mmc part" output (console text, CR LF already folded to
// CR). False (and no partitions) when the text holds no "Partition GUID" header, i.e. no
// partition table was listed, or a partition name holds a control character such as a line
// break, which no list line can carry.
bool ParsePartitionListing(const QString& strListing, std::vector<ListedPartition>* pParts);
// The lines of the erase lists for these partitions: "#GPT" and one partition line each; and
// "erase,b1", "erase,b2", "erase,sd2" .. "erase,sdN" (sd1 is never erased).
QStringList ErasePartListLines(const std::vector<ListedPartition>& parts);
QStringList EraseImageListLines(int iPartitionCount);
// Writes both erase lists into strFolder (created when missing). Writers in all threads of the
// process take turns, and each file is replaced atomically, so a reader never sees half a list.
bool WriteEraseLists(const QString& strFolder, const std::vector<ListedPartition>& parts);
}
