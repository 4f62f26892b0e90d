// Smoke test with Debian's own adb and fastboot (no board attached). The adb server runs on a
// private port and with a private HOME, and is gone again when the test ends.
#include <QtTest>

#include <QSet>
#include <QTcpServer>
#include <QtEndian>
#include <QTcpSocket>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "DeviceInterface.h"
#include "MiddleLayer.h"
#include "NetNamespace.h"

namespace
{
bool Listening(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(1000);
}

// Children of this process that are still running (zombies do not count).
QStringList LiveChildren()
{
    QStringList lst;
    const QString strMe = QString::number(::getpid());
    for (const QString& strPid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(strPid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const int i = stat.lastIndexOf(')');
        const QList<QByteArray> rest = stat.mid(i + 2).split(' ');
        if (rest.size() > 1 && rest.at(1) == strMe.toLatin1() && rest.at(0) != "Z")
            lst << stat.left(i + 1);
    }
    return lst;
}
}

// Just enough of a board speaking fastboot over TCP for Debian's fastboot to flash a file to
// it: every command is noted and answered OKAY (a download is taken in, a getvar answered by
// max-download-size only), so what the tool made of its command line shows on the wire.
class FastbootPeer : public QObject
{
public:
    FastbootPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
            {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { OnData(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    QList<QByteArray> m_lstCmds;

private:
    static QByteArray Packet(const QByteArray& data)
    {
        QByteArray head(8, '\0');
        qToBigEndian<quint64>(quint64(data.size()), reinterpret_cast<uchar*>(head.data()));
        return head + data;
    }
    void OnData(QTcpSocket* s)
    {
        QByteArray& buf = m_mapBuf[s];
        buf += s->readAll();
        if (!m_setShaken.contains(s))
        {
            if (buf.size() < 4)
                return;
            buf.remove(0, 4);
            s->write("FB01");
            m_setShaken.insert(s);
        }
        while (buf.size() >= 8)
        {
            const quint64 n = qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(buf.constData()));
            if (quint64(buf.size()) < 8 + n)
                return;
            const QByteArray msg = buf.mid(8, int(n));
            buf.remove(0, int(8 + n));
            qint64& iData = m_mapData[s];
            if (iData > 0)
            {
                iData -= msg.size();
                if (iData <= 0)
                    s->write(Packet("OKAY"));
                continue;
            }
            m_lstCmds << msg;
            if (msg.startsWith("download:"))
            {
                iData = msg.mid(9).toLongLong(nullptr, 16);
                s->write(Packet("DATA" + msg.mid(9)));
            }
            else if (msg == "getvar:max-download-size")
                s->write(Packet("OKAY0x10000000"));
            else if (msg.startsWith("getvar:"))
                s->write(Packet("FAILunknown variable"));
            else
                s->write(Packet("OKAY"));
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_mapBuf;
    QSet<QTcpSocket*> m_setShaken;
    QHash<QTcpSocket*, qint64> m_mapData;
};

class Results : public QObject
{
    Q_OBJECT
public:
    QList<QPair<int, int>> lst;
public Q_SLOTS:
    void On(int iCode, int iRet, int) { lst.append({iCode, iRet}); }
};

class TestRealTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void serverDevicesAndKill();
    void fastbootWithoutBoard();
    void fastbootTakesNamesAfterDoubleDash();

private:
    int Run(const std::function<void()>& send);

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_strOldCwd;
    std::unique_ptr<MiddleLayer> m_pLayer;
    Results m_results;
};

void TestRealTools::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("adb")).isEmpty(), "adb is not installed");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fastboot")).isEmpty(), "fastboot is not installed");
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
    }
    QVERIFY(m_port != 5037);
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(m_port));
    qputenv("HOME", m_dir.path().toLocal8Bit());
    // adb writes its server log to $TMPDIR/adb.<uid>.log: the test's own folder, so that a log
    // left by another account's server (the same uid 0 inside a user namespace) is never in the way.
    qputenv("TMPDIR", m_dir.path().toLocal8Bit());
    // An application directory with no Adb/ beside it: the tools come from PATH.
    QDir(m_dir.path()).mkpath(QStringLiteral("app"));
    qputenv("KESTRA_APP_DIR", m_dir.filePath(QStringLiteral("app")).toLocal8Bit());
    QCOMPARE(MiddleLayer::ToolCommand("adb devices"),
             "\"" + QStandardPaths::findExecutable(QStringLiteral("adb")).toStdString() + "\" devices");
    m_strOldCwd = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    m_pLayer.reset(new MiddleLayer);
    connect(m_pLayer.get(), &MiddleLayer::CmdResult, &m_results, &Results::On);
}

