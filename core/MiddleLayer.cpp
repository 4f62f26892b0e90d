#include "MiddleLayer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <QFileInfo>
#include <QStandardPaths>

#include "AppPaths.h"
#include "DeviceInterface.h"
#include "Log.h"

namespace
{
bool Contains(const std::string& s, const char* pText) { return s.find(pText) != std::string::npos; }

bool IsDigits(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where an Android tool lives: Adb/ beside the application directory when it holds the tool,
// else the one found on PATH; the bare name when there is none (it then fails to start).
QString ToolPath(const QString& strTool)
{
    const QString strAppDir = AppPaths::AppDir();
    const int i = strAppDir.lastIndexOf(QLatin1Char('/'));
    const QFileInfo fi(strAppDir.left(i + 1) + QStringLiteral("Adb/") + strTool);
    if (fi.isFile() && fi.isExecutable())
        return fi.filePath();
    const QString strFound = QStandardPaths::findExecutable(strTool);
    return strFound.isEmpty() ? strTool : strFound;
}

std::string DoubleQuoted(const std::string& s)
{
    std::string r = "\"";
    for (char c : s)
        r += (c == '"') ? std::string("\"\"\"") : std::string(1, c);
    return r + "\"";
}
}

// ---------------------------------------------------------------------------------------------
// Classification

int OutputClassifier::FailureValue(int iCmdCode)
{
    switch (iCmdCode)
    {
    case CmdRebootBootloader:
    case CmdAdbDevices:
        return StatusNoDevice;
    case CmdFastbootDevices:
        return StatusDeviceNotOpen;
    case CmdKillAdb:
    case CmdKillFastboot:
        return StatusOk;
    default:
        // A shell line that never ran to its end did not do its work, whatever it prints.
        return StatusFailed;
    }
}

int OutputClassifier::Classify(int iCmdCode, const std::string& strOutput, bool bAbnormalEnd)
{
    if (Contains(strOutput, "waiting for any device"))
    {
        m_kept.bDevOpen = false;
        return StatusWaitingDevice;
    }
    if (!bAbnormalEnd)
        return ClassifyOutput(iCmdCode, strOutput);

    // What a cut-off output seems to say is not kept: the command did not finish. Any answer
    // read from it (success, a device list, a lock state) gives the code's failure value
    // instead; a failure the output already reported stands.
    const KeptValues before = m_kept;
    int iRet = ClassifyOutput(iCmdCode, strOutput);
    const bool bAnswer = iRet == StatusOk || iRet == StatusDeviceFound || iRet == StatusLocked || iRet == StatusUnlocked;
    if (bAnswer && FailureValue(iCmdCode) != StatusOk)
    {
        m_kept = before;
        iRet = FailureValue(iCmdCode);
        if (iCmdCode == CmdFastbootDevices)
            m_kept.bDevOpen = false;
    }
    return iRet;
}

int OutputClassifier::ClassifyOutput(int iCmdCode, const std::string& out)
{
    if (iCmdCode > CmdGetMmcSize)
        return StatusOk;
    switch (iCmdCode)
    {
    case CmdFlash:
    case CmdRead:
    case CmdErase:
    case CmdFastbootReboot:
        if (Contains(out, "FAILED") || Contains(out, "not recognized") || Contains(out, "语法不正确") ||
            Contains(out, "Invalid argument"))
            return StatusFailed;
        return Contains(out, "OKAY") ? StatusOk : StatusFailed;
    case CmdRebootBootloader:
        return StatusNoDevice;
    case CmdLock:
        m_kept.bUnlocked = !Contains(out, "OKAY");
        return m_kept.bUnlocked ? StatusFailed : StatusOk;
    case CmdUnlock:
        m_kept.bUnlocked = Contains(out, "OKAY");
        return m_kept.bUnlocked ? StatusOk : StatusFailed;
    case CmdGetUnlocked:
        if (Contains(out, "unlocked: no"))
        {
            m_kept.bUnlocked = false;
            return StatusLocked;
        }
        if (Contains(out, "unlocked: yes"))
        {
            m_kept.bUnlocked = true;
            return StatusUnlocked;
        }
        return StatusOk;
    case CmdGetProduct:
    {
        const size_t pos = out.find("product");
        if (pos == std::string::npos)
        {
            m_kept.strProduct = "get product failed";
            return StatusFailed;
        }
        // The value follows "product: "; a shorter output gives an empty value.
        const size_t start = pos + 9;
        if (start >= out.size())
        {
            m_kept.strProduct.clear();
            return StatusOk;
        }
        const size_t eol = out.find('\n', start);
        m_kept.strProduct = out.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        return StatusOk;
    }
    case CmdAdbDevices:
    {
        const int n = ParseAdbDevs(out, "\tdevice");
        if (n < 1)
            return StatusNoDevice;
        m_kept.iRow = n;
        return StatusDeviceFound;
    }
    case CmdFastbootDevices:
        if (Contains(out, "not recognized") || Contains(out, "不是内部或外部命令"))
            m_kept.bDevOpen = false;
        else
            m_kept.bDevOpen = Contains(out, "fastboot") && !Contains(out, "????????????");
        return m_kept.bDevOpen ? StatusOk : StatusDeviceNotOpen;
    case CmdAdbRoot:
        // A production build refuses root in a sentence that also says "as root".
        if (Contains(out, "cannot run as root"))
            return StatusFailed;
        return Contains(out, "as root") ? StatusOk : StatusFailed;
    case CmdAdbPush:
    case CmdAdbPull:
        return (Contains(out, "1 file pushed") || Contains(out, "1 file pulled")) ? StatusOk : StatusFailed;
    case CmdGetSdk:
        m_kept.strOSType = IsDigits(out.substr(0, 2)) ? "android" : "ubuntu";
        return StatusOk;
    case CmdRunScript:
        if (Contains(out, "WRITE EMMC COMPLETE") && Contains(out, "WRITE OTP COMPLETE") &&
            Contains(out, "WRITE APP KEY COMPLETE"))
            return StatusOk;
        if (Contains(out, "ERROR code = 7") && Contains(out, "Already run key"))
            return StatusKeyExists;
        if (Contains(out, "ERROR code = 15") && Contains(out, "Unable to load production.subimg"))
            return StatusNoProductionImg;
        if (Contains(out, "ERROR code = 8"))
            return StatusOtpWriteFailed;
        if (Contains(out, "ERROR code = 9") && Contains(out, "Integrity check of input file failed"))
            return StatusKeyInvalid;
        return StatusFailed;
    case CmdSetSN:
    case CmdSetMAC:
        return Contains(out, "not found") ? StatusFailed : StatusOk;
    case CmdGetSN:
    case CmdGetSerialNo:
    case CmdGetMAC:
    case CmdGetEthMac:
    {
        if (Contains(out, "not found"))
            return StatusFailed;
        const size_t eq = out.find('=');
        std::string& strValue =
            (iCmdCode == CmdGetSN || iCmdCode == CmdGetSerialNo) ? m_kept.strSN : m_kept.strMAC;
        strValue = eq == std::string::npos ? out : out.substr(eq + 1);
        return StatusOk;
    }
    case CmdGetMmcSize:
        m_kept.strMmcSize = out;
        return StatusOk;
    default:
        return StatusOk;
    }
}

int OutputClassifier::ParseAdbDevs(const std::string& strOutput, const std::string& strKey)
{
    if (strKey.empty() || strKey.size() >= strOutput.size())
        return 0;
    int iCount = 0;
    for (size_t pos = strOutput.find(strKey); pos != std::string::npos;
         pos = strOutput.find(strKey, pos + strKey.size()))
        ++iCount;

    // adb may print its daemon start-up lines before the header, so the header is searched
    // anywhere. Each serial is the start of the line that holds the key; a device listed in
    // another state ("unauthorized", "offline") is never glued onto it.
    m_kept.vecAdbSerial.clear();
    static const std::string kHeader = "List of devices attached";
    const size_t h = strOutput.find(kHeader);
    if (h == std::string::npos)
        return iCount;
    size_t pos = strOutput.find('\n', h + kHeader.size());
    while (pos != std::string::npos)
    {
        const size_t k = strOutput.find(strKey, pos);
        if (k == std::string::npos)
            break;
        const size_t lf = strOutput.rfind('\n', k);
        const size_t lineStart = (lf == std::string::npos || lf < pos) ? pos : lf + 1;
        const std::string strSerial = strOutput.substr(lineStart, k - lineStart);
        if (!strSerial.empty())
            m_kept.vecAdbSerial.push_back(strSerial);
        pos = strOutput.find('\n', k + strKey.size());
    }
    return iCount;
}

// ---------------------------------------------------------------------------------------------
// The layer

MiddleLayer::MiddleLayer()
{
    InitLog(7);
    m_pDevIf = CreateObject(DevDriver::CommUsb);
    m_pDevIf->RegCallback([this](int iCmdCode, const char* pOutput, int iLen) {
        CmdCallback(iCmdCode, pOutput, iLen);
    });
}

MiddleLayer::~MiddleLayer()
{
    // First: no callback may reach the members below once their destruction begins.
    DestoryObject(m_pDevIf);
    m_pDevIf = nullptr;
}

std::string MiddleLayer::QuoteHostArg(const std::string& strArg)
{
    // The splitting breaks words at any Unicode space (the ideographic one of a Chinese folder
    // name too), so only printable ASCII goes bare.
    const bool bPlain = !strArg.empty() && std::all_of(strArg.begin(), strArg.end(), [](char c) {
        return c > ' ' && c < 0x7f && c != '"';
    });
    return bPlain ? strArg : DoubleQuoted(strArg);
}

bool MiddleLayer::HostArgOk(const std::string& strArg)
{
    return !strArg.empty() && strArg.find('\0') == std::string::npos;
}

std::string MiddleLayer::UnquotedPath(const std::string& strPath)
{
    if (strPath.size() >= 2 && strPath.front() == '"' && strPath.back() == '"')
        return strPath.substr(1, strPath.size() - 2);
    return strPath;
}

std::string MiddleLayer::QuoteBoardArg(const std::string& strArg)
{
    const bool bPlain = !strArg.empty() && std::all_of(strArg.begin(), strArg.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::strchr("._+/:-", c) != nullptr;
    });
    if (bPlain)
        return strArg;
    std::string r = "'";
    for (char c : strArg)
        r += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string MiddleLayer::ToolCommand(const std::string& strCmd)
{
    QString strTool;
    size_t uSkip = 0;
    if (strCmd.compare(0, 3, "adb") == 0)
    {
        strTool = QStringLiteral("adb");
        uSkip = 3;
    }
    else if (strCmd.compare(0, 8, "fastboot") == 0)
    {
        strTool = QStringLiteral("fastboot");
        uSkip = 8;
    }
    else
    {
        return DevDriver::kErrorCmd;
    }
    const QByteArray path = ToolPath(strTool).toLocal8Bit();
    return DoubleQuoted(std::string(path.constData(), size_t(path.size()))) + strCmd.substr(uSkip);
}

int MiddleLayer::Exec(int iCmdCode, const std::string& strCmd, bool bWithLength)
{
    KLOG(debug) << "command " << iCmdCode << ": " << strCmd;
    return m_pDevIf->ExecCmd(iCmdCode, strCmd, bWithLength ? int(strCmd.size()) : 0);
}

int MiddleLayer::ExecTool(int iCmdCode, const std::string& strCmd, bool bWithLength)
{
    return Exec(iCmdCode, ToolCommand(strCmd), bWithLength);
}

int MiddleLayer::Refuse(int iCmdCode, const char* pWhat, const std::string& strArg)
{
    KLOG(error) << "command " << iCmdCode << " refused: the " << pWhat << " \"" << strArg.c_str()
                << "\" can't be passed as one argument";
    return Exec(iCmdCode, DevDriver::kErrorCmd);
}

KeptValues MiddleLayer::Kept()
{
    std::lock_guard<std::mutex> lk(m_mtxKept);
    return m_classifier.m_kept;
}

bool MiddleLayer::DevOpen() { return Kept().bDevOpen; }

int MiddleLayer::StartAdbServer() { return ExecTool(CmdStartServer, "adb start-server"); }

int MiddleLayer::GetAdbDevs(std::string, int) { return ExecTool(CmdAdbDevices, "adb devices"); }

int MiddleLayer::GetFastbootDevs()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return ExecTool(CmdFastbootDevices, "fastboot devices");
}

