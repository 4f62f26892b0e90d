#pragma once

// What a page sent, read from QSignalSpy objects: its user-log lines SendLog(QString, bool) and
// its navigation locks SendEdit(bool); and whole files read and written by path.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

using LogLines = QList<QPair<QString, bool>>;

inline LogLines LogLinesOf(const QSignalSpy& spy)
{
    LogLines lst;
    for (const QList<QVariant>& args : spy)
        lst.append({args.at(0).toString(), args.at(1).toBool()});
    return lst;
}

// The same lines as "+ text" (success) or "- text" (failure).
inline QStringList LogTexts(const QSignalSpy& spy)
{
    QStringList lst;
    for (const QList<QVariant>& args : spy)
        lst << (args.at(1).toBool() ? "+ " : "- ") + args.at(0).toString();
    return lst;
}

inline QList<bool> EditsOf(const QSignalSpy& spy)
{
    QList<bool> lst;
    for (const QList<QVariant>& args : spy)
        lst.append(args.at(0).toBool());
    return lst;
}

inline QByteArray ReadBytes(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the file's folders first.
inline bool WriteBytes(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
