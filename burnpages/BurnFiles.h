#pragma once

#include <atomic>
#include <functional>

#include <QString>

// File work of the burn pages, without widgets: where a path really is, and copies that never
// leave a half-written file where a board may be reading it.
namespace BurnFiles
{
// A user-log line: the text and whether it is a success (false shows it red).
using LogFn = std::function<void(const QString& strLog, bool bSuccess)>;

// Where the path really is: absolute, with ".", "..", doubled separators and symbolic links
// resolved. For a path that doesn't exist (yet), its longest existing ancestor is resolved and
// the rest appended. Empty for an empty path.
QString RealPath(const QString& strPath);
// A configured path "./x" names x in the application directory; other paths stay as they are.
QString ExpandAppDir(const QString& strPath, const QString& strAppDir);
// Both name the same file or folder, however spelled.
bool SamePlace(const QString& strA, const QString& strB);
// strInner lies strictly inside the folder strOuter, however spelled.
bool Inside(const QString& strInner, const QString& strOuter);

// Copies a file to strTarget through a temporary file in the target's folder, renamed into
// place once whole, so a reader of strTarget sees the old file or the new one, never a part.
// The stop flag is looked at per chunk; a stopped or failed copy leaves strTarget as it was.
// The copy gets the source's permissions plus owner write; the source is never changed.
bool CopyFileInPlace(const QString& strSource, const QString& strTarget, const std::atomic<bool>* pStop = nullptr);

// Adds owner write to a file's permissions (a read-only copy can then be replaced or removed).
void MakeWritable(const QString& strPath);
}
