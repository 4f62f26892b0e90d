#pragma once

// Reading the diagnostic log back in tests.

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace logfiles
{
// The diagnostic log files of a folder in writing order: by date, then by counter.
inline QFileInfoList Files(const QString& strDir)
{
    QFileInfoList lst = QDir(strDir).entryInfoList({QStringLiteral("debug-*.log")}, QDir::Files);
    static const QRegularExpression re(QStringLiteral("^debug-(\\d{4}-\\d\\d-\\d\\d)(?:_(\\d+))?\\.log$"));
    std::sort(lst.begin(), lst.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const auto ma = re.match(a.fileName());
        const auto mb = re.match(b.fileName());
        if (ma.captured(1) != mb.captured(1))
            return ma.captured(1) < mb.captured(1);
        return ma.captured(2).toInt() < mb.captured(2).toInt();
    });
    return lst;
}

// Every line of every file, in writing order; each line without its line feed.
inline QStringList Lines(const QString& strDir)
{
    QStringList lines;
    for (const QFileInfo& fi : Files(strDir))
    {
        QFile f(fi.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = f.readAll();
        for (const QByteArray& line : data.split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line);
    }
    return lines;
}
}
