#pragma once

#include <vector>

#include <QString>
#include <QStringList>

// Image roots for the burn pages: the U-Boot set (in "UBoot_SDK", and optionally already at the
// root, as after an earlier run), an eMMC package in "eMMCimg" and a SPI-flash image in
// "SpiFlash". Contents depend on the seed only, so two roots written alike hold the same bytes.
namespace burnpkg
{
struct Image
{
    QString strName;
    qint64 llSize = 0;
    QString strTarget;  // "sdN" of the part list
};

// The part list every package gets: factory_setting sd1, devinfo sd2, boot sd3, system sd4,
// cache sd5, userdata sd6 (100 MiB).
QString PartList();
// A small image, one of exactly one bulk block (1,048,580 bytes) and one of more than one block.
std::vector<Image> DefaultImages();
// Images of about llTotal bytes in all, for the demo and the benchmark.
std::vector<Image> ImagesOfSize(qint64 llTotal);

bool WritePatternFile(const QString& strPath, qint64 llSize, unsigned uSeed);
// The ten files of a U-Boot set.
bool WriteUbootSet(const QString& strDir, unsigned uSeed = 1);
// The images, "emmc_part_list" and "emmc_image_list": one line per image, a devinfo image on
// the devinfo partition (which a burn must leave out), and the userdata format line.
bool WriteEmmcPackage(const QString& strDir, const std::vector<Image>& images, unsigned uSeed = 1);
// The names a board fetches when it burns the package (the devinfo image excluded).
QStringList BurntNames(const std::vector<Image>& images, const QString& strFolder = QStringLiteral("eMMCimg"));
// A whole image root.
bool WriteImageRoot(const QString& strRoot, const std::vector<Image>& images, bool bUbootAtRoot, unsigned uSeed = 1);
}
