#include "ConsoleRules.h"

#include <algorithm>

#include <QTextCodec>
#include <QTextDecoder>

namespace consolescan
{
bool Finder::Found(const QString& strBuf)
{
    if (strBuf.size() < m_iScanned)
        Reset();
    if (m_bFound)
        return true;
    // A key that straddles the old end starts at most size-1 characters before it.
    const int iFrom = std::max(0, m_iScanned - (m_strKey.size() - 1));
    m_bFound = strBuf.indexOf(m_strKey, iFrom) >= 0;
    m_iScanned = strBuf.size();
    return m_bFound;
}

void Counter::SetKey(const QString& strKey)
{
    if (strKey == m_strKey)
        return;
    m_strKey = strKey;
    Reset();
}

int Counter::Count(const QString& strBuf)
{
    if (m_strKey.isEmpty())
        return 0;
    if (strBuf.size() < m_iScanned)
        Reset();
    int iFrom = std::max({0, m_iNext, m_iScanned - (m_strKey.size() - 1)});
    for (;;)
    {
        const int iAt = strBuf.indexOf(m_strKey, iFrom);
        if (iAt < 0)
            break;
        ++m_iCount;
        iFrom = iAt + m_strKey.size();
        m_iNext = iFrom;
    }
    m_iScanned = strBuf.size();
    return m_iCount;
}

int LastIndex::Last(const QString& strBuf)
{
    if (strBuf.size() < m_iScanned)
        Reset();
    int iFrom = std::max(0, m_iScanned - (m_strKey.size() - 1));
    for (;;)
    {
        const int iAt = strBuf.indexOf(m_strKey, iFrom);
        if (iAt < 0)
            break;
        m_iLast = iAt;
        iFrom = iAt + 1;
    }
    m_iScanned = strBuf.size();
    return m_iLast;
}
}

namespace
{
const QString kBanner = QStringLiteral("Synaptics");
const QString kEmmcMarker = QStringLiteral("write image data success!");
const QString kDoneMarker = QStringLiteral("done!!!");
const int kConsoleLineBytes = 1024;  // the bridge hands at most this much to the board as one line

float Clamp100(double d)
{
    if (!(d > 0))  // also NaN
        return 0.0f;
    return d >= 100.0 ? 100.0f : static_cast<float>(d);
}

// Whole percent of a 64-bit weight ratio, clamped to 0..100.
float Percent(qint64 llPart, qint64 llTotal)
{
    return Clamp100(static_cast<double>(llPart) * 100.0 / static_cast<double>(llTotal));
}
}

ConsoleRules::ConsoleRules(int iPromptWindowMs)
    : m_iPromptWindowMs(iPromptWindowMs), m_strSuccessMarker(kEmmcMarker)
{
    m_countMarkers.SetKey(m_strSuccessMarker);
    NewConnection(0);
}

ConsoleRules::~ConsoleRules() = default;

void ConsoleRules::SetImageList(int iTotalWeight, const std::list<ImageFileRecord>& lstImage)
{
    m_llTotalWeight = iTotalWeight;
    m_lstImage = lstImage;
}

void ConsoleRules::NewConnection(quint64 uConn)
{
    m_uConn = uConn;
    m_bWindowOpen = false;
    ClearPromptBuf();
    m_strBannerTail.clear();
    m_pDecoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
}

QString ConsoleRules::Dev(const char* pSuffix) const
{
    return QStringLiteral("设备 ") + m_strDevPath + QString::fromUtf8(pSuffix);
}

void ConsoleRules::UserLog(const QString& strText, bool bOk, ConsoleEffects* pE) const
{
    ConsoleEffect e{ConsoleEffect::UserLog};
    e.strText = strText;
    e.bFlag = bOk;
    pE->push_back(e);
}

void ConsoleRules::Status(ConsoleEffect::Kind eKind, int iValue, bool bFlag, ConsoleEffects* pE) const
{
    ConsoleEffect e{eKind};
    e.strPath = m_strDevPath;
    e.iValue = iValue;
    e.bFlag = bFlag;
    pE->push_back(e);
}

void ConsoleRules::Publish(ConsoleEffects* pE)
{
    // What the bar will show once the emitter has run: decided here, not when that thread gets
    // round to it, so that a failure right after a marker stands where the marker put the bar.
    m_fShown = m_fProgress;
    pE->push_back({ConsoleEffect::Publish});
}

float ConsoleRules::FailureProgress() const
{
    // A failure shows on the bar where it stands, and never as the green 100 of a completion.
    return std::min(m_fShown, 99.0f);
}

