#include "ParamRules.h"

#include <QRegularExpression>

#include "MiddleLayer.h"

namespace
{
bool AllDigits(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The running number's text once incremented, kept at least iWidth digits wide.
QString Incremented(const QString& strDigits, int iWidth)
{
    const qint64 n = strDigits.toLongLong() + 1;
    return QStringLiteral("%1").arg(n, iWidth, 10, QLatin1Char('0'));
}

CountLabel CountText(int iCnt, const QString& strOneDev, const QString& strKeepOne, const QString& strRed,
                     const QString& strOk)
{
    const QString strBase = QStringLiteral("border-radius: 3px;");
    if (iCnt == 0)
        return {strBase + strRed, QStringLiteral("  未检测到设备  "), false};
    if (iCnt == 1)
        return {strBase + strOk, strOneDev, true};
    return {strBase + strRed, QStringLiteral("  检测到设备  ") + QString::number(iCnt) + strKeepOne, false};
}
}

bool KeyRules::BoardNumberOk(const QString& strBoard) { return strBoard.size() >= 4 && AllDigits(strBoard.right(4)); }

bool KeyRules::KeyDigitsOk(const QString& strKey) { return strKey.size() >= 12 && AllDigits(strKey.right(12).left(8)); }

bool KeyRules::HasChinese(const QString& strPath)
{
    for (const QChar c : strPath)
    {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5)
            return true;
    }
    return false;
}

bool KeyRules::HasQuote(const QString& strPath) { return strPath.contains(QLatin1Char('"')); }

QString KeyRules::NextKeyPath(const QString& strKey)
{
    return strKey.left(strKey.size() - 12) + Incremented(strKey.right(12).left(8), 8) + QStringLiteral(".img");
}

QString KeyRules::NextBoardNumber(const QString& strBoard)
{
    return strBoard.left(strBoard.size() - 4) + Incremented(strBoard.right(4), 4);
}

QString KeyRules::ScriptResultLine(const QString& strBoard, const QString& strKeyName, int iRetCode)
{
    QString strResult;
    switch (iRetCode)
    {
    case StatusOk:
        strResult = QStringLiteral("成功");
        break;
    case StatusKeyExists:
        strResult = QStringLiteral("失败,此板卡已经注入过Key");
        break;
    case StatusNoProductionImg:
        strResult = QStringLiteral("失败,/vendor/factory下缺少production.subimg");
        break;
    case StatusOtpWriteFailed:
        strResult = QStringLiteral("失败,OTP写入失败(非Factory镜像下注入Key/OTP已存在)");
        break;
    case StatusKeyInvalid:
        strResult = QStringLiteral("失败,无效Key文件");
        break;
    default:
        strResult = QStringLiteral("失败");
        break;
    }
    return QStringLiteral("板卡") + strBoard + QStringLiteral("注入") + strKeyName + strResult;
}

CountLabel KeyRules::KeyCountLabel(int iCnt)
{
    return CountText(iCnt, QStringLiteral("  检测到 1 个设备，可启动注入  "), QStringLiteral("  个,请保留1个启动注入  "),
                     QStringLiteral("background: #F65200"), QStringLiteral("background: #18D46C"));
}

CountLabel HostCountLabel(int iCnt)
{
    return CountText(iCnt, QStringLiteral("  检测到 1 个设备，可启动写入/读取  "),
                     QStringLiteral("  个,请保留1个启动写入  "), QStringLiteral("color: #FF003A"),
                     QStringLiteral("color: #000000"));
}

bool SnMacRules::SnOk(const QString& strSn)
{
    // Anchored on the whole text: "$" alone would let a final line feed through.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-zA-Z]{1,30}")));
    return re.match(strSn).hasMatch();
}

bool SnMacRules::MacOk(const QString& strMac)
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("([A-Fa-f0-9]{2}:){5}[A-Fa-f0-9]{2}")));
    if (strMac.isEmpty() || !re.match(strMac).hasMatch())
        return false;
    // The low bit of the first byte marks a group address; such a MAC can't be a board's own.
    if (strMac.mid(1, 1).toInt(nullptr, 16) % 2 != 0)
        return false;
    return QString(strMac).remove(QLatin1Char(':')) != QLatin1String("000000000000");
}

QStringList SnMacRules::WriteFallbackLines(bool bSn, const QString& strValue)
{
    QStringList lst{QStringLiteral("touch /data/sn.txt"), QStringLiteral("touch /data/mac.txt")};
    if (bSn)
    {
        lst << QStringLiteral("echo \"%1\" > /data/sn.txt").arg(strValue)
            << QStringLiteral("cat /sys/class/net/eth0/address > /data/mac.txt");
    }
    else
    {
        lst << QStringLiteral("echo \"%1\" > /data/mac.txt").arg(strValue)
            << QStringLiteral("getprop ro.serialno > /data/sn.txt");
    }
    return lst;
}

std::string AdbSteps::Local8(const QString& str)
{
    const QByteArray b = str.toLocal8Bit();
    return std::string(b.constData(), size_t(b.size()));
}

bool AdbSteps::SendCommon(MiddleLayer& ml, int iCmdCode)
{
    switch (iCmdCode)
    {
    case CmdStartServer:
        ml.StartAdbServer();
        return true;
    case CmdAdbDevices:
        ml.GetAdbDevs("USB", 3);
        return true;
    case CmdAdbRoot:
        ml.AdbRoot();
        return true;
    case CmdAdbShell:
        ml.AdbShell();
        return true;
    case CmdGetSdk:
        ml.ReadSdkVersion();
        return true;
    case CmdSu:
        ml.ShellSu();
        return true;
    default:
        return false;
    }
}
