// Simulator build only: plugs simulated boards in USB boot mode into the simulated bus before
// the application starts, so the whole program runs against boards without hardware.
//
// KESTRA_SIM_BOARDS sets how many (default 10, at most 10); they sit on bus 1, ports 1.1 to 1.N,
// take bulk data at the pace of USB 2.0 high speed, and check what they receive against the
// image root of the application directory. An application directory without an image package
// gets a small demo package first (U-Boot set, eMMC images, SPI-flash image), so a burn can be
// started right away.
//
// KESTRA_SIM_SCREENSHOTS=<folder> drives one burn of all boards by itself and saves the main
// window during it ("burn-during.png") and after it ("burn-after.png"), then quits.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>
#include <QtGlobal>

#include <cstdio>

#include "AppPaths.h"
#include "BurnPackageFixture.h"
#include "ImageBurnWnd.h"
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

struct SimBoards
{
    SimBoards()
    {
        const QString strRoot = AppPaths::ImageRoot();
        MakeDemoPackage(strRoot);
        const int iCount = BoardCount();
        for (int i = 0; i < iCount; ++i)
        {
            simusb::BoardSpec setup;
            setup.bus = 1;
            setup.ports = {1, static_cast<std::uint8_t>(i + 1)};
            setup.imageDir = strRoot.toStdString();
            setup.bulkBytesPerSecond = kBulkBytesPerSecond;
            simusb::Plug(setup);
        }
    }
};
const SimBoards g_simBoards;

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

void StartScreenshotDriver()
{
    const QString strFolder = qEnvironmentVariable("KESTRA_SIM_SCREENSHOTS");
    if (!strFolder.isEmpty())
        new ScreenshotDriver(strFolder, qApp);
}
}

Q_COREAPP_STARTUP_FUNCTION(StartScreenshotDriver)
