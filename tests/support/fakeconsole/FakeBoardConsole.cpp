#include "FakeBoardConsole.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace FakeTranscripts
{
ConsoleScript Strings(const QStringList& strings, Packing packing, int iDelayMs)
{
    ConsoleScript script;
    QByteArray pack;
    for (const QString& s : strings)
    {
        QByteArray one = s.toUtf8();
        one.append('\0');
        if (packing == Packing::PerString)
        {
            script.append({one, iDelayMs});
            continue;
        }
        if (!pack.isEmpty() && pack.size() + one.size() > 1024)
        {
            script.append({pack, iDelayMs});
            pack.clear();
        }
        pack += one;
    }
    if (!pack.isEmpty())
        script.append({pack, iDelayMs});
    return script;
}

ConsoleScript Raw(const QByteArray& bytes, const QList<int>& cuts, int iDelayMs)
{
    ConsoleScript script;
    int iFrom = 0;
    for (int iCut : cuts)
    {
        script.append({bytes.mid(iFrom, iCut - iFrom), iDelayMs});
        iFrom = iCut;
    }
    script.append({bytes.mid(iFrom), iDelayMs});
    return script;
}

QByteArray Bytes(const QStringList& strings)
{
    QByteArray all;
    for (const QString& s : strings)
    {
        all += s.toUtf8();
        all.append('\0');
    }
    return all;
}

ConsoleScript Negotiation()
{
    ConsoleScript script;
    for (const char* p : {"\xFF\xFD\x00", "\xFF\xFC\x01", "\xFF\xFD\x03", "\xFF\xFB\x00", "\xFF\xFB\x03"})
        script.append({QByteArray(p, 3), 0});
    return script;
}

QStringList BootWithoutPrompt(int iExtraLines)
{
    QStringList s{QStringLiteral("\r\nminiloader: DDR training done\r\n"),
                  QStringLiteral("miniloader: fetching u-boot over USB\r\n")};
    // Where the bridge cut a file request out of a string, an extra NUL is left behind.
    s << QStringLiteral("Loading u-boot") + QChar(0) + QStringLiteral(" ok\r\n");
    s << QStringLiteral("\r\n\r\nU-Boot 2019.10 for Synaptics USB boot (Mar 05 2024 - 10:00:00 +0800)\r\n\r\n");
    s << QStringLiteral("DRAM:  2 GiB\r\n") << QStringLiteral("MMC:   sdhci@f7aa0000: 0\r\n");
    for (int i = 0; i < iExtraLines; ++i)
        s << QStringLiteral("boot: init step %1 ok\r\n").arg(i);
    s << QStringLiteral("## Executing script u-boot-auto-cmd.txt\r\n")
      << QStringLiteral("run script u-boot-auto-cmd.txt done!\r\n");
    return s;
}

QString Prompt() { return QStringLiteral("=> "); }

QStringList Boot(int iExtraLines, bool bBanner)
{
    QStringList s = BootWithoutPrompt(iExtraLines);
    if (!bBanner)
        s.replaceInStrings(QStringLiteral("Synaptics"), QStringLiteral("our"));
    s << Prompt();
    return s;
}

QStringList EmmcBurn(const QStringList& images, int iFailAfter)
{
    QStringList s{QStringLiteral("l2emmc eMMCimg\r\n")};
    for (int i = 0; i < images.size(); ++i)
    {
        if (i == iFailAfter)
            break;
        s << QStringLiteral("l2emmc: writing %1 to sd%2\r\n").arg(images.at(i)).arg(i + 1)
          << QStringLiteral("write image data success!\r\n");
    }
    if (iFailAfter >= 0)
        s << QStringLiteral("tftp2emmc: failed, see usage manual\r\n");
    else
        s << QStringLiteral("CMD_PART: list2emmc success\r\n");
    s << Prompt();
    return s;
}

QStringList EraseListing(const QList<Partition>& parts)
{
    QStringList s{QStringLiteral("mmc part\r\n"),
                  QStringLiteral("\r\nPartition Map for MMC device 0  --   Partition Type: EFI\r\n\r\n"),
                  QStringLiteral("Part\tStart LBA\tEnd LBA\t\tName\r\n\tAttributes\r\n\tType GUID\r\n\tPartition GUID\r\n")};
    for (int i = 0; i < parts.size(); ++i)
    {
        const Partition& p = parts.at(i);
        s << QString::asprintf("%3d\t0x%08llx\t0x%08llx\t\"%s\"\r\n", i + 1, p.ullStart, p.ullEnd,
                               p.strName.toUtf8().constData())
          << QStringLiteral("\tattrs:\t0x0000000000000000\r\n")
          << QStringLiteral("\ttype:\tebd0a0a2-b9e5-4433-87c0-68b6b72699c7\r\n")
          << QString::asprintf("\tguid:\t3f0a6b1e-5c2d-4e8f-9a1b-%012x\r\n", i + 1);
    }
    s << Prompt();
    return s;
}

QStringList EraseNoTable()
{
    return {QStringLiteral("mmc part\r\n"), QStringLiteral("## Unknown partition table type 0\r\n"), Prompt()};
}

QStringList EraseRun(int iActions)
{
    QStringList s{QStringLiteral("l2emmc EraseEMMC\r\n")};
    for (int i = 0; i < iActions; ++i)
        s << QStringLiteral("erase action %1 ... done!!!\r\n").arg(i + 1);
    s << QStringLiteral("CMD_PART: list2emmc success\r\n") << Prompt();
    return s;
}

QStringList SpiOk()
{
    return {QStringLiteral("imgload: loading image over USB\r\n"),
            QStringLiteral("2097152 bytes loaded, done!!!\r\n"),
            QStringLiteral("SF: Detected flash with page size 256 Bytes, erase size 4 KiB, total 2 MiB\r\n"),
            QStringLiteral("Erasing flash... done\r\n"),
            QStringLiteral("Copy to Flash... "),
            QStringLiteral("done\r\n"),
            Prompt()};
}

QStringList SpiNoFlash()
{
    return {QStringLiteral("imgload: loading image over USB\r\n"), QStringLiteral("2097152 bytes loaded, done!!!\r\n"),
            QStringLiteral("spinit: no SPI flash found\r\n"),
            QStringLiteral("exit not allowed from main input shell.\r\n"), Prompt()};
}
}

