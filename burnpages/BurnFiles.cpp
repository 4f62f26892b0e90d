#include "BurnFiles.h"

#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "Log.h"

namespace BurnFiles
{
QString RealPath(const QString& strPath)
{
    if (strPath.isEmpty())
        return QString();
    const QString strAbs = QDir::cleanPath(QFileInfo(strPath).absoluteFilePath());
    QString strCur = strAbs;
    QString strRest;
    for (;;)
    {
        const QString strCanon = QFileInfo(strCur).canonicalFilePath();
        if (!strCanon.isEmpty())
            return strRest.isEmpty() ? strCanon : QDir::cleanPath(strCanon + QLatin1Char('/') + strRest);
        const int iSlash = strCur.lastIndexOf(QLatin1Char('/'));
        if (iSlash < 0 || strCur == QLatin1String("/"))
            return strAbs;
        const QString strName = strCur.mid(iSlash + 1);
        strRest = strRest.isEmpty() ? strName : strName + QLatin1Char('/') + strRest;
        strCur = iSlash == 0 ? QStringLiteral("/") : strCur.left(iSlash);
    }
}

QString ExpandAppDir(const QString& strPath, const QString& strAppDir)
{
    if (strPath.startsWith(QLatin1String("./")))
        return strAppDir + QLatin1Char('/') + strPath.mid(2);
    return strPath;
}

bool SamePlace(const QString& strA, const QString& strB)
{
    if (strA.isEmpty() || strB.isEmpty())
        return false;
    return RealPath(strA) == RealPath(strB);
}

bool Inside(const QString& strInner, const QString& strOuter)
{
    if (strInner.isEmpty() || strOuter.isEmpty())
        return false;
    const QString strIn = RealPath(strInner);
    QString strOut = RealPath(strOuter);
    if (!strOut.endsWith(QLatin1Char('/')))
        strOut += QLatin1Char('/');
    return strIn.startsWith(strOut) && strIn.size() > strOut.size();
}

bool CopyFileInPlace(const QString& strSource, const QString& strTarget, const std::atomic<bool>* pStop)
{
    QFile src(strSource);
    if (!src.open(QIODevice::ReadOnly))
    {
        KLOG(error) << "can't read " << strSource.toStdString() << ": " << src.errorString().toStdString();
        return false;
    }
    // A read-only copy of an earlier run is replaced all the same (the rename needs only the
    // folder, but the save refuses a target it can't write).
    if (QFileInfo::exists(strTarget))
        MakeWritable(strTarget);
    QSaveFile dst(strTarget);
    // Unbuffered: a write cut short (a full disk) shows at once. QSaveFile misses the failure of
    // a buffered tail at commit and would put the cut-short copy in place as if it were whole.
    if (!dst.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    {
        KLOG(error) << "can't write " << strTarget.toStdString() << ": " << dst.errorString().toStdString();
        return false;
    }
    std::vector<char> buf(1 << 20);
    for (;;)
    {
        if (pStop && pStop->load())
        {
            dst.cancelWriting();
            return false;
        }
        const qint64 n = src.read(buf.data(), static_cast<qint64>(buf.size()));
        if (n < 0)
        {
            KLOG(error) << "reading " << strSource.toStdString() << " failed: " << src.errorString().toStdString();
            dst.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        if (dst.write(buf.data(), n) != n)
        {
            KLOG(error) << "writing " << strTarget.toStdString() << " failed: " << dst.errorString().toStdString();
            dst.cancelWriting();
            return false;
        }
    }
    if (!dst.commit())
    {
        KLOG(error) << "can't put " << strTarget.toStdString() << " in place: " << dst.errorString().toStdString();
        return false;
    }
    QFile::setPermissions(strTarget, src.permissions() | QFileDevice::WriteOwner);
    return true;
}

void MakeWritable(const QString& strPath)
{
    QFile::setPermissions(strPath, QFile::permissions(strPath) | QFileDevice::WriteOwner);
}
}
