#include "TempAppDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A TCP port nobody listens on right now, never the bridge's own 8141.
int FreePort()
{
    for (;;)
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const bool bOk = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                         getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        if (s >= 0)
            close(s);
        const int port = bOk ? ntohs(addr.sin_port) : 0;
        if (port != 0 && port != 8141)
            return port;
    }
}
}

TempAppDir::TempAppDir(bool bChdir)
{
    // A main window made by the test starts the USB-boot service: its console bridge gets a
    // free port of its own unless the test chose one.
    // An empty value chooses nothing (the program reads it as unset).
    m_bHadPort = !qEnvironmentVariableIsEmpty("KESTRA_TELNET_PORT");
    m_bPortNameSet = qEnvironmentVariableIsSet("KESTRA_TELNET_PORT");
    if (!m_bHadPort)
        qputenv("KESTRA_TELNET_PORT", QByteArray::number(FreePort()));
    m_bHadEnv = qEnvironmentVariableIsSet("KESTRA_APP_DIR");
    m_oldEnv = qgetenv("KESTRA_APP_DIR");
    qputenv("KESTRA_APP_DIR", m_dir.path().toLocal8Bit());
    if (bChdir)
    {
        m_strOldCwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
}

TempAppDir::~TempAppDir()
{
    if (!m_strOldCwd.isEmpty())
        QDir::setCurrent(m_strOldCwd);
    if (m_bHadEnv)
        qputenv("KESTRA_APP_DIR", m_oldEnv);
    else
        qunsetenv("KESTRA_APP_DIR");
    if (!m_bHadPort)
    {
        if (m_bPortNameSet)
            qputenv("KESTRA_TELNET_PORT", QByteArray());
        else
            qunsetenv("KESTRA_TELNET_PORT");
    }
}

bool TempAppDir::WriteFile(const QString& strRel, const QByteArray& data) const
{
    const QString strPath = m_dir.filePath(strRel);
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QByteArray TempAppDir::ReadFile(const QString& strRel) const
{
    QFile f(m_dir.filePath(strRel));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