ConsoleEffects ConsoleRules::Connected()
{
    ConsoleEffects e;
    e.push_back({ConsoleEffect::ClearDetail});
    m_fProgress = 0;
    m_iNextProgress = 0;
    Publish(&e);
    return e;
}

ConsoleEffects ConsoleRules::ConnectionFailed()
{
    ConsoleEffects e;
    m_bWindowOpen = false;
    UserLog(Dev(" 连接USBBOOT服务失败,请重新进USBBOOT模式"), false, &e);
    m_iState = NOT_READY;
    Publish(&e);
    Status(ConsoleEffect::StartStatus, NOT_READY, false, &e);
    return e;
}

QString ConsoleRules::CommandLine(int iOperType)
{
    switch (iOperType)
    {
    case EMMC_BURN: return QStringLiteral("l2emmc eMMCimg\n");
    case EMMC_ERASE_RUN: return QStringLiteral("l2emmc EraseEMMC\n");
    case EMMC_ERASE: return QStringLiteral("mmc part\n");
    default: return QString();
    }
}

QString ConsoleRules::SpiCommandLine(const QString& strFileName)
{
    return QStringLiteral("imgload usbs SpiFlash/") + strFileName +
           QStringLiteral(" 0x100000 && spinit && erase f0000000 +200000 && cp.b 0x100000 0xf0000000 0x200000\n");
}

bool ConsoleRules::IsSafeSpiName(const QString& strFileName)
{
    if (strFileName.isEmpty())
        return false;
    static const QString kShell = QStringLiteral(";&|#$\"'`\\");
    for (const QChar c : strFileName)
    {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F || kShell.contains(c))
            return false;
    }
    // U-Boot echoes the line it is given: a name holding text the rules look for in a SPI burn's
    // output would decide the burn by its own echo (a failure while the flash is still written).
    for (const QString& strKey : {kBanner, QStringLiteral("tftp2emmc"), kDoneMarker})
    {
        if (strFileName.contains(strKey))
            return false;
    }
    return SpiCommandLine(strFileName).toUtf8().size() <= kConsoleLineBytes;
}

void ConsoleRules::FailBeforeStart(const QString& strWhy, ConsoleEffects* pE)
{
    m_uOutcomeSerial = m_uSerial;
    m_iOperType = OPER_NONE;
    m_iState = FAILED;
    m_fProgress = FailureProgress();
    Publish(pE);
    UserLog(strWhy, false, pE);
    Status(ConsoleEffect::BurnStatus, 0, true, pE);
}

ConsoleEffects ConsoleRules::StartOperation(int iOperType, quint64 uLastChunk)
{
    ConsoleEffects e;
    ++m_uSerial;  // whatever an earlier operation still has in flight no longer applies
    m_iOperType = iOperType;
    if (iOperType != EMMC_BURN && iOperType != EMMC_ERASE && iOperType != SPI_BURN)
        return e;

    QString strCommand = CommandLine(iOperType);
    if (iOperType == SPI_BURN)
    {
        if (m_lstImage.empty())
        {
            FailBeforeStart(Dev(" 镜像烧写失败,未选择SPI Flash镜像文件"), &e);
            return e;
        }
        const QString strName = m_lstImage.front().strName;
        if (!IsSafeSpiName(strName))
        {
            FailBeforeStart(Dev(" 镜像烧写失败,SPI Flash镜像文件名无效: ") + strName, &e);
            return e;
        }
        strCommand = SpiCommandLine(strName);
    }

    m_iState = RUNNING;
    m_llDoneWeight = 0;
    m_lstWork = m_lstImage;
    m_strSuccessMarker = iOperType == EMMC_BURN ? kEmmcMarker : kDoneMarker;
    m_countMarkers.SetKey(m_strSuccessMarker);
    m_llRate = iOperType == EMMC_BURN ? 10000 : (iOperType == EMMC_ERASE ? 300000 : 80);
    // Judged on its own text only: an idle board's usage text, or the last operation's tail,
    // must not end this one.
    const qint64 llBefore = m_strBurnBuf.size();
    ClearBurnBuf();
    m_iMarkerCount = 0;
    m_llOpStart = llBefore;
    m_uLastChunk = uLastChunk;
    m_bListingHanded = false;

    UserLog(Dev(iOperType == EMMC_ERASE ? " 启动擦除" : " 启动烧写"), true, &e);
    e.push_back({ConsoleEffect::ZeroBar});
    m_fShown = 0;
    e.push_back({ConsoleEffect::ClearDetail});
    ConsoleEffect cmd{ConsoleEffect::SendCommand};
    cmd.strText = strCommand;
    cmd.uSerial = m_uSerial;
    e.push_back(cmd);
    if (iOperType == SPI_BURN)
    {
        m_fProgress = 1;
        m_iNextProgress = 100;
        Publish(&e);
    }
    return e;
}

