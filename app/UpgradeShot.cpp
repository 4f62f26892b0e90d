// Screenshot build only: the main window on its upgrade page, run once against the simulated
// Android board and the fake adb/fastboot of the tests; the window is shown, titled
// "kestra_upgrade_page" for the screen grabber, once the run is over. Never shipped.
#include <csignal>

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "BurnPathRemindWnd.h"
#include "FakeAndroidTools.h"
#include "GlobalClass.h"
#include "ImageOperWnd.h"
#include "LocalCodec.h"
#include "MainWnd.h"
#include "MiddleLayer.h"
#include "Resources.h"
#include "SimAndroidBoard.h"
#include "Startup.h"
#include "UpgradeTestKit.h"

namespace
{
// SIGTERM (sent once the picture is taken) ends the event loop, so the temporary folders go.
int g_termPipe[2] = {-1, -1};
void OnTerm(int)
{
    const char c = 1;
    (void)!::write(g_termPipe[1], &c, 1);
}

// An A/B package: both bootloader copies from one preboot image, boot and system for slot a,
// the system image in two parts.
bool WritePackage(const QString& strDir)
{
    const QByteArray parts = "#GPT\nfactory_setting,16,4,\nboot_a,0,64,\nboot_b,0,64,\nmisc,0,1,\n"
                             "system_a,0,1536,\nvendor_a,0,256,\nuserdata,0,9478,\n";
    const QByteArray images = "preboot.subimg,b1\npreboot.subimg,b2\nboot.subimg,sd2\nsystem.subimg.00,sd5\n"
                              "system.subimg.01,sd5\nvendor.subimg,sd6\nformat,sd7\n";
    bool bOk = WriteFile(strDir + "/emmc_part_list", parts) && WriteFile(strDir + "/emmc_image_list", images);
    const struct
    {
        const char* pName;
        int iSize;
    } files[] = {{"preboot.subimg", 96 * 1024},   {"boot.subimg", 384 * 1024},  {"system.subimg.00", 640 * 1024},
                 {"system.subimg.01", 512 * 1024}, {"vendor.subimg", 256 * 1024}};
    for (const auto& f : files)
        bOk = bOk && WriteFile(strDir + QLatin1Char('/') + f.pName, Bytes(f.iSize, f.pName[0]));
    return bOk;
}
}

int main(int argc, char* argv[])
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    // The reminder and the end box close while the main window is still hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    if (::pipe(g_termPipe) != 0)
        return 1;
    QSocketNotifier termNotifier(g_termPipe[0], QSocketNotifier::Read);
    QObject::connect(&termNotifier, &QSocketNotifier::activated, &app, &QApplication::quit);
    std::signal(SIGTERM, OnTerm);
    KestraInitResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/style/image/main.ico")));
    QApplication::setFont(MakeAppFont());
    SetLocalCodecUtf8();

    UsbTestbed bed;
    FakeAndroidTools tools;
    qputenv("PATH", tools.ToolDir().toLocal8Bit() + ':' + qgetenv("PATH"));
    tools.SetVar(QStringLiteral("unlocked"), QStringLiteral("no"));
    const QString strPkg = tools.Root() + QStringLiteral("/images_vs680/eMMCimg");
    if (!tools.IsValid() || !WritePackage(strPkg))
        return 1;
    SimAndroidBoard board(bed);
    board.AttachTools(tools);
    board.Plug(SimAndroidBoard::Mode::Adb);

    GlobalClass::GetInstance();
    MainWnd wnd;
    wnd.setWindowTitle(QStringLiteral("kestra_upgrade_page"));
    emit wnd.findChild<QToolButton*>(QStringLiteral("btnImageOper"))->clicked(false);
    auto* pPage = wnd.findChild<ImageOperWnd*>(QStringLiteral("objPage1"));
    pPage->ui.objFilePath->setText(strPkg);
    pPage->ui.objFilePath->setToolTip(strPkg);
    pPage->FillFromPackage(strPkg);
    pPage->Refresh();
    wnd.findChild<QPushButton*>(QStringLiteral("objBtnShowLog"))->click();

    ModalAnswerer answer;
    answer.Add({"BurnPathRemindWnd", [](QWidget* w) { static_cast<BurnPathRemindWnd*>(w)->ui.objBtnStart->click(); }});
    answer.Add(ModalAnswerer::Press(QStringLiteral("OK")));
    QTimer::singleShot(500, pPage->ui.BtnBurn, &QPushButton::click);

    // Over once the run has stopped and its adb kill, a second later, has answered.
    int iEdits = 0;
    QObject::connect(pPage, &ImageOperWnd::SendEdit, &wnd, [&iEdits] { ++iEdits; });
    QObject::connect(GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, &wnd,
                     [&](int iCode, int, int) {
                         if (iCode == CmdKillAdb && iEdits >= 2)
                             wnd.show();
                     });
    return app.exec();
}
