// Kestra's entry: one instance, leftover Android tools ended, machine kept awake, quit signals
// taken over, main window.

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QMessageBox>

#include "GlobalClass.h"
#include "LocalCodec.h"
#include "MainWnd.h"
#include "QuitSignals.h"
#include "Resources.h"
#include "Startup.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    KestraInitResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/style/image/main.ico")));
    const QFont fontApp = MakeAppFont();
    QApplication::setFont(fontApp);
    SetLocalCodecUtf8();

    InstanceGuard guard(QStringLiteral("a"), QStringLiteral("b"));
    if (!guard.TryAcquire())
    {
        QMessageBox::information(nullptr, QObject::tr("Tip"), QObject::tr("Program has been running!"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        guard.ReleaseSemaphore();
        return 0;
    }

    // The shared state sets up the diagnostic log; made here, the next steps can report.
    GlobalClass::GetInstance();

    // From here on logout, shutdown or kill close the main window as its title bar does.
    QuitSignals quitSignals;

    // Leftover adb or fastboot servers would hold the boards; start-up never waits long for them.
    EndStrayTools({QStringLiteral("adb"), QStringLiteral("fastboot")}, 3000, IsOwnUserProcess);

    KeepAwake keepAwake;
    keepAwake.Start(QDBusConnection::systemBus(), QDBusConnection::sessionBus());

    int iRet = 0;
    {
        MainWnd wndMain;
        QObject::connect(&quitSignals, &QuitSignals::Received, &wndMain, &MainWnd::CloseWithoutConfirm);
        quitSignals.Listen();
        wndMain.show();
        iRet = app.exec();
    }
    return iRet;
}
