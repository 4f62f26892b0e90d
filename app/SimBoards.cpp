// Simulator build only: plugs simulated boards in USB boot mode into the simulated bus before
// the application starts, so the whole program runs against boards without hardware.
//
// KESTRA_SIM_BOARDS sets how many (default 10, at most 10); they sit on bus 1, ports 1.1 to 1.N,
// take bulk data at the pace of USB 2.0 high speed, and check what they receive against the
// image root of the application directory. An application directory without an image package
// gets a small demo package first (U-Boot set, eMMC images, SPI-flash image), so a burn can be
// started right away.
//
// Standard input takes "unplug N" and "plug N", one a line (SimCommand.h): board N is the one on
// port 1.N, so a board can be pulled in the middle of a burn and plugged in again.
//
// KESTRA_SIM_SCREENSHOTS=<folder> drives one burn of all boards by itself and saves the main
// window during it ("burn-during.png") and after it ("burn-after.png"), then quits.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <QtGlobal>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "AppPaths.h"
#include "BurnPackageFixture.h"
#include "ImageBurnWnd.h"
#include "SimCommand.h"
#include "SimUsb.h"

namespace
{
// USB 2.0 high speed as boards in USB boot mode take it.
const std::uint64_t kBulkBytesPerSecond = 38 * 1000 * 1000;
// About four seconds of images per board at that pace.
const qint64 kDemoPackageBytes = 160LL * 1024 * 1024;

int BoardCount()
{
    bool bOk = false;
    const int iCount = qEnvironmentVariable("KESTRA_SIM_BOARDS").toInt(&bOk);
    return qBound(0, bOk ? iCount : 10, 10);
}

// Writes whatever part of the demo package the image root lacks.
void MakeDemoPackage(const QString& strRoot)
{
    bool bMade = false;
    if (!QFileInfo::exists(strRoot + QStringLiteral("UBoot_SDK")))
        bMade |= burnpkg::WriteUbootSet(strRoot + QStringLiteral("UBoot_SDK")) && burnpkg::WriteUbootSet(strRoot);
    if (!QFileInfo::exists(strRoot + QStringLiteral("eMMCimg/emmc_image_list")))
        bMade |= burnpkg::WriteEmmcPackage(strRoot + QStringLiteral("eMMCimg"), burnpkg::ImagesOfSize(kDemoPackageBytes));
    if (!QFileInfo::exists(strRoot + QStringLiteral("SpiFlash")))
        bMade |= burnpkg::WritePatternFile(strRoot + QStringLiteral("SpiFlash/spi_uboot_en.bin"), 512 * 1024, 3);
    if (bMade)
        std::fprintf(stderr, "kestra-sim: demo image package written to %s\n", qPrintable(strRoot));
}

// The boards on the bus, by number (1 to 10, port 1.N). Plugged before the application starts;
// after that, touched on the GUI thread alone (the commands).
class SimBoards
{
public:
    SimBoards() : m_strRoot(AppPaths::ImageRoot())
    {
        m_ids.fill(-1);
        MakeDemoPackage(m_strRoot);
        for (int n = 1; n <= BoardCount(); ++n)
            Plug(n);
    }

    // What became of the command, for the operator.
    std::string Plug(int n)
    {
        int& id = m_ids[static_cast<std::size_t>(n - 1)];
        if (id >= 0)
            return "board " + std::to_string(n) + " is plugged in already";
        simusb::BoardSpec setup;
        setup.bus = 1;
        setup.ports = {1, static_cast<std::uint8_t>(n)};
        setup.imageDir = m_strRoot.toStdString();
        setup.bulkBytesPerSecond = kBulkBytesPerSecond;
        id = simusb::Plug(setup);
        return "board " + std::to_string(n) + " (1-1." + std::to_string(n) + ") plugged in";
    }