int MiddleLayer::RebootBootloader(std::string strSerial)
{
    std::string strChosen;
    {
        std::lock_guard<std::mutex> lk(m_mtxKept);
        const std::vector<std::string>& vec = m_classifier.m_kept.vecAdbSerial;
        if (vec.size() == 1)
        {
            strChosen = vec.front();
        }
        else
        {
            const QString strWanted = QString::fromLocal8Bit(strSerial.c_str());
            for (const std::string& s : vec)
            {
                if (QString::fromLocal8Bit(s.c_str()).compare(strWanted, Qt::CaseInsensitive) == 0)
                {
                    strChosen = s;
                    break;
                }
            }
        }
    }
    if (strChosen.empty())
        return ExecTool(CmdRebootBootloader, "adb reboot bootloader");
    if (!HostArgOk(strChosen))
        return Refuse(CmdRebootBootloader, "serial", strChosen);
    // adb takes the word after -s as the serial whatever it begins with; it has no "--" there.
    return ExecTool(CmdRebootBootloader, "adb -s " + QuoteHostArg(strChosen) + " reboot bootloader");
}

int MiddleLayer::FastbootReboot() { return ExecTool(CmdFastbootReboot, "fastboot reboot"); }

int MiddleLayer::KillAdb() { return Exec(CmdKillAdb, "taskkill /t /f /im adb.exe"); }