void TestRealTools::cleanupTestCase()
{
    m_pLayer.reset();
    QVERIFY(!Listening(m_port));
    QCOMPARE(LiveChildren(), QStringList{});
    QDir::setCurrent(m_strOldCwd);
}

int TestRealTools::Run(const std::function<void()>& send)
{
    const int n = m_results.lst.size();
    send();
    if (!QTest::qWaitFor([&] { return m_results.lst.size() > n; }, 30000))
        return -1;
    return m_results.lst.last().second;
}

void TestRealTools::serverDevicesAndKill()
{
    MiddleLayer& ml = *m_pLayer;
    QCOMPARE(Run([&] { ml.StartAdbServer(); }), int(StatusOk));
    QVERIFY(Listening(m_port));
    QCOMPARE(Run([&] { ml.GetAdbDevs("USB", 3); }), int(StatusNoDevice));
    QCOMPARE(Run([&] { ml.KillAdb(); }), int(StatusOk));
    QTRY_VERIFY(!Listening(m_port));
    QCOMPARE(LiveChildren(), QStringList{});
}

void TestRealTools::fastbootWithoutBoard()
{
    MiddleLayer& ml = *m_pLayer;
    QCOMPARE(Run([&] { ml.GetFastbootDevs(); }), int(StatusDeviceNotOpen));

    // fastboot would wait for a board forever; the library ends it as soon as it says so.
    DevDriver::DeviceInterface* p = CreateObject(DevDriver::CommUsb);
    OutputClassifier c;
    std::atomic<int> iResult{-1};
    p->RegCallback([&](int iCode, const char* pOut, int iLen) { iResult = c.Classify(iCode, pOut, iLen < 0); });
    p->SetTimeLimit(CmdGetUnlocked, 600000);
    const std::string strCmd = MiddleLayer::ToolCommand("fastboot getvar unlocked");
    QCOMPARE(p->ExecCmd(CmdGetUnlocked, strCmd, 0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(iResult != -1, 2000);
    QCOMPARE(iResult.load(), int(StatusWaitingDevice));
    QCOMPARE(LiveChildren(), QStringList{});
    DestoryObject(p);
}

void TestRealTools::fastbootTakesNamesAfterDoubleDash()
{
    // The board is found by the serial fastboot reads from its environment: a TCP address.
    FastbootPeer peer;
    QVERIFY(peer.Port() != 0);
    qputenv("ANDROID_SERIAL", "tcp:127.0.0.1:" + QByteArray::number(peer.Port()));
    const QString strImage = m_dir.filePath(QStringLiteral("logo.img"));
    {
        QFile f(strImage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'x'));
    }
    MiddleLayer& ml = *m_pLayer;
    // Read as options, these would wipe userdata and print the usage instead of flashing.
    const int iWipe = Run([&] { ml.FastbootFlash("-w", strImage.toStdString(), 0); });
    const int iHelp = Run([&] { ml.FastbootFlash("--help", "\"" + strImage.toStdString() + "\"", 0); });
    qunsetenv("ANDROID_SERIAL");
    QCOMPARE(iWipe, int(StatusOk));
    QCOMPARE(iHelp, int(StatusOk));
    QList<QByteArray> flashes;
    for (const QByteArray& c : peer.m_lstCmds)
    {
        QVERIFY2(!c.startsWith("erase:") && !c.startsWith("format"), c.constData());
        if (c.startsWith("flash:"))
            flashes << c;
    }
    QCOMPARE(flashes, (QList<QByteArray>{"flash:-w", "flash:--help"}));
    QCOMPARE(LiveChildren(), QStringList{});
}

int main(int argc, char** argv)
{
    // The adb server's port is chosen free and then bound by adb: in a network of the test's
    // own, no other program on the machine can take it in between. Entered before the process
    // has a second thread (without root it takes a user namespace); where neither can be had,
    // the machine's network serves.
    std::string strWhy;
    if (!netns::EnterOwnNetwork(&strWhy))
        std::fprintf(stderr, "%s\n", strWhy.c_str());
    QCoreApplication app(argc, argv);
    TestRealTools test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_devcmd_realtools.moc"
