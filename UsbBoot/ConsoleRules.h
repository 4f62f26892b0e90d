#pragma once

#include <algorithm>
#include <list>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "UsbBootClientTypes.h"

class QTextDecoder;

// What one step of the client's logic asks the client to do, in order.
struct ConsoleEffect
{
    enum Kind
    {
        BurnLog,      // strText: the console chunk; bFlag: also show it in the detail window;
                      // iValue 1: the per-board log puts a time header before it
        UserLog,      // strText; bFlag: success
        StartStatus,  // strPath, iValue: BootClientState reported to the page
        BurnStatus,   // strPath, bFlag: failed
        Publish,      // publish the progress (progress emitter, then estimator)
        PartListing,  // strText: the console since the banner, holding the partition listing; strPath, uSerial
        SendCommand,  // strText: a U-Boot command line for the socket; uSerial: its operation
        ZeroBar,      // the bar's value becomes 0 directly (its text stays)
        ClearDetail,  // empty the detail-log window
        CloseSocket,  // disconnect from the bridge and close the socket
    };
    ConsoleEffect(Kind k) : eKind(k) {}  // NOLINT: implicit, so effects read as {Kind}

    Kind eKind;
    QString strText;
    QString strPath;
    bool bFlag = false;
    int iValue = 0;
    quint64 uSerial = 0;
};
using ConsoleEffects = std::vector<ConsoleEffect>;

namespace consolescan
{
// "Does the buffer contain the key?" over a buffer that only grows until it is emptied: each call
// looks only at what was appended since the last one, so a whole operation costs linear time.
class Finder
{
public:
    explicit Finder(QString strKey) : m_strKey(std::move(strKey)) {}
    bool Found(const QString& strBuf);
    void Reset() { m_iScanned = 0; m_bFound = false; }
    // The first n characters of the buffer were removed.
    void Drop(int n) { m_iScanned = std::max(0, m_iScanned - n); }

private:
    QString m_strKey;
    int m_iScanned = 0;
    bool m_bFound = false;
};

// Non-overlapping occurrences of a key, counted left to right, over a growing buffer.
class Counter
{
public:
    void SetKey(const QString& strKey);
    int Count(const QString& strBuf);
    void Reset() { m_iScanned = 0; m_iNext = 0; m_iCount = 0; }
    void Drop(int n)
    {
        m_iScanned = std::max(0, m_iScanned - n);
        m_iNext = std::max(0, m_iNext - n);
    }

private:
    QString m_strKey;
    int m_iScanned = 0;
    int m_iNext = 0;  // where the next occurrence may begin (after the last one counted)
    int m_iCount = 0;
};

// Index of the last occurrence of a key in a growing buffer, -1 if none.
class LastIndex
{
public:
    explicit LastIndex(QString strKey) : m_strKey(std::move(strKey)) {}
    int Last(const QString& strBuf);
    void Reset() { m_iScanned = 0; m_iLast = -1; }
    // An occurrence that began in the removed part is gone, and none came after it.
    void Drop(int n)
    {
        m_iScanned = std::max(0, m_iScanned - n);
        m_iLast = m_iLast >= n ? m_iLast - n : -1;
    }

private:
    QString m_strKey;
    int m_iScanned = 0;
    int m_iLast = -1;
};
}

// The U-Boot client's logic without threads, sockets or widgets: the console rules, the prompt
// window, the operations and their states, and the progress arithmetic. The client owns one,
// calls it under one lock from the GUI thread, the console parser, the progress emitter and the
// estimator, and carries out the effects it returns. Times are milliseconds of a steady clock.
class ConsoleRules
{
public:
    // The burn buffer's bound: a board that never stops printing would otherwise grow it until
    // QString's limit aborts the program. Past kBurnBufMax characters only the newest
    // kBurnBufKeep stay (the rules have looked at the rest); a real operation prints far less.
    static constexpr int kBurnBufMax = 8 * 1024 * 1024;
    static constexpr int kBurnBufKeep = kBurnBufMax / 2;

    explicit ConsoleRules(int iPromptWindowMs = 2000);
    ~ConsoleRules();
    ConsoleRules(const ConsoleRules&) = delete;
    ConsoleRules& operator=(const ConsoleRules&) = delete;

    // Set-up (GUI thread).
    void SetDevPath(const QString& strDevPath) { m_strDevPath = strDevPath; }
    void SetImageList(int iTotalWeight, const std::list<ImageFileRecord>& lstImage);
    // A new connection to the bridge: chunks of earlier connections are ignored from now on and
    // the connection's own parser state (prompt window and buffer, decoder) starts afresh.
    void NewConnection(quint64 uConn);
    ConsoleEffects Connected();
    // The connection was refused or closed before the bridge's negotiation.
    ConsoleEffects ConnectionFailed();
    // WriteDevCmd for this board. The client numbers the console chunks it receives (Feed's
    // uChunk); uLastChunk is the last one received before the operation's command line goes
    // out. The operation starts with an empty burn buffer, and chunks up to uLastChunk that are
    // fed only now decide nothing of it: they hold what the board printed before the command.
    ConsoleEffects StartOperation(int iOperType, quint64 uLastChunk = 0);
    // The erase lists of operation uSerial were written: start the erase's second stage.
    ConsoleEffects StartEraseRun(quint64 uSerial);
    // Operation uSerial, still running, can't go on (its erase lists could not be made, its
    // command could not be sent); strWhy follows the board path in the user log.
    ConsoleEffects FailOperation(quint64 uSerial, const QString& strWhy);
    // The board is gone; bRunning: the page runs a batch.
    ConsoleEffects Disconnect(bool bRunning);
    ConsoleEffects Reset();

