// Classification of adb/fastboot/shell outputs, the shell framing and the quoting helpers:
// plain code, no processes.
#include <QtTest>

#include "MiddleLayer.h"
#include "ShellFraming.h"

namespace
{
// "key=value;key=value" applied to / read from the kept values. Keys: open, unlocked, row,
// product, sn, mac, mmc, os, serials (comma-separated). "\n" in a value stands for a line feed.
QString Unescape(QString s) { return s.replace(QStringLiteral("\\n"), QStringLiteral("\n")); }

void Apply(KeptValues& k, const QString& strSpec)
{
    for (const QString& item : strSpec.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        const QString val = Unescape(item.section(QLatin1Char('='), 1));
        const std::string v = val.toStdString();
        if (key == QLatin1String("open"))
            k.bDevOpen = val == QLatin1String("1");
        else if (key == QLatin1String("unlocked"))
            k.bUnlocked = val == QLatin1String("1");
        else if (key == QLatin1String("row"))
            k.iRow = val.toInt();
        else if (key == QLatin1String("product"))
            k.strProduct = v;
        else if (key == QLatin1String("sn"))
            k.strSN = v;
        else if (key == QLatin1String("mac"))
            k.strMAC = v;
        else if (key == QLatin1String("os"))
            k.strOSType = v;
        else if (key == QLatin1String("serials"))
        {
            k.vecAdbSerial.clear();
            for (const QString& s : val.split(QLatin1Char(','), Qt::SkipEmptyParts))
                k.vecAdbSerial.push_back(s.toStdString());
        }
    }
}

QString Read(const KeptValues& k, const QString& key)
{
    if (key == QLatin1String("open"))
        return k.bDevOpen ? QStringLiteral("1") : QStringLiteral("0");
    if (key == QLatin1String("unlocked"))
        return k.bUnlocked ? QStringLiteral("1") : QStringLiteral("0");
    if (key == QLatin1String("row"))
        return QString::number(k.iRow);
    if (key == QLatin1String("product"))
        return QString::fromStdString(k.strProduct);
    if (key == QLatin1String("sn"))
        return QString::fromStdString(k.strSN);
    if (key == QLatin1String("mac"))
        return QString::fromStdString(k.strMAC);
    if (key == QLatin1String("mmc"))
        return QString::fromStdString(k.strMmcSize);
    if (key == QLatin1String("os"))
        return QString::fromStdString(k.strOSType);
    if (key == QLatin1String("serials"))
    {
        QStringList lst;
        for (const std::string& s : k.vecAdbSerial)
            lst << QString::fromStdString(s);
        return lst.join(QLatin1Char(','));
    }
    return QStringLiteral("?");
}
}

class TestClassify : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classify_data();
    void classify();
    void framing();
    void lineReader_data();
    void lineReader();
    void quoting_data();
    void quoting();
    void hostWords_data();
    void hostWords();
};

