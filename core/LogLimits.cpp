#include "LogLimits.h"

#include <chrono>

namespace klog
{
namespace
{
bool Continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence that starts at p (a byte of 0x80 or more), or 0
// when there is none: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8Sequence(const std::uint8_t* p, std::size_t n)
{
    const std::uint8_t b = p[0];
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF; // range of the second byte
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b >= 0xE0 && b <= 0xEF)
    {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    }
    else if (b >= 0xF0 && b <= 0xF4)
    {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    }
    if (len == 0 || n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (!Continuation(p[i]))
            return 0;
    return len;
}
}

std::string Escape(const void* pData, std::size_t uSize, std::size_t uMax)
{
    static const char kHex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const std::uint8_t*>(pData);
    std::string out;
    out.reserve((uSize < uMax ? uSize : uMax) + 24);
    std::size_t i = 0;
    while (i < uSize)
    {
        const std::uint8_t b = p[i];
        std::size_t take = 1;
        bool bEscape = false;
        if (b < 0x80)
            bEscape = (b < 0x20 && b != '\t') || b == 0x7F;
        else if (const std::size_t len = Utf8Sequence(p + i, uSize - i))
            take = len;
        else
            bEscape = true;
        if (out.size() + (bEscape ? 4 : take) > uMax)
            break;
        if (bEscape)
        {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
        else
            out.append(reinterpret_cast<const char*>(p + i), take);
        i += take;
    }
    if (i < uSize)
        out += "... (" + std::to_string(uSize - i) + " bytes more)";
    return out;
}

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RepeatLimiter::RepeatLimiter(std::int64_t llPeriodMs, int iBurst, Clock clock)
    : m_llPeriodMs(llPeriodMs), m_iBurst(iBurst < 1 ? 1 : iBurst), m_clock(std::move(clock))
{
}

bool RepeatLimiter::Budget(std::int64_t llNow)
{
    if (!m_bWindow || llNow - m_llWindowMs >= m_llPeriodMs)
    {
        m_bWindow = true;
        m_llWindowMs = llNow;
        m_iLogged = 0;
    }
    return m_iLogged < m_iBurst;
}

RepeatLimiter::Line RepeatLimiter::Take()
{
    ++m_iLogged;
    const Line line{true, m_uLeftOut, m_uLeftOutSum};
    m_uLeftOut = 0;
    m_uLeftOutSum = 0;
    return line;
}

RepeatLimiter::Line RepeatLimiter::Hit(std::uint64_t uAmount)
{
    m_bActive = true;
    m_bEnding = false;
    if (Budget(m_clock()))
        return Take();
    ++m_uLeftOut;
    m_uLeftOutSum += uAmount;
    return {};
}

RepeatLimiter::Line RepeatLimiter::End(bool bForce)
{
    if (!m_bActive && !m_bEnding)
        return {};
    m_bActive = false;
    if (!Budget(m_clock()) && !bForce)
    {
        m_bEnding = true;
        return {};
    }
    m_bEnding = false;
    return Take();
}

std::string LeftOutNote(const RepeatLimiter::Line& line, const char* pWhat, bool bBytes)
{
    if (line.uLeftOut == 0)
        return {};
    std::string s = " (" + std::to_string(line.uLeftOut) + " more " + pWhat;
    if (bBytes)
        s += " of " + std::to_string(line.uLeftOutSum) + " bytes";
    return s + " since the last such line)";
}
}
