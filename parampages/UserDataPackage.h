#pragma once

#include <atomic>

#include <QString>
#include <QStringList>

// Fitting an eMMC image package to one board: the board's eMMC size, its standard capacity, and
// the rewrite of the package's "emmc_part_list" (the userdata partition takes the rest of the
// eMMC, capped per capacity) and "emmc_image_list" (the userdata line names the chosen image),
// with the chosen image copied into the package folder.
namespace UserDataPackage
{
// The standard capacity in GB (16, 32, 64, 128 or 256) nearest to an eMMC of llMiB; a tie goes
// to the smaller one.
int NearestEmmcSize(qint64 llMiB);

// The board's answer to "cat /sys/block/mmcblk0/size" (512-byte sectors, blanks around allowed)
// in MiB. False unless it reads as a whole number giving at least one MiB.
bool ParseSectors(const QString& strText, qint64* pllMiB);

// "userdata        ,0\t,<N>," (the name padded to 16 characters, a tab after the attribute).
QString UserdataLine(qint64 llSizeMiB);

// The new partition list from the lines as read (with their line ends): "#GPT", every
// partition line that is not userdata as it was, and the userdata line with N = eMMC size minus
// every other partition, or the cap when that is more than the cap or negative. Other lines are
// dropped. False when no userdata partition line is there. The lines come without line ends;
// they are written CR LF apart with none after the last.
bool RewritePartList(const QStringList& lines, qint64 llEmmcMiB, qint64 llCapMiB, QStringList* pOut);

// The new image list: every action line as it was, except that a line whose first field holds
// "userdata" names strImageName instead (its target kept). Other lines are dropped. False when
// no userdata line is there. The lines come without line ends; *pbFinalLineEnd says whether the
// last one had one.
bool RewriteImageList(const QStringList& lines, const QString& strImageName, QStringList* pOut,
                      bool* pbFinalLineEnd);

struct Request
{
    QString strFolder;  // the package folder
    QString strImage;   // the chosen userdata image
    qint64 llEmmcMiB = 0;
    qint64 llCapMiB = 0;
};

// Rewrites the package, or leaves it as it was and says why in *pstrError (a line for the
// operator). An image whose file name the image list can't carry as written (a comma, a line
// break, blanks at its ends, a list's own name) is refused. Both lists are read and checked
// first; then the image is copied under a temporary name in the package folder and renamed over
// the package's file of that name (no copy when it lies there already); then each list is
// replaced whole. *pCancel turning true stops the copy. Should the image list fail after the
// partition list was written, the partition list is put back; should that fail too, *pstrError
// says the package was changed.
bool Apply(const Request& req, QString* pstrError, const std::atomic<bool>* pCancel = nullptr);
}
