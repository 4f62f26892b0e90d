#include "IsolatedCommand.h"

#include <QProcess>
#include <QtGlobal>

QStringList IsolatedCommand(const QString& strProgram)
{
    // A program started in the background by a shell reads /dev/null unless told otherwise.
    const QStringList lstShell = {QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("exec 3<&0; LD_PRELOAD=\"$KESTRA_PRELOAD\" \"$0\" <&3 3<&- & wait $!"),
                                  strProgram};
    const QStringList lstFlavours[] = {
        {"--pid", "--ipc", "--fork", "--mount-proc"},
        {"--user", "--map-root-user", "--pid", "--ipc", "--fork", "--mount-proc"},
    };
    for (const QStringList& lstFlags : lstFlavours)
    {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), lstFlags + QStringList{QStringLiteral("true")});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return QStringList{QStringLiteral("unshare")} + lstFlags + QStringList{QStringLiteral("--kill-child=SIGKILL")} +
                   lstShell;
    }
    qWarning("no private PID namespace here: Kestra will end this user's adb and fastboot processes");
    return lstShell;
}