    std::string Unplug(int n)
    {
        int& id = m_ids[static_cast<std::size_t>(n - 1)];
        if (id < 0)
            return "board " + std::to_string(n) + " is not plugged in";
        simusb::Unplug(id);
        id = -1;
        return "board " + std::to_string(n) + " (1-1." + std::to_string(n) + ") unplugged";
    }

private:
    const QString m_strRoot;
    std::array<int, simcmd::kMaxBoard> m_ids;
};
SimBoards g_simBoards;

// Reads the commands without ever waiting on the input: the GUI thread reads only what the
// notifier says is there. An input at its end, closed, unreadable or another job's terminal
// turns the commands off and nothing else.
class StdinCommands : public QObject
{
public:
    explicit StdinCommands(QObject* pParent) : QObject(pParent)
    {
        if (::fcntl(STDIN_FILENO, F_GETFL) == -1)
            return;
        if (::isatty(STDIN_FILENO))
        {
            // In the background a read of the terminal would stop the whole program; ignored,
            // the read fails instead (below).
            std::signal(SIGTTIN, SIG_IGN);
            std::fprintf(stderr, "kestra-sim: type \"unplug N\" or \"plug N\" to pull or plug board N (port 1.N)\n");
        }
        m_pNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
    }

private:
    void Read()
    {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n < 0)
            std::fprintf(stderr, "kestra-sim: standard input can't be read (%s); board commands are off\n",
                         std::strerror(errno));
        for (const std::string& line : n > 0 ? m_splitter.Feed(buf, static_cast<std::size_t>(n)) : m_splitter.Finish())
            Run(simcmd::Parse(line));
        if (n <= 0)
            m_pNotifier->setEnabled(false);
    }

    static void Run(const simcmd::Command& cmd)
    {
        std::string strSaid;
        switch (cmd.kind)
        {
        case simcmd::Command::Kind::None:
            return;
        case simcmd::Command::Kind::Bad:
            strSaid = cmd.error;
            break;
        case simcmd::Command::Kind::Unplug:
            strSaid = g_simBoards.Unplug(cmd.board);
            break;
        case simcmd::Command::Kind::Plug:
            strSaid = g_simBoards.Plug(cmd.board);
            break;
        }
        std::fprintf(stderr, "kestra-sim: %s\n", strSaid.c_str());
    }

    QSocketNotifier* m_pNotifier = nullptr;
    simcmd::LineSplitter m_splitter;
};

// The screenshot run: waits for every board to be ready, starts the burn, saves the window
// half-way and at the end.
class ScreenshotDriver : public QObject
{
public:
    ScreenshotDriver(const QString& strFolder, QObject* pParent) : QObject(pParent), m_strFolder(strFolder)
    {
        QDir().mkpath(m_strFolder);
        connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
        m_timer.start(100);
        // A run that never gets there still ends.
        QTimer::singleShot(10 * 60 * 1000, qApp, [] { qApp->exit(3); });
    }

private:
    QWidget* Window() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<ImageBurnWnd*>())
                return w;
        return nullptr;
    }

    void Save(const char* pName)
    {
        const QString strPath = m_strFolder + QLatin1Char('/') + QLatin1String(pName);
        const bool bOk = Window()->grab().save(strPath);
        std::fprintf(stderr, "kestra-sim: %s %s\n", bOk ? "saved" : "could not save", qPrintable(strPath));
    }

    void Step()
    {
        QWidget* pWnd = Window();
        ImageBurnWnd* pPage = pWnd ? pWnd->findChild<ImageBurnWnd*>() : nullptr;
        if (!pPage)
            return;
        switch (m_iStage)
        {
        case 0:
        {
            int iReady = 0;
            QTreeWidgetItem* pHub = pPage->ui.objDevTree->topLevelItem(0)->child(0);
            for (int i = 0; i < pHub->childCount(); ++i)
                iReady += pHub->child(i)->text(3) == QLatin1String("1");
            if (iReady < BoardCount() || !pPage->ImageReady())
                return;
            pPage->ConfirmStart();
            m_started.start();
            m_iStage = 1;
            return;
        }
        case 1:
            // About a third of the way: the boards' files take some four seconds each.
            if (m_started.elapsed() < 1500 && pPage->IsRunning())
                return;
            Save("burn-during.png");
            m_iStage = 2;
            return;
        case 2:
            if (pPage->IsRunning())
                return;
            m_iStage = 3;  // one more tick for the last bars to be drawn
            return;
        default:
            Save("burn-after.png");
            m_timer.stop();
            qApp->quit();
        }
    }

    const QString m_strFolder;
    QTimer m_timer;
    QElapsedTimer m_started;
    int m_iStage = 0;
};

void StartDrivers()
{
    new StdinCommands(qApp);
    const QString strFolder = qEnvironmentVariable("KESTRA_SIM_SCREENSHOTS");
    if (!strFolder.isEmpty())
        new ScreenshotDriver(strFolder, qApp);
}
}

Q_COREAPP_STARTUP_FUNCTION(StartDrivers)