int MiddleLayer::KillFastboot() { return Exec(CmdKillFastboot, "taskkill /t /f /im fastboot.exe"); }

RetCode MiddleLayer::LockDev(bool bLock)
{
    if (!DevOpen())
    {
        KLOG(info) << "LockDev StatusDeviceNotOpen";
        return StatusDeviceNotOpen;
    }
    const int iRet = bLock ? ExecTool(CmdLock, "fastboot flashing lock") : ExecTool(CmdUnlock, "fastboot flashing unlock");
    return iRet == 0 ? StatusOk : StatusFailed;
}

RetCode MiddleLayer::GetLockStatus()
{
    if (!DevOpen())
    {
        KLOG(info) << "GetLockStatus StatusDeviceNotOpen";
        return StatusDeviceNotOpen;
    }
    return ExecTool(CmdGetUnlocked, "fastboot getvar unlocked") == 0 ? StatusOk : StatusFailed;
}

int MiddleLayer::ReadProduct()
{
    if (!DevOpen())
        return StatusDeviceNotOpen;
    return ExecTool(CmdGetProduct, "fastboot getvar product");
}

// fastboot reads an option anywhere on its command line up to a "--" ("flash -w x" would wipe
// userdata and flash x under another name), so the names and files that come from data follow a
// "--".
int MiddleLayer::FastbootFlash(std::string strPartition, std::string strFile, int iRow)
{
    {
        std::lock_guard<std::mutex> lk(m_mtxKept);
        m_classifier.m_kept.iRow = iRow;
    }
    const std::string strPath = UnquotedPath(strFile);
    if (!HostArgOk(strPartition))
        return Refuse(CmdFlash, "partition", strPartition);
    if (!HostArgOk(strPath))
        return Refuse(CmdFlash, "file", strPath);
    return ExecTool(CmdFlash, "fastboot flash -- " + QuoteHostArg(strPartition) + " " + QuoteHostArg(strPath), true);
}

