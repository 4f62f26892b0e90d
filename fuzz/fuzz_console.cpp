// The U-Boot client's console rules over a board's console, cut into chunks as a connection
// delivers them, with the client's threads played in between (the progress emitter takes each
// published progress, the estimator ticks, the erase's second stage starts on the listing).
// Input: byte 0 the operation (its value modulo 5: 0 eMMC burn, 2 eMMC erase, 3 SPI burn, else
// none) and how the first chunks relate to its command (value / 5 modulo 4: chunks the board
// printed while idle, parsed before the start; value / 20 modulo 4: chunks received before the
// command but parsed after the start), byte 1 the chunk size (0: a chunk ends after each NUL),
// byte 2 the milliseconds between chunks; the rest is the console after U-Boot's prompt.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>

#include <QList>

#include "FuzzCheck.h"
#include "ConsoleRules.h"

namespace
{
const QByteArray kNeg("\xFF\xFD\x00\xFF\xFC\x01\xFF\xFD\x03\xFF\xFB\x00\xFF\xFB\x03", 15);
const QByteArray kBoot("U-Boot 2019.10 for Synaptics USB boot\r\nrun script u-boot-auto-cmd.txt done!\r\n=> ");


struct Run
{
    ConsoleRules rules{2000};
    int iSecondStages = 0;
    int iListings = 0;
    int iResults = 0;

    void Apply(const ConsoleEffects& effects)
    {
        for (const ConsoleEffect& e : effects)
        {
            if (e.eKind == ConsoleEffect::Publish)
            {
                // A failure never shows as the green 100 of a completion.
                const float fShown = rules.TakeProgress();
                Check(rules.State() != FAILED || fShown < 100);
            }
            else if (e.eKind == ConsoleEffect::PartListing)
            {
                ++iListings;
                Apply(rules.StartEraseRun(e.uSerial));
            }
            else if (e.eKind == ConsoleEffect::SendCommand && e.strText == ConsoleRules::CommandLine(EMMC_ERASE_RUN))
                ++iSecondStages;
            else if (e.eKind == ConsoleEffect::BurnStatus)
                ++iResults;
        }
        const float f = rules.Progress();
        Check(!std::isnan(f) && f >= 0 && f <= 100);
        Check(rules.State() >= RESET && rules.State() <= DONE);
        const ProgressView v = FormatProgress(f, rules.State());
        Check(v.iValue >= 0 && v.iValue <= 100);
        // The erase's second stage goes once per erase, on one listing; one result per operation.
        Check(iSecondStages <= 1 && iListings <= 1);
        Check(iResults <= 1);
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uSize)
{
    if (uSize < 3)
        return 0;
    const int iOper = pData[0] % 5;
    const int iIdle = pData[0] / 5 % 4;
    const int iLate = pData[0] / 20 % 4;
    const int iChunk = pData[1];
    const int iStepMs = pData[2] * 10;
    const QByteArray console(reinterpret_cast<const char*>(pData + 3), static_cast<int>(uSize - 3));

    Run run;
    ConsoleRules& r = run.rules;
    r.SetDevPath(QStringLiteral("1-2.3"));
    // Weights near the int limit and a zero one: the arithmetic must stay in range.
    r.SetImageList(2147483647, {{QStringLiteral("boot.subimg"), 0, {}},
                                {QStringLiteral("system.subimg"), 2147483647, {}},
                                {QStringLiteral("u.bin"), 1000, {}}});
    r.NewConnection(1);
    qint64 llNow = 0;
    run.Apply(r.Feed(kNeg + kBoot, 1, llNow));

    QList<QByteArray> chunks;
    for (int iAt = 0; iAt < console.size();)
    {
        int iLen = iChunk;
        if (iLen == 0)
        {
            const int iNul = console.indexOf('\0', iAt);
            iLen = iNul < 0 ? console.size() - iAt : iNul + 1 - iAt;
        }
        chunks << console.mid(iAt, iLen);
        iAt += iLen;
    }
    const int iBefore = std::min<int>(iIdle + iLate, chunks.size());
    bool bStarted = false;
    for (int i = 0; i < chunks.size(); ++i)
    {
        if (!bStarted && i >= std::min(iIdle, iBefore))
        {
            // The command goes out once the client has received the idle and the late chunks.
            run.Apply(r.StartOperation(iOper, quint64(iBefore)));
            bStarted = true;
        }
        run.Apply(r.Feed(chunks[i], 1, llNow, quint64(i + 1)));
        // What the board printed before the command decides nothing of the operation.
        if (i + 1 == iBefore)
            Check(run.iResults == 0 && run.iListings == 0);
        llNow += iStepMs;
        run.Apply(r.CheckPromptWindow(llNow));
        float fShow = 0;
        if (r.EstimateStep(&fShow) != ConsoleRules::Estimate::Idle)
        {
            Check(fShow >= 0 && fShow <= 100);
            r.CountSecond();
        }
    }
    if (!bStarted)
        run.Apply(r.StartOperation(iOper, quint64(chunks.size())));
    // Only the operation's own text ends it: console after the command that names no outcome
    // (plain ASCII, so that the decoder can't make a key out of other bytes) gives no result.
    QByteArray own;
    for (int i = iBefore; i < chunks.size(); ++i)
        own += chunks[i];
    own.replace('\0', QByteArray());
    const bool bAscii = std::all_of(own.begin(), own.end(), [](char c) { return static_cast<uchar>(c) < 0x80; });
    const char* const kOutcomes[] = {"CMD_PART: list2emmc success", "usage manual", "tftp2emmc", "Copy to Flash... done",
                                     "exit not allowed from main input shell"};
    const bool bNamed = std::any_of(std::begin(kOutcomes), std::end(kOutcomes), [&](const char* p) { return own.contains(p); });
    if (bAscii && !bNamed)
        Check(run.iResults == 0);
    // The board is removed while the batch still runs: still one result in all.
    run.Apply(r.Disconnect(true));
    return 0;
}
