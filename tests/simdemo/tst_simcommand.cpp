// The simulator build's commands on its standard input: what a line means, and how the input is
// cut into lines whatever the pieces it arrives in.

#include <QtTest>

#include "SimCommand.h"

using simcmd::Command;
Q_DECLARE_METATYPE(Command::Kind)

class TestSimCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Command::Kind>("kind");
        QTest::addColumn<int>("board");
        QTest::addColumn<QString>("error");  // a part of it

        const auto Bad = Command::Kind::Bad;
        QTest::newRow("unplug") << QByteArray("unplug 3") << Command::Kind::Unplug << 3 << QString();
        QTest::newRow("plug, last board") << QByteArray("plug 10") << Command::Kind::Plug << 10 << QString();
        QTest::newRow("blanks, tab, terminal's CR") << QByteArray("  plug\t01 \r") << Command::Kind::Plug << 1 << QString();
        QTest::newRow("blank line") << QByteArray(" \r") << Command::Kind::None << 0 << QString();
        QTest::newRow("no number") << QByteArray("unplug") << Bad << 0 << "takes one board number";
        QTest::newRow("two numbers") << QByteArray("plug 3 4") << Bad << 0 << "takes one board number";
        QTest::newRow("board 0") << QByteArray("unplug 0") << Bad << 0 << "no board '0'";
        QTest::newRow("board 11") << QByteArray("plug 11") << Bad << 0 << "no board '11'";
        QTest::newRow("negative") << QByteArray("plug -1") << Bad << 0 << "no board '-1'";
        QTest::newRow("not a number") << QByteArray("plug 3x") << Bad << 0 << "no board '3x'";
        QTest::newRow("past int") << QByteArray("plug 99999999999999999999") << Bad << 0 << "no board '99999999999999999999'";
        QTest::newRow("capitals") << QByteArray("Unplug 3") << Bad << 0 << "unknown command 'Unplug'";
        QTest::newRow("terminal escape") << QByteArray("\x1b[2J 3") << Bad << 0 << "unknown command '?[2J'";
        QTest::newRow("NUL") << QByteArray("plug\0 3", 7) << Bad << 0 << "unknown command 'plug?'";
        QTest::newRow("too long") << QByteArray(simcmd::kMaxLine + 1, 'x') << Bad << 0 << "line too long";
    }

    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(Command::Kind, kind);
        QFETCH(int, board);
        QFETCH(QString, error);
        const Command cmd = simcmd::Parse(line.toStdString());
        QCOMPARE(cmd.kind, kind);
        QCOMPARE(cmd.board, board);
        const QString strError = QString::fromStdString(cmd.error);
        QVERIFY2(error.isEmpty() ? strError.isEmpty() : strError.contains(error), qPrintable(strError));
        // One short line of printable text, whatever came in.
        QVERIFY(strError.size() < 100);
        for (QChar c : strError)
            QVERIFY(c.isPrint());
    }

    void lines_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("lines");

        const QByteArray long1(simcmd::kMaxLine + 1, 'x');
        QTest::newRow("whole lines") << QList<QByteArray>{"unplug 3\nplug 3\n"} << QList<QByteArray>{"unplug 3", "plug 3"};
        QTest::newRow("split anywhere, last without LF")
            << QList<QByteArray>{"unp", "lug 3\npl", "ug 3"} << QList<QByteArray>{"unplug 3", "plug 3"};
        QTest::newRow("empty lines") << QList<QByteArray>{"\n", "\n"} << QList<QByteArray>{"", ""};
        // An endless line comes out once, long enough to be refused; what follows it is read.
        QTest::newRow("overlong line")
            << QList<QByteArray>{QByteArray(300, 'x'), QByteArray(300, 'x') + "\nplug 2\n"}
            << QList<QByteArray>{long1, "plug 2"};
        QTest::newRow("nothing") << QList<QByteArray>{} << QList<QByteArray>{};
    }

    void lines()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, lines);
        simcmd::LineSplitter splitter;
        QList<QByteArray> got;
        for (const QByteArray& piece : pieces)
            for (const std::string& s : splitter.Feed(piece.constData(), static_cast<std::size_t>(piece.size())))
                got << QByteArray::fromStdString(s);
        for (const std::string& s : splitter.Finish())
            got << QByteArray::fromStdString(s);
        QCOMPARE(got, lines);
    }
};

QTEST_APPLESS_MAIN(TestSimCommand)
#include "tst_simcommand.moc"