ConsoleEffects ConsoleRules::StartEraseRun(quint64 uSerial)
{
    ConsoleEffects e;
    if (uSerial != m_uSerial || m_iOperType != EMMC_ERASE || m_iState != RUNNING)
        return e;
    m_iOperType = EMMC_ERASE_RUN;
    ConsoleEffect cmd{ConsoleEffect::SendCommand};
    cmd.strText = CommandLine(EMMC_ERASE_RUN);
    cmd.uSerial = m_uSerial;
    e.push_back(cmd);
    return e;
}

ConsoleEffects ConsoleRules::FailOperation(quint64 uSerial, const QString& strWhy)
{
    ConsoleEffects e;
    if (uSerial != m_uSerial || !OutcomePending())
        return e;
    m_uOutcomeSerial = m_uSerial;
    m_iState = FAILED;
    m_fProgress = FailureProgress();
    Publish(&e);
    UserLog(QStringLiteral("设备 ") + m_strDevPath + QLatin1Char(' ') + strWhy, false, &e);
    Status(ConsoleEffect::BurnStatus, 0, true, &e);
    return e;
}

ConsoleEffects ConsoleRules::Disconnect(bool bRunning)
{
    ConsoleEffects e;
    if (bRunning && m_uOutcomeSerial == m_uSerial)
    {
        // The board's operation already reported its result (the operator removes a finished
        // board while the others still run): its bar stays as it is and nothing more is said.
        e.push_back({ConsoleEffect::CloseSocket});
        Status(ConsoleEffect::StartStatus, REMOVED, false, &e);
    }
    else if (bRunning)
    {
        m_uOutcomeSerial = m_uSerial;
        m_iState = FAILED;
        m_fProgress = FailureProgress();
        Publish(&e);
        e.push_back({ConsoleEffect::CloseSocket});
        Status(ConsoleEffect::StartStatus, REMOVED, false, &e);
        Status(ConsoleEffect::BurnStatus, 0, true, &e);
    }
    else
    {
        m_iState = NOT_READY;
        m_fProgress = 0;
        m_fShown = 0;
        e.push_back({ConsoleEffect::ZeroBar});
        e.push_back({ConsoleEffect::CloseSocket});
        e.push_back({ConsoleEffect::ClearDetail});
        Status(ConsoleEffect::StartStatus, REMOVED, false, &e);
    }
    // Nothing of this board may reach the next one on the same path.
    m_iOperType = OPER_NONE;
    ++m_uSerial;
    m_strDevPath.clear();
    m_bBannerSeen = false;
    NewConnection(0);
    return e;
}

ConsoleEffects ConsoleRules::Reset()
{
    ConsoleEffects e;
    m_iState = RESET;
    m_iOperType = OPER_NONE;
    ++m_uSerial;
    m_fProgress = 0;
    Publish(&e);
    return e;
}

void ConsoleRules::ClearBurnBuf()
{
    m_strBurnBuf.clear();
    m_llOpStart = 0;
    m_findListDone.Reset();
    m_findUsage.Reset();
    m_findTftp.Reset();
    m_findCopyDone.Reset();
    m_findNoFlash.Reset();
    m_countMarkers.Reset();
    m_lastPrompt.Reset();
}

void ConsoleRules::TrimBurnBuf()
{
    if (m_strBurnBuf.size() <= kBurnBufMax)
        return;
    const int iDrop = m_strBurnBuf.size() - kBurnBufKeep;
    m_strBurnBuf.remove(0, iDrop);
    // Positions stay counted from the banner (the listing's 500 characters).
    m_llOpStart += iDrop;
    for (consolescan::Finder* p : {&m_findListDone, &m_findUsage, &m_findTftp, &m_findCopyDone, &m_findNoFlash})
        p->Drop(iDrop);
    m_countMarkers.Drop(iDrop);
    m_lastPrompt.Drop(iDrop);
}

void ConsoleRules::ClearPromptBuf()
{
    m_strPromptBuf.clear();
    m_findScriptDone.Reset();
    m_findPrompt.Reset();
}

void ConsoleRules::ExpireIfDue(qint64 llNowMs, ConsoleEffects* pE)
{
    if (!m_bWindowOpen || llNowMs < m_llDeadline)
        return;
    m_bWindowOpen = false;
    if (m_iState == READY)
        return;
    UserLog(Dev(" 请重新进USBBOOT模式"), false, pE);
    // Markers that came after a failure may have carried the value to 100; a failed board keeps
    // the red value its failure showed.
    if (m_iState == FAILED)
        m_fProgress = FailureProgress();
    m_iState = NOT_READY;
    Publish(pE);
    Status(ConsoleEffect::StartStatus, NOT_READY, false, pE);
}

