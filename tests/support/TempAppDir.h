#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary application directory for one test: KESTRA_APP_DIR points at it while the object
// lives (and is restored after), and the process's working directory can be moved into it so
// that the diagnostic log's ./logs lands there too. KESTRA_TELNET_PORT, unless set already,
// names a free port meanwhile, so no test's USB-boot service takes the real one.
class TempAppDir
{
public:
    explicit TempAppDir(bool bChdir = false);
    ~TempAppDir();
    TempAppDir(const TempAppDir&) = delete;
    TempAppDir& operator=(const TempAppDir&) = delete;

    QString Path() const { return m_dir.path(); }
    QString FilePath(const QString& strRel) const { return m_dir.filePath(strRel); }
    // Writes a file below the directory, making its folders.
    bool WriteFile(const QString& strRel, const QByteArray& data) const;
    QByteArray ReadFile(const QString& strRel) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldEnv;
    bool m_bHadEnv = false;
    bool m_bHadPort = false;      // a port was chosen before
    bool m_bPortNameSet = false;  // the variable existed, if empty
    QString m_strOldCwd;
};
