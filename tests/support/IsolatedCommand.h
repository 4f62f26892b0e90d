#pragma once

#include <QString>
#include <QStringList>

// The command that starts Kestra (the product binary or the simulator build) from a test. Its
// start-up ends every adb and fastboot process of this user and takes a machine-wide
// single-instance guard: in PID and IPC namespaces of its own it can reach neither the fake tools
// of tests running beside it (here or in another checkout) nor another Kestra. Without
// namespaces it starts plainly. Either way a shell starts the program with the preload in
// KESTRA_PRELOAD (an operator stand-in, tests/support/appdriver), which the tools on the way
// don't load: the stand-in of the sanitizer build would check them for leaks too. The program
// gets the shell's standard input.
QStringList IsolatedCommand(const QString& strProgram);
