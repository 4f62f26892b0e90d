#include "SpiImage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ConsoleRules.h"
#include "Log.h"

namespace SpiImage
{
namespace
{
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
}

bool CheckImageFile(const QString& strPath, BurnRecords* pOut, const LogFn& log)
{
    const QFileInfo fi(strPath);
    if (!fi.isFile())
    {
        log(QStringLiteral("镜像烧写: 镜像路径") + strPath + QStringLiteral("不存在,请重新浏览"), false);
        return false;
    }
    if (!ConsoleRules::IsSafeSpiName(fi.fileName()))
    {
        log(QStringLiteral("镜像烧写: 镜像文件名%1不能用于UBoot命令(不能含空格或特殊字符),请重命名后重新浏览")
                .arg(fi.fileName().simplified()),
            false);
        return false;
    }
    if (fi.size() > kMaxBytes)
    {
        log(QStringLiteral("镜像烧写: 镜像文件%1超过SPI Flash可烧写的2MB(0x200000字节),请重新选择").arg(fi.fileName()),
            false);
        return false;
    }
    const int iWeight = static_cast<int>(fi.size() / 1024);
    *pOut = BurnRecords();
    pOut->lstRecords.push_back({fi.fileName(), iWeight, fi.lastModified().toString(kTimeFormat)});
    pOut->iTotalWeight = iWeight;
    return true;
}

bool CopyImageFile(const QString& strPath, const QString& strFolder, const std::atomic<bool>& bStop,
                   const LogFn& log)
{
    const QFileInfo fi(strPath);
    if (BurnFiles::SamePlace(fi.absolutePath(), strFolder))
        return true;
    log(QStringLiteral("正在对镜像文件进行检测，请稍等..."), false);
    if (!QDir().mkpath(strFolder))
    {
        KLOG(error) << "can't make the folder " << strFolder.toStdString();
        return false;
    }
    const QString strTarget = strFolder + QLatin1Char('/') + fi.fileName();
    if (!BurnFiles::SamePlace(strPath, strTarget) && !BurnFiles::CopyFileInPlace(strPath, strTarget, &bStop))
        return false;
    // The folder holds the chosen file alone; whatever else goes, but never the source itself.
    const QFileInfoList entries =
        QDir(strFolder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries)
    {
        if (e.fileName() == fi.fileName() || BurnFiles::SamePlace(e.filePath(), strPath) ||
            BurnFiles::Inside(strPath, e.filePath()))
            continue;
        const bool bGone = e.isDir() && !e.isSymLink() ? QDir(e.filePath()).removeRecursively()
                                                       : QFile::remove(e.filePath());
        if (!bGone)
            KLOG(warning) << "can't remove " << e.filePath().toStdString() << " from " << strFolder.toStdString();
    }
    return true;
}

bool CheckAndCopy(const QString& strPath, const QString& strRoot, const std::atomic<bool>& bStop, BurnRecords* pOut,
                  const LogFn& log)
{
    if (!CheckImageFile(strPath, pOut, log))
        return false;
    if (!CopyImageFile(strPath, strRoot + QStringLiteral("/SpiFlash"), bStop, log))
    {
        log(QStringLiteral("检测失败！检测过程保证U盘不被移除，请重新浏览检测。"), false);
        return false;
    }
    log(QStringLiteral("检测完成！镜像烧写:选择镜像文件") + strPath + QStringLiteral("成功"), true);
    return true;
}

EmmcPackage::PreCheck CheckBeforeBurn(const QString& strPath, const std::list<ImageFileRecord>& lstRecords,
                                      const LogFn& log)
{
    const QFileInfo fi(strPath);
    if (!fi.isFile())
    {
        log(QStringLiteral("镜像烧写: 镜像文件") + strPath + QStringLiteral("不存在,请重新浏览"), false);
        return EmmcPackage::PreCheck::Refused;
    }
    if (lstRecords.size() != 1)
        return EmmcPackage::PreCheck::Changed;
    if (fi.lastModified().toString(kTimeFormat) != lstRecords.front().strModifyTime)
        return EmmcPackage::PreCheck::Changed;
    return EmmcPackage::PreCheck::Ok;
}
}
