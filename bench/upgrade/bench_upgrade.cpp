// Figures of an upgrade run on the real page with the fake adb/fastboot and the simulated
// Android board: the time per row beyond the sequence's fixed waits, and the longest stall of
// the GUI thread during the run (how late a 10 ms timer fires).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include "FakeAndroidTools.h"
#include "GlobalClass.h"
#include "ImageOperWnd.h"
#include "MiddleLayer.h"
#include "SimAndroidBoard.h"
#include "UpgradeTestKit.h"

namespace
{
const int kRows = 50;
// The sequence's own pause: "fastboot devices" is asked a second after the board is back.
const int kFixedWaitsMs = 1000;

bool WaitUntil(const std::function<bool()>& pred, int iTimeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred())
    {
        if (t.elapsed() > iTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct RunFigures
{
    bool bOk = false;
    qint64 llRunMs = 0;
    qint64 llMaxStallMs = 0;
};

// One run with the first iTicked rows ticked, from the confirmed start to its stop.
RunFigures Run(ImageOperWnd& page, int iTicked, int& iKills)
{
    RunFigures fig;
    QTableWidget* t = page.ui.objTableImage;
    for (int r = 0; r < t->rowCount(); ++r)
        SetTicked(page, r, r < iTicked);
    if (!WaitUntil([&] { return page.ui.objProgressBar->format() == QStringLiteral("检测到 1 个设备"); }, 30000))
        return fig;

    ModalAnswerer answer;
    answer.Add(ModalAnswerer::Press(QStringLiteral("OK")));
    bool bStopped = false;
    QMetaObject::Connection c = QObject::connect(&page, &ImageOperWnd::SendEdit, [&](bool b) { bStopped = b; });

    QElapsedTimer tick;
    QTimer stall;
    stall.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stall, &QTimer::timeout, [&] {
        fig.llMaxStallMs = std::max(fig.llMaxStallMs, tick.restart() - 10);
    });
    const int iKillsBefore = iKills;
    QElapsedTimer run;
    run.start();
    tick.start();
    stall.start(10);
    page.ConfirmStart();
    const bool bEnded = WaitUntil([&] { return bStopped; }, 120000);
    fig.llRunMs = run.elapsed();
    stall.stop();
    QObject::disconnect(c);
    // The next run starts once this one's adb kill has gone out.
    fig.bOk = bEnded && answer.m_lstBoxes.size() == 1 && WaitUntil([&] { return iKills > iKillsBefore; }, 30000);
    return fig;
}
}

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    UsbTestbed bed;
    FakeAndroidTools tools;
    qputenv("PATH", tools.ToolDir().toLocal8Bit() + ':' + qgetenv("PATH"));
    tools.SetVar(QStringLiteral("unlocked"), QStringLiteral("yes"));

    const QString strPkg = tools.Root() + QStringLiteral("/pkg");
    QByteArray parts = "#GPT\n", images;
    for (int i = 0; i < kRows; ++i)
    {
        parts += "part" + QByteArray::number(i) + ",0,1,\n";
        images += "part" + QByteArray::number(i) + ".subimg,sd" + QByteArray::number(i + 1) + "\n";
        if (!WriteFile(strPkg + "/part" + QString::number(i) + ".subimg", Bytes(8192, char(i))))
            return 1;
    }
    if (!WriteFile(strPkg + "/emmc_part_list", parts) || !WriteFile(strPkg + "/emmc_image_list", images))
        return 1;

    SimAndroidBoard board(bed);
    board.AttachTools(tools);
    board.Plug(SimAndroidBoard::Mode::Adb);
    GlobalClass::GetInstance()->m_iWorkMode = ModeImageOper;
    int iKills = 0;
    QObject::connect(GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, &app,
                     [&iKills](int iCode, int, int) { iKills += iCode == CmdKillAdb; });

    ImageOperWnd page;
    page.ui.objFilePath->setText(strPkg);
    page.FillFromPackage(strPkg);
    page.Refresh();

    // One run of a single row, then three of all rows; the figures of the middle one by time.
    const RunFigures one = Run(page, 1, iKills);
    std::vector<RunFigures> all;
    for (int i = 0; i < 3 && one.bOk; ++i)
        all.push_back(Run(page, kRows, iKills));
    if (!one.bOk || std::any_of(all.begin(), all.end(), [](const RunFigures& f) { return !f.bOk; }))
    {
        std::printf("upgrade run did not complete\n");
        return 1;
    }
    std::sort(all.begin(), all.end(), [](const RunFigures& a, const RunFigures& b) { return a.llRunMs < b.llRunMs; });
    const RunFigures& mid = all[1];
    qint64 llStall = one.llMaxStallMs;
    for (const RunFigures& f : all)
        llStall = std::max(llStall, f.llMaxStallMs);
    std::printf("upgrade of %d rows with the fake tools on the simulated board: %lld ms, median of 3 "
                "(%lld to %lld ms; one row: %lld ms)\n",
                kRows, static_cast<long long>(mid.llRunMs), static_cast<long long>(all.front().llRunMs),
                static_cast<long long>(all.back().llRunMs), static_cast<long long>(one.llRunMs));
    std::printf("  per row, the sequence's fixed waits (%d ms) subtracted: %.1f ms (goal < 50 ms)\n", kFixedWaitsMs,
                double(mid.llRunMs - kFixedWaitsMs) / kRows);
    std::printf("  per added row (%d rows against one): %.1f ms\n", kRows,
                double(mid.llRunMs - one.llRunMs) / (kRows - 1));
    std::printf("  longest GUI-thread stall over the 4 runs (10 ms timer late by): %lld ms (goal < 50 ms)\n",
                static_cast<long long>(llStall));
    return 0;
}
