// The console bridge, seen from a raw TCP client, with the service running on the simulated
// bus: one board, one client, the bytes each side gets.

#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <random>
#include <thread>

#include "Log.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "TempAppDir.h"
#include "UsbBootBurn.h"
#include "UsbBootBurnPriv.h"

using harness::Event;

namespace
{
const std::string kPath = "1-5";
const int kWaitMs = 10000;

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int v : bytes)
        s += static_cast<char>(v);
    return s;
}

// Records of interrupt OUT completions ("actual data wrote N" at a line's end); an image
// block's record goes on with ",data_wrote".
int IntrOutCompletions(const QByteArray& log)
{
    int n = 0;
    for (const QByteArray& line : log.split('\n'))
        n += line.contains(" actual data wrote ") && !line.contains(",data_wrote") ? 1 : 0;
    return n;
}
}

class TestUsbBootBridge : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<harness::Recorder> m_rec;
    UsbBootBurn m_burn;
    int m_port = 0;
    int m_board = -1;
    harness::RawClient* m_client = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        m_dir = std::make_unique<TempAppDir>(true);
        InitLog(7);
        usbboot_tuning::scan_interval_ms = 100;
        m_port = harness::FreeTcpPort();
        m_rec = std::make_unique<harness::Recorder>(m_port);
        m_burn.SetConnDevCallback([this](char* p) { m_rec->OnConn(p); });
        m_burn.SetDevAttachCallback([this](bool b, char* p) { m_rec->OnAttach(b, p); });
        const std::string img = m_dir->Path().toStdString() + "/images_vs680/";
        m_burn.StartBurn(0x06CB, 0x00B1, img, m_port);

        simusb::BoardSpec setup;
        setup.ports = {5};
        setup.imageDir = img;
        setup.boot = simusb::UBootPrompt();
        m_board = simusb::Plug(setup);
        QVERIFY(m_rec->WaitCount(Event::Conn, kPath, 1, kWaitMs));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(m_board).serving; }, kWaitMs));
        m_client = m_rec->Client(kPath);
        QVERIFY(m_client);
    }

    void negotiationComesFirst()
    {
        QVERIFY(m_client->WaitFor("=> ", kWaitMs));
        const std::string got = m_client->Take();
        QCOMPARE(got.substr(0, 15), Bytes({255, 253, 0, 255, 252, 1, 255, 253, 3, 255, 251, 0, 255, 251, 3}));
        // Console strings reach the client unchanged, NUL separators included.
        const std::string script("run script u-boot-auto-cmd.txt done!\r\n\0", 39);
        QVERIFY(got.find(script) != std::string::npos);
    }

    void linesReachTheBoard_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QList<QByteArray>>("lines");
        using L = QList<QByteArray>;
        QTest::newRow("mmc part") << QByteArray("mmc part\n") << L{"mmc part\n"};
        QTest::newRow("CR LF") << QByteArray("version\r\n") << L{"version\n", "\n"};
        QTest::newRow("PuTTY") << QByteArray("PuTTYls\n") << L{"ls\n"};
        QTest::newRow("1500 characters") << QByteArray(1500, 'a') + "\n"
                                         << L{QByteArray(1024, 'a'), QByteArray(476, 'a') + "\n"};
        QTest::newRow("IAC IAC and SB") << QByteArray("a\xff\xff") + "b" + QByteArray("\xff\xfa\x18\x01\xff\xf0") + "\n"
                                        << L{"ab\n"};
    }
    void linesReachTheBoard()
    {
        QFETCH(QByteArray, in);
        QFETCH(QList<QByteArray>, lines);
        const std::size_t before = simusb::State(m_board).linesIn.size();
        QVERIFY(m_client->Send(in.toStdString()));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(m_board).linesIn.size() >= before + lines.size(); },
                                  kWaitMs));
        const auto got = simusb::State(m_board).linesIn;
        QList<QByteArray> fresh;
        for (std::size_t i = before; i < got.size(); ++i)
            fresh << QByteArray::fromStdString(got[i]);
        QCOMPARE(fresh, lines);
    }

    void optionReplies_data()
    {
        QTest::addColumn<QByteArray>("cmd");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("WILL 24") << QByteArray("\xff\xfb\x18") << QByteArray("\xff\xfc\x01");
        QTest::newRow("DO 31") << QByteArray("\xff\xfd\x1f") << QByteArray("\xff\xfe\x01");
        QTest::newRow("DONT 3") << QByteArray("\xff\xfe\x03") << QByteArray("\xff\xfe\x03");
        QTest::newRow("AYT") << QByteArray("\xff\xf6") << QByteArray("\xff\xf1");
    }
    void optionReplies()
    {
        QFETCH(QByteArray, cmd);
        QFETCH(QByteArray, reply);
        m_client->Take();
        QVERIFY(m_client->Send(cmd.toStdString()));
        QVERIFY(m_client->WaitFor(reply.toStdString(), kWaitMs));
    }

    // A client that sends telnet commands and reads none of the replies: the bridge's side of
    // the connection fills up, yet the client's next line still reaches the board.
    void clientThatNeverReadsKeepsItsConsoleInput()
    {
        {
            // A small send buffer on the bridge's side of the connection, so that it fills soon.
            std::lock_guard<std::mutex> lock(g_dev_lock);
            boot_device* t = g_dev_map.at(kPath);
            std::lock_guard<std::mutex> sock(t->sock_lock);
            const int size = 4096;
            QCOMPARE(setsockopt(t->telnet_sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
        }
        m_client->Take();
        std::string flood;
        for (int i = 0; i < 300000; ++i)
            flood += Bytes({255, 246}); // are you there?
        flood += "help\n";
        const std::size_t before = simusb::State(m_board).linesIn.size();
        std::thread sender([&] { m_client->Send(flood); });
        const bool bArrived = simusb::WaitUntil(
            [&] {
                const auto lines = simusb::State(m_board).linesIn;
                return lines.size() > before && lines.back() == "help\n";
            },
            kWaitMs);
        if (!bArrived)
            m_client->Close(); // lets the sender go
        sender.join();
        QVERIFY(bArrived);
        QVERIFY(harness::WaitLog(kPath + " telnet client is not reading; telnet replies are dropped", kWaitMs));
        m_client->Take();
    }

    // A client that floods the bridge with random bytes and reads nothing back (the board
    // answers every line): what it costs the diagnostic log grows with the flood's duration,
    // not with its size, and every record is one line of valid UTF-8 without control bytes.
    void floodOfRandomBytesIsLoggedWithinBounds()
    {
        // The last line of the test before may still have its completion on the way: the count
        // below starts once every logged line has its completion record.
        QVERIFY(simusb::WaitUntil(
            [] {
                const QByteArray log = QByteArray::fromStdString(harness::LogText());
                return log.count(" to dongle") == IntrOutCompletions(log);
            },
            kWaitMs));
        const std::size_t logBefore = harness::LogText().size();
        std::mt19937 rng(4);
        // Each line waits for the board to take the one before: 128 KiB make about 1500 lines.
        std::string flood(128 * 1024, '\0');
        for (char& c : flood)
            c = static_cast<char>(rng());
        // Whatever command or line the random bytes leave open is closed before the last line.
        flood += std::string(300, 'x') + "\nhelp\n";
        const std::size_t before = simusb::State(m_board).linesIn.size();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread sender([&] { m_client->Send(flood); });
        const bool bArrived = simusb::WaitUntil(
            [&] {
                const auto lines = simusb::State(m_board).linesIn;
                return lines.size() > before && lines.back() == "help\n";
            },
            120000);
        if (!bArrived)
            m_client->Close();
        sender.join();
        QVERIFY(bArrived);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string grown = harness::LogText().substr(logBefore);
        qInfo("128 KiB of random bytes in %.1f s: %zu lines to the board, %zu bytes of diagnostic log",
              seconds, simusb::State(m_board).linesIn.size() - before, grown.size());
        // A few records a second, none longer than about 700 bytes: 16 KiB a second is ample;
        // each line of the flood logged, raw, made about 300 KB.
        QVERIFY2(grown.size() < (seconds + 2) * 16 * 1024, qPrintable(QString::number(grown.size())));
        // Ten lines a second get their record, and their completion's record goes with them.
        const int sending = QByteArray::fromStdString(grown).count(" to dongle");
        QVERIFY2(sending <= 10 * (seconds + 2), qPrintable(QString::number(sending)));
        const int completions = IntrOutCompletions(QByteArray::fromStdString(grown));
        // the last may be on its way
        QVERIFY2(completions == sending || completions == sending - 1,
                 qPrintable(QStringLiteral("%1 lines, %2 completions").arg(sending).arg(completions)));
        for (const QByteArray& line : QByteArray::fromStdString(grown).split('\n'))
        {
            QCOMPARE(QString::fromUtf8(line).toUtf8(), line);
            for (unsigned char c : line)
                QVERIFY2((c >= 0x20 && c != 0x7F) || c == '\t', line.constData());
        }
        m_client->Take();
    }

    // The address the bridge listens on, from KESTRA_BRIDGE_ADDRESS: an IPv4 address, else the
    // loopback with an error record naming the value.
    void listenAddressSetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("bError");
        QTest::newRow("unset") << QByteArray() << "127.0.0.1" << false;
        QTest::newRow("all interfaces") << QByteArray("0.0.0.0") << "0.0.0.0" << false;
        QTest::newRow("one address, blanks") << QByteArray(" 10.9.9.9 ") << "10.9.9.9" << false;
        QTest::newRow("host name") << QByteArray("localhost") << "127.0.0.1" << true;
        QTest::newRow("three parts") << QByteArray("10.9.9") << "127.0.0.1" << true;
        QTest::newRow("out of range") << QByteArray("256.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("IPv6") << QByteArray("::1") << "127.0.0.1" << true;
        QTest::newRow("control bytes") << QByteArray("1.2.3.4\x1b[2J") << "127.0.0.1" << true;
    }
    void listenAddressSetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, address);
        QFETCH(bool, bError);
        const std::string record = "][error]:KESTRA_BRIDGE_ADDRESS \"" +
                                   (value.contains('\x1b') ? std::string("1.2.3.4\\x1B[2J") : value.toStdString()) +
                                   "\" is not an IPv4 address; the console bridge listens on 127.0.0.1";
        const int before = harness::LogCount(record);
        if (value.isNull())
            qunsetenv("KESTRA_BRIDGE_ADDRESS");
        else
            qputenv("KESTRA_BRIDGE_ADDRESS", value);
        in_addr a = {};
        a.s_addr = bridge_listen_address();
        qunsetenv("KESTRA_BRIDGE_ADDRESS");
        QCOMPARE(QString::fromLatin1(inet_ntoa(a)), address);
        QCOMPARE(harness::LogCount(record) - before, bError ? 1 : 0);
    }

    void secondConnectionRefused()
    {
        auto second = harness::RawClient::Connect(m_port);
        QVERIFY(second);
        QVERIFY(second->WaitClosed(kWaitMs));
        QVERIFY(second->Received().empty());
        QVERIFY(harness::WaitLog("g_last_attached err", kWaitMs));
        // The bound client still reaches its board.
        const std::size_t before = simusb::State(m_board).linesIn.size();
        QVERIFY(m_client->Send("help\n"));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(m_board).linesIn.size() > before; }, kWaitMs));
    }

    // Whoever reaches the port may connect and close over and over while no board waits for a
    // client: what that costs the diagnostic log grows with the time it goes on, not with the
    // number of connections.
    void refusedConnectionFloodIsLoggedWithinBounds()
    {
        const std::size_t logBefore = harness::LogText().size();
        const int kConnections = 2000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kConnections; ++i)
        {
            auto c = harness::RawClient::Connect(m_port);
            QVERIFY(c);
            QVERIFY(c->WaitClosed(kWaitMs));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const QByteArray grown = QByteArray::fromStdString(harness::LogText().substr(logBefore));
        qInfo("%d refused connections in %.1f s: %zu bytes of diagnostic log", kConnections, seconds,
              static_cast<std::size_t>(grown.size()));
        const int refusals = grown.count("g_last_attached err");
        QVERIFY2(refusals <= 2 * (seconds + 2), qPrintable(QString::number(refusals)));
        QVERIFY2(grown.count("a client connected.") <= refusals, grown.constData());
        QVERIFY2(grown.size() < (seconds + 2) * 4 * 1024, qPrintable(QString::number(grown.size())));
    }

    void clientClosingTakesTheBoardOutOfService()
    {
        QCOMPARE(m_rec->Count(Event::Detached, kPath), 0);
        m_client->Close();
        QVERIFY(m_rec->WaitCount(Event::Detached, kPath, 1, kWaitMs));
        QVERIFY(harness::LogText().find(kPath + " client disconnected.") != std::string::npos);
        // Still plugged in: a later scan opens it again and it gets a new client.
        QVERIFY(m_rec->WaitCount(Event::Attached, kPath, 2, kWaitMs));
        QVERIFY(simusb::WaitUntil([&] { return simusb::State(m_board).serving; }, kWaitMs));
        QCOMPARE(m_rec->Count(Event::Detached, kPath), 1);
        QCOMPARE(simusb::State(m_board).opens, 2);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("USBBOOT_SHOW_LOG"))
            qInfo().noquote() << QString::fromStdString(harness::LogText());
    }

    void cleanupTestCase()
    {
        m_burn.StopBurn();
        // The refused connections left out of the log are told, at the latest as the listener ends.
        QVERIFY(harness::LogText().find("more connections refused since the last such line") != std::string::npos);
        QVERIFY(!simusb::State(m_board).open);
        QCOMPARE(simusb::State(m_board).errors, std::vector<std::string>{});
        QCOMPARE(simusb::BusErrors(), std::vector<std::string>{});
    }
};

QTEST_GUILESS_MAIN(TestUsbBootBridge)
#include "tst_usbboot_bridge.moc"
