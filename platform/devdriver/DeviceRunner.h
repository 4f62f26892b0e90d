#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>
#include <QStringList>

#include "DeviceInterface.h"

class QThread;

namespace DevDriver
{
// The library's command kinds, by command code.
enum class CmdKind
{
    Host,        // an adb or fastboot command line run as a process
    ShellOpen,   // opens the persistent shell session on the board (code 17)
    ShellLine,   // a line for that session (codes 18-28)
    Kill,        // ends what the library runs of one tool (codes 30 and 31)
};
CmdKind KindOfCode(int iCmdCode);

// "adb" or "fastboot" for a program path like /x/Adb/adb or C:/x/adb.exe; else its file name.
QString ToolOfProgram(const QString& strProgram);
// The tool a kill command names ("... /im adb.exe" gives "adb"); by code when it names none.
QString KillTarget(int iCmdCode, const std::string& strCmd);
// The default time limit of a command, from its code and arguments (a flash by its file's size).
int DefaultTimeLimitMs(int iCmdCode, const QStringList& args);

struct QueuedCmd
{
    int iCode = 0;
    std::string strCmd;
};

// What the callers' threads and the library's thread share, under mtx.
struct RunnerShared
{
    std::mutex mtx;
    std::deque<QueuedCmd> queue;
    CmdOutputCallback cb;
    std::map<int, int> mapLimitMs;
    bool bClosed = false;
    QObject* pRunner = nullptr; // lives on the library's thread while it runs
};

class DeviceRunner final : public DeviceInterface
{
public:
    DeviceRunner();
    ~DeviceRunner() override;
    DeviceRunner(const DeviceRunner&) = delete;
    DeviceRunner& operator=(const DeviceRunner&) = delete;

    void RegCallback(CmdOutputCallback cb) override;
    int ExecCmd(int iCmdCode, std::string strCmd, int iLen) override;
    void SetTimeLimit(int iCmdCode, int iMs) override;
    void Shutdown() override;

private:
    RunnerShared m_shared;
    std::unique_ptr<QThread> m_pThread;
    std::mutex m_mtxStop;
    bool m_bStopped = false;
    QObject m_quitHook;
};
}