void TestClassify::classify_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("abnormal");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("after");

    const QString fbOk = QStringLiteral("Sending 'boot' (10 KB)  OKAY [  0.010s]\nWriting 'boot'  OKAY\nFinished.\n");
    // clang-format off
    QTest::newRow("flash OKAY") << 0 << fbOk << false << "" << 0 << "";
    QTest::newRow("flash FAILED beside OKAY") << 0 << "Sending 'boot' OKAY\nWriting 'boot' FAILED (remote: 'x')\n" << false << "" << 7 << "";
    QTest::newRow("flash no text") << 0 << "" << false << "" << 7 << "";
    QTest::newRow("flash Invalid argument") << 0 << "OKAY\nInvalid argument\n" << false << "" << 7 << "";
    QTest::newRow("flash waiting clears open") << 0 << "< waiting for any device >\n" << false << "open=1;row=4" << 13 << "open=0;row=4";
    QTest::newRow("flash cut off after OKAY") << 0 << "Sending 'boot' OKAY\n" << true << "" << 7 << "";
    QTest::newRow("erase OKAY") << 4 << "Erasing 'cache'  OKAY\n" << false << "" << 0 << "";
    QTest::newRow("fastboot reboot timed out") << 13 << "Rebooting OKAY" << true << "" << 7 << "";
    QTest::newRow("reboot bootloader") << 5 << "" << false << "" << 3 << "";
    QTest::newRow("reboot bootloader failed") << 5 << "" << true << "" << 3 << "";
    QTest::newRow("lock OKAY") << 6 << "OKAY [ 0.04s]\n" << false << "unlocked=1" << 0 << "unlocked=0";
    QTest::newRow("lock refused") << 6 << "FAILED (remote: 'no')\n" << false << "unlocked=0" << 7 << "unlocked=1";
    QTest::newRow("unlock OKAY") << 7 << "OKAY\n" << false << "unlocked=0" << 0 << "unlocked=1";
    QTest::newRow("unlock refused") << 7 << "FAILED\n" << false << "unlocked=1" << 7 << "unlocked=0";
    QTest::newRow("getvar unlocked no") << 8 << "unlocked: no\nFinished.\n" << false << "unlocked=1" << 5 << "unlocked=0";
    QTest::newRow("getvar unlocked yes") << 8 << "unlocked: yes\n" << false << "unlocked=0" << 6 << "unlocked=1";
    QTest::newRow("getvar other text") << 8 << "Finished.\n" << false << "unlocked=1" << 0 << "unlocked=1";
    QTest::newRow("getvar cut off") << 8 << "" << true << "unlocked=1" << 7 << "unlocked=1";
    QTest::newRow("getvar timed out after yes") << 8 << "unlocked: yes\n" << true << "unlocked=0" << 7 << "unlocked=0";
    QTest::newRow("getvar timed out after no") << 8 << "unlocked: no\n" << true << "unlocked=1" << 7 << "unlocked=1";
    QTest::newRow("product") << 9 << "product: vs680\nFinished. Total time: 0.001s\n" << false << "" << 0 << "product=vs680";
    QTest::newRow("product too short") << 9 << "product" << false << "product=old" << 0 << "product=";
    QTest::newRow("product missing") << 9 << "FAILED\n" << false << "" << 7 << "product=get product failed";
    QTest::newRow("product cut off") << 9 << "product: vs6" << true << "product=old" << 7 << "product=old";
    QTest::newRow("start-server") << 10 << "" << false << "" << 0 << "";
    QTest::newRow("start-server could not run") << 10 << "" << true << "" << 7 << "";
    QTest::newRow("adb devices two") << 11 << "List of devices attached\nABC\tdevice\nDEF\tdevice\n\n" << false << "row=0" << 2 << "row=2;serials=ABC,DEF";
    QTest::newRow("adb devices after daemon lines") << 11 << "* daemon not running; starting now at tcp:5037\n* daemon started successfully\nList of devices attached\nX1\tdevice\n\n" << false << "" << 2 << "row=1;serials=X1";
    QTest::newRow("adb devices header only") << 11 << "List of devices attached\n\n" << false << "row=5;serials=OLD" << 3 << "row=5;serials=";
    QTest::newRow("adb devices CR LF") << 11 << "List of devices attached\r\nABC\tdevice\r\nDEF\tdevice\r\n\r\n" << false << "" << 2 << "row=2;serials=ABC,DEF";
    QTest::newRow("adb devices unauthorized skipped") << 11 << "List of devices attached\nXYZ\tunauthorized\nABC\tdevice\n\n" << false << "" << 2 << "row=1;serials=ABC";
    QTest::newRow("adb devices cut off after a device") << 11 << "List of devices attached\nABC\tdevice\n" << true << "row=5;serials=OLD" << 3 << "row=5;serials=OLD";
    QTest::newRow("adb devices shorter than key") << 11 << "\tdev" << false << "row=5;serials=OLD" << 3 << "row=5;serials=OLD";
    QTest::newRow("fastboot devices none") << 12 << "" << false << "open=1" << 12 << "open=0";
    QTest::newRow("fastboot devices one") << 12 << "ABC\tfastboot\n" << false << "open=0" << 0 << "open=1";
    QTest::newRow("fastboot devices garbled") << 12 << "????????????\tfastboot\n" << false << "open=1" << 12 << "open=0";
    QTest::newRow("fastboot devices cut off") << 12 << "ABC\tfastboot\n" << true << "open=1" << 12 << "open=0";
    QTest::newRow("adb root") << 14 << "restarting adbd as root\n" << false << "" << 0 << "";
    QTest::newRow("adb root refused in production") << 14 << "adbd cannot run as root in production builds\n" << false << "" << 7 << "";
    QTest::newRow("push") << 15 << "k.bin: 1 file pushed, 0 skipped.\n" << false << "" << 0 << "";
    QTest::newRow("push failed") << 15 << "adb: error: cannot stat 'k.bin'\n" << false << "" << 7 << "";
    QTest::newRow("adb shell lost") << 17 << "error: no devices/emulators found\n" << true << "" << 7 << "";
    QTest::newRow("sdk digits") << 18 << "29\n" << false << "os=ubuntu" << 0 << "os=android";
    QTest::newRow("sdk letters") << 18 << "Ubuntu 20.04\n" << false << "os=android" << 0 << "os=ubuntu";
    QTest::newRow("sdk empty") << 18 << "" << false << "os=ubuntu" << 0 << "os=android";
    QTest::newRow("sdk no session") << 18 << "" << true << "os=ubuntu" << 7 << "os=ubuntu";
    QTest::newRow("su lost") << 19 << "" << true << "" << 7 << "";
    QTest::newRow("key script complete") << 20 << "WRITE EMMC COMPLETE\nWRITE OTP COMPLETE\nWRITE APP KEY COMPLETE\n" << false << "" << 0 << "";
    QTest::newRow("key script two of three") << 20 << "WRITE EMMC COMPLETE\nWRITE OTP COMPLETE\n" << false << "" << 7 << "";
    QTest::newRow("key script keys exist") << 20 << "ERROR code = 7\nAlready run key\n" << false << "" << 14 << "";
    QTest::newRow("key script no image") << 20 << "ERROR code = 15 Unable to load production.subimg\n" << false << "" << 15 << "";
    QTest::newRow("key script otp") << 20 << "ERROR code = 8\n" << false << "" << 18 << "";
    QTest::newRow("key script invalid") << 20 << "ERROR code = 9\nIntegrity check of input file failed\n" << false << "" << 17 << "";
    QTest::newRow("set sn") << 21 << "" << false << "" << 0 << "";
    QTest::newRow("set sn not found") << 21 << "/system/bin/sh: infotool: not found\n" << false << "" << 7 << "";
    QTest::newRow("set mac timed out") << 22 << "" << true << "" << 7 << "";
    QTest::newRow("get sn kept untrimmed") << 23 << "sn=AB12\n" << false << "sn=old" << 0 << "sn=AB12\\n";
    QTest::newRow("get sn not found") << 23 << "infotool: not found\n" << false << "sn=old" << 7 << "sn=old";
    QTest::newRow("serialno whole") << 25 << "KESTRA0001\n" << false << "" << 0 << "sn=KESTRA0001\\n";
    QTest::newRow("eth mac") << 26 << "ac:82:0c:e0:ee:b3\n" << false << "" << 0 << "mac=ac:82:0c:e0:ee:b3\\n";
    QTest::newRow("get mac lost") << 24 << "mac=AC" << true << "mac=old" << 7 << "mac=old";
    QTest::newRow("mmc size") << 27 << "30535680\n" << false << "" << 0 << "mmc=30535680\\n";
    // What a shell line prints is not examined; a line that never ran to its end did nothing.
    QTest::newRow("shell text") << 28 << "ftsbox: not found\n" << false << "" << 0 << "";
    QTest::newRow("shell text lost") << 28 << "" << true << "" << 7 << "";
    QTest::newRow("kill adb") << 30 << "" << false << "" << 0 << "";
    QTest::newRow("kill adb lost") << 30 << "" << true << "" << 0 << "";
    QTest::newRow("kill fastboot waiting") << 31 << "waiting for any device" << false << "open=1" << 13 << "open=0";
    // clang-format on
}

