// The product binary itself on Debian's libusb: `kestra` (not the simulator build) started with
// three boards emulated at the usbfs level (tests/support/usbemu, the boards live in this
// process), and an operator stand-in loaded into it (tests/support/appdriver) that starts an
// eMMC burn on the burn page once the three boards are ready. Every file the boards receive is
// checked by them against the package; the page's results are read back from the driver.

#include <QtTest>

#include "BurnPackageFixture.h"
#include "IsolatedCommand.h"
#include "ServiceHarness.h"
#include "SimUsb.h"
#include "TempAppDir.h"
#include "UsbEmu.h"

namespace
{
const int kWaitMs = 180000;
}

class TestRealUsbKestra : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kestraBurnsThreeBoards()
    {
        TempAppDir app;
        const QString strRoot = app.FilePath(QStringLiteral("images_vs680")) + QLatin1Char('/');
        const auto images = burnpkg::DefaultImages();
        // The U-Boot set at the root too, as after an earlier run: the boards boot from it
        // while the page checks and copies the package.
        QVERIFY(burnpkg::WriteImageRoot(strRoot, images, true));
        QVERIFY(usbemu::Start());

        std::vector<int> boards;
        for (std::uint8_t port : {1, 2, 3})
        {
            simusb::BoardSpec setup;
            setup.ports = {port};
            setup.imageDir = strRoot.toStdString();
            boards.push_back(simusb::Plug(setup));
        }
        usbemu::Settle();

        // A fastboot of a test running beside this one: kestra's start-up must not reach it.
        const QString strNeighbour = app.FilePath(QStringLiteral("neighbour/fastboot"));
        QVERIFY(QDir().mkpath(QFileInfo(strNeighbour).absolutePath()));
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), strNeighbour));
        QProcess neighbour;
        neighbour.start(strNeighbour, {QStringLiteral("300")});
        QVERIFY(neighbour.waitForStarted(10000));

        const QString strReport = app.FilePath(QStringLiteral("results.txt"));
        QProcess kestra;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRA_APP_DIR"), app.Path());
        env.insert(QStringLiteral("KESTRA_TELNET_PORT"), QString::number(harness::FreeTcpPort()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KESTRA_PRELOAD"),
                   env.value(QStringLiteral("LD_PRELOAD")) + QStringLiteral(":" KESTRA_APPDRIVER));
        env.insert(QStringLiteral("KESTRA_DRIVE_BURN"), QStringLiteral("3"));
        env.insert(QStringLiteral("KESTRA_DRIVE_REPORT"), strReport);
        kestra.setProcessEnvironment(env);
        kestra.setWorkingDirectory(app.Path());
        kestra.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList lstCommand = IsolatedCommand(QStringLiteral(KESTRA_BINARY));
        kestra.start(lstCommand.first(), lstCommand.mid(1));
        QVERIFY(kestra.waitForStarted());

        // The page's result table fills once the three boards have reported.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(strReport) || kestra.state() == QProcess::NotRunning; },
                                kWaitMs));
        // The driver closes the window once it has written the report, and the program ends:
        // the report is read whole only then.
        const bool bEnded = QFile::exists(strReport) && kestra.waitForFinished(60000);
        QFile report(strReport);
        if (!report.open(QIODevice::ReadOnly))
        {
            kestra.kill();
            kestra.waitForFinished(5000);
            for (const QFileInfo& fi : QDir(app.FilePath(QStringLiteral("logs"))).entryInfoList({"debug-*"}))
            {
                QFile log(fi.filePath());
                if (log.open(QIODevice::ReadOnly))
                    qInfo().noquote() << log.readAll();
            }
            usbemu::Stop();
            QFAIL("no results from the burn page");
        }
        const QStringList lines = QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

        if (!bEnded)
        {
            kestra.kill();
            kestra.waitForFinished(5000);
        }
        usbemu::Settle();

        qInfo().noquote() << lines.join(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 5);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(lines[i].endsWith(QStringLiteral("\t成功")), qPrintable(lines[i]));
        QVERIFY(lines.contains(QStringLiteral("objSuccessNum\t3")));
        QVERIFY(lines.contains(QStringLiteral("objFailedNum\t0")));

        const QStringList burnt = burnpkg::BurntNames(images);
        for (int b : boards)
        {
            const simusb::BoardState st = simusb::State(b);
            for (const simusb::ReceivedFile& f : st.files)
                QVERIFY2(f.ok, (st.path + ": " + f.problem).c_str());
            for (const QString& name : burnt)
            {
                const bool bThere = std::any_of(st.files.begin(), st.files.end(), [&](const simusb::ReceivedFile& f) {
                    return f.ok && f.name == name.toStdString();
                });
                QVERIFY2(bThere, (st.path + " never received " + name.toStdString()).c_str());
            }
            QVERIFY(st.console.find("CMD_PART: list2emmc success") != std::string::npos);
            QCOMPARE(st.errors, std::vector<std::string>{});
        }
        QVERIFY2(bEnded, "kestra did not end when its window was closed");
        QCOMPARE(neighbour.state(), QProcess::Running);
        neighbour.kill();
        neighbour.waitForFinished(10000);
        QCOMPARE(kestra.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kestra.exitCode(), 0);
        usbemu::Stop();
    }
};

int main(int argc, char** argv)
{
    usbemu::EnsurePreload(argc, argv);
    QCoreApplication app(argc, argv);
    TestRealUsbKestra test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realusb_kestra.moc"
