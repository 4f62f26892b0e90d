#include "FakeAndroidTools.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>

static void InitFixtureResources() { Q_INIT_RESOURCE(android_fixtures); }

namespace
{
bool WriteFileTo(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}
}

FakeAndroidTools::FakeAndroidTools(bool bChdir)
{
    InitFixtureResources();
    if (!m_dir.isValid())
        return;
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("app"));
    root.mkpath(QStringLiteral("Adb"));
    root.mkpath(QStringLiteral("state/vars"));

    QFile res(QStringLiteral(":/kestra-tests/fake_tool.sh"));
    if (!res.open(QIODevice::ReadOnly))
        return;
    const QByteArray script = res.readAll();
    bool bOk = true;
    for (const char* pTool : {"adb", "fastboot"})
    {
        QByteArray s = script;
        s.replace("@TOOL@", pTool);
        s.replace("@STATE@", StateDir().toLocal8Bit());
        const QString strPath = ToolPath(QString::fromLatin1(pTool));
        bOk = bOk && WriteFileTo(strPath, s) &&
              QFile::setPermissions(strPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup);
    }
    SetMode(QStringLiteral("adb"));
    SetSerial(QStringLiteral("KESTRA0001"));
    SetVar(QStringLiteral("product"), QStringLiteral("vs680"));
    SetVar(QStringLiteral("unlocked"), QStringLiteral("no"));
    WriteState(QStringLiteral("calls.log"), {});

    m_bHadAppDir = qEnvironmentVariableIsSet("KESTRA_APP_DIR");
    m_oldAppDir = qgetenv("KESTRA_APP_DIR");
    qputenv("KESTRA_APP_DIR", AppDir().toLocal8Bit());
    if (bChdir)
    {
        m_strOldCwd = QDir::currentPath();
        QDir::setCurrent(AppDir());
    }
    m_bValid = bOk;
}

