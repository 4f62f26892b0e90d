#include "UsbBootClientLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace UsbBootClientLog
{
QString FileName(const QString& strLogDir, const QDate& date, const QString& strDevPath)
{
    return strLogDir + QStringLiteral("/kestra-") + date.toString(QStringLiteral("yyyy-MM-dd")) +
           QLatin1Char('-') + strDevPath + QStringLiteral(".log");
}

QByteArray FormatChunk(const QString& strText, const QString& strTime)
{
    QString s;
    if (!strTime.isEmpty())
        s = QStringLiteral("---") + strTime + QStringLiteral("---\n");
    s += QString(strText).replace(QLatin1String("\r\n"), QLatin1String("\r"));
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s.toUtf8();
}

bool Append(const QString& strFile, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strFile).absolutePath());
    QFile f(strFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return f.write(data) == data.size();
}
}