void TestClassify::classify()
{
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(bool, abnormal);
    QFETCH(QString, before);
    QFETCH(int, result);
    QFETCH(QString, after);

    OutputClassifier c;
    Apply(c.m_kept, before);
    const KeptValues start = c.m_kept;
    QCOMPARE(c.Classify(code, output.toStdString(), abnormal), result);
    for (const QString& item : after.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        QCOMPARE(Read(c.m_kept, key), Unescape(item.section(QLatin1Char('='), 1)));
    }
    // Nothing named in neither column changes.
    if (after.isEmpty())
    {
        for (const char* key : {"open", "unlocked", "row", "product", "sn", "mac", "os", "serials"})
            QCOMPARE(Read(c.m_kept, QLatin1String(key)), Read(start, QLatin1String(key)));
    }
}

void TestClassify::framing()
{
    ShellFraming f("T0K");
    QCOMPARE(f.Frame(3, "su"), QByteArray("echo :KESTRA:T0K:3:B\nsu\necho :KESTRA:T0K:3:E$?\n"));
    QCOMPARE(f.Probe(0), QByteArray("echo :KESTRA:T0K:0:E$?\n"));
}

// The line reader cuts a line's output and status from the session's stream however it is cut
// into pieces (the opening probe's banner is its output; late output of an earlier line and
// another line's end marker are not the line's), and of a long output keeps the newest part
// without losing a marker that straddles the cut.
void TestClassify::lineReader_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("line"); // 0: the opening probe
    QTest::addColumn<int>("keep");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("status");

    QTest::newRow("probe after a banner") << QByteArrayList{"motd\n:KESTRA:T0K:0:E0\nrest"} << 0 << 1000 << true
                                          << QByteArray("motd\n") << 0;
    QTest::newRow("late junk, pieces, no final line feed")
        << QByteArrayList{"late junk\n:KESTRA:T0K:4:B\nabc", "def:KESTRA:T0K:4:E12", "\n:KESTRA:T0K:5:B\n"} << 4 << 1000
        << true << QByteArray("abcdef") << 12;
    QTest::newRow("another line's end marker") << QByteArrayList{":KESTRA:T0K:6:B\nx\n:KESTRA:T0K:66:E0\n"} << 6
                                               << 1000 << false << QByteArray("x\n:KESTRA:T0K:66:E0\n") << -1;
    QByteArrayList bytes;
    for (const char c : QByteArray("junk:KESTRA:T0K:2:B\nout\n:KESTRA:T0K:2:E3\n"))
        bytes << QByteArray(1, c);
    QTest::newRow("one byte at a time") << bytes << 2 << 1000 << true << QByteArray("out\n") << 3;
    QTest::newRow("nothing before the begin marker") << QByteArrayList{"abc:KESTRA:T0K:2:E0\n"} << 2 << 1000 << false
                                                     << QByteArray() << -1;
    QTest::newRow("status not yet ended") << QByteArrayList{":KESTRA:T0K:1:B\nab:KESTRA:T0K:1:E0"} << 1 << 1000
                                          << false << QByteArray("ab") << -1;
    QTest::newRow("status no number") << QByteArrayList{":KESTRA:T0K:1:B\n:KESTRA:T0K:1:Ex y\n"} << 1 << 1000 << true
                                      << QByteArray() << -1;
    QByteArrayList tens{":KESTRA:T0K:1:B\n"};
    for (int i = 0; i < 10; ++i)
        tens << "0123456789";
    tens << ":KESTRA:T0K:1:E0\n";
    QTest::newRow("long output keeps its newest part") << tens << 1 << 8 << true << QByteArray("23456789") << 0;
    QTest::newRow("end marker straddles the cut")
        << QByteArrayList{":KESTRA:T0K:1:B\n", "0123456789abcdefghij", "xx:KESTRA:T0", "K:1:E5\n"} << 1 << 8 << true
        << QByteArray("abcdefghijxx") << 5;
}