ConsoleEffects ConsoleRules::CheckPromptWindow(qint64 llNowMs)
{
    ConsoleEffects e;
    ExpireIfDue(llNowMs, &e);
    return e;
}

ConsoleEffects ConsoleRules::Feed(const QByteArray& chunk, quint64 uConn, qint64 llNowMs, quint64 uChunk)
{
    ConsoleEffects e;
    if (uConn != m_uConn || chunk.isEmpty())
        return e;
    // A chunk that comes after the window's end finds it closed.
    ExpireIfDue(llNowMs, &e);

    // The bridge's negotiation begins with IAC DO: the prompt window opens or restarts. Not while
    // an operation waits for its result: the bridge negotiates only as a connection begins, so
    // these are the board's own bytes, and the window's end (or a prompt in it) would withdraw
    // the operation without a result.
    if (chunk.size() >= 2 && static_cast<uchar>(chunk.at(0)) == 0xFF && static_cast<uchar>(chunk.at(1)) == 0xFD &&
        !OutcomePending())
    {
        m_bWindowOpen = true;
        m_llDeadline = llNowMs + m_iPromptWindowMs;
    }

    // The console is a series of NUL-terminated strings; the NULs would end the text early.
    QByteArray bytes = chunk;
    bytes.replace('\0', QByteArray());
    const QString strText = m_pDecoder->toUnicode(bytes);
    if (strText.isEmpty())
        return e;

    // Banner, also when it arrives in two pieces.
    const int iTail = kBanner.size() - 1;
    if (strText.contains(kBanner) || (m_strBannerTail + strText.left(iTail)).contains(kBanner))
    {
        m_bBannerSeen = true;
        ClearPromptBuf();
        ClearBurnBuf();
        m_iMarkerCount = 0;
    }
    m_strBannerTail = strText.size() >= iTail ? strText.right(iTail) : (m_strBannerTail + strText).right(iTail);

    ConsoleEffect log{ConsoleEffect::BurnLog};
    log.strText = strText;
    log.bFlag = m_bBannerSeen;
    log.iValue = m_iState == READY ? 1 : 0;
    e.push_back(log);

    QString strFolded = strText;
    strFolded.replace(QLatin1String("\r\n"), QLatin1String("\r"));

    if (m_bWindowOpen)
    {
        m_strPromptBuf += strFolded;
        if (m_findScriptDone.Found(m_strPromptBuf) && m_findPrompt.Found(m_strPromptBuf))
        {
            ClearPromptBuf();
            m_bWindowOpen = false;
            UserLog(Dev(" 已在USBBOOT模式"), true, &e);
            m_iState = READY;
            Publish(&e);
            Status(ConsoleEffect::StartStatus, READY, false, &e);
        }
    }

    if (!m_bBannerSeen)
        return e;
    if (uChunk <= m_uLastChunk)
    {
        // Received before the running operation's command, parsed only after it started.
        m_llOpStart += strFolded.size();
        return e;
    }
    m_strBurnBuf += strFolded;
    RunOperationRules(&e);
    TrimBurnBuf();
    return e;
}

void ConsoleRules::Finish(bool bFailed, const QString& strUserLog, bool bLogOk, ConsoleEffects* pE)
{
    m_uOutcomeSerial = m_uSerial;
    if (!strUserLog.isEmpty())
        UserLog(strUserLog, bLogOk, pE);
    m_iState = bFailed ? FAILED : DONE;
    m_fProgress = bFailed ? FailureProgress() : 100.0f;
    Publish(pE);
    Status(ConsoleEffect::BurnStatus, 0, bFailed, pE);
}

bool ConsoleRules::OutcomePending() const
{
    return m_iState == RUNNING && m_uOutcomeSerial != m_uSerial;
}

