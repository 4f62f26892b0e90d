#pragma once

// What keeps a board or a telnet client from filling the diagnostic log: their text is escaped
// and cut before it goes into a record, and a condition that repeats (console text a client
// does not read, replies it does not take, lines it floods the bridge with) is logged when it
// starts, then at most once a period with what was left out, and once when it ends. The log
// keeps 30 MiB in all; without these limits one hostile client pushes the day's earlier files,
// the records of real burns, out of it within seconds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace klog
{
// The most a record carries of one text from a board or a client.
constexpr std::size_t kMaxTextBytes = 512;

// Text from a board or a client, fit for one record: bytes below 0x20 other than tab, 0x7F and
// bytes that are not part of valid UTF-8 are written as \xNN (upper-case hex); everything else
// is kept. The result holds at most `uMax` bytes of that text (an escape or a UTF-8 sequence is
// never cut); what did not fit is told as "... (N bytes more)", N counting bytes of the
// original text.
std::string Escape(const void* pData, std::size_t uSize, std::size_t uMax = kMaxTextBytes);
inline std::string Escape(const std::string& str, std::size_t uMax = kMaxTextBytes)
{
    return Escape(str.data(), str.size(), uMax);
}

// Milliseconds of the steady clock.
std::int64_t SteadyMs();

// Decides which occurrences of a repeated condition get a record. The first occurrence starts
// the condition and is logged; within one period from the record that opened it at most `iBurst`
// records are written in all (start, repeats and end alike), and the first occurrence after the
// period is logged again, with the count of those left out since the last record. End() closes
// the condition with a record of what was left out; when the period's records are used up, the
// end waits: an occurrence within the period takes the condition up again without a record,
// and a later End() (or a forced one) writes it. So a condition that flickers costs no more
// records than one that stays. Not thread-safe: its owner serialises the calls.
class RepeatLimiter
{
public:
    using Clock = std::function<std::int64_t()>; // milliseconds, never going back

    struct Line
    {
        bool bLog = false;             // write a record now
        std::uint64_t uLeftOut = 0;    // occurrences not logged since the last record
        std::uint64_t uLeftOutSum = 0; // their amounts added up (bytes, for instance)
    };

    explicit RepeatLimiter(std::int64_t llPeriodMs = 1000, int iBurst = 1, Clock clock = SteadyMs);

    // One occurrence, carrying `uAmount` (summed over the ones left out).
    Line Hit(std::uint64_t uAmount = 0);
    // The condition is over. A record is due when it was on and the period allows one, or
    // always with `bForce` (the last chance, as when the client leaves). Nothing when it was off.
    Line End(bool bForce = false);

private:
    // Whether the current period has a record left; a period that is over gives way to a new one.
    bool Budget(std::int64_t llNow);
    Line Take();

    std::int64_t m_llPeriodMs;
    int m_iBurst;
    Clock m_clock;
    bool m_bActive = false;
    bool m_bEnding = false;        // ended while the period had no record left
    bool m_bWindow = false;        // a period has begun
    std::int64_t m_llWindowMs = 0; // when the current period began (with a record)
    int m_iLogged = 0;             // records written in the current period
    std::uint64_t m_uLeftOut = 0;
    std::uint64_t m_uLeftOutSum = 0;
};

// " (N more <what> since the last such line)" for a record after occurrences were left out,
// with " of M bytes" when `bBytes`; empty when none were.
std::string LeftOutNote(const RepeatLimiter::Line& line, const char* pWhat, bool bBytes = false);
}
