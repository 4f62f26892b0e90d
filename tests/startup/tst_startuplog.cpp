// What the program's pages find while it starts reaches the operator: the simulator build with
// an image root whose default U-Boot set lacks a file tells which one in the operator log, as
// it does when the same check runs later.

#include <QTemporaryDir>
#include <QtTest>

#include "BurnPackageFixture.h"
#include "SimProgram.h"

using simprogram::Program;

class TestStartupLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ubootSetIncompleteAtStart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString strApp = dir.path();
        const QString strRoot = strApp + QStringLiteral("/images_vs680");
        // The boards boot from the copy an earlier run left at the root.
        QVERIFY(burnpkg::WriteImageRoot(strRoot, burnpkg::DefaultImages(), true));
        QVERIFY(QFile::remove(strRoot + QStringLiteral("/UBoot_SDK/sysinit.img")));
        const QProcessEnvironment env = simprogram::Environment(strApp, 1);
        QVERIFY(!env.isEmpty());

        Program program(KESTRA_PROGRAM, strApp, env);
        QVERIFY(program.Started());
        // Up, and its board's client connected: the event loop has turned well past the
        // page's start-up checks.
        QTRY_VERIFY_WITH_TIMEOUT(program.Ended() || (Program::IsUp(strApp) &&
                                                     simprogram::DiagnosticLog(strApp).contains("a client connected.")),
                                 60000);
        QVERIFY2(!program.Ended(), "the program ended by itself");
        QVERIFY(program.Signal(SIGTERM));
        QTRY_VERIFY_WITH_TIMEOUT(program.Ended(), 60000);
        QVERIFY(WIFEXITED(program.Status()));
        QCOMPARE(WEXITSTATUS(program.Status()), 0);

        const QString strLog = QString::fromUtf8(simprogram::OperatorLog(strApp));
        QVERIFY2(strLog.contains(QStringLiteral("UBoot路径无效，未包含sysinit.img文件")), qPrintable(strLog));
        QVERIFY2(strLog.contains(QStringLiteral("检测完成！镜像烧写:选择镜像路径")), qPrintable(strLog));
    }
};

QTEST_GUILESS_MAIN(TestStartupLog)
#include "tst_startuplog.moc"