void TestClassify::lineReader()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, line);
    QFETCH(int, keep);
    QFETCH(bool, done);
    QFETCH(QByteArray, out);
    QFETCH(int, status);
    const ShellFraming f("T0K");
    ShellLineReader r(f, unsigned(line), line == 0, keep);
    bool bDone = false;
    for (const QByteArray& c : chunks)
    {
        QVERIFY(!bDone);
        bDone = r.Feed(c);
        QVERIFY(r.Output().size() <= 2 * keep + f.Marker(unsigned(line), 'E').size());
    }
    QCOMPARE(bDone, done);
    QCOMPARE(r.Output(), out);
    if (done)
        QCOMPARE(r.Status(), status);
}

void TestClassify::quoting_data()
{
    QTest::addColumn<bool>("board");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("host plain") << false << "/tmp/boot.img" << "/tmp/boot.img";
    QTest::newRow("host blank") << false << "/tmp/my dir/boot.img" << "\"/tmp/my dir/boot.img\"";
    QTest::newRow("host quote") << false << "a\"b" << "\"a\"\"\"b\"";
    // Options are kept off by the "--" before the words, not by quoting.
    QTest::newRow("host dash") << false << "-w" << "-w";
    QTest::newRow("host long option") << false << "--help" << "--help";
    QTest::newRow("host blank and semicolon") << false << "my part;x" << "\"my part;x\"";
    // A word that looks quoted already is still quoted whole: passed through, it would split
    // into two words, the second an option or a command of its own.
    QTest::newRow("host looks quoted") << false << "\"boot\" \"-w\"" << "\"\"\"\"boot\"\"\" \"\"\"-w\"\"\"\"";
    QTest::newRow("host two quotes") << false << "\"\"" << "\"\"\"\"\"\"\"\"";
    QTest::newRow("host final quote") << false << "ab\"" << "\"ab\"\"\"\"";
    QTest::newRow("host tab and line feed") << false << "a\tb\nc" << "\"a\tb\nc\"";
    // The splitting breaks at Unicode spaces too: the ideographic one, a no-break space.
    QTest::newRow("host ideographic space") << false << QString::fromUtf8("/数据\u3000目录/a.img")
                                            << QString::fromUtf8("\"/数据\u3000目录/a.img\"");
    QTest::newRow("host no-break space") << false << QString::fromUtf8("x\u00a0/dev/null") << QString::fromUtf8("\"x\u00a0/dev/null\"");
    QTest::newRow("board plain path") << true << "/mnt/key_01.bin" << "/mnt/key_01.bin";
    QTest::newRow("board mac") << true << "AC:82:0c:e0:EE:B3" << "AC:82:0c:e0:EE:B3";
    QTest::newRow("board blank") << true << "/mnt/my key.bin" << "'/mnt/my key.bin'";
    QTest::newRow("board injection") << true << "k;reboot $(id)'x" << "'k;reboot $(id)'\\''x'";
    QTest::newRow("board empty") << true << "" << "''";
}

