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

bool ShellFraming::Cut(QByteArray& buf, unsigned n, bool bProbe, QByteArray& out,
                       int& iStatus) const
{
    int iFrom = 0;
    if (!bProbe)
    {
        const QByteArray begin = Marker(n, 'B') + '\n';
        const int iBegin = buf.indexOf(begin);
        if (iBegin < 0)
            return false;
        // Whatever came before the begin marker belongs to nobody.
        buf.remove(0, iBegin);
        iFrom = begin.size();
    }
    const QByteArray end = Marker(n, 'E');
    const int iEnd = buf.indexOf(end, iFrom);
    if (iEnd < 0)
        return false;
    const int iEol = buf.indexOf('\n', iEnd + end.size());
    if (iEol < 0)
        return false;
    bool bOk = false;
    const QByteArray status = buf.mid(iEnd + end.size(), iEol - iEnd - end.size()).trimmed();
    iStatus = status.toInt(&bOk);
    if (!bOk)
        iStatus = -1;
    out = buf.mid(iFrom, iEnd - iFrom);
    buf.remove(0, iEol + 1);
    return true;
}

QByteArray ShellFraming::After(const QByteArray& buf, unsigned n) const
{
    const QByteArray begin = Marker(n, 'B') + '\n';
    const int iBegin = buf.indexOf(begin);
    return iBegin < 0 ? QByteArray() : buf.mid(iBegin + begin.size());
}
