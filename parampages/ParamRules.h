#pragma once

#include <string>

#include <QString>
#include <QStringList>

class MiddleLayer;

// The rules of the key-injection and serial-number/MAC pages that need no window: input checks,
// the names that follow a used key file, the texts of results and device counts, and the bound
// on repeated steps. The pages wire them; tests call them directly.

// What a device-count label shows, and whether the count lets an operation start.
struct CountLabel
{
    QString strStyle; // the label's whole style sheet
    QString strText;
    bool bEnable = false;
};

namespace KeyRules
{
// Key file names end in an eight-digit running number and ".img"; board numbers end in a
// four-digit running number.

// The last 4 characters are all digits (a text shorter than 4 fails).
bool BoardNumberOk(const QString& strBoard);
// The 8 characters before the last 4 are all digits.
bool KeyDigitsOk(const QString& strKey);
// Any character from U+4E00 to U+9FA5.
bool HasChinese(const QString& strPath);
// A double quote would end the quoted path on the adb command line early.
bool HasQuote(const QString& strPath);
// The path with the running number one higher, at least 8 digits ("key00000007.img" ->
// "key00000008.img", 99999999 -> 100000000).
QString NextKeyPath(const QString& strKey);
// The board number with its running number one higher, at least 4 digits ("AB0012" ->
// "AB0013", 9999 -> 10000).
QString NextBoardNumber(const QString& strBoard);
// The line reporting the provisioning script's result code.
QString ScriptResultLine(const QString& strBoard, const QString& strKeyName, int iRetCode);
// The page's own device count (its label stays hidden; the count enables the inject button).
CountLabel KeyCountLabel(int iCnt);
}

namespace SnMacRules
{
// 1 to 30 ASCII letters and digits.
bool SnOk(const QString& strSn);
// Six hexadecimal pairs joined by colons, the first byte even, not all zeros.
bool MacOk(const QString& strMac);
// The shell lines of a write whose "infotool -set" failed, before "ftsbox" and "reboot":
// the /data files handed to ftsbox, the new value in its own and the board's current other
// value in the other.
QStringList WriteFallbackLines(bool bSn, const QString& strValue);
}

namespace AdbSteps
{
// The text in the local 8-bit code page, as the command layer takes paths and values.
std::string Local8(const QString& str);
// Sends the command of a step that the pages share: adb start-server, devices, root and shell,
// and the shell's SDK read and su. False for any other command code (nothing is sent).
bool SendCommon(MiddleLayer& ml, int iCmdCode);
}

// The parameter page host's device-count label.
CountLabel HostCountLabel(int iCnt);

// Counts the tries of a step that may be repeated, so that a board that never answers as hoped
// ends the operation instead of holding it for ever.
class StepTries
{
public:
    explicit StepTries(int iMax = 1) : m_iMax(iMax) {}
    // Starts counting again with one try made.
    void Start(int iMax)
    {
        m_iMax = iMax;
        m_iDone = 1;
    }
    // Counts one more try; false when the bound is reached and no try may follow.
    bool Another()
    {
        if (m_iDone >= m_iMax)
            return false;
        ++m_iDone;
        return true;
    }
    int Done() const { return m_iDone; }

private:
    int m_iMax = 1;
    int m_iDone = 1;
};
