#pragma once

// The simulator build's commands on its standard input, one a line:
//   unplug N   pulls simulated board N (the one on port 1.N, "1-1.N" in the page's tree)
//   plug N     plugs it in again
// N runs from 1 to 10. Blank lines are nothing; anything else is a bad line, answered with one
// line that says why.

#include <cstddef>
#include <string>
#include <vector>

namespace simcmd
{
const int kMaxBoard = 10;
// Longer lines are bad lines: whatever is fed, the pending text stays this small.
const std::size_t kMaxLine = 200;

struct Command
{
    enum class Kind
    {
        None,
        Unplug,
        Plug,
        Bad,
    };
    Kind kind = Kind::None;
    int board = 0;     // 1 to kMaxBoard
    std::string error; // a Bad line's reason, one line
};

// One line, without its line feed; a line longer than kMaxLine is a bad line.
Command Parse(const std::string& line);

// Cuts what arrives on the input into lines, whatever the pieces it comes in.
class LineSplitter
{
public:
    // The lines completed by these bytes. A line that grows past kMaxLine comes out once, cut
    // one byte past it (a bad line), and the rest of it is dropped.
    std::vector<std::string> Feed(const char* pData, std::size_t n);
    // At the end of the input: the last line when it had no line feed.
    std::vector<std::string> Finish();

private:
    std::string m_pending;
    bool m_bDropping = false;
};
}
