#pragma once

// The device-command library: runs adb and fastboot command lines, lines for a shell session on
// the board, and the host's kill commands, one after another, and hands each command's output
// back through one callback.
//
// Commands run as child processes without a shell; the command text is split into program and
// arguments with double quotes honoured ("" inside quotes stands for one quote, as in
// QProcess::splitCommand). Codes 17 and 18-28 (opening the board shell and its lines) and 30/31
// (kills) are handled specially, everything else is a host command.

#include <functional>
#include <string>

namespace DevDriver
{
enum CommType
{
    CommUsb = 0,
};

// How a command ended. The callback's iLen is the output's length in bytes after a normal end,
// and one of the negative values below when the command ended abnormally (the output then holds
// whatever was captured before the end).
enum CmdEnd
{
    EndNormal = 0,
    EndFailedToStart = -1, // the program could not be run, or there was no shell session
    EndTimedOut = -2,      // its time limit ran out and its process group was ended
    EndLost = -3,          // ended from outside: killed, session gone, or the library shut down
};

// The command text that stands for a command the caller could not build. Nothing is run for it:
// it is delivered at once as EndFailedToStart.
constexpr char kErrorCmd[] = "error cmd";

// Called on the library's own thread, once per command, in submission order. pOutput is
// NUL-terminated; stdout and stderr are merged in the order written.
using CmdOutputCallback = std::function<void(int iCmdCode, const char* pOutput, int iLen)>;

class DeviceInterface
{
public:
    virtual ~DeviceInterface() = default;

    virtual void RegCallback(CmdOutputCallback cb) = 0;
    // Queues one command; safe from any thread. Returns 0 when queued, -1 after shutdown (no
    // callback follows then). iLen is accepted for compatibility and not needed.
    virtual int ExecCmd(int iCmdCode, std::string strCmd, int iLen) = 0;

    // Overrides the time limit of one command code (0 restores the default). Tests use it.
    virtual void SetTimeLimit(int iCmdCode, int iMs) = 0;
    // Ends every process the library started, delivers what is still queued as ended, stops the
    // library's thread. Idempotent; also run when the application is about to quit.
    virtual void Shutdown() = 0;
};
}

// Creates the library object; its thread runs until Shutdown or DestoryObject.
DevDriver::DeviceInterface* CreateObject(DevDriver::CommType eType);
// Shuts the object down and frees it. Not to be called from inside the callback.
void DestoryObject(DevDriver::DeviceInterface* pObj);
