#include "UpgradePackage.h"

#include <algorithm>

#include <QFileInfo>
#include <QStringList>

#include "ImageLists.h"

namespace UpgradePackage
{
namespace
{
bool StartsWithAny(const QString& strLine, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char* p) { return strLine.startsWith(QLatin1String(p), Qt::CaseSensitive); });
}

std::string Local8(const QString& s)
{
    const QByteArray b = s.toLocal8Bit();
    return std::string(b.constData(), size_t(b.size()));
}
}

std::vector<QString> ReadPartNames(const QString& strPath)
{
    std::vector<QString> names = {QStringLiteral("bootloader1"), QStringLiteral("bootloader2")};
    QStringList lines;
    if (!ImageLists::ReadListLines(strPath, &lines))
        return names;
    for (const QString& strLine : lines)
    {
        if (StartsWithAny(strLine, {"#GPT", "factory_setting", "misc", "devinfo", "metadata"}))
            continue;
        names.push_back(ImageLists::SplitListLine(strLine).first().trimmed());
    }
    return names;
}

std::vector<QString> ReadImageNames(const QString& strPath)
{
    std::vector<QString> names;
    QStringList lines;
    if (!ImageLists::ReadListLines(strPath, &lines))
        return names;
    for (const QString& strLine : lines)
    {
        if (StartsWithAny(strLine, {"erase", "format"}))
            continue;
        const QString strName = ImageLists::SplitListLine(strLine).first().trimmed();
        if (!strName.isEmpty() && std::find(names.begin(), names.end(), strName) == names.end())
            names.push_back(strName);
    }
    return names;
}

std::vector<QString> MatchImages(const QString& strKey, const QString& strFolder, const std::vector<QString>& names)
{
    std::vector<QString> paths;
    if (strKey.isEmpty())
        return paths;
    const int iUnderscore = strKey.lastIndexOf(QLatin1Char('_'));
    const QString strBase = iUnderscore >= 0 ? strKey.left(iUnderscore) : QString();
    for (const QString& strName : names)
    {
        // A list names files of its own folder; anything else is not an image of the package.
        if (strName.contains(QLatin1Char('/')) || strName.contains(QLatin1Char('\\')))
            continue;
        const int iDot = strName.indexOf(QLatin1Char('.'));
        const QString strStem = iDot >= 0 ? strName.left(iDot) : strName;
        if (strStem != strKey && (iUnderscore < 0 || strStem != strBase))
            continue;
        const QString strPath = strFolder + QLatin1Char('/') + strName;
        if (QFileInfo(strPath).isFile())
            paths.push_back(strPath);
    }
    return paths;
}

int GetUserdataSize(const QString& strPath)
{
    QStringList lines;
    if (!ImageLists::ReadListLines(strPath, &lines))
        return 0;
    for (const QString& strLine : lines)
    {
        const QStringList fields = ImageLists::SplitListLine(strLine);
        if (fields.size() == 4 && fields.at(0).trimmed() == QLatin1String("userdata"))
        {
            bool bOk = false;
            const int iSize = fields.at(2).trimmed().toInt(&bOk, 10);
            return bOk ? iSize : 0;
        }
    }
    return 0;
}

Package Parse(const QString& strFolder, const QMap<QString, int>& mapCapacity)
{
    Package pkg;
    const QString strPartList = strFolder + QLatin1Char('/') + QLatin1String(ImageLists::kPartListName);
    const QString strImageList = strFolder + QLatin1Char('/') + QLatin1String(ImageLists::kImageListName);
    if (!QFileInfo(strPartList).isFile() || !QFileInfo(strImageList).isFile())
        return pkg;
    pkg.bListsPresent = true;

    const std::vector<QString> names = ReadPartNames(strPartList);
    const std::vector<QString> images = ReadImageNames(strImageList);
    pkg.iImageNames = int(images.size());
    for (const QString& strName : names)
    {
        // Both bootloader copies are written from the preboot image.
        const bool bBootloader = strName == QLatin1String("bootloader1") || strName == QLatin1String("bootloader2");
        const QString strKey = bBootloader ? QStringLiteral("preboot") : strName;
        for (const QString& strPath : MatchImages(strKey, strFolder, images))
        {
            ImageSection s;
            s.bChecked = 1;
            s.strId = "sd";
            s.ullStartAddr = 0;
            s.ullSize = static_cast<unsigned long long>(QFileInfo(strPath).size());
            const QByteArray name = strName.toUtf8();
            s.strSectionName = std::string(name.constData(), size_t(name.size()));
            s.strImagePath = Local8(strPath);
            s.strDirPath = Local8(strFolder);
            pkg.records.push_back(s);
        }
    }

    const int iUserdata = GetUserdataSize(strPartList);
    if (iUserdata != 0)
    {
        for (auto it = mapCapacity.cbegin(); it != mapCapacity.cend(); ++it)
        {
            if (it.value() == iUserdata)
            {
                pkg.strCapacity = it.key();
                break;
            }
        }
    }
    return pkg;
}
}
