// Figures of the boot-logo file generation with Debian's ffmpeg: GenLogoFile's wall time and
// peak memory for a 6000x4000 PNG and a 1920x1080 JPEG, against the same three ffmpeg commands
// run by hand in the same run, and the longest stall of the GUI thread (the lateness of a
// 10 ms timer) while the boot-logo page generates.
//
// Each measurement runs in a child process of its own (this program with "--child"), so that
// its peak memory is its own: the child's peak resident size and that of the ffmpeg runs it
// started (the largest of them) are read when it is done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "GlobalClass.h"
#include "LogoFile.h"
#include "UpdateLogoWnd.h"

namespace
{
struct Figures
{
    double dWallMs = 0;
    long lSelfPeakKiB = 0;     // the measuring process's peak resident size
    long lChildrenPeakKiB = 0; // the largest ffmpeg run's peak resident size
    double dStallMs = 0;       // page runs: longest lateness while generating
    double dChooseStallMs = 0; // page runs: longest lateness over the whole choice (preview included)
    bool bOk = false;
};

long SelfPeakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

long ChildrenPeakKiB()
{
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_maxrss;
}

void PrintFigures(const Figures& f)
{
    std::printf("%d %.1f %ld %ld %.1f %.1f\n", f.bOk ? 1 : 0, f.dWallMs, f.lSelfPeakKiB, f.lChildrenPeakKiB, f.dStallMs,
                f.dChooseStallMs);
}

bool ParseFigures(const QByteArray& out, Figures* pF)
{
    const QList<QByteArray> parts = out.trimmed().split('\n').last().split(' ');
    if (parts.size() != 6)
        return false;
    pF->bOk = parts[0] == "1";
    pF->dWallMs = parts[1].toDouble();
    pF->lSelfPeakKiB = parts[2].toLong();
    pF->lChildrenPeakKiB = parts[3].toLong();
    pF->dStallMs = parts[4].toDouble();
    pF->dChooseStallMs = parts[5].toDouble();
    return true;
}

// The three conversions as an operator would type them, one after the other.
Figures ByHand(const QString& strPic)
{
    Figures f;
    QElapsedTimer t;
    t.start();
    f.bOk = true;
    for (int i = 0; i < LogoFile::kPictureCount; ++i)
    {
        const QString strWork = LogoFile::WorkFilePath(strPic, i);
        QFile::remove(strWork);
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(LogoFile::FfmpegProgram(), LogoFile::FfmpegArgs(strPic, i, strWork));
        f.bOk = p.waitForFinished(-1) && p.exitCode() == 0 && f.bOk;
    }
    f.dWallMs = double(t.nsecsElapsed()) / 1e6;
    for (int i = 0; i < LogoFile::kPictureCount; ++i)
        QFile::remove(LogoFile::WorkFilePath(strPic, i));
    return f;
}

Figures Generate(const QString& strPic, const QString& strOut)
{
    Figures f;
    QElapsedTimer t;
    t.start();
    f.bOk = UpdateLogoWnd::GenLogoFile(strPic, strOut);
    f.dWallMs = double(t.nsecsElapsed()) / 1e6;
    return f;
}

// The page generating, as the operator starts it, with a 10 ms timer on the GUI thread.
Figures Page(const QString& strPic)
{
    Figures f;
    GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
    UpdateLogoWnd page;
    QElapsedTimer tick;
    double dWorst = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        dWorst = std::max(dWorst, double(tick.nsecsElapsed()) / 1e6 - 10.0);
        tick.restart();
    });
    bool bDone = false;
    QObject::connect(&page, &UpdateLogoWnd::SendLog, [&](const QString& strLog, bool) {
        if (!strLog.startsWith(QStringLiteral("正在生成")))
        {
            bDone = true;
            f.bOk = strLog.startsWith(QStringLiteral("镜像文件已生成"));
        }
    });
    // Settle first: the timer's own start-up is not the page's doing.
    timer.start(10);
    tick.start();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    QElapsedTimer wall;
    wall.start();
    dWorst = 0;
    tick.restart();
    page.ChoosePicture(strPic);
    // The choice itself (the preview is loaded in it) ends with the next tick.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    f.dChooseStallMs = dWorst;
    dWorst = 0;
    while (!bDone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    f.dStallMs = dWorst;
    f.dChooseStallMs = std::max(f.dChooseStallMs, f.dStallMs);
    f.dWallMs = double(wall.nsecsElapsed()) / 1e6;
    return f;
}

int Child(int argc, char** argv)
{
    const QString strWhat = QString::fromLocal8Bit(argv[2]);
    const QString strPic = QString::fromLocal8Bit(argv[3]);
    const QString strOut = QString::fromLocal8Bit(argv[4]);
    Figures f;
    if (strWhat == QLatin1String("page"))
    {
        QApplication app(argc, argv);
        f = Page(strPic);
    }
    else if (strWhat == QLatin1String("hand"))
    {
        f = ByHand(strPic);
    }
    else
    {
        f = Generate(strPic, strOut);
    }
    f.lSelfPeakKiB = SelfPeakKiB();
    f.lChildrenPeakKiB = ChildrenPeakKiB();
    PrintFigures(f);
    return 0;
}

