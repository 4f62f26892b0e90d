// The boot-logo file and its generation on the boot-logo page: the file with Debian's ffmpeg,
// every way a conversion can go wrong with a fake one, and what the page makes of the outcome
// (outdated finishes, readiness, preview, copy, an update refused without an image).
#include <QtTest>

#include <csignal>
#include <memory>
#include <thread>

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>

#include "GlobalClass.h"
#include "LatestRequest.h"
#include "PageSignals.h"
#include "LogoFile.h"
#include "LogoTestSupport.h"
#include "TempAppDir.h"
#include "UpdateLogoWnd.h"

namespace
{
const QByteArray kPinnedHeader = QByteArray::fromHex("03000000"
                                                     "03000000"
                                                     "000400008007000038040000000f0000"
                                                     "004c3f0000050000d0020000000a0000"
                                                     "006c5b0080020000e001000000050000");

QStringList WorkFiles(const QString& strFolder)
{
    return QDir(strFolder).entryList({"fastlogo.subimg.*"}, QDir::Files | QDir::Hidden);
}

bool Gone(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

const char* const kGenerating = "正在生成镜像文件，请稍等......";
const char* const kGenerated = "镜像文件已生成，可以写入设备/拷贝镜像";
const char* const kGenFailed = "镜像文件生成失败，请选择其他图片(图片分辨率过大)";
}

Q_DECLARE_METATYPE(LogLines)

class TestParamLogo : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempAppDir> m_pApp;
    QString m_strState;
    QString m_strOut;
    QString m_strPic;

    void UseRealFfmpeg() { QFile::remove(m_pApp->FilePath("ffmpeg")); }
    void UseFakeFfmpeg(const QStringList& plan)
    {
        QVERIFY(WriteFakeFfmpeg(m_pApp->Path(), m_strState));
        QVERIFY(WritePlan(m_strState, plan));
    }
    void WriteConfig(const QString& strLogo)
    {
        const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n\t<paracfg>\n\t\t<cfgcnt>1</cfgcnt>\n"
                               "\t\t<para0 paraname=\"Logo\" parapath=\"" +
                               strLogo.toUtf8() + "\"/>\n\t</paracfg>\n</root>\n";
        QVERIFY(WriteBytes(m_pApp->FilePath("config/InitPara.xml"), xml));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_pApp = std::make_unique<TempAppDir>(true);
        m_strState = m_pApp->FilePath("ffstate");
        m_strOut = m_pApp->FilePath("images_vs680/fastlogo.subimg");
        m_strPic = m_pApp->FilePath("pictures/logo.png");
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::blue);
        QVERIFY(QDir().mkpath(QFileInfo(m_strPic).absolutePath()) && img.save(m_strPic));
        GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
    }
    void init()
    {
        QFile::remove(m_strOut);
        QFile::remove(m_pApp->FilePath("config/InitPara.xml"));
    }

    void realFfmpegWhitePicture();
    void realFfmpegAnimatedPicture();
    void fakeRuns_data();
    void fakeRuns();
    void hangIsKilled();
    void pageOutcome_data();
    void pageOutcome();
    void outdatedFinishIgnored();
    void readyAtStart_data();
    void readyAtStart();
    void updateRefusedWithoutImage();
    void previewAndCopy();
    void requestTakenOnce();
};

void TestParamLogo::realFfmpegWhitePicture()
{
    UseRealFfmpeg();
    const QString strFolder = m_pApp->FilePath("logo 图片 folder");
    const QString strPic = strFolder + "/白色 logo.png";
    QImage img(800, 600, QImage::Format_RGB32);
    img.fill(Qt::white);
    QVERIFY(QDir().mkpath(strFolder) && img.save(strPic));

    QVERIFY(UpdateLogoWnd::GenLogoFile(strPic, m_strOut));
    const QByteArray file = ReadBytes(m_strOut);
    QCOMPARE(file.size(), 6605824);
    QCOMPARE(file.left(56), kPinnedHeader);
    QCOMPARE(file.mid(56, 968), QByteArray(968, '\0'));
    QCOMPARE(LogoFile::Header(), file.left(1024));
    // White is U 80, Y EB, V 80, Y EB in every pixel pair of all three pictures.
    for (qint64 llOffset : {1024LL, 4148224LL, 5991424LL})
        QCOMPARE(file.mid(int(llOffset), 4), QByteArray::fromHex("80eb80eb"));
    QVERIFY(file.mid(1024) == QByteArray::fromHex("80eb80eb").repeated((file.size() - 1024) / 4));
    QCOMPARE(WorkFiles(strFolder), QStringList());
}

