// Burning on the simulated bus through the whole program (main window, user log, burn pages,
// clients, USB-boot service): a 256 MiB package onto one board, then onto ten boards, each board
// taking bulk data at 40 MB/s. Prints the wall time from the start to the last result for both
// and their ratio (the host should never be what limits ten boards), the longest stall of the
// GUI thread during the ten-board burn (lateness of a 10 ms timer), the CPU time of the
// whole process per GB burnt, and the bytes each board's burn adds to the diagnostic log. The
// boards don't checksum what they receive here: their CPU is the simulator's, not the program's.

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "BurnPackageFixture.h"
#include "ImageBurnWnd.h"
#include "MainWnd.h"
#include "SimUsb.h"
#include "TempAppDir.h"
#include "UsbBootBurnPriv.h"

namespace
{
const qint64 kPackageBytes = 256LL * 1024 * 1024;
const std::uint64_t kBulkBytesPerSecond = 40ULL * 1000 * 1000;
const int kWaitMs = 600000;

double CpuSeconds()
{
    rusage ru = {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int ReadyRows(ImageBurnWnd* pPage)
{
    QTreeWidgetItem* pHub = pPage->ui.objDevTree->topLevelItem(0)->child(0);
    int n = 0;
    for (int i = 0; i < pHub->childCount(); ++i)
        n += pHub->child(i)->text(3) == QLatin1String("1");
    return n;
}

struct Run
{
    double dWallS = 0;
    double dCpuS = 0;
    qint64 llMaxStallMs = 0;
    std::uintmax_t uLogBytes = 0; // diagnostic log written from plug-in to unplug
    bool bOk = false;
};

// The diagnostic log's files (./logs of the working directory; nothing is deleted in a run).
std::uintmax_t DiagnosticLogBytes()
{
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("logs", ec))
        if (e.path().filename().string().rfind("debug-", 0) == 0)
            n += e.file_size(ec);
    return n;
}

Run Burn(ImageBurnWnd* pPage, const QString& strRoot, int iBoards)
{
    const std::uintmax_t uLog0 = DiagnosticLogBytes();
    std::vector<int> boards;
    for (int i = 0; i < iBoards; ++i)
    {
        simusb::BoardSpec setup;
        setup.ports = {static_cast<std::uint8_t>(i + 1)};
        setup.imageDir = strRoot.toStdString();
        setup.bulkBytesPerSecond = kBulkBytesPerSecond;
        setup.verify = false;
        boards.push_back(simusb::Plug(setup));
    }
    Run run;
    if (!QTest::qWaitFor([&] { return ReadyRows(pPage) == iBoards && pPage->ImageReady(); }, kWaitMs))
        return run;

    QElapsedTimer tick;
    QTimer timerTick;
    timerTick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timerTick, &QTimer::timeout,
                     [&] { run.llMaxStallMs = qMax(run.llMaxStallMs, tick.restart() - 10); });
    const double dCpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    tick.start();
    timerTick.start(10);
    pPage->ConfirmStart();
    const bool bDone = QTest::qWaitFor([&] { return !pPage->IsRunning(); }, kWaitMs);
    run.dWallS = wall.nsecsElapsed() / 1e9;
    run.dCpuS = CpuSeconds() - dCpu0;
    timerTick.stop();
    run.bOk = bDone && pPage->findChild<QLabel*>(QStringLiteral("objSuccessNum"))->text().toInt() == iBoards;

    for (int b : boards)
        simusb::Unplug(b);
    (void)QTest::qWaitFor([&] { return pPage->GetDevCnt() == 0; }, kWaitMs);
    run.uLogBytes = DiagnosticLogBytes() - uLog0;
    return run;
}
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TempAppDir dir(true);
    qputenv("LANGUAGE", "zh_CN");
    usbboot_tuning::scan_interval_ms = 100;
    const QString strRoot = dir.FilePath(QStringLiteral("images_vs680")) + QLatin1Char('/');
    if (!burnpkg::WriteImageRoot(strRoot, burnpkg::ImagesOfSize(kPackageBytes), true))
    {
        std::fprintf(stderr, "can't write the package\n");
        return 1;
    }

    auto pWnd = std::make_unique<MainWnd>();
    pWnd->show();
    ImageBurnWnd* pPage = pWnd->findChild<ImageBurnWnd*>();

    const Run one = Burn(pPage, strRoot, 1);
    const Run ten = Burn(pPage, strRoot, 10);
    pWnd.reset();

    const double dGb = double(kPackageBytes) / 1e9;
    std::printf("burn: %lld MiB package, boards at %llu MB/s\n", kPackageBytes >> 20,
                static_cast<unsigned long long>(kBulkBytesPerSecond / 1000000));
    std::printf("  one board                  %.2f s from start to last result\n", one.dWallS);
    std::printf("  ten boards                 %.2f s (%.3fx one board)\n", ten.dWallS,
                one.dWallS > 0 ? ten.dWallS / one.dWallS : 0.0);
    std::printf("  longest GUI-thread stall   %lld ms during the ten-board burn (10 ms timer lateness)\n",
                static_cast<long long>(ten.llMaxStallMs));
    std::printf("  CPU per GB burnt           %.2f s (one board), %.2f s (ten boards), whole process\n",
                one.dCpuS / dGb, ten.dCpuS / (10 * dGb));
    std::printf("  diagnostic log per board    %ju bytes (one board), %ju bytes (ten boards), plug-in to unplug\n",
                one.uLogBytes, ten.uLogBytes / 10);
    if (!one.bOk || !ten.bOk)
        std::printf("  (a burn did not succeed on every board)\n");
    return one.bOk && ten.bOk ? 0 : 1;
}
