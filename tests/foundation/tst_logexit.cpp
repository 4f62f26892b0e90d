#include <QtTest>

#include <thread>

#include <QGuiApplication>

#include "GlobalClass.h"
#include "LogFiles.h"
#include "Log.h"
#include "TempAppDir.h"

// Exit order: objects torn down after main returns still write records, whether they were built
// before the log was set up (file-scope statics) or after it (singletons). The scenario runs in
// a child process of this executable, so that its exit is the one under test.

namespace
{
const char* const kChildArg = "--exit-order-child";

struct FileScopeWriter
{
    ~FileScopeWriter() { KLOG(info) << "file-scope object destroyed"; }
} g_fileScopeWriter;

struct LateSingleton
{
    static LateSingleton& Get()
    {
        static LateSingleton s;
        return s;
    }
    ~LateSingleton() { KLOG(info) << "late singleton destroyed"; }
};

int RunChild(int argc, char** argv)
{
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[2])))
        return 2;
    QGuiApplication app(argc, argv);
    // As in the program: the shared state sets the log up, then more singletons come.
    GlobalClass::GetInstance();
    LateSingleton::Get();
    std::thread th([] { KLOG(info) << "worker thread record"; });
    th.join();
    KLOG(info) << "main returns";
    return 0;
}
}

class TestLogExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsWrittenAtExitReachTheFile()
    {
        TempAppDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArg), dir.Path()});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(!err.contains("Sanitizer"), err.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        const QStringList lines = logfiles::Lines(dir.FilePath(QStringLiteral("logs")));
        const QStringList expected = {QStringLiteral("worker thread record"), QStringLiteral("main returns"),
                                      QStringLiteral("late singleton destroyed"),
                                      QStringLiteral("file-scope object destroyed")};
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(lines.at(i).endsWith(QStringLiteral("][info]:") + expected.at(i)), qPrintable(lines.at(i)));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kChildArg) == 0)
        return RunChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestLogExit tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_logexit.moc"