    // Console parser: one chunk as received, and the end of the prompt window. uChunk: the
    // chunk's number in the order the client received it (the default: after every command).
    static constexpr quint64 kLatestChunk = ~quint64(0);
    ConsoleEffects Feed(const QByteArray& chunk, quint64 uConn, qint64 llNowMs, quint64 uChunk = kLatestChunk);
    ConsoleEffects CheckPromptWindow(qint64 llNowMs);
    bool PromptWindowOpen() const { return m_bWindowOpen; }
    qint64 PromptDeadline() const { return m_llDeadline; }

    // Progress emitter: the progress to show now; the estimate restarts from it.
    float TakeProgress();
    // Estimator, once per tick: Idle (stop until the next publication), Wait (sleep one tick,
    // then CountSecond) or Show (*pfShow becomes the progress; then as Wait).
    enum class Estimate { Idle, Wait, Show };
    Estimate EstimateStep(float* pfShow);
    void CountSecond() { ++m_llSeconds; }

    int State() const { return m_iState; }
    int OperType() const { return m_iOperType; }
    quint64 Serial() const { return m_uSerial; }
    float Progress() const { return m_fProgress; }
    int NextProgress() const { return m_iNextProgress; }
    int MarkerCount() const { return m_iMarkerCount; }
    bool BannerSeen() const { return m_bBannerSeen; }
    const QString& DevPath() const { return m_strDevPath; }
    const QString& BurnBuffer() const { return m_strBurnBuf; }

    // The U-Boot command line of operations 0, 1 and 2 (empty for others), and of a SPI burn.
    static QString CommandLine(int iOperType);
    static QString SpiCommandLine(const QString& strFileName);
    // A SPI file name fit for the command line: no blanks, control or shell characters, none of
    // the texts the console is judged by, and a command line of at most one console line (1024
    // bytes with its line feed).
    static bool IsSafeSpiName(const QString& strFileName);

private:
    void ExpireIfDue(qint64 llNowMs, ConsoleEffects* pE);
    bool OutcomePending() const;
    void RunOperationRules(ConsoleEffects* pE);
    void AdvanceOneRecord(ConsoleEffects* pE);
    void Finish(bool bFailed, const QString& strUserLog, bool bLogOk, ConsoleEffects* pE);
    void FailBeforeStart(const QString& strWhy, ConsoleEffects* pE);
    void Publish(ConsoleEffects* pE);
    void ClearBurnBuf();
    void TrimBurnBuf();
    void ClearPromptBuf();
    float FailureProgress() const;
    QString Dev(const char* pSuffix) const;
    void UserLog(const QString& strText, bool bOk, ConsoleEffects* pE) const;
    void Status(ConsoleEffect::Kind eKind, int iValue, bool bFlag, ConsoleEffects* pE) const;

    const int m_iPromptWindowMs;
    QString m_strDevPath;

    int m_iState = RESET;
    int m_iOperType = OPER_NONE;
    quint64 m_uSerial = 0;  // changes with every operation, reset and disconnection
    quint64 m_uOutcomeSerial = ~quint64(0);  // the operation whose result was reported

    qint64 m_llTotalWeight = 0;
    std::list<ImageFileRecord> m_lstImage;
    std::list<ImageFileRecord> m_lstWork;
    qint64 m_llDoneWeight = 0;
    QString m_strSuccessMarker;
    qint64 m_llRate = 10000;
    float m_fProgress = 0;
    float m_fShown = 0;       // the value last published for the bar (shown, or on its way)
    int m_iNextProgress = 0;
    qint64 m_llSeconds = 0;

    int m_iMarkerCount = 0;
    QString m_strPromptBuf;
    QString m_strBurnBuf;
    bool m_bBannerSeen = false;
    QString m_strBannerTail;  // end of the previous chunk, so a banner split in two is found
    // Console text since the banner (or the last result) that came before the operation's
    // command: the partition listing's 500 characters are counted from the banner.
    qint64 m_llOpStart = 0;
    quint64 m_uLastChunk = 0;  // the last chunk received before the latest command
    bool m_bListingHanded = false;

    bool m_bWindowOpen = false;
    qint64 m_llDeadline = 0;
    quint64 m_uConn = 0;
    std::unique_ptr<QTextDecoder> m_pDecoder;

    consolescan::Finder m_findScriptDone{QStringLiteral("run script u-boot-auto-cmd.txt done!")};
    consolescan::Finder m_findPrompt{QStringLiteral("=>")};
    consolescan::Finder m_findListDone{QStringLiteral("CMD_PART: list2emmc success")};
    consolescan::Finder m_findUsage{QStringLiteral("usage manual")};
    consolescan::Finder m_findTftp{QStringLiteral("tftp2emmc")};
    consolescan::Finder m_findCopyDone{QStringLiteral("Copy to Flash... done")};
    consolescan::Finder m_findNoFlash{QStringLiteral("exit not allowed from main input shell")};
    consolescan::Counter m_countMarkers;
    consolescan::LastIndex m_lastPrompt{QStringLiteral("=>")};
};

// How the progress bar shows a published progress (GUI thread applies it).
struct ProgressView
{
    QString strText;        // the bar's format, shown literally
    QString strStyleSheet;  // empty: leave the style sheet as it is
    int iValue = 0;
};
ProgressView FormatProgress(float fProc, int iState);