int MiddleLayer::FastbootErase(std::string strPartition)
{
    if (!HostArgOk(strPartition))
        return Refuse(CmdErase, "partition", strPartition);
    return ExecTool(CmdErase, "fastboot erase -- " + QuoteHostArg(strPartition), true);
}

std::string MiddleLayer::FastbootRead(std::string strPartition)
{
    if (!HostArgOk(strPartition))
        Refuse(CmdRead, "partition", strPartition);
    else
        ExecTool(CmdRead, "fastboot read -- " + QuoteHostArg(strPartition), true);
    return std::string();
}

int MiddleLayer::FastbootFlashAll(std::map<std::string, std::string> mapFiles)
{
    for (const auto& kv : mapFiles)
        FastbootFlash(kv.first, kv.second, 0);
    return 1;
}

void MiddleLayer::AdbRoot() { ExecTool(CmdAdbRoot, "adb root"); }

void MiddleLayer::AdbShell() { ExecTool(CmdAdbShell, "adb shell"); }

void MiddleLayer::ReadSdkVersion() { Exec(CmdGetSdk, "getprop ro.build.version.sdk"); }

void MiddleLayer::ShellSu() { Exec(CmdSu, "su"); }

void MiddleLayer::ReadMmcSize() { Exec(CmdGetMmcSize, "cat /sys/block/mmcblk0/size"); }

