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

    // Looks in buf for the end of line n (with its begin marker unless bProbe). When found,
    // sets out to the text between the markers (before the end marker for a probe) and iStatus
    // to the echoed status, removes everything through the end marker's line from buf and
    // returns true. Text before the begin marker is dropped on the way.
    bool Cut(QByteArray& buf, unsigned n, bool bProbe, QByteArray& out, int& iStatus) const;

    // The text after line n's begin marker (what the line printed so far); empty before it.
    QByteArray After(const QByteArray& buf, unsigned n) const;

    // A new random token.
    static QByteArray NewToken();

private:
    QByteArray Marker(unsigned n, char kind) const;

    QByteArray m_token;
};
