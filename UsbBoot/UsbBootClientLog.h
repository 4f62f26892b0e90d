#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// The per-board console log: its file name and what one console chunk adds to it.
namespace UsbBootClientLog
{
// strLogDir + "/kestra-" + "yyyy-MM-dd" + "-" + board path + ".log".
QString FileName(const QString& strLogDir, const QDate& date, const QString& strDevPath);

// The bytes appended for one chunk: each CR LF becomes CR, then every line feed left is written
// as CR LF (the file's line ends as the bench PCs have always had them); with a time, a header
// line "---time---" CR LF comes first. UTF-8.
QByteArray FormatChunk(const QString& strText, const QString& strTime);

// Appends data to the file, creating its folder when missing. False when it can't be written.
bool Append(const QString& strFile, const QByteArray& data);
}
