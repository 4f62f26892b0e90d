// The program itself (the simulator build, a board in USB boot mode on its simulated bus) ends
// on SIGTERM, SIGINT and SIGHUP the way a close through its title bar does: normally, with the
// service and the pages stopped and the operator log of the run in the day's file.

#include <QTemporaryDir>
#include <QtTest>

#include "SimProgram.h"

using simprogram::Program;

class TestQuitSignals : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endsLikeTheTitleBarClose_data()
    {
        QTest::addColumn<int>("iSignal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void endsLikeTheTitleBarClose()
    {
        QFETCH(int, iSignal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString strApp = dir.path();
        const QProcessEnvironment env = simprogram::Environment(strApp, 1);
        QVERIFY(!env.isEmpty());

        Program program(KESTRA_PROGRAM, strApp, env);
        QVERIFY(program.Started());
        QTRY_VERIFY_WITH_TIMEOUT(program.Ended() || Program::IsUp(strApp), 60000);
        QVERIFY2(!program.Ended(), "the program ended by itself");

        QVERIFY(program.Signal(iSignal));
        QTRY_VERIFY_WITH_TIMEOUT(program.Ended(), 60000);
        QVERIFY2(WIFEXITED(program.Status()),
                 qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(program.Status()))));
        QCOMPARE(WEXITSTATUS(program.Status()), 0);

        const QByteArray diagnostic = simprogram::DiagnosticLog(strApp);
        QVERIFY2(diagnostic.contains("signal " + QByteArray::number(iSignal) + " received"), diagnostic.right(2000).constData());
        // The log panel reached the day's file; not a Chinese desktop: the window's first line
        // is the language warning.
        const QByteArray userLog = simprogram::OperatorLog(strApp);
        QVERIFY2(userLog.contains(QStringLiteral("温馨提示").toUtf8()), userLog.constData());
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
