#pragma once

#include <string>

#include <QList>
#include <QString>

#include "AdbDeviceDetect.h"

// The arithmetic and text rules of the upgrade page and its add-partition dialog, without
// widgets.
namespace UpgradeRules
{
// The image's size in KB (bytes / 1024, truncated); 0 when it is not an existing file.
qint64 SizeKb(const QString& strPath);
// The start address as the table shows it: "0x" followed by its decimal digits.
QString StartAddrText(unsigned long long ullAddr);
// Reads that text back (a bare decimal number too); 0 when it does not read.
unsigned long long ParseStartAddr(const QString& strText);
// A decimal number; 0 when the text is not one.
unsigned long long ParseDecimal(const QString& strText);
// The image file of a row: its folder and file name joined by "/".
QString JoinPath(const QString& strDir, const QString& strName);
// A path's absolute folder and file name.
void SplitPath(const QString& strPath, QString& strDir, QString& strName);
// The partition name the add-partition dialog proposes for an image file name: the name cut
// before the character that precedes its first "subimg" (boot.subimg gives boot); a name
// without "subimg", or beginning with it, whole.
QString SecNameFromFile(const QString& strFileName);
// Percent of the rows done, truncated; 0 without rows.
int Progress(int iDone, int iTotal);
// The one board that arrived (bIsAdd) or left between two lists, found by its board path; an
// empty record (empty path) unless exactly one board more is on the side that gained it.
AdbDevInfo DiffDevs(const QList<AdbDevInfo>& lstNew, const QList<AdbDevInfo>& lstOld, bool bIsAdd);
// The image path in double quotes and the local 8-bit code page, as the page hands it to the
// flash command; the command layer makes it one argument whatever blanks or quotes it holds.
std::string QuotedFile(const QString& strPath);
}

// One row to flash, taken from the table when the run starts, so the flash worker never
// reads widgets.
struct FlashJob
{
    int iRow = 0;
    std::string strPartition; // UTF-8
    std::string strFile;      // quoted, local 8-bit
};
