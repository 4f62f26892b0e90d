// What a board or a client can put into the diagnostic log: their text escaped and cut, and
// repeated conditions limited to a few records a period. The limiter runs on a clock the test
// turns by hand.

#include <QtTest>

#include <random>

#include "LogLimits.h"

class TestLogLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escape_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("plain, tab kept") << QByteArray("mmc part\tx") << QByteArray("mmc part\tx");
        QTest::newRow("line ends, NUL, ESC, DEL")
            << QByteArray("ls\r\n\0\x1b[2J\x7f", 10) << QByteArray("ls\\x0D\\x0A\\x00\\x1B[2J\\x7F");
        QTest::newRow("UTF-8 kept") << QByteArray("烧写成功 \xF0\x9F\x98\x80") << QByteArray("烧写成功 \xF0\x9F\x98\x80");
        QTest::newRow("telnet bytes") << QByteArray("\xff\xfb\x18") << QByteArray("\\xFF\\xFB\\x18");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QByteArray("\\xC0\\xAF");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("\\xED\\xA0\\x80");
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QByteArray("\\xF4\\x90\\x80\\x80");
        QTest::newRow("sequence cut short, then ASCII")
            << QByteArray("a\xE6\x88" "b\xE6") << QByteArray("a\\xE6\\x88b\\xE6");
        QTest::newRow("exactly 512") << QByteArray(512, 'a') << QByteArray(512, 'a');
        QTest::newRow("600 bytes") << QByteArray(600, 'a') << QByteArray(512, 'a') + "... (88 bytes more)";
        // An escape or a UTF-8 sequence is never cut in two.
        QTest::newRow("escape at the cut")
            << QByteArray(510, 'a') + "\x01" + "b" << QByteArray(510, 'a') + "... (2 bytes more)";
        QTest::newRow("UTF-8 at the cut")
            << QByteArray(511, 'a') + "成" << QByteArray(511, 'a') + "... (3 bytes more)";
        QTest::newRow("binary, 4 bytes out for each") << QByteArray(200, '\x80')
                                                      << QByteArray("\\x80").repeated(128) + "... (72 bytes more)";
    }
    void escape()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QCOMPARE(QByteArray::fromStdString(klog::Escape(in.constData(), std::size_t(in.size()))), out);
    }

    // Whatever the bytes, a record's text is one valid UTF-8 line without control characters
    // and of bounded length.
    void escapeRandomBytes()
    {
        std::mt19937 rng(17);
        for (int round = 0; round < 2000; ++round)
        {
            std::string in(rng() % 1500, '\0');
            for (char& c : in)
                c = static_cast<char>(rng() % 4 ? rng() : "\xE6\x88\x90\xF0\x9F"[rng() % 5]);
            const std::string out = klog::Escape(in);
            QVERIFY(out.size() <= klog::kMaxTextBytes + 32);
            for (unsigned char c : out)
                QVERIFY2((c >= 0x20 && c != 0x7F) || c == '\t', qPrintable(QString::number(round)));
            const QByteArray bytes = QByteArray::fromStdString(out);
            QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
        }
    }

    // Events on a clock in milliseconds: "H" an occurrence (with an amount of 10), "E" the end,
    // "F" a forced end. What each yields: "." nothing, "L<n>/<sum>" a record after n left out,
    // "E<n>/<sum>" the end record.
    void limiter_data()
    {
        QTest::addColumn<int>("iBurst");
        QTest::addColumn<QString>("strEvents");
        QTest::addColumn<QString>("strRecords");
        // The end record waits for the period to pass (the next End after it).
        QTest::newRow("once, then its end") << 1 << "0H 5E 900E 1200E 1300E" << "L0/0 . . E0/0 .";
        QTest::newRow("end while off") << 1 << "0E 1F" << ". .";
        QTest::newRow("flood, one a second")
            << 1 << "0H 1H 2H 999H 1000H 1001H 2500E" << "L0/0 . . . L3/30 . E1/10";
        QTest::newRow("quiet gap") << 1 << "0H 5000H" << "L0/0 L0/0";
        // A condition that comes and goes within the period costs no record per change.
        QTest::newRow("flicker") << 1 << "0H 1E 2H 3E 4H 5E 1000E 1001H"
                                 << "L0/0 . . . . . E2/20 .";
        QTest::newRow("flicker, forced end") << 1 << "0H 1E 2H 3F" << "L0/0 . . E1/10";
        QTest::newRow("burst of three")
            << 3 << "0H 1H 2H 3H 4H 1000H 1001H 1002H 1003H 1500F" << "L0/0 L0/0 L0/0 . . L2/20 L0/0 L0/0 . E1/10";
    }
    void limiter()
    {
        QFETCH(int, iBurst);
        QFETCH(QString, strEvents);
        QFETCH(QString, strRecords);
        std::int64_t llNow = 0;
        klog::RepeatLimiter limiter(1000, iBurst, [&] { return llNow; });
        QStringList got;
        for (const QString& e : strEvents.split(QLatin1Char(' ')))
        {
            llNow = e.chopped(1).toLongLong();
            const QChar kind = e.back();
            klog::RepeatLimiter::Line line;
            if (kind == QLatin1Char('H'))
                line = limiter.Hit(10);
            else
                line = limiter.End(kind == QLatin1Char('F'));
            got << (line.bLog ? QStringLiteral("%1%2/%3")
                                    .arg(kind == QLatin1Char('H') ? QLatin1Char('L') : QLatin1Char('E'))
                                    .arg(line.uLeftOut)
                                    .arg(line.uLeftOutSum)
                              : QStringLiteral("."));
        }
        QCOMPARE(got.join(QLatin1Char(' ')), strRecords);
    }

    void leftOutNote()
    {
        QCOMPARE(klog::LeftOutNote({true, 0, 0}, "drops", true), std::string());
        QCOMPARE(klog::LeftOutNote({true, 3, 0}, "lines"), std::string(" (3 more lines since the last such line)"));
        QCOMPARE(klog::LeftOutNote({true, 2, 2048}, "drops", true),
                 std::string(" (2 more drops of 2048 bytes since the last such line)"));
    }
};

QTEST_GUILESS_MAIN(TestLogLimits)
#include "tst_loglimits.moc"
