#pragma once

#include <QByteArray>

// Frames the lines written to one board shell session. Each line is written between two echoed
// markers that carry a token unique to the session and the line's number, so the line's output
// and exit status can be cut exactly from the session's output stream, even when the line
// prints no final line feed or output of an earlier line arrives late:
//     echo :KESTRA:<token>:<n>:B
//     <line>
//     echo :KESTRA:<token>:<n>:E$?
// The opening probe of a session is the end marker alone. "su" works as a line of its own: the
// root shell it starts reads the end marker and every later line.
class ShellFraming
{
public:
    explicit ShellFraming(QByteArray token);

    const QByteArray& Token() const { return m_token; }
    QByteArray Frame(unsigned n, const QByteArray& line) const;
    QByteArray Probe(unsigned n) const;

    // A new random token.
    static QByteArray NewToken();

    // Line n's begin ('B') or end ('E') marker as echoed.
    QByteArray Marker(unsigned n, char kind) const;

private:
    QByteArray m_token;
};

// Reads what line n (or the opening probe) prints as the session delivers it: the text between
// its markers (before the end marker for a probe; text before the begin marker belongs to nobody)
// and the echoed status, however the output is cut into pieces. A board that prints without end
// costs neither unbounded memory nor a new search of everything before at every piece: each byte
// is searched about once, and of a longer output only its newest part stays (at least iKeep
// bytes, at most 2 * iKeep and the length of an end marker), as of a host command.
class ShellLineReader
{
public:
    ShellLineReader(const ShellFraming& framing, unsigned n, bool bProbe, int iKeep);

    // Appends output; true once the end marker and the line feed after it have come (the line's
    // output and status are then final; what follows them is not kept).
    bool Feed(const QByteArray& data);
    bool Done() const { return m_bDone; }
    // What the line printed so far: after its begin marker (empty before it; for a probe from
    // the start), up to its end marker.
    QByteArray Output() const { return m_bBegun ? m_out : QByteArray(); }
    // The echoed status; -1 when it does not read as a number.
    int Status() const { return m_iStatus; }

private:
    void Bound();

    QByteArray m_begin; // empty for a probe
    QByteArray m_end;
    int m_iKeep;
    bool m_bBegun;
    bool m_bEnded = false;
    bool m_bDone = false;
    QByteArray m_out;     // after begin: the output so far; before it: a possible start of it
    int m_iScan = 0;      // where the marker being looked for may still begin in m_out
    QByteArray m_status;  // after the end marker, up to its line feed
    int m_iStatus = -1;
};
