#include <QtTest>

#include <cstring>
#include <thread>

#include <dirent.h>

#include <QGuiApplication>
#include <QTextCodec>

#include "GlobalClass.h"
#include "TempAppDir.h"

namespace
{
// Names in a folder as the file system holds them (bytes, no codec in between).
QList<QByteArray> RawNames(const QString& strDir)
{
    QList<QByteArray> names;
    DIR* pDir = opendir(strDir.toUtf8().constData());
    if (!pDir)
        return names;
    while (dirent* pEnt = readdir(pDir))
        if (std::strcmp(pEnt->d_name, ".") != 0 && std::strcmp(pEnt->d_name, "..") != 0)
            names << QByteArray(pEnt->d_name);
    closedir(pDir);
    return names;
}

QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt"); }
}

class TestGlobalClass : public QObject
{
    Q_OBJECT

    // The diagnostic log that the instance sets up goes to this folder's logs/.
    TempAppDir m_dir{true};
    std::shared_ptr<GlobalClass> m_p;

    std::string Dir(const QString& strRel) const { return (m_dir.FilePath(strRel) + '/').toStdString(); }

private Q_SLOTS:
    void initTestCase()
    {
        // As in an environment whose locale names Latin-1: the instance must switch to UTF-8.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        m_p = GlobalClass::GetInstance();
        QVERIFY(m_p);
    }

    void sameInstance()
    {
        QCOMPARE(GlobalClass::GetInstance().get(), m_p.get());
        std::shared_ptr<GlobalClass> pOther;
        std::thread th([&pOther] { pOther = GlobalClass::GetInstance(); });
        th.join();
        QCOMPARE(pOther.get(), m_p.get());
    }

    void newInstanceState()
    {
        QCOMPARE(m_p->m_iWorkMode, 0);
        QCOMPARE(int(ModeImageBurn), 0);
        QVERIFY(m_p->m_lstImageSection.empty());
        QVERIFY(m_p->m_lstBlackList.empty());
        QVERIFY(m_p->m_mapParaCfg.empty());
        QVERIFY(m_p->m_lstModule.empty());
        QVERIFY(m_p->m_vecEmmcBurnCfg.empty());
        QVERIFY(m_p->m_vecSpiBurnCfg.empty());
        QVERIFY(m_p->m_pMiddleLayer);
        QVERIFY(!m_p->m_hLogEvent.IsSet());
        // The command layer set the diagnostic log up in the working directory.
        QVERIFY(QFileInfo(m_dir.FilePath(QStringLiteral("logs"))).isDir());
    }

    void curTimeShape()
    {
        const QString strTime = QString::fromStdString(m_p->GetCurTime());
        QCOMPARE(strTime.size(), 19);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(strTime).hasMatch(),
                 qPrintable(strTime));
        QVERIFY(QDateTime::fromString(strTime, QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());
    }

    void capacityTable_data()
    {
        QTest::addColumn<QString>("strKey");
        QTest::addColumn<bool>("bPresent");
        QTest::addColumn<int>("iCap");
        QTest::newRow("16") << QStringLiteral("16") << true << 9478;
        QTest::newRow("32") << QStringLiteral("32") << true << 24962;
        QTest::newRow("64") << QStringLiteral("64") << true << 54782;
        QTest::newRow("128") << QStringLiteral("128") << true << 114418;
        QTest::newRow("256") << QStringLiteral("256") << true << 233702;
        QTest::newRow("8") << QStringLiteral("8") << false << 0;
        QTest::newRow("064") << QStringLiteral("064") << false << 0;
    }

    void capacityTable()
    {
        QFETCH(QString, strKey);
        QFETCH(bool, bPresent);
        QFETCH(int, iCap);
        QCOMPARE(m_p->m_mapEmmcUserdata.size(), 5);
        QCOMPARE(m_p->m_mapEmmcUserdata.contains(strKey), bPresent);
        QCOMPARE(m_p->m_mapEmmcUserdata.value(strKey, 0), iCap);
    }

    void saveLogEmptyTextTouchesNothing()
    {
        QVERIFY(m_p->SaveLog(Dir(QStringLiteral("empty")), ""));
        QVERIFY(!QFileInfo::exists(m_dir.FilePath(QStringLiteral("empty"))));
    }

    void saveLogAppendsToTheDaysFile()
    {
        QVERIFY(QDir().mkpath(m_dir.FilePath(QStringLiteral("append"))));
        QVERIFY(m_p->SaveLog(Dir(QStringLiteral("append")), "first line"));
        QVERIFY(m_p->SaveLog(Dir(QStringLiteral("append")), std::string("second\r\nwith\0bytes", 18)));
        QCOMPARE(QDir(m_dir.FilePath(QStringLiteral("append"))).entryList(QDir::Files), QStringList{Today()});
        QCOMPARE(m_dir.ReadFile(QStringLiteral("append/") + Today()),
                 QByteArray("first line\nsecond\r\nwith\0bytes\n", 30));
    }

    // The caller keeps its text when the save fails, so a failure must never read as success.
    void saveLogReportsFailure_data()
    {
        QTest::addColumn<QString>("strCase");
        QTest::newRow("folder below a plain file") << "below-file";
        QTest::newRow("day's file on a full disk") << "full-disk";
    }
    void saveLogReportsFailure()
    {
        QFETCH(QString, strCase);
        QString strFolder;
        if (strCase == QLatin1String("below-file"))
        {
            QVERIFY(m_dir.WriteFile(QStringLiteral("plain"), "x"));
            strFolder = QStringLiteral("plain/logs");
        }
        else
        {
            if (!QFileInfo::exists(QStringLiteral("/dev/full")))
                QSKIP("no /dev/full here");
            strFolder = QStringLiteral("full");
            QVERIFY(QDir().mkpath(m_dir.FilePath(strFolder)));
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), m_dir.FilePath(strFolder + '/' + Today())));
        }
        QVERIFY(!m_p->SaveLog(Dir(strFolder), "lost"));
    }

    void saveLogMakesMissingFolders()
    {
        m_p->SaveLog(Dir(QStringLiteral("a/b/logs")), "made");
        QCOMPARE(m_dir.ReadFile(QStringLiteral("a/b/logs/") + Today()), QByteArray("made\n"));
    }

    // Local 8-bit text is UTF-8 once the instance exists, so a Chinese folder name survives the
    // conversions on its way to the file system.
    void chinesePathSurvives()
    {
        QCOMPARE(QTextCodec::codecForLocale()->mibEnum(), 106);
        const QString strName = QStringLiteral("日志");
        QCOMPARE(QString::fromLocal8Bit(strName.toLocal8Bit()), strName);

        m_p->SaveLog(Dir(strName), "中文内容");
        QCOMPARE(RawNames(m_dir.Path()).count(strName.toUtf8()), 1);
        QCOMPARE(m_dir.ReadFile(strName + QStringLiteral("/") + Today()), QByteArray("中文内容\n"));
    }
};

int main(int argc, char** argv)
{
    // The C locale of a bare machine or a service.
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    qunsetenv("LANGUAGE");
    QGuiApplication app(argc, argv);
    TestGlobalClass tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_globalclass.moc"
