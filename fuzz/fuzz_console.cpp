// The U-Boot client's console rules over a board's console, cut into chunks as a connection
// delivers them, with the client's threads played in between (the progress emitter takes each
// published progress, the estimator ticks, the erase's second stage starts on the listing).
// Input: byte 0 the operation (0 eMMC burn, 2 eMMC erase, 3 SPI burn, else none), byte 1 the
// chunk size (0: a chunk ends after each NUL), byte 2 the milliseconds between chunks; the rest
// is the console after U-Boot's prompt.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>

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
    run.Apply(r.StartOperation(iOper));

    int iAt = 0;
    while (iAt < console.size())
    {
        int iLen = iChunk;
        if (iLen == 0)
        {
            const int iNul = console.indexOf('\0', iAt);
            iLen = iNul < 0 ? console.size() - iAt : iNul + 1 - iAt;
        }
        run.Apply(r.Feed(console.mid(iAt, iLen), 1, llNow));
        iAt += iLen;
        llNow += iStepMs;
        run.Apply(r.CheckPromptWindow(llNow));
        float fShow = 0;
        if (r.EstimateStep(&fShow) != ConsoleRules::Estimate::Idle)
        {
            Check(fShow >= 0 && fShow <= 100);
            r.CountSecond();
        }
    }
    // The board is removed while the batch still runs: still one result in all.
    run.Apply(r.Disconnect(true));
    return 0;
}
