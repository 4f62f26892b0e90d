// File-request splitting, reply accounting and the telnet byte reader, as plain functions.

#include <QtTest>

#include <cstring>
#include <deque>

#include "FileRequest.h"
#include "TelnetReader.h"

namespace
{
QByteArray Marker() { return QByteArray(filereq::kMarker); }
QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int v : bytes)
        b.append(static_cast<char>(v));
    return b;
}

// Transfer lengths of one reply when the board takes whatever it is sent, or `shortAt` bytes of
// the first block.
std::vector<std::uint32_t> ReplyTransfers(std::uint32_t payload, std::uint32_t shortAt = 0)
{
    filereq::ReplyAccount acc;
    acc.Start(payload);
    std::vector<std::uint32_t> sent{filereq::kHeaderSize};
    auto next = acc.Count(filereq::kHeaderSize, filereq::kHeaderSize);
    bool bFirst = true;
    while (next == filereq::ReplyAccount::Next::Block)
    {
        const std::uint32_t len = acc.NextBlockLength();
        sent.push_back(len);
        const std::uint32_t took = (bFirst && shortAt) ? shortAt : len;
        bFirst = false;
        next = acc.Count(len, took);
    }
    if (next == filereq::ReplyAccount::Next::Broken)
        sent.push_back(0);
    return sent;
}

// A telnet connection fed from a byte string; replies are collected.
class FakePeer : public telnet::Peer
{
public:
    explicit FakePeer(const QByteArray& in) : m_in(in.begin(), in.end()) {}
    bool RecvByte(std::uint8_t& b, bool) override
    {
        if (m_in.empty())
            return false;
        b = static_cast<std::uint8_t>(m_in.front());
        m_in.pop_front();
        return true;
    }
    bool Send(const std::uint8_t* p, std::size_t n) override
    {
        sends.append(QByteArray(reinterpret_cast<const char*>(p), static_cast<int>(n)));
        return true;
    }
    QByteArray Replies() const { return sends.join(); }
    QList<QByteArray> sends;

private:
    std::deque<char> m_in;
};

// The lines a board receives for these client bytes, as the bridge hands them over.
QList<QByteArray> LinesFor(const QByteArray& in, QByteArray* replies = nullptr)
{
    FakePeer peer(in);
    QList<QByteArray> lines;
    std::uint8_t line[telnet::kLineMax];
    int len = 0;
    while ((len = telnet::AssembleLine(peer, line)) >= 0)
    {
        const std::size_t n = telnet::remove_substr(line, static_cast<std::size_t>(len), "PuTTY");
        lines.append(QByteArray(reinterpret_cast<const char*>(line), static_cast<int>(n)));
    }
    if (replies)
        *replies = peer.Replies();
    return lines;
}
}

class TestUsbBootProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void splitsRequestsOutOfConsole_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QStringList>("names");

        const QByteArray m = Marker();
        QTest::newRow("index after a string") << QByteArray("abc\0", 4) + m + Bytes({0x05, 0})
                                              << QByteArray("abc\0\0", 5) << QStringList{"05_IMAGE"};
        QTest::newRow("name alone") << m + Bytes({0xFF}) + QByteArray("SpiFlash/u.bin\0", 15) << QByteArray()
                                    << QStringList{"SpiFlash/u.bin"};
        QTest::newRow("inside a string") << QByteArray("xy") + m + Bytes({0x1a}) + QByteArray("z\0", 2)
                                         << QByteArray("xyz\0", 4) << QStringList{"1a_IMAGE"};
        QTest::newRow("index 0 is its own NUL") << m + Bytes({0}) + QByteArray("tail\0", 5)
                                                << QByteArray("tail\0", 5) << QStringList{"00_IMAGE"};
        QTest::newRow("one per string") << m + Bytes({1}) + m + Bytes({2, 0}) << m + Bytes({2, 0})
                                        << QStringList{"01_IMAGE"};
        QTest::newRow("two strings") << QByteArray("a") + m + Bytes({1, 0}) + "b" + m + Bytes({0xFF}) +
                                            QByteArray("x.img\0", 6)
                                     << QByteArray("a\0b", 3) << QStringList{"01_IMAGE", "x.img"};
        QTest::newRow("named requests back to back")
            << m + Bytes({0xFF}) + QByteArray("a.img\0", 6) + m + Bytes({0xFF}) + QByteArray("b.img\0", 6) + m + Bytes({3, 0})
            << QByteArray("\0", 1) << QStringList{"a.img", "b.img", "03_IMAGE"};
        QTest::newRow("text after a named request") << QByteArray("x") + m + Bytes({0xFF}) + QByteArray("a.img\0y\0", 8)
                                                    << QByteArray("xy\0", 3) << QStringList{"a.img"};
        QTest::newRow("empty name") << m + Bytes({0xFF, 0}) << QByteArray() << QStringList{""};
        QTest::newRow("plain console") << QByteArray("hello\0world\0", 12) << QByteArray("hello\0world\0", 12)
                                       << QStringList{};
        // Bounds: nothing past the received bytes is read; incomplete requests stay text.
        QTest::newRow("marker at the end") << QByteArray("abc") + m << QByteArray("abc") + m << QStringList{};
        QTest::newRow("name without NUL") << m + Bytes({0xFF}) + "SpiFl" << m + Bytes({0xFF}) + "SpiFl"
                                          << QStringList{};
        QTest::newRow("marker across strings") << QByteArray("i*m*g\0*r*q*\x05\0", 13)
                                               << QByteArray("i*m*g\0*r*q*\x05\0", 13) << QStringList{};
        QTest::newRow("garbage") << Bytes({0xFF, 0xFE, 0, 0x69, 0x2a, 0xFF}) << Bytes({0xFF, 0xFE, 0, 0x69, 0x2a, 0xFF})
                                 << QStringList{};
    }
    void splitsRequestsOutOfConsole()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, left);
        QFETCH(QStringList, names);
        // Exactly the received bytes, in a heap block of their own, so ASan sees any overread.
        std::vector<std::uint8_t> buf(data.begin(), data.end());
        std::vector<filereq::Request> reqs;
        const std::size_t n = filereq::SplitIntrInData(buf.data(), buf.size(), reqs);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf.data()), static_cast<int>(n)), left);
        QStringList got;
        for (const auto& r : reqs)
            got << QString::fromStdString(r.name);
        QCOMPARE(got, names);
    }

    // A request split over two transfers, at every point: the two halves are joined and
    // answered; the console text around it arrives whole and in order.
    void joinsRequestsSplitOverTwoTransfers_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("console");
        QTest::addColumn<QStringList>("names");
        const QByteArray m = Marker();
        QTest::newRow("by name") << QByteArray("con\0", 4) + m + Bytes({0xFF}) + QByteArray("eMMCimg/boot.subimg\0after\0", 26)
                                 << QByteArray("con\0after\0", 10) << QStringList{"eMMCimg/boot.subimg"};
        QTest::newRow("by index") << m + Bytes({0x07, 0}) + QByteArray("=> \0", 4) << QByteArray("\0=> \0", 5)
                                  << QStringList{"07_IMAGE"};
        QTest::newRow("inside a string") << QByteArray("ab") + m + Bytes({0xFF}) + QByteArray("u.bin\0", 6)
                                         << QByteArray("ab") << QStringList{"u.bin"};
        QTest::newRow("console only") << QByteArray("i*m*g info\0i*\0", 15) << QByteArray("i*m*g info\0i*\0", 15)
                                      << QStringList{};
    }
    void joinsRequestsSplitOverTwoTransfers()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, console);
        QFETCH(QStringList, names);
        for (int cut = 0; cut <= stream.size(); ++cut)
        {
            filereq::RequestJoiner joiner;
            std::vector<filereq::Request> reqs;
            QByteArray text;
            std::uint8_t out[filereq::RequestJoiner::kOutSize];
            for (const QByteArray& part : {stream.left(cut), stream.mid(cut)})
            {
                std::vector<std::uint8_t> buf(part.begin(), part.end());
                const std::size_t n = joiner.Feed(buf.data(), buf.size(), reqs, out);
                text += QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(n));
            }
            QStringList got;
            for (const auto& r : reqs)
                got << QString::fromStdString(r.name);
            QVERIFY2(got == names, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QVERIFY2(text == console, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(joiner.Held(), std::size_t(0));
        }
    }

    void joinerHoldsOnlyWhatMayBeARequest()
    {
        filereq::RequestJoiner joiner;
        std::vector<filereq::Request> reqs;
        std::uint8_t out[filereq::RequestJoiner::kOutSize];
        // An unfinished string without a marker goes on at once; a marker's start is held.
        const QByteArray a("U-Boot 20");
        QCOMPARE(joiner.Feed(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(), reqs, out), std::size_t(a.size()));
        const QByteArray b("19 i*m");
        QCOMPARE(joiner.Feed(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), reqs, out), std::size_t(3));
        QCOMPARE(joiner.Held(), std::size_t(3));
        // A transfer full of an unfinished string after a marker is more than any request: text.
        QByteArray full = Marker() + Bytes({0xFF}) + QByteArray(1024, 'n');
        full.truncate(1024);
        QCOMPARE(joiner.Feed(reinterpret_cast<const std::uint8_t*>(full.data()), full.size(), reqs, out), std::size_t(1027));
        QCOMPARE(joiner.Held(), std::size_t(0));
        QVERIFY(reqs.empty());
    }

    void requestKindsAndNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("safe");
        const int file = int(filereq::ReplyKind::File);
        const int last = int(filereq::ReplyKind::LastSize);
        const int path = int(filereq::ReplyKind::BoardPath);
        QTest::newRow("07") << "07_IMAGE" << last << true;
        QTest::newRow("06") << "06_IMAGE" << path << true;
        QTest::newRow("07 tested first") << "06_IMAGE07_IMAGE" << last << true;
        QTest::newRow("contained") << "x/07_IMAGE.bak" << last << true;
        QTest::newRow("file") << "SpiFlash/u.bin" << file << true;
        QTest::newRow("dots in a name") << "a..b/...img" << file << true;
        QTest::newRow("empty") << "" << file << false;
        QTest::newRow("absolute") << "/etc/passwd" << file << false;
        QTest::newRow("parent") << "../secret" << file << false;
        QTest::newRow("parent inside") << "eMMCimg/../../secret" << file << false;
        QTest::newRow("parent at end") << "eMMCimg/.." << file << false;
    }
    void requestKindsAndNames()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(bool, safe);
        QCOMPARE(int(filereq::ClassifyRequest(name.toStdString())), kind);
        QCOMPARE(filereq::IsSafeImageName(name.toStdString()), safe);
        QCOMPARE(QString::fromStdString(filereq::IndexRequestName(0x1a)), QString("1a_IMAGE"));
    }

    void replyTransfers_data()
    {
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<QList<qulonglong>>("expected");
        using L = QList<qulonglong>;
        QTest::newRow("empty") << 0ull << L{8};
        QTest::newRow("one byte") << 1ull << L{8, 1};
        QTest::newRow("one block") << 1048580ull << L{8, 1048580};
        QTest::newRow("a byte more") << 1048581ull << L{8, 1048580, 1};
        QTest::newRow("3,000,000") << 3000000ull << L{8, 1048580, 1048580, 902840};
    }
    void replyTransfers()
    {
        QFETCH(qulonglong, size);
        QFETCH(QList<qulonglong>, expected);
        QList<qulonglong> got;
        for (auto v : ReplyTransfers(static_cast<std::uint32_t>(size)))
            got << v;
        QCOMPARE(got, expected);
    }

    void largeRepliesAreCountedIn32Bits()
    {
        // 3 GiB: past the signed 32-bit range, still announceable.
        const std::uint32_t size = 3u << 30;
        QVERIFY(filereq::FitsReplyHeader(size));
        QVERIFY(filereq::FitsReplyHeader(0xFFFFFFFFull));
        QVERIFY(!filereq::FitsReplyHeader(0x100000000ull));
        const auto sent = ReplyTransfers(size);
        std::uint64_t total = 0;
        for (std::size_t i = 1; i < sent.size(); ++i)
            total += sent[i];
        QCOMPARE(total, std::uint64_t(size));
        QCOMPARE(sent.size() - 1, std::size_t((std::uint64_t(size) + 1048579) / 1048580));
    }

    void shortBlockResumesWhereTheBoardStopped()
    {
        filereq::ReplyAccount acc;
        acc.Start(3000000);
        QCOMPARE(acc.Count(8, 8), filereq::ReplyAccount::Next::Block);
        QCOMPARE(acc.Count(1048580, 500000), filereq::ReplyAccount::Next::Block);
        QCOMPARE(acc.data_wrote, 500000u);
        QCOMPARE(acc.NextBlockLength(), 1048580u);
        // A board that takes nothing, or more than sent, or a torn header, breaks the reply
        // instead of looping for ever or overrunning.
        QCOMPARE(acc.Count(1048580, 0), filereq::ReplyAccount::Next::Broken);
        QCOMPARE(acc.Count(10, 11), filereq::ReplyAccount::Next::Broken);
        filereq::ReplyAccount torn;
        torn.Start(10);
        QCOMPARE(torn.Count(8, 4), filereq::ReplyAccount::Next::Broken);
    }

    void headerAndSpecialPayloads()
    {
        std::uint8_t buf[16];
        std::memset(buf, 0xAA, sizeof buf);
        filereq::WriteReplyHeader(buf, 0x01020304);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 8), Bytes({4, 3, 2, 1, 0, 0, 0, 0}));
        QCOMPARE(filereq::WriteLastSizePayload(buf, 3000000), std::size_t(4));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 4), Bytes({0xC0, 0xC6, 0x2D, 0x00}));
        QCOMPARE(filereq::WriteBoardPathPayload(buf, "1-3.2"), std::size_t(6));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 6), QByteArray("1-3.2\0", 6));
    }

    void negotiationComesFirst()
    {
        FakePeer peer({});
        telnet::negotiate_telnet_options(peer);
        QCOMPARE(peer.sends.size(), 5);
        QCOMPARE(peer.Replies(), Bytes({255, 253, 0, 255, 252, 1, 255, 253, 3, 255, 251, 0, 255, 251, 3}));
        QCOMPARE(telnet::send_telnet_cmd(peer, 235, 0), -1);
        QCOMPARE(telnet::send_telnet_cmd(peer, telnet::NOP, 7), 0);
        QCOMPARE(peer.sends.last(), Bytes({255, 241}));
    }

    void telnetBytesToLines_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("replies");
        using L = QList<QByteArray>;
        QTest::newRow("mmc part") << QByteArray("mmc part\n") << L{"mmc part\n"} << QByteArray();
        QTest::newRow("CR LF") << QByteArray("ls\r\n") << L{"ls\n", "\n"} << QByteArray();
        QTest::newRow("CR NUL") << QByteArray("ls\r\0", 4) << L{"ls\n", "\n"} << QByteArray();
        QTest::newRow("PuTTY removed") << QByteArray("PuTTYls\n") << L{"ls\n"} << QByteArray();
        QTest::newRow("PuTTY joined") << QByteArray("PuPuTTYTTYx\n") << L{"x\n"} << QByteArray();
        QTest::newRow("1500 characters") << QByteArray(1500, 'a') + "\n"
                                         << L{QByteArray(1024, 'a'), QByteArray(476, 'a') + "\n"} << QByteArray();
        QTest::newRow("IAC IAC dropped") << QByteArray("a") + Bytes({255, 255}) + "b\n" << L{"ab\n"} << QByteArray();
        QTest::newRow("WILL 24") << Bytes({255, 251, 24}) + "x\n" << L{"x\n"} << Bytes({255, 252, 1});
        QTest::newRow("WONT 5") << Bytes({255, 252, 5}) + "x\n" << L{"x\n"} << Bytes({255, 252, 5});
        QTest::newRow("DO 31") << Bytes({255, 253, 31}) + "x\n" << L{"x\n"} << Bytes({255, 254, 1});
        QTest::newRow("DONT 3") << Bytes({255, 254, 3}) + "x\n" << L{"x\n"} << Bytes({255, 254, 3});
        QTest::newRow("AYT") << Bytes({255, 246}) + "x\n" << L{"x\n"} << Bytes({255, 241});
        QTest::newRow("GA ignored") << Bytes({255, 249}) + "x\n" << L{"x\n"} << QByteArray();
        QTest::newRow("low command reads no option") << Bytes({255, 200}) + "x\n" << L{"x\n"} << QByteArray();
        QTest::newRow("SB dropped") << Bytes({255, 250, 24, 1, 255, 240}) + "x\n" << L{"x\n"} << QByteArray();
        QTest::newRow("SB without IAC ends after 128") << Bytes({255, 250}) + QByteArray(130, 'z') + "\n"
                                                       << L{"zz\n"} << QByteArray();
        QTest::newRow("partial line dropped") << QByteArray("ok\nabc") << L{"ok\n"} << QByteArray();
        QTest::newRow("gone inside a command") << QByteArray("ok\n") + Bytes({255, 251}) << L{"ok\n"}
                                               << QByteArray();
    }
    void telnetBytesToLines()
    {
        QFETCH(QByteArray, in);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, replies);
        QByteArray gotReplies;
        QCOMPARE(LinesFor(in, &gotReplies), lines);
        QCOMPARE(gotReplies, replies);
    }
};

QTEST_GUILESS_MAIN(TestUsbBootProtocol)
#include "tst_usbboot_protocol.moc"
