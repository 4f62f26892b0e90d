#include "LogoFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "AppPaths.h"
#include "Log.h"

namespace LogoFile
{
const Picture kPictures[3] = {{1920, 1080, "1920x1080"}, {1280, 720, "1280x720"}, {640, 480, "640x480"}};

namespace
{
// How often a running ffmpeg is checked for the cancel flag; the wait itself returns as soon as
// ffmpeg ends.
const int kPollMs = 100;
// What of ffmpeg's own messages goes to the diagnostic log when a run fails.
const int kTailBytes = 2048;

void PutWord(QByteArray& data, int iOffset, quint32 v)
{
    for (int b = 0; b < 4; ++b)
        data[iOffset + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
}

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }
}

qint64 PictureBytes(int i) { return qint64(kPictures[i].iWidth) * kPictures[i].iHeight * 2; }

qint64 PictureOffset(int i)
{
    qint64 llOffset = kHeaderSize;
    for (int k = 0; k < i; ++k)
        llOffset += PictureBytes(k);
    return llOffset;
}

QByteArray Header()
{
    QByteArray data(kHeaderSize, '\0');
    PutWord(data, 0, 3);
    PutWord(data, 4, kPictureCount);
    for (int i = 0; i < kPictureCount; ++i)
    {
        const int iEntry = 8 + 16 * i;
        PutWord(data, iEntry, quint32(PictureOffset(i)));
        PutWord(data, iEntry + 4, quint32(kPictures[i].iWidth));
        PutWord(data, iEntry + 8, quint32(kPictures[i].iHeight));
        PutWord(data, iEntry + 12, quint32(kPictures[i].iWidth * 2));
    }
    return data;
}

QString FfmpegProgram()
{
    const QFileInfo fi(AppPaths::AppDir() + QStringLiteral("/ffmpeg"));
    if (fi.isFile() && fi.isExecutable())
        return fi.filePath();
    const QString strFound = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return strFound.isEmpty() ? QStringLiteral("ffmpeg") : strFound;
}

QString WorkFilePath(const QString& strPicPath, int i)
{
    return QFileInfo(strPicPath).absolutePath() + QStringLiteral("/fastlogo.subimg.") + QString::number(i);
}

QStringList FfmpegArgs(const QString& strPicPath, int i, const QString& strWorkFile)
{
    // An absolute path: a relative name starting with "-" would read as an option.
    return {QStringLiteral("-i"), QFileInfo(strPicPath).absoluteFilePath(), QStringLiteral("-pix_fmt"),
            QStringLiteral("uyvy422"), QStringLiteral("-s"), QString::fromLatin1(kPictures[i].pSize),
            QStringLiteral("-f"), QStringLiteral("rawvideo"), strWorkFile};
}

namespace
{
// Starts ffmpeg for picture i, once a working file left by an earlier run is gone: it must never
// be taken for this run's frame.
bool StartConversion(const QString& strPicPath, int i, QProcess* pProc)
{
    const QString strWork = WorkFilePath(strPicPath, i);
    QFile::remove(strWork);
    if (QFileInfo(strWork).exists() || QFileInfo(strWork).isSymLink())
    {
        KLOG(error) << "cannot remove the stale working file " << Local(strWork);
        return false;
    }
    pProc->setProgram(FfmpegProgram());
    pProc->setArguments(FfmpegArgs(strPicPath, i, strWork));
    pProc->setStandardInputFile(QProcess::nullDevice());
    pProc->setProcessChannelMode(QProcess::MergedChannels);
    pProc->start(QIODevice::ReadOnly);
    return true;
}

// Waits for the run of picture i: true when it ended by itself in time with exit code 0 and
// left exactly one frame.
bool AwaitConversion(const QString& strPicPath, int i, QProcess* pProc, int iWaitMs, const std::atomic<bool>* pCancel)
{
    QByteArray tail;
    QElapsedTimer timer;
    timer.start();
    bool bInTime = pProc->waitForStarted(iWaitMs);
    while (bInTime && pProc->state() != QProcess::NotRunning)
    {
        if (pProc->waitForFinished(kPollMs))
            break;
        tail = (tail + pProc->readAll()).right(kTailBytes);
        if ((pCancel && pCancel->load()) || timer.elapsed() >= iWaitMs)
            bInTime = false;
    }
    if (pProc->state() != QProcess::NotRunning)
    {
        pProc->kill();
        pProc->waitForFinished(-1);
        bInTime = false;
    }
    tail = (tail + pProc->readAll()).right(kTailBytes);

    const QFileInfo fiWork(WorkFilePath(strPicPath, i));
    const qint64 llWant = PictureBytes(i);
    if (!bInTime)
    {
        KLOG(error) << "ffmpeg for " << kPictures[i].pSize << " did not end within " << iWaitMs << " ms";
        return false;
    }
    if (pProc->exitStatus() != QProcess::NormalExit || pProc->exitCode() != 0)
    {
        KLOG(error) << "ffmpeg for " << kPictures[i].pSize << " failed (" << pProc->exitCode()
                    << "): " << tail.toStdString();
        return false;
    }
    if (!fiWork.isFile() || fiWork.size() != llWant)
    {
        KLOG(error) << "ffmpeg for " << kPictures[i].pSize << " left " << (fiWork.isFile() ? fiWork.size() : -1)
                    << " bytes, not " << llWant;
        return false;
    }
    return true;
}

// Reads picture i's frame and removes its working file.
bool TakeFrame(const QString& strPicPath, int i, QByteArray* pFrame)
{
    const QString strWork = WorkFilePath(strPicPath, i);
    QFile fWork(strWork);
    *pFrame = fWork.open(QIODevice::ReadOnly) ? fWork.read(PictureBytes(i)) : QByteArray();
    fWork.close();
    QFile::remove(strWork);
    if (pFrame->size() == PictureBytes(i))
        return true;
    KLOG(error) << "cannot read " << Local(strWork);
    return false;
}
}

bool Generate(const QString& strPicPath, const QString& strOutPath, int iWaitMs, const std::atomic<bool>* pCancel)
{
    QDir().mkpath(QFileInfo(strOutPath).absolutePath());
    // Unbuffered: a write cut short (a full disk) must be seen before the rename.
    QSaveFile out(strOutPath);
    bool bOk = out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!bOk)
        KLOG(error) << "cannot write " << Local(strOutPath);
    const QByteArray header = Header();
    bOk = bOk && out.write(header) == header.size();
    QProcess procs[kPictureCount];
    bOk = bOk && StartConversion(strPicPath, 0, &procs[0]);
    int iStarted = bOk ? 1 : 0;
    for (int i = 0; bOk && i < kPictureCount; ++i)
    {
        bOk = AwaitConversion(strPicPath, i, &procs[i], iWaitMs, pCancel);
        if (bOk && i + 1 < kPictureCount)
        {
            bOk = StartConversion(strPicPath, i + 1, &procs[i + 1]);
            iStarted = i + 2;
        }
        QByteArray frame;
        bOk = bOk && TakeFrame(strPicPath, i, &frame) && out.write(frame) == frame.size();
    }
    // After a failure: no run goes on, and no working file stays behind.
    for (int i = 0; i < iStarted; ++i)
    {
        if (procs[i].state() != QProcess::NotRunning)
        {
            procs[i].kill();
            procs[i].waitForFinished(-1);
        }
        if (!bOk)
            QFile::remove(WorkFilePath(strPicPath, i));
    }
    if (bOk)
    {
        bOk = out.commit();
        if (!bOk)
            KLOG(error) << "cannot write " << Local(strOutPath);
    }
    else
    {
        out.cancelWriting();
    }
    if (!bOk)
        QFile::remove(strOutPath);
    KLOG(info) << "logo file from " << Local(strPicPath) << (bOk ? " written" : " not written");
    return bOk;
}
}
