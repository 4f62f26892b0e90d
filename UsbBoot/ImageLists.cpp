#include "ImageLists.h"

#include <limits>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace ImageLists
{
const char* const kPartListName = "emmc_part_list";
const char* const kImageListName = "emmc_image_list";
const char* const kEraseFolder = "EraseEMMC";

namespace
{
// Every client of the process writes the same two erase lists: one writer at a time.
std::mutex g_mtxEraseLists;

qint64 ReadDecimal(const QString& strField)
{
    bool bOk = false;
    const qint64 v = strField.trimmed().toLongLong(&bOk, 10);
    return bOk ? v : 0;
}

// A block number of the listing; "0x" is accepted, anything unreadable is 0.
qint64 ReadBlock(const QString& strField)
{
    bool bOk = false;
    const qulonglong v = strField.trimmed().toULongLong(&bOk, 16);
    if (!bOk || v > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        return 0;
    return static_cast<qint64>(v);
}
}

bool ReadListLines(const QString& strPath, QStringList* pLines)
{
    pLines->clear();
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    // A list that opens but can't be read whole is not a list with fewer lines.
    if (f.error() != QFileDevice::NoError)
        return false;
    const QString strAll = QString::fromUtf8(all);
    int iStart = 0;
    while (iStart < strAll.size())
    {
        const int iLf = strAll.indexOf(QLatin1Char('\n'), iStart);
        const int iEnd = iLf < 0 ? strAll.size() : iLf + 1;
        pLines->append(strAll.mid(iStart, iEnd - iStart));
        iStart = iEnd;
    }
    return true;
}

QString StripLineEnd(const QString& strLine)
{
    int n = strLine.size();
    while (n > 0 && (strLine.at(n - 1) == QLatin1Char('\n') || strLine.at(n - 1) == QLatin1Char('\r')))
        --n;
    return strLine.left(n);
}

QStringList SplitListLine(const QString& strLine)
{
    return strLine.split(QLatin1Char(','), Qt::KeepEmptyParts);
}

bool IsPartitionLine(const QStringList& fields) { return fields.size() == 4; }

bool IsActionLine(const QStringList& fields) { return fields.size() == 2; }

QString PartitionRef(int iLineIndex) { return QStringLiteral("sd") + QString::number(iLineIndex); }

QString FormatPartitionLine(const QString& strName, int iAttr, qint64 llSizeMiB)
{
    return strName + QLatin1Char(',') + QString::number(iAttr) + QLatin1Char(',') + QString::number(llSizeMiB) +
           QLatin1Char(',');
}

namespace
{
// Calls fn(line index, fields) for each line of the file that has exactly iFields fields.
template <typename Fn>
bool ForEachListLine(const QString& strPath, int iFields, Fn fn)
{
    QStringList lines;
    const bool bOk = ReadListLines(strPath, &lines);
    for (int i = 0; i < lines.size(); ++i)
    {
        const QStringList fields = SplitListLine(lines.at(i));
        if (fields.size() == iFields)
            fn(i, fields);
    }
    return bOk;
}
}

std::vector<PartitionEntry> ReadPartList(const QString& strPath, bool* pbOk)
{
    std::vector<PartitionEntry> entries;
    const bool bOk = ForEachListLine(strPath, 4, [&](int iLine, const QStringList& f) {
        entries.push_back({iLine, f.at(0).trimmed(), static_cast<int>(ReadDecimal(f.at(1))), ReadDecimal(f.at(2))});
    });
    if (pbOk)
        *pbOk = bOk;
    return entries;
}

std::vector<ImageAction> ReadImageList(const QString& strPath, bool* pbOk)
{
    std::vector<ImageAction> actions;
    const bool bOk = ForEachListLine(strPath, 2, [&](int iLine, const QStringList& f) {
        actions.push_back({iLine, f.at(0).trimmed(), f.at(1).trimmed()});
    });
    if (pbOk)
        *pbOk = bOk;
    return actions;
}

bool WriteListFile(const QString& strPath, const QStringList& lines, bool bFinalLineEnd)
{
    QByteArray data;
    for (int i = 0; i < lines.size(); ++i)
    {
        data += lines.at(i).toUtf8();
        if (bFinalLineEnd || i + 1 < lines.size())
            data += "\r\n";
    }
    QSaveFile f(strPath);
    // Unbuffered: a write cut short (a full disk) shows at once; QSaveFile does not see a
    // buffered tail that fails at commit and would rename a truncated list into place.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (f.write(data) != data.size())
    {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

bool ParsePartitionListing(const QString& strListing, std::vector<ListedPartition>* pParts)
{
    pParts->clear();
    static const QString kHeader = QStringLiteral("Partition GUID");
    QString strText = strListing;
    strText.replace(QLatin1Char('\t'), QLatin1Char(',')).replace(QLatin1Char('\r'), QLatin1Char(','));
    const int iHeader = strText.indexOf(kHeader);
    if (iHeader < 0)
        return false;
    // The header and the separator after it.
    const QStringList fields = strText.mid(iHeader + kHeader.size() + 1).split(QLatin1Char(','), Qt::KeepEmptyParts);
    // Each partition takes 13 fields: number, start block, end block, "name", then its attribute,
    // type and GUID lines of three fields each.
    for (int i = 0; i < fields.size() - 1 && i + 3 < fields.size(); i += 13)
    {
        ListedPartition p;
        p.strName = fields.at(i + 3).trimmed().remove(QLatin1Char('"'));
        // A name with a line break (or any control character) would split its line of the
        // part list and shift every partition after it: a garbled listing, not a table.
        for (const QChar c : p.strName)
        {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            {
                pParts->clear();
                return false;
            }
        }
        p.iAttr = p.strName == QLatin1String("factory_setting") ? 16 : 0;
        const qint64 llStart = ReadBlock(fields.at(i + 1));
        const qint64 llEnd = ReadBlock(fields.at(i + 2));
        // Both are at most INT64_MAX, so the count of blocks fits unsigned.
        p.llSizeMiB = llEnd < llStart ? 0 : static_cast<qint64>((static_cast<quint64>(llEnd - llStart) + 1) / 2 / 1024);
        pParts->push_back(p);
    }
    return true;
}

QStringList ErasePartListLines(const std::vector<ListedPartition>& parts)
{
    QStringList lines{QStringLiteral("#GPT")};
    for (const ListedPartition& p : parts)
        lines << FormatPartitionLine(p.strName, p.iAttr, p.llSizeMiB);
    return lines;
}

QStringList EraseImageListLines(int iPartitionCount)
{
    QStringList lines{QStringLiteral("erase,b1"), QStringLiteral("erase,b2")};
    for (int j = 2; j <= iPartitionCount; ++j)
        lines << QStringLiteral("erase,") + PartitionRef(j);
    return lines;
}

bool WriteEraseLists(const QString& strFolder, const std::vector<ListedPartition>& parts)
{
    std::lock_guard<std::mutex> lock(g_mtxEraseLists);
    if (!QDir().mkpath(strFolder))
        return false;
    const QDir dir(strFolder);
    return WriteListFile(dir.filePath(QLatin1String(kPartListName)), ErasePartListLines(parts)) &&
           WriteListFile(dir.filePath(QLatin1String(kImageListName)),
                         EraseImageListLines(static_cast<int>(parts.size())));
}
}