void TestClassify::quoting()
{
    QFETCH(bool, board);
    QFETCH(QString, arg);
    QFETCH(QString, quoted);
    const std::string s = arg.toStdString();
    QCOMPARE(QString::fromStdString(board ? MiddleLayer::QuoteBoardArg(s) : MiddleLayer::QuoteHostArg(s)), quoted);
    if (!board)
    {
        // The library's splitting gives the argument back whole and unchanged.
        const QStringList parts = QProcess::splitCommand(QStringLiteral("tool ") + quoted + QStringLiteral(" end"));
        QCOMPARE(parts, (QStringList{QStringLiteral("tool"), arg, QStringLiteral("end")}));
    }
}

void TestClassify::hostWords_data()
{
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<bool>("passable");
    QTest::addColumn<QByteArray>("unquoted");
    QTest::newRow("name") << QByteArray("boot") << true << QByteArray("boot");
    QTest::newRow("dash") << QByteArray("-w") << true << QByteArray("-w");
    // The split drops an empty word and the system call ends a word at a NUL.
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    QTest::newRow("NUL inside") << QByteArray("bo\0ot", 5) << false << QByteArray("bo\0ot", 5);
    // The pages hand file paths over in double quotes; one pair is taken off.
    QTest::newRow("quoted path") << QByteArray("\"/a b/k.img\"") << true << QByteArray("/a b/k.img");
    QTest::newRow("quoted path with quote") << QByteArray("\"/a\"b.img\"") << true << QByteArray("/a\"b.img");
    QTest::newRow("quoted nothing") << QByteArray("\"\"") << true << QByteArray();
    QTest::newRow("one quote") << QByteArray("\"") << true << QByteArray("\"");
    QTest::newRow("open quote only") << QByteArray("\"/a") << true << QByteArray("\"/a");
}

void TestClassify::hostWords()
{
    QFETCH(QByteArray, arg);
    QFETCH(bool, passable);
    QFETCH(QByteArray, unquoted);
    const std::string s(arg.constData(), size_t(arg.size()));
    QCOMPARE(MiddleLayer::HostArgOk(s), passable);
    QCOMPARE(QByteArray::fromStdString(MiddleLayer::UnquotedPath(s)), unquoted);
}

QTEST_GUILESS_MAIN(TestClassify)
#include "tst_devcmd_classify.moc"
