#pragma once

#include <list>
#include <map>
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

// The one object through which pages reach Android boards (adb/fastboot commands, classified
// results) and the configuration file.
class MiddleLayer : public QObject
{
    Q_OBJECT
public:
    MiddleLayer();
    ~MiddleLayer() override;

    // Configuration wrappers: readers load the file and copy one section; writers replace one
    // section and save the whole model.
    std::list<ImageSection> GetImageSections(std::string strPath, std::string strUnused);
    std::list<std::string> GetBlackList(std::string strPath, std::string strUnused);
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
    DevDriver::DeviceInterface* m_pDevIf = nullptr;
};
