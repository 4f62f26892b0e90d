#include "ShellFraming.h"

#include <QRandomGenerator>

ShellFraming::ShellFraming(QByteArray token) : m_token(std::move(token)) {}

QByteArray ShellFraming::NewToken()
{
    const quint64 v = QRandomGenerator::global()->generate64();
    return QByteArray::number(v, 16).rightJustified(16, '0');
}

QByteArray ShellFraming::Marker(unsigned n, char kind) const
{
    return ":KESTRA:" + m_token + ':' + QByteArray::number(n) + ':' + kind;
}

QByteArray ShellFraming::Frame(unsigned n, const QByteArray& line) const
{
    QByteArray s = "echo " + Marker(n, 'B') + '\n' + line;
    if (!line.endsWith('\n'))
        s += '\n';
    return s + "echo " + Marker(n, 'E') + "$?\n";
}

QByteArray ShellFraming::Probe(unsigned n) const { return "echo " + Marker(n, 'E') + "$?\n"; }

namespace
{
// A status is a few digits; what runs longer before its line feed reads as no status.
const int kStatusMax = 4096;
}

ShellLineReader::ShellLineReader(const ShellFraming& framing, unsigned n, bool bProbe, int iKeep)
    : m_begin(bProbe ? QByteArray() : framing.Marker(n, 'B') + '\n'),
      m_end(framing.Marker(n, 'E')),
      m_iKeep(qMax(iKeep, 1)),
      m_bBegun(bProbe)
{
}

bool ShellLineReader::Feed(const QByteArray& data)
{
    if (m_bDone)
        return true;
    if (m_bEnded)
    {
        const int iEol = data.indexOf('\n');
        m_status += data.left(iEol < 0 ? kStatusMax + 1 : iEol);
        if (m_status.size() > kStatusMax)
            m_status.truncate(kStatusMax + 1);
        if (iEol < 0)
            return false;
        bool bOk = false;
        m_iStatus = m_status.size() > kStatusMax ? -1 : m_status.trimmed().toInt(&bOk);
        if (!bOk)
            m_iStatus = -1;
        m_status.clear();
        m_bDone = true;
        return true;
    }
    m_out += data;
    if (!m_bBegun)
    {
        const int iBegin = m_out.indexOf(m_begin, m_iScan);
        if (iBegin < 0)
        {
            // Whatever came before the begin marker belongs to nobody: only a possible start of
            // the marker stays.
            m_out.remove(0, qMax(0, m_out.size() - (m_begin.size() - 1)));
            m_iScan = 0;
            return false;
        }
        m_out.remove(0, iBegin + m_begin.size());
        m_bBegun = true;
        m_iScan = 0;
    }
    const int iEnd = m_out.indexOf(m_end, m_iScan);
    if (iEnd < 0)
    {
        m_iScan = qMax(0, m_out.size() - (m_end.size() - 1));
        Bound();
        return false;
    }
    const QByteArray rest = m_out.mid(iEnd + m_end.size());
    m_out.truncate(iEnd);
    m_iScan = m_out.size(); // all of it is output now
    Bound();
    m_bEnded = true;
    return Feed(rest);
}

void ShellLineReader::Bound()
{
    // Only bytes where the end marker can no longer begin go, and of them the newest iKeep stay.
    if (m_iScan <= 2 * m_iKeep)
        return;
    m_out.remove(0, m_iScan - m_iKeep);
    m_iScan = m_iKeep;
}
