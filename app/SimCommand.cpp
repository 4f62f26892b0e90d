#include "SimCommand.h"

#include <cctype>
#include <sstream>

namespace simcmd
{
namespace
{
const char* const kUsage = "(commands: unplug N, plug N; N from 1 to 10)";

// Text of the input shown in an error: short, and nothing that moves the terminal's cursor.
std::string Shown(const std::string& s)
{
    std::string out;
    for (char c : s.substr(0, 40))
        out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return s.size() > 40 ? out + "..." : out;
}

Command Bad(const std::string& why)
{
    Command cmd;
    cmd.kind = Command::Kind::Bad;
    cmd.error = why;
    return cmd;
}
}

Command Parse(const std::string& line)
{
    if (line.size() > kMaxLine)
        return Bad("line too long " + std::string(kUsage));
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return {};

    Command cmd;
    if (words[0] == "unplug")
        cmd.kind = Command::Kind::Unplug;
    else if (words[0] == "plug")
        cmd.kind = Command::Kind::Plug;
    else
        return Bad("unknown command '" + Shown(words[0]) + "' " + kUsage);
    if (words.size() != 2)
        return Bad("'" + words[0] + "' takes one board number from 1 to 10");

    const std::string& n = words[1];
    const bool bDigits = !n.empty() && n.size() <= 2 &&
                         n.find_first_not_of("0123456789") == std::string::npos;
    cmd.board = bDigits ? std::stoi(n) : 0;
    if (cmd.board < 1 || cmd.board > kMaxBoard)
        return Bad("no board '" + Shown(n) + "': boards are numbered 1 to 10");
    return cmd;
}

std::vector<std::string> LineSplitter::Feed(const char* pData, std::size_t n)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i)
    {
        const char c = pData[i];
        if (c == '\n')
        {
            if (!m_bDropping)
                lines.push_back(m_pending);
            m_pending.clear();
            m_bDropping = false;
        }
        else if (!m_bDropping)
        {
            m_pending += c;
            if (m_pending.size() > kMaxLine)
            {
                lines.push_back(m_pending);
                m_pending.clear();
                m_bDropping = true;
            }
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::Finish()
{
    std::vector<std::string> lines;
    if (!m_pending.empty() && !m_bDropping)
        lines.push_back(m_pending);
    m_pending.clear();
    m_bDropping = false;
    return lines;
}
}