// An animated picture gives many frames per size: never packed, and the logo of an earlier
// picture does not stay to be flashed in its place.
void TestParamLogo::realFfmpegAnimatedPicture()
{
    UseRealFfmpeg();
    const QString strFolder = m_pApp->FilePath("animated");
    const QString strGif = strFolder + "/moving.gif";
    QVERIFY(QDir().mkpath(strFolder));
    QProcess make;
    make.start(LogoFile::FfmpegProgram(),
               {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=white:s=64x48:d=1", "-r", "5", strGif});
    QVERIFY(make.waitForFinished(30000) && make.exitCode() == 0);
    QVERIFY(WriteBytes(m_strOut, QByteArray(LogoFile::kFileSize, 'O')));

    QVERIFY(!UpdateLogoWnd::GenLogoFile(strGif, m_strOut));
    QVERIFY(!QFileInfo::exists(m_strOut));
    QCOMPARE(WorkFiles(strFolder), QStringList());
}

void TestParamLogo::fakeRuns_data()
{
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<bool>("stale"); // right-sized working files left from before
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QStringList>("left"); // working files that stay
    const QStringList none;
    QTest::newRow("three pictures") << QStringList{"ok", "ok", "ok"} << false << true << 3 << none;
    QTest::newRow("second picture missing") << QStringList{"ok", "fail"} << false << false << 2 << none;
    QTest::newRow("second picture short") << QStringList{"ok", "short"} << false << false << 2 << none;
    QTest::newRow("animated third picture") << QStringList{"ok", "ok", "double"} << false << false << 3 << none;
    QTest::newRow("exit 0 without a file") << QStringList{"none"} << false << false << 1 << none;
    // Only the pictures not tried keep theirs; each goes before its own run.
    QTest::newRow("stale files, conversion fails") << QStringList{"fail"} << true << false << 1
                                                   << QStringList{"fastlogo.subimg.1", "fastlogo.subimg.2"};
    QTest::newRow("stale files, conversion works") << QStringList{"ok", "ok", "ok"} << true << true << 3 << none;
}

void TestParamLogo::fakeRuns()
{
    QFETCH(QStringList, plan);
    QFETCH(bool, stale);
    QFETCH(bool, ok);
    QFETCH(int, runs);
    QFETCH(QStringList, left);
    UseFakeFfmpeg(plan);
    const QString strFolder = QFileInfo(m_strPic).absolutePath();
    if (stale)
    {
        for (int i = 0; i < 3; ++i)
            QVERIFY(WriteBytes(LogoFile::WorkFilePath(m_strPic, i), QByteArray(int(LogoFile::PictureBytes(i)), 'S')));
    }
    QVERIFY(WriteBytes(m_strOut, QByteArray(LogoFile::kFileSize, 'O')));

    QCOMPARE(UpdateLogoWnd::GenLogoFile(m_strPic, m_strOut), ok);
    const QList<QStringList> calls = FakeFfmpegRuns(m_strState);
    QCOMPARE(calls.size(), runs);
    const char* const sizes[] = {"1920x1080", "1280x720", "640x480"};
    for (int i = 0; i < runs; ++i)
    {
        QCOMPARE(calls.at(i), (QStringList{"-i", m_strPic, "-pix_fmt", "uyvy422", "-s", sizes[i], "-f", "rawvideo",
                                           strFolder + "/fastlogo.subimg." + QString::number(i)}));
    }
    QCOMPARE(WorkFiles(strFolder), left);
    for (const QString& strLeft : left)
        QVERIFY(QFile::remove(strFolder + "/" + strLeft));
    if (!ok)
    {
        QVERIFY(!QFileInfo::exists(m_strOut));
        return;
    }
    const QByteArray file = ReadBytes(m_strOut);
    QCOMPARE(file, kPinnedHeader + QByteArray(968, '\0') + QByteArray(4147200, 'A') + QByteArray(1843200, 'B') +
                       QByteArray(614400, 'C'));
}

// A run that does not end is ended, at the end of the wait or at once when the page goes.
void TestParamLogo::hangIsKilled()
{
    UseFakeFfmpeg({"hang"});
    QVERIFY(!LogoFile::Generate(m_strPic, m_strOut, 300));
    QCOMPARE(FakeFfmpegPids(m_strState).size(), 1);
    QVERIFY(Gone(FakeFfmpegPids(m_strState).first()));
    QVERIFY(!QFileInfo::exists(m_strOut));

    UseFakeFfmpeg({"hang"});
    std::atomic<bool> bCancel{false};
    std::thread canceller([&] {
        while (FakeFfmpegPids(m_strState).isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bCancel = true;
    });
    QVERIFY(!LogoFile::Generate(m_strPic, m_strOut, 3600 * 1000, &bCancel));
    canceller.join();
    QVERIFY(Gone(FakeFfmpegPids(m_strState).first()));
    QCOMPARE(WorkFiles(QFileInfo(m_strPic).absolutePath()), QStringList());
}

void TestParamLogo::pageOutcome_data()
{
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<LogLines>("log");
    QTest::newRow("converted") << QStringList{"ok", "ok", "ok"}
                               << LogLines{{kGenerating, false}, {kGenerated, true}};
    QTest::newRow("failed") << QStringList{"ok", "short"} << LogLines{{kGenerating, false}, {kGenFailed, false}};
}

void TestParamLogo::pageOutcome()
{
    QFETCH(QStringList, plan);
    QFETCH(LogLines, log);
    UseFakeFfmpeg(plan);
    const bool bReady = log.last().second;
    UpdateLogoWnd page;
    QPushButton* pCopy = Child(page, "objCopyImg");
    QPushButton* pWrite = Child(page, "objUpdateLogo");
    page.SetBtnEnable(true);
    QSignalSpy spyLog(&page, &UpdateLogoWnd::SendLog);

    page.ChoosePicture(m_strPic);
    QCOMPARE(Child<QLineEdit>(page, "objPicPath")->text(), m_strPic);
    QVERIFY(!pCopy->isEnabled());
    QVERIFY(!pWrite->isEnabled());
    QTRY_COMPARE(spyLog.count(), 2);
    QCOMPARE(LogLinesOf(spyLog), log);
    QCOMPARE(pCopy->isEnabled(), bReady);
    // The page's own list holds no board yet: writing waits for the host's count.
    QVERIFY(!pWrite->isEnabled());
    page.SetBtnEnable(true);
    QCOMPARE(pWrite->isEnabled(), bReady);
    page.SetBtnEnable(false);
    QVERIFY(!pWrite->isEnabled());
    QCOMPARE(QFileInfo::exists(m_strOut), bReady);
}

// A second picture chosen while the first converts: the first one's finish changes nothing,
// the second one's decides.
void TestParamLogo::outdatedFinishIgnored()
{
    UseFakeFfmpeg({"wait", "ok", "ok", "wait2", "ok", "ok"});
    const QString strSecond = m_pApp->FilePath("pictures/second.png");
    QVERIFY(QFile::copy(m_strPic, strSecond));
    UpdateLogoWnd page;
    page.SetBtnEnable(true);
    QSignalSpy spyLog(&page, &UpdateLogoWnd::SendLog);
    page.ChoosePicture(m_strPic);
    QTRY_COMPARE(FakeFfmpegRuns(m_strState).size(), 1);
    page.ChoosePicture(strSecond);
    QVERIFY(WriteBytes(m_strState + "/go", {}));
    // The second picture's first run starts only after the first generation has finished.
    QTRY_COMPARE(FakeFfmpegRuns(m_strState).size(), 4);
    QCoreApplication::processEvents();
    QCOMPARE(LogLinesOf(spyLog), (LogLines{{kGenerating, false}, {kGenerating, false}}));
    QVERIFY(!Child(page, "objCopyImg")->isEnabled());
    QVERIFY(!Child(page, "objUpdateLogo")->isEnabled());

    QVERIFY(WriteBytes(m_strState + "/go2", {}));
    QTRY_COMPARE(spyLog.count(), 3);
    QCOMPARE(LogLinesOf(spyLog).last(), qMakePair(QString(kGenerated), true));
    QVERIFY(Child(page, "objCopyImg")->isEnabled());
    const QList<QStringList> runs = FakeFfmpegRuns(m_strState);
    QCOMPARE(runs.size(), 6);
    for (int i = 3; i < 6; ++i)
        QCOMPARE(runs.at(i).at(1), strSecond);
}

void TestParamLogo::readyAtStart_data()
{
    QTest::addColumn<QString>("logo");
    QTest::addColumn<qint64>("size"); // -1: no logo file
    QTest::addColumn<bool>("ready");
    QTest::newRow("whole file") << "/pictures/a.png" << LogoFile::kFileSize << true;
    QTest::newRow("no picture chosen") << "" << LogoFile::kFileSize << false;
    QTest::newRow("no file") << "/pictures/a.png" << qint64(-1) << false;
    // What an interrupted generation of older builds left: two of three pictures.
    QTest::newRow("partial file") << "/pictures/a.png" << qint64(1024 + 4147200 + 1843200) << false;
}

void TestParamLogo::readyAtStart()
{
    QFETCH(QString, logo);
    QFETCH(qint64, size);
    QFETCH(bool, ready);
    WriteConfig(logo);
    if (size >= 0)
        QVERIFY(WriteBytes(m_strOut, QByteArray(int(size), 'L')));
    {
        UpdateLogoWnd page;
        QCOMPARE(Child<QLineEdit>(page, "objPicPath")->text(), logo);
        QCOMPARE(Child(page, "objCopyImg")->isEnabled(), ready);
        QCOMPARE(Child(page, "objUpdateLogo")->isEnabled(), ready);
        Child<QLineEdit>(page, "objPicPath")->setText("/pictures/b.png");
    }
    // The page keeps the picture's path in the configuration when it goes.
    const QByteArray xml = ReadBytes(m_pApp->FilePath("config/InitPara.xml"));
    QVERIFY2(xml.contains("paraname=\"Logo\" parapath=\"/pictures/b.png\""), xml.constData());
}

void TestParamLogo::updateRefusedWithoutImage()
{
    BoxAnswerer operatorYes(QMessageBox::Yes);
    UseFakeFfmpeg({"wait"});
    UpdateLogoWnd page;
    QSignalSpy spyLog(&page, &UpdateLogoWnd::SendLog);
    QSignalSpy spyEdit(&page, &UpdateLogoWnd::SendEdit);
    QVERIFY(QMetaObject::invokeMethod(&page, "UpdateLogo"));
    QCOMPARE(LogLinesOf(spyLog), (LogLines{{"更新Logo: 镜像路径" + m_strOut + "不存在,请重新浏览", false}}));

    // An older logo file lies there, but the picture shown is still being converted.
    QVERIFY(WriteBytes(m_strOut, QByteArray(LogoFile::kFileSize, 'O')));
    page.ChoosePicture(m_strPic);
    spyLog.clear();
    QVERIFY(QMetaObject::invokeMethod(&page, "UpdateLogo"));
    QCOMPARE(LogLinesOf(spyLog), (LogLines{{kGenerating, false}}));
    QCOMPARE(operatorYes.m_texts, (QStringList{"确定要修改开机Logo么？", "确定要修改开机Logo么？"}));
    QVERIFY(!page.IsBusy());
    QVERIFY(spyEdit.isEmpty());
    QCOMPARE(GlobalClass::GetInstance()->m_iWorkMode, int(ModeParaIdle));
}

void TestParamLogo::previewAndCopy()
{
    UpdateLogoWnd page;
    QSignalSpy spyLog(&page, &UpdateLogoWnd::SendLog);
    QPushButton* pPreview = Child(page, "objBtnPreview");
    auto* pShown = page.PicWnd().findChild<QLabel*>("objPicShow");
    pPreview->click();
    QCOMPARE(LogLinesOf(spyLog), (LogLines{{"请选择Logo图片后预览", false}}));
    QVERIFY(!page.PicWnd().isVisible());

    QSignalSpy spyLoaded(&page.PicWnd(), &UpdateLogoPicWnd::PicLoaded);
    Child<QLineEdit>(page, "objPicPath")->setText(m_strPic);
    pPreview->click();
    QVERIFY(page.PicWnd().isVisible());
    QTRY_COMPARE(spyLoaded.count(), 1);
    QCOMPARE(spyLoaded.at(0).at(0).toBool(), true);
    QCOMPARE(pShown->pixmap(Qt::ReturnByValue).size(), QSize(64, 48));
    // Not a picture: the popup keeps what it showed.
    Child<QLineEdit>(page, "objPicPath")->setText(m_pApp->FilePath("config"));
    pPreview->click();
    QTRY_COMPARE(spyLoaded.count(), 2);
    QCOMPARE(spyLoaded.at(1).at(0).toBool(), false);
    QCOMPARE(pShown->pixmap(Qt::ReturnByValue).size(), QSize(64, 48));
    // A picture far larger than the popup is shown reduced; only the last one asked for counts.
    const QString strBig = m_pApp->FilePath("pictures/big.png");
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(Qt::red);
    QVERIFY(big.save(strBig));
    page.PicWnd().ShowPicWnd(strBig);
    page.PicWnd().ShowPicWnd(m_strPic);
    QTRY_COMPARE(spyLoaded.count(), 3);
    QCOMPARE(pShown->pixmap(Qt::ReturnByValue).size(), QSize(64, 48));
    page.PicWnd().ShowPicWnd(strBig);
    QTRY_COMPARE(spyLoaded.count(), 4);
    QCOMPARE(pShown->pixmap(Qt::ReturnByValue).size(), QSize(1440, 1080));

    spyLog.clear();
    QVERIFY(QMetaObject::invokeMethod(&page, "CopyImg"));
    QVERIFY(WriteBytes(m_strOut, QByteArray(LogoFile::kFileSize, 'O')));
    QVERIFY(QMetaObject::invokeMethod(&page, "CopyImg"));
    QCOMPARE(LogLinesOf(spyLog), (LogLines{{"镜像文件不存在，浏览图片后自动生成!", false}, {"镜像文件拷贝成功!", true}}));
    QCOMPARE(QApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(m_strOut)});
}

// The conversion and preview workers wake on an event that the page may set again after they
// woke for the request they then take: that wake-up finds nothing new, so the same picture is
// neither converted (its logo file rewritten after it was reported ready) nor reported twice.
void TestParamLogo::requestTakenOnce()
{
    LatestRequest<QString> req;
    QString strValue = "untouched";
    QCOMPARE(req.Take(&strValue), quint64(0));
    QCOMPARE(strValue, QString("untouched"));
    const quint64 uFirst = req.Put("a.png");
    const quint64 uSecond = req.Put("b.png");
    QCOMPARE(req.Take(&strValue), uSecond);
    QCOMPARE(strValue, QString("b.png"));
    strValue.clear();
    QCOMPARE(req.Take(&strValue), quint64(0));
    QVERIFY(strValue.isEmpty());
    QVERIFY(!req.IsLatest(uFirst));
    QVERIFY(req.IsLatest(uSecond));
    // The same picture asked for again is a new request.
    const quint64 uThird = req.Put("b.png");
    QCOMPARE(req.Take(&strValue), uThird);
    QCOMPARE(strValue, QString("b.png"));
}

QTEST_MAIN(TestParamLogo)
#include "tst_paramlogo.moc"