struct FakeBoardConsole::Conn
{
    int iIndex = 0;
    QTcpSocket* pSocket = nullptr;
    bool bOpen = true;
    bool bSilent = false;
    bool bScheduled = false;
    ConsoleScript pending;
    QByteArray received;
    QByteArray lineBuf;
    QList<QByteArray> lines;
};

FakeBoardConsole::FakeBoardConsole(QObject* parent) : QObject(parent), m_pServer(new QTcpServer(this))
{
    m_boot = FakeTranscripts::Strings(FakeTranscripts::Boot());
    connect(m_pServer, &QTcpServer::newConnection, this, &FakeBoardConsole::OnNewConnection);
}

FakeBoardConsole::~FakeBoardConsole()
{
    for (auto& c : m_conns)
    {
        if (c->pSocket)
            c->pSocket->disconnect(this);
    }
}

bool FakeBoardConsole::Listen() { return m_pServer->listen(QHostAddress::LocalHost, 0); }

quint16 FakeBoardConsole::Port() const { return m_pServer->serverPort(); }

quint16 FakeBoardConsole::UnusedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 usPort = s.serverPort();
    s.close();
    return usPort;
}

void FakeBoardConsole::SetReply(const QByteArray& prefix, const ConsoleScript& script)
{
    m_replies.append({prefix, script});
}

