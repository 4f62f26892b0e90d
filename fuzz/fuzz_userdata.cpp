// The userdata fit: the board's answer to the sector count, and a package's two list files as
// the rewrite reads them. The input is read as the answer, and as each of the two lists (the
// first bytes also choose the eMMC size).

#include <cstdint>
#include <cstdio>

#include "FuzzCheck.h"
#include "ImageLists.h"
#include "UserDataPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uSize)
{
    const QString strText = QString::fromUtf8(reinterpret_cast<const char*>(pData), static_cast<int>(uSize));

    qint64 llMiB = -1;
    if (UserDataPackage::ParseSectors(strText, &llMiB))
        Check(llMiB > 0);
    else
        Check(llMiB == -1);
    const int iGB = UserDataPackage::NearestEmmcSize(uSize > 0 ? qint64(pData[0]) << (uSize % 40) : 0);
    Check(iGB == 16 || iGB == 32 || iGB == 64 || iGB == 128 || iGB == 256);

    // The lines as ImageLists reads them: each with its line end.
    QStringList lines;
    int iStart = 0;
    while (iStart < strText.size())
    {
        const int iLf = strText.indexOf(QLatin1Char('\n'), iStart);
        const int iEnd = iLf < 0 ? strText.size() : iLf + 1;
        lines.append(strText.mid(iStart, iEnd - iStart));
        iStart = iEnd;
    }

    const qint64 llCap = 9478;
    const qint64 llEmmc = uSize > 1 ? qint64(pData[1]) * 100 : 0;
    QStringList part;
    if (UserDataPackage::RewritePartList(lines, llEmmc, llCap, &part))
    {
        Check(!part.isEmpty() && part.first() == QLatin1String("#GPT"));
        int iUserdata = 0;
        for (int i = 1; i < part.size(); ++i)
        {
            // A line keeps what it held (a lone CR too), but never a line break of its own.
            Check(!part[i].contains(QLatin1Char('\n')) && !part[i].endsWith(QLatin1Char('\r')));
            const QStringList fields = ImageLists::SplitListLine(part[i]);
            Check(ImageLists::IsPartitionLine(fields));
            if (fields[0].trimmed() == QLatin1String("userdata"))
            {
                ++iUserdata;
                const qint64 llSize = fields[2].toLongLong();
                Check(llSize >= 0 && llSize <= llCap && part[i] == UserDataPackage::UserdataLine(llSize));
            }
        }
        Check(iUserdata > 0);
    }

    QStringList image;
    bool bFinalEnd = false;
    const bool bFound = UserDataPackage::RewriteImageList(lines, QStringLiteral("u.subimg"), &image, &bFinalEnd);
    int iActions = 0;
    for (const QString& strLine : lines)
        iActions += ImageLists::IsActionLine(ImageLists::SplitListLine(ImageLists::StripLineEnd(strLine))) ? 1 : 0;
    Check(image.size() == iActions);
    Check(!bFound || image.size() > 0);
    for (const QString& strLine : image)
    {
        Check(!strLine.contains(QLatin1Char('\n')) && !strLine.endsWith(QLatin1Char('\r')));
        Check(ImageLists::IsActionLine(ImageLists::SplitListLine(strLine)));
    }
    return 0;
}
