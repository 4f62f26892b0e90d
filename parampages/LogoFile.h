#pragma once

#include <atomic>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The boot-logo file "fastlogo.subimg" and its generator.
//
// Layout: a 1024-byte header, then three raw frames in ffmpeg's "uyvy422" format (two bytes per
// pixel, U Y0 V Y1 for each pixel pair, no line padding): 1920x1080, 1280x720, 640x480. The
// header holds little-endian 32-bit words: 3, 3 (the number of entries), then per picture its
// offset from the start of the file, width, height and stride (width x 2); the rest is zero.
// A complete file is 6605824 bytes.
//
// The frames come from ffmpeg, one run per size, each writing a working file next to the chosen
// picture ("fastlogo.subimg.0" .. ".2"). A frame counts only when ffmpeg ended by itself within
// the wait with exit code 0 and left exactly width x height x 2 bytes: anything else (an
// animated picture, a killed or failed run) would shift every later offset on the board.
namespace LogoFile
{
struct Picture
{
    int iWidth;
    int iHeight;
    const char* pSize; // ffmpeg's "-s" value
};
extern const Picture kPictures[3];
constexpr int kPictureCount = 3;
constexpr int kHeaderSize = 1024;
constexpr qint64 kFileSize = 6605824;
constexpr int kFfmpegWaitMs = 30000;

qint64 PictureBytes(int i);
qint64 PictureOffset(int i);
// The 1024 header bytes.
QByteArray Header();

// ffmpeg in the application directory when it is there, else the one on PATH.
QString FfmpegProgram();
// Picture i's working file: in the picture's own folder.
QString WorkFilePath(const QString& strPicPath, int i);
// "-i <picture> -pix_fmt uyvy422 -s <WxH> -f rawvideo <working file>".
QStringList FfmpegArgs(const QString& strPicPath, int i, const QString& strWorkFile);

// Writes the whole file at strOutPath from the picture. Each ffmpeg run has at most iWaitMs; a
// run still going then, or when *pCancel turns true, is killed. A stale working file is removed
// before its run. The file is built under a temporary name and renamed into place only when all
// three frames are in; on failure no file stays at strOutPath (an older logo would otherwise be
// flashed for a picture that failed). Runs follow one another; each frame is packed while the
// next run converts.
bool Generate(const QString& strPicPath, const QString& strOutPath, int iWaitMs = kFfmpegWaitMs,
              const std::atomic<bool>* pCancel = nullptr);
}
