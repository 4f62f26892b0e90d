#include "UpgradeRules.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>


namespace UpgradeRules
{
qint64 SizeKb(const QString& strPath)
{
    const QFileInfo fi(strPath);
    return fi.isFile() ? fi.size() / 1024 : 0;
}

QString StartAddrText(unsigned long long ullAddr) { return QStringLiteral("0x") + QString::number(ullAddr); }

unsigned long long ParseStartAddr(const QString& strText)
{
    const QString s = strText.trimmed();
    return ParseDecimal(s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? s.mid(2) : s);
}

unsigned long long ParseDecimal(const QString& strText)
{
    bool bOk = false;
    const unsigned long long v = strText.trimmed().toULongLong(&bOk, 10);
    return bOk ? v : 0;
}

QString JoinPath(const QString& strDir, const QString& strName)
{
    if (strDir.isEmpty() || strDir.endsWith(QLatin1Char('/')))
        return strDir + strName;
    return strDir + QLatin1Char('/') + strName;
}

void SplitPath(const QString& strPath, QString& strDir, QString& strName)
{
    const QFileInfo fi(strPath);
    strDir = fi.absolutePath();
    strName = fi.fileName();
}

QString SecNameFromFile(const QString& strFileName)
{
    const int i = strFileName.indexOf(QLatin1String("subimg"));
    return i > 0 ? strFileName.left(i - 1) : strFileName;
}

int Progress(int iDone, int iTotal)
{
    if (iTotal <= 0)
        return 0;
    return int(qint64(iDone) * 100 / iTotal);
}

AdbDevInfo DiffDevs(const QList<AdbDevInfo>& lstNew, const QList<AdbDevInfo>& lstOld, bool bIsAdd)
{
    const QList<AdbDevInfo>& lstMore = bIsAdd ? lstNew : lstOld;
    const QList<AdbDevInfo>& lstLess = bIsAdd ? lstOld : lstNew;
    if (lstMore.size() != lstLess.size() + 1)
        return AdbDevInfo{QString(), true, false};
    for (const AdbDevInfo& d : lstMore)
    {
        const bool bKnown = std::any_of(lstLess.begin(), lstLess.end(),
                                        [&](const AdbDevInfo& o) { return o.strPath == d.strPath; });
        if (!bKnown)
            return d;
    }
    return AdbDevInfo{QString(), true, false};
}

std::string QuotedFile(const QString& strPath)
{
    // The command layer takes the quotes off again and quotes the path as its command line
    // needs it; quoting here as well would leave its escapes in the path.
    const QByteArray path = strPath.toLocal8Bit();
    return "\"" + std::string(path.constData(), size_t(path.size())) + "\"";
}
}
