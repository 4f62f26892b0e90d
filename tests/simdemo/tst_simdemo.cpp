// The simulator build driven the way the README tells a newcomer: ten boards, a burn started on
// the page (by the operator stand-in, tests/support/appdriver), board 3 pulled in the middle of
// it with "unplug 3" on kestra-sim's standard input, its row failing alone; then "plug 3", and
// the board comes up again. A bad line first gets its one-line answer and changes nothing.
//
// The demo boards take data at the pace of USB 2.0 high speed, so each needs some four seconds
// for the demo package whatever the machine: the pull lands in the middle of the burn.

#include <QtTest>

#include <QProcess>

#include "IsolatedCommand.h"
#include "TempAppDir.h"

namespace
{
const int kWaitMs = 240000;
}

class TestSimDemo : public QObject
{
    Q_OBJECT

    QProcess m_sim;
    QByteArray m_err;

    // Waits for a line of the program's standard error that holds this text.
    bool Said(const QByteArray& text)
    {
        const bool bSaid = QTest::qWaitFor(
            [&] {
                m_err += m_sim.readAllStandardError();
                return m_err.contains(text) || m_sim.state() == QProcess::NotRunning;
            },
            kWaitMs);
        m_err += m_sim.readAllStandardError();
        if (!m_err.contains(text))
            qInfo().noquote() << m_err;
        return bSaid && m_err.contains(text);
    }

private Q_SLOTS:
    void unplugMidBurnAndPlugBack()
    {
        TempAppDir app;
        const QString strReport = app.FilePath(QStringLiteral("results.txt"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KESTRA_SIM_BOARDS"), QStringLiteral("10"));
        env.insert(QStringLiteral("KESTRA_PRELOAD"),
                   env.value(QStringLiteral("LD_PRELOAD")) + QStringLiteral(":" KESTRA_APPDRIVER));
        env.insert(QStringLiteral("KESTRA_DRIVE_BURN"), QStringLiteral("10"));
        env.insert(QStringLiteral("KESTRA_DRIVE_REPORT"), strReport);
        env.insert(QStringLiteral("KESTRA_DRIVE_REREADY"), QStringLiteral("1"));
        m_sim.setProcessEnvironment(env);
        m_sim.setWorkingDirectory(app.Path());
        const QStringList lstCommand = IsolatedCommand(QStringLiteral(KESTRA_SIM));
        m_sim.start(lstCommand.first(), lstCommand.mid(1));
        QVERIFY(m_sim.waitForStarted());

        m_sim.write("unplug 11\n");
        QVERIFY(Said("kestra-sim: no board '11': boards are numbered 1 to 10\n"));
        QVERIFY(Said("appdriver: the burn runs"));
        m_sim.write("unplug 3\n");
        QVERIFY(Said("kestra-sim: board 3 (1-1.3) unplugged\n"));
        QVERIFY(Said("appdriver: 10 results written"));

        QFile report(strReport);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.filter(QStringLiteral("\t失败")) == QStringList{QStringLiteral("1-1.3\t失败")}, qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter(QStringLiteral("\t成功")).size(), 9);
        QVERIFY(lines.contains(QStringLiteral("objFailedNum\t1")));

        m_sim.write("plug 3\n");
        QVERIFY(Said("kestra-sim: board 3 (1-1.3) plugged in\n"));
        QVERIFY(Said("appdriver: 10 boards ready again"));
        QVERIFY(m_sim.waitForFinished(kWaitMs));
        m_err += m_sim.readAllStandardError();
        QVERIFY2(m_sim.exitStatus() == QProcess::NormalExit && m_sim.exitCode() == 0, m_err.right(3000).constData());
        // Nothing else was answered as a bad line.
        QCOMPARE(m_err.count("boards are numbered"), 1);
    }
};

QTEST_GUILESS_MAIN(TestSimDemo)
#include "tst_simdemo.moc"
