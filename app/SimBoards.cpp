// Simulator build only: plugs simulated boards in USB boot mode into the simulated bus before
// the application starts, so the whole program runs against boards without hardware.
// KESTRA_SIM_BOARDS sets how many (default 3, at most 10); they sit on bus 1, ports 1.1 to 1.N,
// and are checked against the image root of the application directory.
#include <QByteArray>
#include <QtGlobal>

#include "AppPaths.h"
#include "SimUsb.h"

namespace
{
struct SimBoards
{
    SimBoards()
    {
        bool bOk = false;
        int iCount = qEnvironmentVariable("KESTRA_SIM_BOARDS").toInt(&bOk);
        if (!bOk)
            iCount = 3;
        iCount = qBound(0, iCount, 10);
        const std::string strImageDir = AppPaths::ImageRoot().toStdString();
        for (int i = 0; i < iCount; ++i)
        {
            simusb::BoardSpec setup;
            setup.bus = 1;
            setup.ports = {1, static_cast<std::uint8_t>(i + 1)};
            setup.imageDir = strImageDir;
            simusb::Plug(setup);
        }
    }
};
const SimBoards g_simBoards;
}
