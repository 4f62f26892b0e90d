#include "UserDataPackage.h"

#include <limits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "ImageLists.h"

namespace UserDataPackage
{
namespace
{
const qint64 kCopyChunk = 4 * 1024 * 1024;

qint64 ReadDecimal(const QString& strField)
{
    bool bOk = false;
    const qint64 v = strField.trimmed().toLongLong(&bOk, 10);
    return bOk ? v : 0;
}

bool HasLineEnd(const QString& strLine)
{
    return strLine.endsWith(QLatin1Char('\n')) || strLine.endsWith(QLatin1Char('\r'));
}

bool CopyOver(const QString& strFrom, const QString& strTo, const std::atomic<bool>* pCancel)
{
    QFile in(strFrom);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // Written beside the target and renamed over it only when complete; unbuffered, so that a
    // write cut short is seen before the rename.
    QSaveFile out(strTo);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    while (!in.atEnd())
    {
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size() || (pCancel && pCancel->load()))
        {
            out.cancelWriting();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError)
    {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool WriteWhole(const QString& strPath, const QByteArray& data)
{
    QSaveFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || f.write(data) != data.size())
    {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}
}

int NearestEmmcSize(qint64 llMiB)
{
    static const int kSizes[] = {16, 32, 64, 128, 256};
    const qint64 llGB = llMiB / 1024;
    int iBest = kSizes[0];
    qint64 llBestDiff = qAbs(llGB - kSizes[0]);
    for (int iSize : kSizes)
    {
        const qint64 llDiff = qAbs(llGB - iSize);
        if (llDiff < llBestDiff)
        {
            iBest = iSize;
            llBestDiff = llDiff;
        }
    }
    return iBest;
}

bool ParseSectors(const QString& strText, qint64* pllMiB)
{
    bool bOk = false;
    const qint64 llSectors = strText.trimmed().toLongLong(&bOk, 10);
    if (!bOk || llSectors / 2048 <= 0)
        return false;
    *pllMiB = llSectors / 2048;
    return true;
}

QString UserdataLine(qint64 llSizeMiB)
{
    return QStringLiteral("userdata").leftJustified(16, QLatin1Char(' ')) + QStringLiteral(",0\t,") +
           QString::number(llSizeMiB) + QLatin1Char(',');
}

bool RewritePartList(const QStringList& lines, qint64 llEmmcMiB, qint64 llCapMiB, QStringList* pOut)
{
    pOut->clear();
    qint64 llOthers = 0;
    bool bFound = false;
    for (const QString& strLine : lines)
    {
        const QStringList fields = ImageLists::SplitListLine(ImageLists::StripLineEnd(strLine));
        if (!ImageLists::IsPartitionLine(fields))
            continue;
        if (fields.at(0).trimmed() == QLatin1String("userdata"))
        {
            bFound = true;
            continue;
        }
        // A negative size takes no room; a sum past any eMMC stays at the largest value.
        const qint64 llSize = qMax<qint64>(0, ReadDecimal(fields.at(2)));
        llOthers = llSize > std::numeric_limits<qint64>::max() - llOthers ? std::numeric_limits<qint64>::max()
                                                                           : llOthers + llSize;
    }
    if (!bFound)
        return false;

    // The userdata partition takes what the others leave, wherever its line stands.
    qint64 llSize = llEmmcMiB - llOthers;
    if (llSize > llCapMiB || llSize < 0)
        llSize = llCapMiB;
    pOut->append(QStringLiteral("#GPT"));
    for (const QString& strLine : lines)
    {
        const QString strBare = ImageLists::StripLineEnd(strLine);
        const QStringList fields = ImageLists::SplitListLine(strBare);
        if (!ImageLists::IsPartitionLine(fields))
            continue;
        pOut->append(fields.at(0).trimmed() == QLatin1String("userdata") ? UserdataLine(llSize) : strBare);
    }
    return true;
}

bool RewriteImageList(const QStringList& lines, const QString& strImageName, QStringList* pOut, bool* pbFinalLineEnd)
{
    pOut->clear();
    *pbFinalLineEnd = false;
    bool bFound = false;
    for (const QString& strLine : lines)
    {
        const QString strBare = ImageLists::StripLineEnd(strLine);
        const QStringList fields = ImageLists::SplitListLine(strBare);
        if (!ImageLists::IsActionLine(fields))
            continue;
        if (fields.at(0).trimmed().contains(QLatin1String("userdata")))
        {
            bFound = true;
            pOut->append(strImageName + QLatin1Char(',') + fields.at(1));
        }
        else
        {
            pOut->append(strBare);
        }
        *pbFinalLineEnd = HasLineEnd(strLine);
    }
    return bFound;
}

bool Apply(const Request& req, QString* pstrError, const std::atomic<bool>* pCancel)
{
    const QString strPartPath = req.strFolder + QLatin1Char('/') + QLatin1String(ImageLists::kPartListName);
    const QString strImagePath = req.strFolder + QLatin1Char('/') + QLatin1String(ImageLists::kImageListName);
    const QString strName = QFileInfo(req.strImage).fileName();
    const QString strTarget = req.strFolder + QLatin1Char('/') + strName;

    // The name becomes the first field of an image-list line, which readers split at commas and
    // trim; a list's own name would have the image copied over that list.
    const bool bNameFits = !strName.isEmpty() && strName == strName.trimmed() && !strName.contains(QLatin1Char(',')) &&
                           !strName.contains(QLatin1Char('\n')) && !strName.contains(QLatin1Char('\r')) &&
                           strName != QLatin1String(ImageLists::kPartListName) &&
                           strName != QLatin1String(ImageLists::kImageListName);
    if (!bNameFits)
    {
        *pstrError = QStringLiteral("Userdata镜像文件名无法写入emmc_image_list，镜像包未修改: ") + strName;
        return false;
    }

    QStringList partLines;
    QStringList imageLines;
    for (const QString& strPath : {strPartPath, strImagePath})
    {
        if (!ImageLists::ReadListLines(strPath, strPath == strPartPath ? &partLines : &imageLines))
        {
            *pstrError = QStringLiteral("读取列表文件失败，镜像包未修改: ") + strPath;
            return false;
        }
    }
    QStringList newPart;
    if (!RewritePartList(partLines, req.llEmmcMiB, req.llCapMiB, &newPart))
    {
        *pstrError = QStringLiteral("emmc_part_list中没有userdata分区，镜像包未修改");
        return false;
    }
    QStringList newImage;
    bool bImageFinalEnd = false;
    if (!RewriteImageList(imageLines, strName, &newImage, &bImageFinalEnd))
    {
        *pstrError = QStringLiteral("emmc_image_list中没有userdata镜像，镜像包未修改");
        return false;
    }

    const QFileInfo fiImage(req.strImage);
    const QFileInfo fiTarget(strTarget);
    const bool bInPlace = fiImage.absoluteFilePath() == fiTarget.absoluteFilePath() ||
                          (fiTarget.exists() && fiImage.canonicalFilePath() == fiTarget.canonicalFilePath());
    if (!bInPlace && !CopyOver(req.strImage, strTarget, pCancel))
    {
        *pstrError = QStringLiteral("Userdata镜像拷贝失败，镜像包未修改: ") + req.strImage;
        return false;
    }

    QFile fPart(strPartPath);
    const QByteArray oldPart = fPart.open(QIODevice::ReadOnly) ? fPart.readAll() : QByteArray();
    fPart.close();
    if (!ImageLists::WriteListFile(strPartPath, newPart, false))
    {
        *pstrError = QStringLiteral("写入列表文件失败: ") + strPartPath;
        return false;
    }
    if (!ImageLists::WriteListFile(strImagePath, newImage, bImageFinalEnd))
    {
        // The two lists go together: the partition list goes back to what it was. When even
        // that fails (the disk is full), the lists disagree and the package must not be burnt.
        *pstrError = QStringLiteral("写入列表文件失败: ") + strImagePath;
        if (!WriteWhole(strPartPath, oldPart))
            *pstrError += QStringLiteral("，emmc_part_list已被修改且无法恢复，请勿烧写此镜像包: ") + strPartPath;
        return false;
    }
    return true;
}
}