void FakeBoardConsole::OnNewConnection()
{
    while (QTcpSocket* pSocket = m_pServer->nextPendingConnection())
    {
        auto conn = std::make_unique<Conn>();
        conn->iIndex = static_cast<int>(m_conns.size());
        conn->pSocket = pSocket;
        Conn* pConn = conn.get();
        m_conns.push_back(std::move(conn));
        connect(pSocket, &QTcpSocket::readyRead, this, [this, pConn] { OnReadyRead(pConn); });
        connect(pSocket, &QTcpSocket::disconnected, this, [this, pConn] {
            if (!pConn->bOpen)
                return;
            pConn->bOpen = false;
            emit ClientClosed(pConn->iIndex);
        });
        emit ClientConnected(pConn->iIndex);
        if (m_bCloseAtOnce)
        {
            pConn->bOpen = false;
            pSocket->close();
            emit ClientClosed(pConn->iIndex);
            continue;
        }
        if (m_bNegotiate)
            Queue(pConn, FakeTranscripts::Negotiation());
        Queue(pConn, m_boot);
    }
}

void FakeBoardConsole::OnReadyRead(Conn* pConn)
{
    const QByteArray bytes = pConn->pSocket->readAll();
    pConn->received += bytes;
    pConn->lineBuf += bytes;
    for (int iLf = pConn->lineBuf.indexOf('\n'); iLf >= 0; iLf = pConn->lineBuf.indexOf('\n'))
    {
        const QByteArray line = pConn->lineBuf.left(iLf + 1);
        pConn->lineBuf.remove(0, iLf + 1);
        pConn->lines.append(line);
        emit LineReceived(pConn->iIndex, line);
        for (const auto& reply : m_replies)
        {
            if (line.startsWith(reply.first))
            {
                Queue(pConn, reply.second);
                break;
            }
        }
    }
}

void FakeBoardConsole::Queue(Conn* pConn, const ConsoleScript& script)
{
    pConn->pending += script;
    Pump(pConn);
}

void FakeBoardConsole::Pump(Conn* pConn)
{
    if (pConn->bScheduled || pConn->bSilent || !pConn->bOpen || pConn->pending.isEmpty())
        return;
    pConn->bScheduled = true;
    QTimer::singleShot(pConn->pending.first().iDelayMs, this, [this, pConn] {
        pConn->bScheduled = false;
        if (pConn->bSilent || !pConn->bOpen || pConn->pending.isEmpty())
            return;
        const ConsolePiece piece = pConn->pending.takeFirst();
        pConn->pSocket->write(piece.bytes);
        pConn->pSocket->flush();
        if (pConn->pending.isEmpty())
            emit ScriptSent(pConn->iIndex);
        Pump(pConn);
    });
}

FakeBoardConsole::Conn* FakeBoardConsole::Pick(int iConn) const
{
    if (m_conns.empty())
        return nullptr;
    if (iConn < 0)
        return m_conns.back().get();
    return iConn < static_cast<int>(m_conns.size()) ? m_conns.at(static_cast<size_t>(iConn)).get() : nullptr;
}

void FakeBoardConsole::Send(const ConsoleScript& script, int iConn)
{
    if (Conn* p = Pick(iConn))
        Queue(p, script);
}

void FakeBoardConsole::GoSilent()
{
    if (Conn* p = Pick(-1))
    {
        p->bSilent = true;
        p->pending.clear();
    }
}

void FakeBoardConsole::CloseClient()
{
    Conn* p = Pick(-1);
    if (!p || !p->bOpen)
        return;
    p->pSocket->disconnectFromHost();
}

void FakeBoardConsole::ResetClient()
{
    Conn* p = Pick(-1);
    if (!p || !p->bOpen)
        return;
    // Linger with a zero time makes the close a reset.
    const linger lin{1, 0};
    ::setsockopt(static_cast<int>(p->pSocket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
    p->bOpen = false;
    p->pSocket->abort();
    emit ClientClosed(p->iIndex);
}

bool FakeBoardConsole::IsOpen(int iConn) const
{
    const Conn* p = Pick(iConn);
    return p && p->bOpen;
}

QByteArray FakeBoardConsole::Received(int iConn) const
{
    const Conn* p = Pick(iConn);
    return p ? p->received : QByteArray();
}

QList<QByteArray> FakeBoardConsole::Lines(int iConn) const
{
    const Conn* p = Pick(iConn);
    return p ? p->lines : QList<QByteArray>();
}