void MiddleLayer::FtsboxWrite() { Exec(CmdShell, "ftsbox /data/mac.txt /data/sn.txt"); }

// adb push, too, reads its own options up to a "--".
void MiddleLayer::AdbPush(std::string strFile)
{
    const std::string strPath = UnquotedPath(strFile);
    if (!HostArgOk(strPath))
        Refuse(CmdAdbPush, "file", strPath);
    else
        ExecTool(CmdAdbPush, "adb push -- " + QuoteHostArg(strPath) + " mnt");
}

void MiddleLayer::RunScript(std::string strScript, std::string strArg)
{
    Exec(CmdRunScript, strScript + " " + QuoteBoardArg(strArg));
}

void MiddleLayer::ShellCmd(std::string strCmd) { Exec(CmdShell, strCmd); }

void MiddleLayer::ReadSN(std::string strOSType, bool bInfotool)
{
    if (strOSType != "android")
        Exec(CmdGetSN, "echo $xxx");
    else if (bInfotool)
        Exec(CmdGetSN, "infotool -get sn");
    else
        Exec(CmdGetSerialNo, "getprop ro.serialno");
}

void MiddleLayer::ReadMAC(bool bInfotool)
{
    if (bInfotool)
        Exec(CmdGetMAC, "infotool -get mac");
    else
        Exec(CmdGetEthMac, "cat /sys/class/net/eth0/address");
}

void MiddleLayer::SetSNorMAC(bool bSN, std::string strValue)
{
    if (bSN)
        Exec(CmdSetSN, "infotool -set sn " + QuoteBoardArg(strValue));
    else
        Exec(CmdSetMAC, "infotool -set mac " + QuoteBoardArg(strValue));
}

std::string MiddleLayer::GetProduct() { return Kept().strProduct; }

std::string MiddleLayer::GetSN() { return Kept().strSN; }

std::string MiddleLayer::GetMAC() { return Kept().strMAC; }

std::string MiddleLayer::GetOSType() { return Kept().strOSType; }

std::string MiddleLayer::GetMmcSize() { return Kept().strMmcSize; }

int MiddleLayer::GetUnlockState()
{
    const KeptValues k = Kept();
    if (!k.bDevOpen)
        return StatusDeviceNotOpen;
    return k.bUnlocked ? StatusOk : StatusLocked;
}

int MiddleLayer::GetOpenState() { return Kept().bDevOpen ? StatusOk : StatusDeviceNotOpen; }

int MiddleLayer::ParseAdbDevs(std::string strOutput, std::string strKey)
{
    std::lock_guard<std::mutex> lk(m_mtxKept);
    return m_classifier.ParseAdbDevs(strOutput, strKey);
}

void MiddleLayer::CmdCallback(int iCmdCode, const char* pOutput, int iLen)
{
    // The text runs to its first NUL; a negative length says how the command ended abnormally.
    const std::string strOutput = pOutput ? std::string(pOutput) : std::string();
    const bool bAbnormal = iLen < 0;
    int iRet = 0;
    int iRow = 0;
    {
        std::lock_guard<std::mutex> lk(m_mtxKept);
        iRet = m_classifier.Classify(iCmdCode, strOutput, bAbnormal);
        iRow = m_classifier.m_kept.iRow;
    }
    if (bAbnormal)
    {
        const char* pHow = iLen == DevDriver::EndFailedToStart ? "could not run"
                         : iLen == DevDriver::EndTimedOut      ? "ran out of time"
                                                               : "was ended";
        KLOG(error) << "command " << iCmdCode << " " << pHow << ", result " << iRet;
    }
    Q_EMIT CmdResult(iCmdCode, iRet, iRow);
}