// A picture with large smooth areas, edges and text, as a logo or a photo has them.
QImage MakePicture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient grad(0, 0, w, h);
    grad.setColorAt(0, QColor(20, 40, 120));
    grad.setColorAt(1, QColor(240, 200, 60));
    p.fillRect(img.rect(), grad);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i)
    {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 180, 230, 160));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(w * ((i * 53) % 100) / 100.0, h * ((i * 29) % 100) / 100.0), w / 12.0, h / 9.0);
    }
    QFont font;
    font.setPixelSize(h / 8);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("KESTRA"));
    return img;
}

Figures RunChild(const QString& strWhat, const QString& strPic, const QString& strOut)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), strWhat, strPic, strOut});
    Figures f;
    if (!p.waitForFinished(-1) || !ParseFigures(p.readAllStandardOutput(), &f))
        f.bOk = false;
    return f;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
}

int main(int argc, char** argv)
{
    if (argc >= 5 && QByteArray(argv[1]) == "--child")
        return Child(argc, argv);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Painting the pictures needs the fonts of a GUI application.
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // An application directory of our own: no ffmpeg in it, so Debian's runs; logs land here.
    qputenv("KESTRA_APP_DIR", dir.path().toLocal8Bit());
    QDir::setCurrent(dir.path());
    const QString strPng = dir.filePath(QStringLiteral("big.png"));
    const QString strJpg = dir.filePath(QStringLiteral("hd.jpg"));
    if (!MakePicture(6000, 4000).save(strPng, "PNG") || !MakePicture(1920, 1080).save(strJpg, "JPG", 90))
    {
        std::fprintf(stderr, "bench_paramlogo: cannot write the pictures\n");
        return 1;
    }
    const QString strOut = dir.filePath(QStringLiteral("images_vs680/fastlogo.subimg"));
    const int kRuns = 7;

    std::printf("GenLogoFile against the same three ffmpeg commands run by hand (%s), %d runs each, alternated;\n"
                "wall times as median (least)\n",
                qPrintable(LogoFile::FfmpegProgram()), kRuns);
    std::printf("%-15s %15s %15s %13s %20s %19s %16s\n", "picture", "by hand ms", "GenLogoFile ms", "ratio",
                "ffmpeg peak by hand", "ffmpeg peak in Gen", "own peak in Gen");
    bool bAllOk = true;
    std::vector<std::pair<QString, Figures>> pages;
    for (const auto& pic : {std::make_pair(QStringLiteral("6000x4000 PNG"), strPng),
                            std::make_pair(QStringLiteral("1920x1080 JPEG"), strJpg)})
    {
        std::vector<double> hand;
        std::vector<double> gen;
        long lHandPeak = 0;
        long lGenChildPeak = 0;
        long lGenSelfPeak = 0;
        // Alternated, so that a busy moment of the machine weighs on both alike.
        for (int r = 0; r < kRuns; ++r)
        {
            const Figures h = RunChild(QStringLiteral("hand"), pic.second, strOut);
            const Figures g = RunChild(QStringLiteral("gen"), pic.second, strOut);
            bAllOk = bAllOk && h.bOk && g.bOk;
            hand.push_back(h.dWallMs);
            gen.push_back(g.dWallMs);
            lHandPeak = std::max(lHandPeak, h.lChildrenPeakKiB);
            lGenChildPeak = std::max(lGenChildPeak, g.lChildrenPeakKiB);
            lGenSelfPeak = std::max(lGenSelfPeak, g.lSelfPeakKiB);
        }
        std::printf("%-15s %7.0f (%5.0f) %7.0f (%5.0f) %5.3f (%5.3f) %16.1f MiB %15.1f MiB %12.1f MiB\n",
                    qPrintable(pic.first), Median(hand), Least(hand), Median(gen), Least(gen),
                    Median(gen) / Median(hand), Least(gen) / Least(hand), lHandPeak / 1024.0, lGenChildPeak / 1024.0,
                    lGenSelfPeak / 1024.0);
        const Figures page = RunChild(QStringLiteral("page"), pic.second, strOut);
        bAllOk = bAllOk && page.bOk;
        pages.emplace_back(pic.first, page);
    }
    std::printf("GUI thread, longest lateness of a 10 ms timer on the boot-logo page:\n");
    for (const auto& p : pages)
    {
        std::printf("  %-16s while generating %6.1f ms; choosing the picture (preview included) %6.1f ms; "
                    "generation %0.f ms\n",
                    qPrintable(p.first), p.second.dStallMs, p.second.dChooseStallMs, p.second.dWallMs);
    }
    if (!bAllOk)
    {
        std::printf("bench_paramlogo: a conversion failed\n");
        return 1;
    }
    return 0;
}
