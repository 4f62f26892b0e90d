#include "BurnPackageFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace burnpkg
{
namespace
{
const char* const kUbootFiles[] = {"minildr.img",       "06_IMAGE",          "07_IMAGE",     "ddr_phy_fw_06.img",
                                   "ddr_phy_fw_07.img", "ddr_phy_fw_08.img", "drm_erom.img", "sysinit.img",
                                   "bcm_erom.bin.usb",  "u-boot-auto-cmd.txt"};

bool WriteText(const QString& strPath, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}
}

QString PartList()
{
    return QStringLiteral("#GPT\r\nfactory_setting,16,2,\r\ndevinfo,0,1,\r\nboot,0,8,\r\nsystem,0,64,\r\n"
                          "cache,0,16,\r\nuserdata,0,100,\r\n");
}

std::vector<Image> DefaultImages()
{
    return {{QStringLiteral("tiny.subimg"), 100, QStringLiteral("sd3")},
            {QStringLiteral("boot.subimg"), 1048580, QStringLiteral("sd3")},
            {QStringLiteral("system.subimg"), 2 * 1048580 + 4321, QStringLiteral("sd4")}};
}

std::vector<Image> ImagesOfSize(qint64 llTotal)
{
    const qint64 llBoot = llTotal / 8;
    const qint64 llCache = 3 * 1048580 + 17;
    return {{QStringLiteral("boot.subimg"), llBoot, QStringLiteral("sd3")},
            {QStringLiteral("system.subimg"), llTotal - llBoot - llCache, QStringLiteral("sd4")},
            {QStringLiteral("cache.subimg"), llCache, QStringLiteral("sd5")}};
}

bool WritePatternFile(const QString& strPath, qint64 llSize, unsigned uSeed)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 16, '\0');
    quint32 x = uSeed * 2654435761u + 1;
    for (char& b : block)
    {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    qint64 llLeft = llSize;
    quint32 uRound = 0;
    while (llLeft > 0)
    {
        const int n = static_cast<int>(qMin<qint64>(llLeft, block.size()));
        block[0] = static_cast<char>(uRound++);  // no two blocks alike
        block[1] = static_cast<char>(uRound >> 8);
        if (f.write(block.constData(), n) != n)
            return false;
        llLeft -= n;
    }
    return true;
}

bool WriteUbootSet(const QString& strDir, unsigned uSeed)
{
    unsigned s = uSeed;
    for (const char* pName : kUbootFiles)
    {
        if (!WritePatternFile(strDir + QLatin1Char('/') + QLatin1String(pName), 2000 + 53 * s, s))
            return false;
        ++s;
    }
    return true;
}

bool WriteEmmcPackage(const QString& strDir, const std::vector<Image>& images, unsigned uSeed)
{
    unsigned s = uSeed + 100;
    QByteArray list;
    for (const Image& im : images)
    {
        if (!WritePatternFile(strDir + QLatin1Char('/') + im.strName, im.llSize, s++))
            return false;
        list += (im.strName + QLatin1Char(',') + im.strTarget + QStringLiteral("\r\n")).toUtf8();
    }
    if (!WritePatternFile(strDir + QStringLiteral("/devinfo.subimg"), 4096, s++))
        return false;
    list += "devinfo.subimg,sd2\r\nformat,sd6\r\n";
    return WriteText(strDir + QStringLiteral("/emmc_image_list"), list) &&
           WriteText(strDir + QStringLiteral("/emmc_part_list"), PartList().toUtf8());
}

QStringList BurntNames(const std::vector<Image>& images, const QString& strFolder)
{
    QStringList names{strFolder + QStringLiteral("/emmc_image_list")};
    for (const Image& im : images)
        names << strFolder + QLatin1Char('/') + im.strName;
    return names;
}

bool WriteImageRoot(const QString& strRoot, const std::vector<Image>& images, bool bUbootAtRoot, unsigned uSeed)
{
    return WriteUbootSet(strRoot + QStringLiteral("/UBoot_SDK"), uSeed) &&
           (!bUbootAtRoot || WriteUbootSet(strRoot, uSeed)) &&
           WriteEmmcPackage(strRoot + QStringLiteral("/eMMCimg"), images, uSeed) &&
           WritePatternFile(strRoot + QStringLiteral("/SpiFlash/spi_uboot_en.bin"), 96 * 1024, uSeed + 50);
}
}
