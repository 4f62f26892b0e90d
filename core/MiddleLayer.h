#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>

#include "XmlClass.h"

namespace DevDriver
{
class DeviceInterface;
}

// Command codes given to the device-command library with each command.
enum CmdCode
{
    CmdFlash = 0,
    CmdRead = 1,
    CmdErase = 4,
    CmdRebootBootloader = 5,
    CmdLock = 6,
    CmdUnlock = 7,
    CmdGetUnlocked = 8,
    CmdGetProduct = 9,
    CmdStartServer = 10,
    CmdAdbDevices = 11,
    CmdFastbootDevices = 12,
    CmdFastbootReboot = 13,
    CmdAdbRoot = 14,
    CmdAdbPush = 15,
    CmdAdbPull = 16,
    CmdAdbShell = 17,
    CmdGetSdk = 18,
    CmdSu = 19,
    CmdRunScript = 20,
    CmdSetSN = 21,
    CmdSetMAC = 22,
    CmdGetSN = 23,
    CmdGetMAC = 24,
    CmdGetSerialNo = 25,
    CmdGetEthMac = 26,
    CmdGetMmcSize = 27,
    CmdShell = 28,
    CmdKillAdb = 30,
    CmdKillFastboot = 31,
};

// Result codes carried by CmdResult.
enum RetCode
{
    StatusOk = 0,
    StatusDeviceFound = 2,
    StatusNoDevice = 3,
    StatusLocked = 5,
    StatusUnlocked = 6,
    StatusFailed = 7,
    StatusDeviceNotOpen = 12,
    StatusWaitingDevice = 13,
    StatusKeyExists = 14,
    StatusNoProductionImg = 15,
    StatusKeyInvalid = 17,
    StatusOtpWriteFailed = 18,
};

// The values kept from classified outputs, read by the pages after the CmdResult of the command
// that sets them.
struct KeptValues
{
    bool bUnlocked = false;                // last known fastboot unlock state (codes 6, 7, 8)
    bool bDevOpen = false;                 // a fastboot device answered (code 12)
    int iRow = 0;                          // sent as iRow with every CmdResult
    std::string strProduct;                // code 9
    std::string strSN;                     // codes 23, 25
    std::string strMAC;                    // codes 24, 26
    std::string strMmcSize;                // code 27, raw
    std::string strOSType;                 // code 18: "android" or "ubuntu"
    std::vector<std::string> vecAdbSerial; // code 11
};

// Turns one command's output into a RetCode and keeps what the pages read afterwards. Plain
// code without processes or threads; MiddleLayer holds one under its lock.
class OutputClassifier
{
public:
    // bAbnormalEnd: the command could not start, ran out of time or lost its session; such an
    // end never counts as success.
    int Classify(int iCmdCode, const std::string& strOutput, bool bAbnormalEnd);
    // Counts the occurrences of strKey ("\tdevice") and keeps the serials listed after the
    // device-list header; an output not longer than the key changes nothing and gives 0.
    int ParseAdbDevs(const std::string& strOutput, const std::string& strKey);
    // What an abnormal end gives where the output alone would have meant success.
    static int FailureValue(int iCmdCode);

    KeptValues m_kept;

private:
    int ClassifyOutput(int iCmdCode, const std::string& strOutput);
};

// The one object through which pages reach Android boards (adb/fastboot commands, classified
// results) and the configuration file. Senders run on the caller's thread and never wait for
// the output; results arrive as CmdResult, emitted on the device-command library's thread.
class MiddleLayer : public QObject
{
    Q_OBJECT
public:
    MiddleLayer();
    ~MiddleLayer() override;

