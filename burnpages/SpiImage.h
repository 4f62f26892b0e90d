#pragma once

#include <atomic>
#include <list>

#include <QString>

#include "BurnFiles.h"
#include "EmmcPackage.h"

// The SPI-flash image file as the SPI-flash page checks it and copies it into the image root's
// "SpiFlash" folder, where the boards fetch it by the name in their U-Boot command line.
namespace SpiImage
{
using BurnFiles::LogFn;

// The command line erases and copies this many bytes: a larger image would be burnt cut short.
constexpr qint64 kMaxBytes = 0x200000;

// The file is there, its name can stand in the U-Boot command line and it fits the flash's
// window; on success the one record of the file (weight: its size in KiB).
bool CheckImageFile(const QString& strPath, BurnRecords* pOut, const LogFn& log);
// Puts the file into the folder, which then holds it alone. A file already in the folder stays
// as it is; the source is never removed, nor a folder that holds it.
bool CopyImageFile(const QString& strPath, const QString& strFolder, const std::atomic<bool>& bStop,
                   const LogFn& log);
// One check and copy with its report lines, as the page's worker runs it.
bool CheckAndCopy(const QString& strPath, const QString& strRoot, const std::atomic<bool>& bStop, BurnRecords* pOut,
                  const LogFn& log);
// Before a burn: the file is still there and unchanged since its check (exactly one record).
EmmcPackage::PreCheck CheckBeforeBurn(const QString& strPath, const std::list<ImageFileRecord>& lstRecords,
                                      const LogFn& log);
}
