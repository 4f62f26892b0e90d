#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

// One send of the fake: its bytes, written after a pause.
struct ConsolePiece
{
    QByteArray bytes;
    int iDelayMs = 0;
};
using ConsoleScript = QList<ConsolePiece>;

// Console transcripts of a board in USB boot mode, as the bridge passes them on: NUL-terminated
// strings with U-Boot's CR LF line ends.
namespace FakeTranscripts
{
enum class Packing
{
    PerString,  // one send per string
    Packed,     // strings packed into sends of at most 1024 bytes, like interrupt transfers
};
// Each string followed by its NUL.
ConsoleScript Strings(const QStringList& strings, Packing packing = Packing::PerString, int iDelayMs = 0);
// The bytes as given, cut at the offsets (ascending).
ConsoleScript Raw(const QByteArray& bytes, const QList<int>& cuts, int iDelayMs = 0);
// All strings as one byte stream (each with its NUL).
QByteArray Bytes(const QStringList& strings);

// The bridge's five negotiation sends.
ConsoleScript Negotiation();

// Boot up to U-Boot's prompt: output before the banner, the banner, iExtraLines lines of boot
// log, the end of the automatic script, the prompt. bBanner false leaves the banner out.
QStringList Boot(int iExtraLines = 8, bool bBanner = true);
// The same without the final prompt, for a prompt sent late.
QStringList BootWithoutPrompt(int iExtraLines = 8);
QString Prompt();

// Answer to "l2emmc eMMCimg": one success marker per image, then the completion. With iFailAfter
// >= 0 the failure text comes after that many images (all of them: failing after the last one).
QStringList EmmcBurn(const QStringList& images, int iFailAfter = -1);

struct Partition
{
    QString strName;
    quint64 ullStart;
    quint64 ullEnd;
};
// Answer to "mmc part": U-Boot's GPT listing (CR LF), then the prompt.
QStringList EraseListing(const QList<Partition>& parts);
// Answer to "mmc part" on a board without a partition table.
QStringList EraseNoTable();
// Answer to "l2emmc EraseEMMC": one "done!!!" per action, then the completion.
QStringList EraseRun(int iActions);
// Answer to the SPI-flash command line; "Copy to Flash... " and "done" in strings of their own.
QStringList SpiOk();
QStringList SpiNoFlash();
}

// A TCP server on 127.0.0.1 (ephemeral port) that behaves like the bridge and a board: each
// connection gets the negotiation and the boot script, then every command line it sends is
// answered with the script registered for it. Lives on the thread that makes it (event driven).
class FakeBoardConsole : public QObject
{
    Q_OBJECT

public:
    explicit FakeBoardConsole(QObject* parent = nullptr);
    ~FakeBoardConsole() override;

    bool Listen();
    quint16 Port() const;
    // A port on 127.0.0.1 where nothing listens (for refused connections).
    static quint16 UnusedPort();

    // What the next connections get.
    void SetNegotiate(bool bNegotiate) { m_bNegotiate = bNegotiate; }
    void SetCloseAtOnce(bool bClose) { m_bCloseAtOnce = bClose; }  // closed before any byte
    void SetBoot(const ConsoleScript& script) { m_boot = script; }
    // A received line that starts with the prefix is answered with the script.
    void SetReply(const QByteArray& prefix, const ConsoleScript& script);
    void ClearReplies() { m_replies.clear(); }

    // The latest connection, or connection iConn.
    void Send(const ConsoleScript& script, int iConn = -1);
    void GoSilent();     // sends nothing more, like an unplugged board
    void CloseClient();  // orderly close
    void ResetClient();  // connection reset

    int Connections() const { return static_cast<int>(m_conns.size()); }
    bool IsOpen(int iConn = -1) const;
    QByteArray Received(int iConn = -1) const;
    QList<QByteArray> Lines(int iConn = -1) const;

Q_SIGNALS:
    void ClientConnected(int iConn);
    void LineReceived(int iConn, QByteArray line);
    void ClientClosed(int iConn);
    void ScriptSent(int iConn);  // every queued piece of the connection has been sent

private:
    struct Conn;
    void OnNewConnection();
    void OnReadyRead(Conn* pConn);
    void Queue(Conn* pConn, const ConsoleScript& script);
    void Pump(Conn* pConn);
    Conn* Pick(int iConn) const;

    QTcpServer* m_pServer;
    std::vector<std::unique_ptr<Conn>> m_conns;
    bool m_bNegotiate = true;
    bool m_bCloseAtOnce = false;
    ConsoleScript m_boot;
    QList<QPair<QByteArray, ConsoleScript>> m_replies;
};
