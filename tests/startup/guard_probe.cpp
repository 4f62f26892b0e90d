// Runs the single-instance guard once, for tests:  guard_probe SEMKEY MEMKEY
// Waits for a line on stdin (so several probes can be let go at once), then prints "won" or
// "lost". A winner keeps its segment until its stdin closes; a loser ends at once.

#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "Startup.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    InstanceGuard guard(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));

    std::string strLine;
    std::getline(std::cin, strLine);

    if (!guard.TryAcquire())
    {
        guard.ReleaseSemaphore();
        std::printf("lost\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("won\n");
    std::fflush(stdout);
    while (std::getline(std::cin, strLine))
    {
    }
    return 0;
}