    // Senders. Those returning int give the library's result (0 when queued).
    int StartAdbServer();
    int GetAdbDevs(std::string strUnused, int iUnused);
    // Blocks its caller for one second first.
    int GetFastbootDevs();
    int RebootBootloader(std::string strSerial);
    int FastbootReboot();
    int KillAdb();
    int KillFastboot();
    // 12 (StatusDeviceNotOpen) without an open fastboot device, sending nothing; else 0 when
    // the library took the command, 7 when it refused it (shut down).
    RetCode LockDev(bool bLock);
    RetCode GetLockStatus();
    int ReadProduct();
    int FastbootFlash(std::string strPartition, std::string strFile, int iRow);
    int FastbootErase(std::string strPartition);
    std::string FastbootRead(std::string strPartition);
    int FastbootFlashAll(std::map<std::string, std::string> mapFiles);
    void AdbRoot();
    void AdbShell();
    void ReadSdkVersion();
    void ShellSu();
    void ReadMmcSize();
    void FtsboxWrite();
    void AdbPush(std::string strFile);
    void RunScript(std::string strScript, std::string strArg);
    void ShellCmd(std::string strCmd);
    void ReadSN(std::string strOSType, bool bInfotool);
    void ReadMAC(bool bInfotool);
    void SetSNorMAC(bool bSN, std::string strValue);

    // Readers of the kept values (copies).
    std::string GetProduct();
    std::string GetSN();
    std::string GetMAC();
    std::string GetOSType();
    std::string GetMmcSize();
    // 12 without an open fastboot device, else 0 unlocked / 5 locked.
    int GetUnlockState();
    // 0 with an open fastboot device, else 12.
    int GetOpenState();
    int ParseAdbDevs(std::string strOutput, std::string strKey);

    // Registered with the library: classifies one command's output and emits CmdResult.
    void CmdCallback(int iCmdCode, const char* pOutput, int iLen);

    // The command-line rule for adb/fastboot commands: the double-quoted tool path (Adb/ beside
    // the application directory when it holds the tool, else the one on PATH) followed by the
    // command without its tool word; "error cmd" for any other command.
    static std::string ToolCommand(const std::string& strCmd);
    // One word of an adb/fastboot command line, double-quoted unless it is all printable ASCII
    // without a quote, so that the library's splitting gives exactly it back as one word.
    // Text that looks quoted already is quoted like any other: passed through, it could split
    // into several words.
    static std::string QuoteHostArg(const std::string& strArg);
    // False for a word the library can't hand to a tool whole: an empty one (the splitting drops
    // it) or one holding a NUL (the system call ends it there).
    static bool HostArgOk(const std::string& strArg);
    // A file path as the pages hand it over, with one pair of enclosing double quotes taken off.
    static std::string UnquotedPath(const std::string& strPath);
    // Single-quotes one argument of a board shell line unless it is made of [A-Za-z0-9._+/:-].
    static std::string QuoteBoardArg(const std::string& strArg);

    // Configuration wrappers: readers load the file and copy one section; writers replace one
    // section and save the whole model.
    std::list<ImageSection> GetImageSections(std::string strPath, std::string strUnused);
    std::list<std::string> GetBlackList(std::string strPath, std::string strUnused);
    // 1 when the file was written, 0 when it was not.
    int SetImageSections(std::string strPath, std::list<ImageSection> lst, std::string strUnused);
    std::list<ModuleInfo> GetModules(std::string strPath, std::string strUnused);
    std::map<std::string, std::string> GetParaCfg(std::string strPath);
    void SetParaCfg(std::string strPath, std::map<std::string, std::string> map);
    std::vector<BurnDevCfg> GetEmmcBurnCfg(std::string strPath);
    void SetEmmcBurnCfg(std::string strPath, std::vector<BurnDevCfg> vec);
    std::vector<BurnDevCfg> GetSpiBurnCfg(std::string strPath);
    void SetSpiBurnCfg(std::string strPath, std::vector<BurnDevCfg> vec);

Q_SIGNALS:
    void CmdResult(int iCmdCode, int iRstCode, int iRow);

private:
    int Exec(int iCmdCode, const std::string& strCmd, bool bWithLength = false);
    int ExecTool(int iCmdCode, const std::string& strCmd, bool bWithLength = false);
    // A command whose data word can't be handed over: nothing is run, and the command still
    // gives its one result, as a command that could not start.
    int Refuse(int iCmdCode, const char* pWhat, const std::string& strArg);
    bool DevOpen();
    // A copy of the kept values, taken under the lock.
    KeptValues Kept();

    DevDriver::DeviceInterface* m_pDevIf = nullptr;
    // The kept values are written on the library's thread and read on the pages' threads.
    std::mutex m_mtxKept;
    OutputClassifier m_classifier;
};