FakeAndroidTools::~FakeAndroidTools()
{
    // Nothing the fakes started may outlive the test.
    for (qint64 pid : Pids())
    {
        if (IsOurs(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    if (!m_strOldCwd.isEmpty())
        QDir::setCurrent(m_strOldCwd);
    if (m_bHadAppDir)
        qputenv("KESTRA_APP_DIR", m_oldAppDir);
    else
        qunsetenv("KESTRA_APP_DIR");
}

void FakeAndroidTools::WriteState(const QString& strRel, const QByteArray& data) const
{
    WriteFileTo(StateDir() + QLatin1Char('/') + strRel, data);
}

QByteArray FakeAndroidTools::ReadState(const QString& strRel) const
{
    QFile f(StateDir() + QLatin1Char('/') + strRel);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void FakeAndroidTools::SetMode(const QString& strMode) { WriteState(QStringLiteral("mode"), strMode.toUtf8() + '\n'); }

QString FakeAndroidTools::Mode() const { return QString::fromUtf8(ReadState(QStringLiteral("mode"))).trimmed(); }

void FakeAndroidTools::SetSerial(const QString& strSerial)
{
    WriteState(QStringLiteral("serial"), strSerial.toUtf8() + '\n');
}

void FakeAndroidTools::SetVar(const QString& strName, const QString& strValue)
{
    WriteState(QStringLiteral("vars/") + strName, strValue.toUtf8() + '\n');
}

void FakeAndroidTools::WriteAnswer(const QString& strFolder, const QString& strPatternFile,
                                   const QString& strPattern, const Answer& a)
{
    const QString strDir = strFolder + QLatin1Char('/') + QStringLiteral("%1").arg(m_iNext++, 4, 10, QLatin1Char('0'));
    WriteState(strDir + QLatin1Char('/') + strPatternFile, strPattern.toLocal8Bit() + '\n');
    if (!a.out.isEmpty())
        WriteState(strDir + QStringLiteral("/out"), a.out);
    if (!a.err.isEmpty())
        WriteState(strDir + QStringLiteral("/err"), a.err);
    if (!a.script.isEmpty())
        WriteState(strDir + QStringLiteral("/script"), a.script);
    if (a.iExit != 0)
        WriteState(strDir + QStringLiteral("/rc"), QByteArray::number(a.iExit) + '\n');
    if (!a.strDelaySec.isEmpty())
        WriteState(strDir + QStringLiteral("/delay"), a.strDelaySec.toLatin1() + '\n');
    if (!a.strMode.isEmpty())
        WriteState(strDir + QStringLiteral("/mode"), a.strMode.toLatin1() + '\n');
    if (a.bOnce)
        WriteState(strDir + QStringLiteral("/once"), {});
}

void FakeAndroidTools::AddAnswer(const QString& strTool, const QString& strPattern, const Answer& a)
{
    WriteAnswer(QStringLiteral("answers/") + strTool, QStringLiteral("args"), strPattern, a);
}

void FakeAndroidTools::AnswerText(const QString& strTool, const QString& strPattern, const QByteArray& out,
                                  int iExit)
{
    Answer a;
    a.out = out;
    a.iExit = iExit;
    AddAnswer(strTool, strPattern, a);
}

void FakeAndroidTools::AnswerHang(const QString& strTool, const QString& strPattern)
{
    Answer a;
    a.strMode = QStringLiteral("hang");
    AddAnswer(strTool, strPattern, a);
}

void FakeAndroidTools::AnswerWaiting(const QString& strTool, const QString& strPattern)
{
    Answer a;
    a.strMode = QStringLiteral("waiting");
    AddAnswer(strTool, strPattern, a);
}

void FakeAndroidTools::AddShellAnswer(const QString& strPattern, const Answer& a)
{
    WriteAnswer(QStringLiteral("shell"), QStringLiteral("cmd"), strPattern, a);
}

void FakeAndroidTools::ShellText(const QString& strPattern, const QByteArray& out, int iStatus)
{
    Answer a;
    a.out = out;
    a.iExit = iStatus;
    AddShellAnswer(strPattern, a);
}

QList<FakeAndroidTools::Call> FakeAndroidTools::Calls() const
{
    QList<Call> lst;
    const QList<QByteArray> lines = ReadState(QStringLiteral("calls.log")).split('\n');
    for (const QByteArray& line : lines)
    {
        if (line.startsWith("@call "))
        {
            const QList<QByteArray> parts = line.split(' ');
            Call c;
            c.strTool = QString::fromLocal8Bit(parts.value(1));
            c.pid = parts.value(2).toLongLong();
            lst.append(c);
        }
        else if (!lst.isEmpty())
        {
            lst.last().args.append(QString::fromLocal8Bit(line));
        }
    }
    // The log ends with a line feed, which leaves one empty "argument" on the last call.
    if (!lst.isEmpty() && !lst.last().args.isEmpty() && lst.last().args.last().isEmpty())
        lst.last().args.removeLast();
    return lst;
}

QList<FakeAndroidTools::Call> FakeAndroidTools::Calls(const QString& strTool) const
{
    QList<Call> lst;
    for (const Call& c : Calls())
    {
        if (c.strTool == strTool)
            lst.append(c);
    }
    return lst;
}

QStringList FakeAndroidTools::ShellLines() const
{
    QStringList lst = QString::fromLocal8Bit(ReadState(QStringLiteral("shell.log"))).split(QLatin1Char('\n'));
    if (!lst.isEmpty() && lst.last().isEmpty())
        lst.removeLast();
    return lst;
}

QStringList FakeAndroidTools::Flashed() const
{
    QStringList lst = QString::fromLocal8Bit(ReadState(QStringLiteral("flashed.log"))).split(QLatin1Char('\n'));
    if (!lst.isEmpty() && lst.last().isEmpty())
        lst.removeLast();
    return lst;
}

QList<qint64> FakeAndroidTools::Pids() const
{
    QList<qint64> lst;
    for (const QByteArray& line : ReadState(QStringLiteral("pids")).split('\n'))
    {
        bool bOk = false;
        const qint64 pid = line.trimmed().toLongLong(&bOk);
        if (bOk && pid > 0)
            lst.append(pid);
    }
    return lst;
}

bool FakeAndroidTools::IsAlive(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) S ...": the state follows the last ')'.
    const QByteArray stat = f.readAll();
    const int i = stat.lastIndexOf(')');
    const char state = (i >= 0 && i + 2 < stat.size()) ? stat.at(i + 2) : 'X';
    return state != 'Z' && state != 'X';
}

bool FakeAndroidTools::IsOurs(qint64 pid) const
{
    if (!IsAlive(pid))
        return false;
    // A pid may have been reused by now, by anything on the machine (another test's fakes
    // included): only a fake script of this folder or the sleep it hangs in is ours.
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray cmdline = f.readAll();
    if (cmdline.contains(ToolDir().toLocal8Bit()))
        return true;
    if (cmdline != QByteArray("sleep\0" "100000\0", 13))
        return false;
    QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
    return env.open(QIODevice::ReadOnly) &&
           env.readAll().split('\0').contains("KESTRA_FAKE_STATE=" + StateDir().toLocal8Bit());
}

bool FakeAndroidTools::AnyAlive() const
{
    for (qint64 pid : Pids())
    {
        if (IsOurs(pid))
            return true;
    }
    return false;
}

void FakeAndroidTools::ClearLogs()
{
    WriteState(QStringLiteral("calls.log"), {});
    WriteState(QStringLiteral("shell.log"), {});
    WriteState(QStringLiteral("flashed.log"), {});
}
