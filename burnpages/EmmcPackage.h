#pragma once

#include <atomic>
#include <list>

#include <QString>
#include <QStringList>

#include "BurnFiles.h"
#include "UsbBootClientTypes.h"

// The records of one operation and their total weight, as the clients take them.
struct BurnRecords
{
    std::list<ImageFileRecord> lstRecords;
    int iTotalWeight = 0;
};

// The eMMC image package and the U-Boot file set as the eMMC page checks them and copies them
// into the image root, and the list-file work around a batch. No widgets: the page hands in
// paths, the stop flag and a sink for its user-log lines.
namespace EmmcPackage
{
using BurnFiles::LogFn;

// The files a U-Boot set must hold, in the order they are looked for.
const QStringList& UbootFiles();

// The userdata line of a part list: its size field (MiB) as the result, its "sdN" name in
// *pName. No such line, or no readable file: 0, and *pName unchanged.
qint64 FindUserdata(const QString& strPartList, QString* pName);

// U-Boot mode: every file of the set is in the folder; the first one missing is reported.
bool CheckUbootDir(const QString& strDir, const LogFn& log);
// Image mode: the folder, its two list files and every image the image list names are there,
// every line of the image list is an action line, and no image reaches 901 MiB. Fills the
// records (list-file order) on success; leaves them empty on failure.
bool CheckImageDir(const QString& strDir, BurnRecords* pOut, const LogFn& log);
// Plain files named "*.subimg" or "*.subimg.*" in the folder.
int CountSubimgs(const QString& strDir);

// Empties the target and copies the package into it. The package that already is the target
// is left alone; a package inside the target, or a target inside the package, is refused
// before anything is removed.
bool CopyImageDir(const QString& strSource, const QString& strTarget, const std::atomic<bool>& bStop,
                  const LogFn& log);
// Copies the U-Boot set over the target, merging without emptying. A source inside the target
// (the image root's own "UBoot_SDK") is fine; a target inside the source is refused.
bool CopyUbootDir(const QString& strSource, const QString& strTarget, bool bMdk, const std::atomic<bool>& bStop,
                  const LogFn& log);

// One check and copy with its report lines, as a worker runs it.
bool CheckAndCopyImage(const QString& strDir, const QString& strRoot, const std::atomic<bool>& bStop,
                       BurnRecords* pOut, const LogFn& log);
bool CheckAndCopyUboot(const QString& strDir, const QString& strRoot, bool bMdk, const std::atomic<bool>& bStop,
                       const LogFn& log);

// Before a burn: the package is still there and unchanged since its check.
enum class PreCheck
{
    Ok,
    Refused,  // reported
    Changed,  // an image changed since its check: check and copy again
};
PreCheck CheckBeforeBurn(const QString& strDir, const std::list<ImageFileRecord>& lstRecords, const LogFn& log);
// The image root's copies of the two list files get the package's current ones (the package
// that is the image root's folder needs none). A copy that isn't there is left out.
bool RefreshListFiles(const QString& strDir, const QString& strRoot);
// Drops the devinfo partition's action and every line that isn't an action line from the
// image list; nothing changes when the part list has no devinfo line or a list can't be read.
// False when the image list held the devinfo partition and could not be rewritten without it.
bool FilterDevinfo(const QString& strPartList, const QString& strImageList);
// boot1 and boot2, then every partition of the erase part list but factory_setting.
BurnRecords BuildEraseList(const QString& strPartList);
}
