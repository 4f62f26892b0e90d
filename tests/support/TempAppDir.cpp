#include "TempAppDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempAppDir::TempAppDir(bool bChdir)
{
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
