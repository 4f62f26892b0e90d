#include "EmmcPackage.h"

#include <climits>
#include <functional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "ImageLists.h"
#include "Log.h"

namespace EmmcPackage
{
namespace
{
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

int ClampWeight(qint64 llWeight)
{
    return static_cast<int>(qBound<qint64>(0, llWeight, INT_MAX));
}

// A size in MiB as a weight in KiB, without overflowing on a garbled size field.
qint64 MiBWeight(qint64 llMiB)
{
    return llMiB > INT_MAX / 1024 ? INT_MAX : llMiB * 1024;
}

void AddRecord(BurnRecords* pOut, const QString& strName, qint64 llWeight, const QString& strTime)
{
    const int iWeight = ClampWeight(llWeight);
    pOut->lstRecords.push_back({strName, iWeight, strTime});
    pOut->iTotalWeight = ClampWeight(qint64(pOut->iTotalWeight) + iWeight);
}

QString ListPath(const QString& strDir, const char* pName)
{
    return strDir + QLatin1Char('/') + QLatin1String(pName);
}

QString CutOneSlash(QString strPath)
{
    if (strPath.endsWith(QLatin1Char('/')))
        strPath.chop(1);
    return strPath;
}

// Removes whatever is at the path; a symbolic link goes itself, never what it points to.
bool RemoveEntry(const QString& strPath)
{
    const QFileInfo fi(strPath);
    if (!fi.exists() && !fi.isSymLink())
        return true;
    if (fi.isDir() && !fi.isSymLink())
        return QDir(strPath).removeRecursively();
    return QFile::remove(strPath);
}

QFileInfoList PackageEntries(const QString& strDir)
{
    return QDir(strDir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// Folders of the source on the way down, so a link back up can't make the copy endless.
using Branch = QSet<QString>;

// Copies the entries of the source folder into the target folder; a sub-folder goes through
// descend, unless it leads back up the branch being copied.
using Descend = std::function<bool(const QString& strSource, const QString& strTarget, const Branch& branch)>;

bool CopyEntries(const QString& strSource, const QString& strTarget, const std::atomic<bool>& bStop,
                 const Branch& branch, const Descend& descend)
{
    for (const QFileInfo& fi : PackageEntries(strSource))
    {
        if (bStop)
            return false;
        const QString strTo = strTarget + QLatin1Char('/') + fi.fileName();
        if (fi.isDir())
        {
            if (branch.contains(BurnFiles::RealPath(fi.filePath())))
            {
                KLOG(warning) << fi.filePath().toStdString() << " leads back into the folder being copied; left out";
                continue;
            }
            if (!descend(fi.filePath(), strTo, branch))
                return false;
        }
        else if (!BurnFiles::CopyFileInPlace(fi.filePath(), strTo, &bStop))
            return false;
    }
    return true;
}

bool CopyImageLevel(const QString& strSource, const QString& strTarget, const std::atomic<bool>& bStop,
                    const LogFn& log, Branch branch)
{
    if (BurnFiles::SamePlace(strSource, strTarget))
        return true;
    if (BurnFiles::Inside(strSource, strTarget) || BurnFiles::Inside(strTarget, strSource))
    {
        KLOG(error) << "image package " << strSource.toStdString() << " and its copy " << strTarget.toStdString()
                    << " lie one inside the other; nothing copied";
        return false;
    }
    branch.insert(BurnFiles::RealPath(strSource));
    log(QStringLiteral("正在对镜像文件进行检测，请稍等..."), false);
    if (!RemoveEntry(strTarget) || !QDir().mkdir(strTarget))
    {
        KLOG(error) << "can't make the folder " << strTarget.toStdString();
        return false;
    }
    return CopyEntries(strSource, strTarget, bStop, branch, [&](const QString& s, const QString& t, const Branch& b) {
        return CopyImageLevel(s, t, bStop, log, b);
    });
}

bool CopyUbootLevel(const QString& strSource, const QString& strTarget, bool bMdk, const std::atomic<bool>& bStop,
                    const LogFn& log, Branch branch)
{
    if (BurnFiles::SamePlace(strSource, strTarget))
        return true;
    if (BurnFiles::Inside(strTarget, strSource))
    {
        KLOG(error) << "U-Boot target " << strTarget.toStdString() << " lies inside its source "
                    << strSource.toStdString() << "; nothing copied";
        return false;
    }
    branch.insert(BurnFiles::RealPath(strSource));
    if (bMdk)
        log(QStringLiteral("正在对MDK UBoot文件进行检测，请稍等..."), false);
    return CopyEntries(strSource, strTarget, bStop, branch, [&](const QString& s, const QString& t, const Branch& b) {
        return CopyUbootLevel(s, t, bMdk, bStop, log, b);
    });
}
}

const QStringList& UbootFiles()
{
    static const QStringList s_files{
        QStringLiteral("minildr.img"),       QStringLiteral("06_IMAGE"),          QStringLiteral("07_IMAGE"),
        QStringLiteral("ddr_phy_fw_06.img"), QStringLiteral("ddr_phy_fw_07.img"), QStringLiteral("ddr_phy_fw_08.img"),
        QStringLiteral("drm_erom.img"),      QStringLiteral("sysinit.img"),       QStringLiteral("bcm_erom.bin.usb"),
        QStringLiteral("u-boot-auto-cmd.txt")};
    return s_files;
}

qint64 FindUserdata(const QString& strPartList, QString* pName)
{
    for (const ImageLists::PartitionEntry& e : ImageLists::ReadPartList(strPartList))
    {
        if (e.strName == QLatin1String("userdata"))
        {
            *pName = ImageLists::PartitionRef(e.iLine);
            return e.llSizeMiB;
        }
    }
    return 0;
}

bool CheckUbootDir(const QString& strDir, const LogFn& log)
{
    for (const QString& strFile : UbootFiles())
    {
        if (!QFileInfo(strDir + QLatin1Char('/') + strFile).isFile())
        {
            log(QStringLiteral("UBoot路径无效，未包含%1文件").arg(strFile), false);
            return false;
        }
    }
    return true;
}

bool CheckImageDir(const QString& strDir, BurnRecords* pOut, const LogFn& log)
{
    *pOut = BurnRecords();
    if (!QFileInfo(strDir).isDir())
    {
        log(QStringLiteral("镜像烧写: 镜像路径") + strDir + QStringLiteral("不存在,请重新浏览"), false);
        return false;
    }
    QString strUserdata;
    const qint64 llUserdataMiB = FindUserdata(ListPath(strDir, ImageLists::kPartListName), &strUserdata);
    const qint64 llUserdataWeight = MiBWeight(llUserdataMiB / 24);

    const QString strImageList = ListPath(strDir, ImageLists::kImageListName);
    const QString kInvalid = QStringLiteral("镜像烧写: 路径无效,请重新【浏览】路径");
    QStringList lines;
    if (!QFileInfo(strImageList).isFile() || !QFileInfo(ListPath(strDir, ImageLists::kPartListName)).isFile() ||
        !ImageLists::ReadListLines(strImageList, &lines))
    {
        log(kInvalid, false);
        return false;
    }

    BurnRecords records;
    for (const QString& strRaw : lines)
    {
        const QString strLine = ImageLists::StripLineEnd(strRaw);
        if (strLine.trimmed().isEmpty())
            continue;
        const QStringList fields = ImageLists::SplitListLine(strLine);
        if (!ImageLists::IsActionLine(fields) || fields.at(0).trimmed().isEmpty() || fields.at(1).trimmed().isEmpty())
        {
            // A line the burn would skip while still reporting success.
            log(QStringLiteral("镜像烧写:emmc_image_list中的行\"%1\"不是\"镜像名,目标\"格式,请检查镜像列表")
                    .arg(strLine.simplified()),
                false);
            return false;
        }
        const QString strName = fields.at(0).trimmed();
        if (strName.contains(QLatin1String("subimg")))
        {
            // The package is copied into the image root and served from there; an image that lies
            // outside it is neither copied nor served (the service refuses names that leave the
            // image root), so the burn could only fail.
            if (strName.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            {
                log(QStringLiteral("镜像烧写:镜像文件%1不在镜像路径下,请检查emmc_image_list").arg(strName), false);
                return false;
            }
            const QFileInfo fi(strDir + QLatin1Char('/') + strName);
            if (!fi.isFile())
            {
                log(QStringLiteral("镜像烧写:镜像路径下缺少%1文件").arg(strName), false);
                return false;
            }
            const qint64 llKiB = fi.size() / 1024;
            if (llKiB / 1024 > 900)
            {
                log(QStringLiteral("镜像烧写:镜像文件%1超过900MB，请拆分/压缩处理后再烧写").arg(strName), false);
                return false;
            }
            qint64 llWeight = llKiB < 1000 ? llKiB * 50 : llKiB;
            if (strName.contains(QLatin1String("userdata"), Qt::CaseInsensitive) && llUserdataMiB != 0)
                llWeight = qMax(llWeight, llUserdataWeight);
            AddRecord(&records, strName, llWeight, fi.lastModified().toString(kTimeFormat));
        }
        else if (strName.contains(QLatin1String("format")) && strLine.contains(strUserdata))
            AddRecord(&records, strUserdata, llUserdataWeight, QString());
    }
    *pOut = records;
    return true;
}

int CountSubimgs(const QString& strDir)
{
    return QDir(strDir).entryList({QStringLiteral("*.subimg"), QStringLiteral("*.subimg.*")}, QDir::Files).size();
}

bool CopyImageDir(const QString& strSource, const QString& strTarget, const std::atomic<bool>& bStop,
                  const LogFn& log)
{
    return CopyImageLevel(CutOneSlash(strSource), strTarget, bStop, log, Branch());
}

bool CopyUbootDir(const QString& strSource, const QString& strTarget, bool bMdk, const std::atomic<bool>& bStop,
                  const LogFn& log)
{
    return CopyUbootLevel(CutOneSlash(strSource), strTarget, bMdk, bStop, log, Branch());
}

bool CheckAndCopyImage(const QString& strDir, const QString& strRoot, const std::atomic<bool>& bStop,
                       BurnRecords* pOut, const LogFn& log)
{
    const int iSubimgs = CountSubimgs(strDir);
    if (!CheckImageDir(strDir, pOut, log))
        return false;
    if (!CopyImageDir(strDir, strRoot + QStringLiteral("/eMMCimg"), bStop, log))
    {
        log(QStringLiteral("检测失败！检测过程保证U盘不被移除，请重新浏览检测。"), false);
        return false;
    }
    log(QStringLiteral("检测完成！镜像烧写:选择镜像路径") + strDir + QStringLiteral("成功,") +
            QStringLiteral("路径下共有 ") + QString::number(iSubimgs) + QStringLiteral(" 个镜像文件。"),
        true);
    return true;
}

bool CheckAndCopyUboot(const QString& strDir, const QString& strRoot, bool bMdk, const std::atomic<bool>& bStop,
                       const LogFn& log)
{
    if (!CheckUbootDir(strDir, log))
        return false;
    if (!CopyUbootDir(strDir, strRoot, bMdk, bStop, log))
    {
        // Said with or without MDK: the boards would boot a stale or partial U-Boot set.
        log(QStringLiteral("检测失败！MDK UBoot检测过程保证U盘不被移除，请重新浏览检测。"), false);
        return false;
    }
    if (bMdk)
    {
        log(QStringLiteral("检测完成！镜像烧写:选择MDK UBoot路径") + strDir + QStringLiteral("成功"), true);
        log(QStringLiteral("若要更改MDK UBoot,请浏览..."), true);
    }
    return true;
}

PreCheck CheckBeforeBurn(const QString& strDir, const std::list<ImageFileRecord>& lstRecords, const LogFn& log)
{
    if (!QFileInfo(strDir).isDir())
    {
        log(QStringLiteral("镜像烧写: 镜像路径") + strDir + QStringLiteral("不存在,请重新浏览"), false);
        return PreCheck::Refused;
    }
    for (const ImageFileRecord& rec : lstRecords)
    {
        if (!rec.strName.contains(QLatin1String("subimg")))
            continue;
        const QFileInfo fi(strDir + QLatin1Char('/') + rec.strName);
        if (!fi.isFile())
        {
            log(QStringLiteral("镜像烧写:镜像路径下缺少%1文件").arg(rec.strName), false);
            return PreCheck::Refused;
        }
        if (fi.lastModified().toString(kTimeFormat) != rec.strModifyTime)
            return PreCheck::Changed;
    }
    return PreCheck::Ok;
}

bool RefreshListFiles(const QString& strDir, const QString& strRoot)
{
    const QString strCopies = strRoot + QStringLiteral("/eMMCimg");
    if (BurnFiles::SamePlace(strDir, strCopies))
        return true;
    for (const char* pName : {ImageLists::kImageListName, ImageLists::kPartListName})
    {
        const QString strCopy = ListPath(strCopies, pName);
        if (!QFileInfo::exists(strCopy))
            continue;
        if (!BurnFiles::CopyFileInPlace(ListPath(strDir, pName), strCopy))
            return false;
    }
    return true;
}

bool FilterDevinfo(const QString& strPartList, const QString& strImageList)
{
    QString strDevinfo;
    for (const ImageLists::PartitionEntry& e : ImageLists::ReadPartList(strPartList))
    {
        if (e.strName == QLatin1String("devinfo"))
        {
            strDevinfo = ImageLists::PartitionRef(e.iLine);
            break;
        }
    }
    if (strDevinfo.isEmpty())
        return true;
    QStringList lines;
    if (!ImageLists::ReadListLines(strImageList, &lines))
        return true;
    QStringList kept;
    for (const QString& strLine : lines)
    {
        const QStringList fields = ImageLists::SplitListLine(strLine);
        if (ImageLists::IsActionLine(fields) && fields.at(1).trimmed() != strDevinfo)
            kept << ImageLists::StripLineEnd(strLine);
    }
    if (ImageLists::WriteListFile(strImageList, kept))
        return true;
    KLOG(error) << "can't rewrite " << strImageList.toStdString() << " without its devinfo line";
    return false;
}

BurnRecords BuildEraseList(const QString& strPartList)
{
    BurnRecords records;
    AddRecord(&records, QStringLiteral("boot1"), 4096, QString());
    AddRecord(&records, QStringLiteral("boot2"), 4096, QString());
    for (const ImageLists::PartitionEntry& e : ImageLists::ReadPartList(strPartList))
    {
        if (e.strName != QLatin1String("factory_setting"))
            AddRecord(&records, e.strName, MiBWeight(e.llSizeMiB), QString());
    }
    return records;
}
}
