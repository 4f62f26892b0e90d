#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{
int EnvInt(const char* pName, int iDefault, int iMin, int iMax)
{
    bool bOk = false;
    const int v = qEnvironmentVariable(pName).trimmed().toInt(&bOk);
    return (bOk && v >= iMin && v <= iMax) ? v : iDefault;
}
}

QString AppPaths::AppDir()
{
    const QString strEnv = qEnvironmentVariable("KESTRA_APP_DIR");
    if (!strEnv.isEmpty())
        return QDir::cleanPath(QDir(strEnv).absolutePath());
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists: the executable's own folder.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

QString AppPaths::ImageRoot() { return AppDir() + QStringLiteral("/images_vs680/"); }

QString AppPaths::ConfigPath() { return AppDir() + QStringLiteral("/config/InitPara.xml"); }

QString AppPaths::LogDir() { return AppDir() + QStringLiteral("/logs/"); }

int AppPaths::TelnetPort() { return EnvInt("KESTRA_TELNET_PORT", 8141, 1, 65535); }

QString AppPaths::BridgeAddress()
{
    const QString strEnv = qEnvironmentVariable("KESTRA_BRIDGE_ADDRESS").trimmed();
    return strEnv.isEmpty() ? QStringLiteral("127.0.0.1") : strEnv;
}

int AppPaths::StepTimeoutMs() { return EnvInt("KESTRA_STEP_TIMEOUT_MS", 120000, 1, 24 * 3600 * 1000); }