void ConsoleRules::RunOperationRules(ConsoleEffects* pE)
{
    // A board reports one result per operation, and only for an operation it runs: the text of a
    // failure may arrive in pieces, a finished board may go on printing, and an idle board's
    // help text names the usage too.
    if (OutcomePending() && m_findListDone.Found(m_strBurnBuf))
    {
        // eMMC completion, whatever the operation.
        QString strLine;
        if (m_iOperType == EMMC_BURN)
            strLine = Dev(" 镜像烧写完成,请手动退出USBBOOT模式");
        else if (m_iOperType == EMMC_ERASE_RUN)
            strLine = Dev(" 擦除eMMC完成,请手动退出USBBOOT模式");
        Finish(false, strLine, true, pE);
        ClearBurnBuf();
        m_iMarkerCount = 0;
    }

    if (OutcomePending() && (m_findUsage.Found(m_strBurnBuf) || m_findTftp.Found(m_strBurnBuf)))
    {
        // eMMC failure, whatever the operation.
        Finish(true, QString(), false, pE);
        ClearBurnBuf();
        m_iMarkerCount = 0;
    }

    // Success markers: at most one record per chunk, and only while the operation runs (the
    // count follows the buffer all the same, so that old markers never count later).
    const int iCount = m_countMarkers.Count(m_strBurnBuf);
    if (iCount > m_iMarkerCount)
    {
        m_iMarkerCount = iCount;
        if (m_iState == RUNNING && !m_lstWork.empty())
            AdvanceOneRecord(pE);
    }

    // Partition listing of an erase: complete once U-Boot's prompt is back after the command.
    if (m_iOperType == EMMC_ERASE && m_iState == RUNNING && !m_bListingHanded)
    {
        const int iLast = m_lastPrompt.Last(m_strBurnBuf);
        if (iLast >= 0 && m_llOpStart + iLast > 500)
        {
            m_bListingHanded = true;
            ConsoleEffect e{ConsoleEffect::PartListing};
            e.strText = m_strBurnBuf;
            e.strPath = m_strDevPath;
            e.uSerial = m_uSerial;
            pE->push_back(e);
        }
    }

    if (m_iOperType == SPI_BURN && OutcomePending())
    {
        if (m_findCopyDone.Found(m_strBurnBuf))
        {
            Finish(false, Dev(" 镜像烧写完成,请手动退出USBBOOT模式"), true, pE);
            ClearBurnBuf();
        }
        else if (m_findNoFlash.Found(m_strBurnBuf))
        {
            Finish(true, Dev(" 镜像烧写失败,未检测到SPI Flash"), false, pE);
            ClearBurnBuf();
        }
    }
}

void ConsoleRules::AdvanceOneRecord(ConsoleEffects* pE)
{
    m_llDoneWeight += m_lstWork.front().iWeight;
    m_lstWork.pop_front();
    if (m_llTotalWeight <= 0)
        return;  // nothing to measure against
    m_fProgress = Percent(m_llDoneWeight, m_llTotalWeight);
    if (m_fProgress < 1 && m_iMarkerCount > 0)
        m_fProgress = 1;
    if (!m_lstWork.empty())
        m_iNextProgress = static_cast<int>(Percent(m_llDoneWeight + m_lstWork.front().iWeight, m_llTotalWeight));
    // 100 is shown only by a completion.
    if (static_cast<int>(m_fProgress) != 100)
        Publish(pE);
}

float ConsoleRules::TakeProgress()
{
    m_llSeconds = 0;
    return m_fProgress;
}

ConsoleRules::Estimate ConsoleRules::EstimateStep(float* pfShow)
{
    if (m_iState != RUNNING || m_fProgress == 100.0f || m_llTotalWeight <= 0)
        return Estimate::Idle;
    const double dEstimate =
        static_cast<double>(m_llSeconds * m_llRate + m_llDoneWeight) * 100.0 / static_cast<double>(m_llTotalWeight);
    if (!(static_cast<float>(m_iNextProgress) > dEstimate))
        return Estimate::Idle;
    if (dEstimate < 1)
        return Estimate::Wait;
    m_fProgress = Clamp100(dEstimate);
    m_fShown = m_fProgress;
    *pfShow = m_fProgress;
    return Estimate::Show;
}

ProgressView FormatProgress(float fProc, int iState)
{
    ProgressView v;
    const float fClamped = Clamp100(fProc);
    v.iValue = static_cast<int>(fClamped);
    const QString strNumber = QStringLiteral("(%1%)").arg(v.iValue);
    if (fProc == 100.0f)
    {
        v.strStyleSheet = QStringLiteral("QProgressBar::chunk{background:#18D46C}");
        v.strText = QStringLiteral("烧写完成") + strNumber;
    }
    else if (iState == FAILED)
    {
        v.strStyleSheet = QStringLiteral("QProgressBar::chunk{background:#FF3A3A}");
        v.strText = QStringLiteral("烧写失败") + strNumber;
    }
    else if (iState == RUNNING)
    {
        v.strStyleSheet = QStringLiteral("QProgressBar::chunk{background:#18D46C}");
        v.strText = QStringLiteral("正在烧写") + strNumber;
    }
    else
    {
        v.strText = strNumber;
    }
    return v;
}
