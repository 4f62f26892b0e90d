// The eMMC and SPI-flash burn pages with their real clients, against a fake board console in
// place of the console bridge: the port rows, the batches and result table, the image checks
// that gate a start, the configuration section and the edit lock. The service's handlers are
// called the way its threads call them.

#include <QtTest>

#include <set>
#include <thread>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include "BurnPackageFixture.h"
#include "BurnPageProbe.h"
#include "FakeBoardConsole.h"
#include "ImageBurnSpiFlashWnd.h"
#include "ImageBurnWnd.h"
#include "ModalHook.h"
#include "TempAppDir.h"
#include "../foundation/FileSizeLimit.h"

namespace
{
const int kWaitMs = 20000;

QString RootOf(const TempAppDir& dir) { return dir.FilePath(QStringLiteral("images_vs680")); }

bool Write(const QString& strPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QStringList ImageNames()
{
    QStringList names;
    for (const burnpkg::Image& im : burnpkg::DefaultImages())
        names << im.strName;
    return names;
}

// Answers the next directory or file dialog with a path (an empty one cancels).
void AnswerDialog(const QString& strPath)
{
    ModalHook::Set([strPath](QDialog& dlg) {
        if (strPath.isEmpty())
            return int(QDialog::Rejected);
        auto& fd = static_cast<QFileDialog&>(dlg);
        fd.selectFile(strPath);
        return int(QDialog::Accepted);
    });
}
}

class TestBurnPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempAppDir> m_pApp;
    std::unique_ptr<FakeBoardConsole> m_pFake;
    std::unique_ptr<BurnPageBase> m_pPage;
    QStringList m_log;           // "+text" success, "-text" failure
    QList<bool> m_lstEdit;       // SendEdit values
    QStringList m_lstWrites;     // WriteDevs: "path op"
    QMap<QString, int> m_mapConn;  // board path: its latest console connection

    ImageBurnWnd* Emmc() const { return qobject_cast<ImageBurnWnd*>(m_pPage.get()); }
    BurnPageProbe Probe() const { return BurnPageProbe(m_pPage.get()); }
    QTreeWidgetItem* Row(int i) const { return Probe().Row(i); }
    UsbBootClient* ClientAt(int i) const { return Probe().ClientAt(i); }
    QTableWidget* Results() const { return Probe().Results(); }
    QString Label(const char* pName) const { return Probe().Label(pName); }
    QPushButton* Button(const char* pName) const { return Probe().Button(pName); }
    int RowOf(const QString& strPath) const { return Probe().RowOf(strPath); }
    QString Rows() const { return Probe().Rows(); }
    QStringList ResultRows() const { return Probe().ResultRows(); }

    template <class Page>
    void MakePage()
    {
        m_pPage = std::make_unique<Page>();
        connect(m_pPage.get(), &BurnPageBase::SendLog, this,
                [this](QString s, bool b) { m_log << (b ? "+" : "-") + s; });
        connect(m_pPage.get(), &BurnPageBase::SendEdit, this, [this](bool b) { m_lstEdit << b; });
        connect(m_pPage.get(), &BurnPageBase::WriteDevs, this,
                [this](QString p, int op) { m_lstWrites << p + " " + QString::number(op); });
    }

    // An eMMC page whose first checks have passed.
    bool ReadyEmmcPage()
    {
        MakePage<ImageBurnWnd>();
        Emmc()->StartInitCopy();
        return QTest::qWaitFor([&] { return m_pPage->ImageReady(); }, kWaitMs);
    }

    void Attach(const QString& strPath, bool bAttached = true)
    {
        QByteArray path = strPath.toUtf8();
        m_pPage->HandleDevAttach(bAttached, path.data());
    }
    void Conn(const QString& strPath)
    {
        QByteArray path = strPath.toUtf8();
        const int iBefore = m_pFake->Connections();
        m_pPage->HandleConnDev(path.data());
        if (RowOf(strPath) >= 0 && QTest::qWaitFor([&] { return m_pFake->Connections() > iBefore; }, kWaitMs))
            m_mapConn[strPath] = m_pFake->Connections() - 1;
    }
    // A board the service brings up: attached, its client made and READY.
    bool Plug(const QString& strPath)
    {
        Attach(strPath);
        Conn(strPath);
        return QTest::qWaitFor([&] { return RowOf(strPath) >= 0 && Row(RowOf(strPath))->text(3) == "1"; }, kWaitMs);
    }
    // Every board of the batch has been sent its command line.
    bool WaitCommands(const QByteArray& line = "l2emmc eMMCimg\n")
    {
        return QTest::qWaitFor(
            [&] {
                if (m_lstWrites.size() < Label("objSum").toInt())
                    return false;
                for (const QString& w : m_lstWrites)
                {
                    const QString strPath = w.section(' ', 0, 0);
                    if (m_pPage->IsRunning() && Row(RowOf(strPath))->text(3) == "1" &&
                        !m_pFake->Lines(m_mapConn.value(strPath)).contains(line))
                        return false;
                }
                return true;
            },
            kWaitMs);
    }
    // Every board that got the burn command and is still connected finishes it.
    void FinishBurns(const QStringList& failing = {})
    {
        for (auto it = m_mapConn.cbegin(); it != m_mapConn.cend(); ++it)
        {
            if (!m_pFake->IsOpen(it.value()) || !m_pFake->Lines(it.value()).contains("l2emmc eMMCimg\n"))
                continue;
            const int iFailAfter = failing.contains(it.key()) ? 1 : -1;
            m_pFake->Send(FakeTranscripts::Strings(FakeTranscripts::EmmcBurn(ImageNames(), iFailAfter),
                                                  FakeTranscripts::Packing::Packed),
                          it.value());
        }
    }
    bool BatchOver() { return QTest::qWaitFor([&] { return !m_pPage->IsRunning(); }, kWaitMs); }

private Q_SLOTS:
    void initTestCase() { m_pApp = std::make_unique<TempAppDir>(true); }

    void init()
    {
        QDir(RootOf(*m_pApp)).removeRecursively();
        QFile::remove(m_pApp->FilePath("config/InitPara.xml"));
        QVERIFY(burnpkg::WriteImageRoot(RootOf(*m_pApp), burnpkg::DefaultImages(), false));
        m_pFake = std::make_unique<FakeBoardConsole>();
        QVERIFY(m_pFake->Listen());
        // One send per boot: the test's waits turn the event loop every 10 ms.
        m_pFake->SetBoot(FakeTranscripts::Strings(FakeTranscripts::Boot(), FakeTranscripts::Packing::Packed));
        qputenv("KESTRA_TELNET_PORT", QByteArray::number(m_pFake->Port()));
        m_log.clear();
        m_lstEdit.clear();
        m_lstWrites.clear();
        m_mapConn.clear();
    }

    void cleanup()
    {
        ModalHook::Set(nullptr);
        m_pPage.reset();
        m_pFake.reset();
    }

    // Sequences of boards coming and going, with and without a batch: which rows hold which
    // board afterwards, how many boards the status map counts and how many clients were made.
    // +x: x brought up and READY; *x: x brought up and given no row; -x: x detached; B: a burn
    // batch starts (the boards keep it running); E: the running boards finish it.
    void rows_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("clients");
        QTest::newRow("first boards take the first rows") << "+1-1 +1-2" << "1-1 1-2 - - - - - - - -" << 2 << 2;
        QTest::newRow("idle removal frees the row for the next board")
            << "+1-1 +1-2 -1-1 +1-3" << "1-3 1-2 - - - - - - - -" << 2 << 2;
        QTest::newRow("removal in a batch keeps the row for the board's return")
            << "+1-1 +1-2 B -1-1 +1-1 E" << "1-1 1-2 - - - - - - - -" << 2 << 2;
        QTest::newRow("a row lost in a batch stays while rows are free")
            << "+1-1 +1-2 B -1-1 E +1-3" << "1-1 1-2 1-3 - - - - - - -" << 2 << 3;
        QTest::newRow("eleventh board gets no row and leaves the map when gone")
            << "+2-1 +2-2 +2-3 +2-4 +2-5 +2-6 +2-7 +2-8 +2-9 +2-10 *2-11 -2-11"
            << "2-1 2-2 2-3 2-4 2-5 2-6 2-7 2-8 2-9 2-10" << 10 << 10;
        QTest::newRow("with no row free a lost board's row is taken")
            << "+2-1 +2-2 +2-3 +2-4 +2-5 +2-6 +2-7 +2-8 +2-9 +2-10 B -2-4 E +2-11"
            << "2-1 2-2 2-3 2-11 2-5 2-6 2-7 2-8 2-9 2-10" << 10 << 10;
    }
    void rows()
    {
        QFETCH(QString, steps);
        QFETCH(QString, rows);
        QFETCH(int, count);
        QFETCH(int, clients);
        QVERIFY(ReadyEmmcPage());
        std::set<UsbBootClient*> made;
        for (const QString& strStep : steps.split(' '))
        {
            const QString strPath = strStep.mid(1);
            if (strStep.startsWith('+'))
                QVERIFY2(Plug(strPath), qPrintable(strStep));
            else if (strStep.startsWith('*'))
            {
                Attach(strPath);
                Conn(strPath);
                QCOMPARE(RowOf(strPath), -1);
            }
            else if (strStep.startsWith('-'))
                Attach(strPath, false);
            else if (strStep == "B")
            {
                Emmc()->ConfirmStart();
                QVERIFY(m_pPage->IsRunning());
                QVERIFY(WaitCommands());
            }
            else if (strStep == "E")
            {
                FinishBurns();
                QVERIFY(BatchOver());
            }
            for (int i = 0; i < BurnPageBase::kRows; ++i)
                if (ClientAt(i))
                    made.insert(ClientAt(i));
        }
        QCOMPARE(Rows(), rows);
        QTRY_COMPARE(m_pPage->GetDevCnt(), count);
        QCOMPARE(int(made.size()), clients);
        // A row's cells: icon and the hidden ready column follow the board.
        for (int i = 0; i < BurnPageBase::kRows; ++i)
        {
            if (Row(i)->text(1).isEmpty())
                QVERIFY(Row(i)->text(3) != "1");
        }
        QTRY_COMPARE(Label("objDevStatus"), QStringLiteral("  检测到设备 %1 个  ").arg(count));
    }

    // A board gone idle gives its row and client to the next board; the count text follows.
    void rowCellsAndCount()
    {
        QVERIFY(ReadyEmmcPage());
        QCOMPARE(Label("objDevStatus"), QStringLiteral("  未检测到设备  "));
        QVERIFY(Plug("1-1"));
        QVERIFY(!Row(0)->icon(0).isNull());
        QTRY_COMPARE(Label("objDevStatus"), QStringLiteral("  检测到设备 1 个  "));
        QTRY_VERIFY(Button("StartBurn")->isEnabled());
        QCOMPARE(m_pPage->findChild<QLabel*>("objDevStatus")->styleSheet(), QStringLiteral("border-radius: 3px;color: #000000"));
        UsbBootClient* c = ClientAt(0);
        Attach("1-1", false);
        QCOMPARE(Row(0)->text(1), QString());
        QCOMPARE(Row(0)->text(3), QStringLiteral("0"));
        QCOMPARE(m_pPage->GetDevCnt(), 0);
        QTRY_COMPARE(Label("objDevStatus"), QStringLiteral("  未检测到设备  "));
        QTRY_VERIFY(!Button("StartBurn")->isEnabled());
        QVERIFY(Plug("1-7"));
        QCOMPARE(ClientAt(0), c);
        QCOMPARE(c->DevPath(), QStringLiteral("1-7"));
        QVERIFY(m_log.contains("+接入设备 1-1"));
        QVERIFY(m_log.contains("+移除设备 1-1"));
    }

    // Two boards started in row order; one success and one failure; the counters and the
    // start button come back; the edit lock is taken and released once.
    void batchResults()
    {
        QVERIFY(ReadyEmmcPage());
        QVERIFY(Plug("3-2"));
        QVERIFY(Plug("3-1"));
        QTRY_VERIFY(Button("StartBurn")->isEnabled());
        QCOMPARE(Button("StartBurn")->styleSheet(), QStringLiteral("background:#54D263;"));
        Emmc()->ConfirmStart();
        QVERIFY(m_pPage->IsRunning());
        QCOMPARE(Button("StartBurn")->text(), QStringLiteral(" 烧写中 "));
        QVERIFY(!Button("StartBurn")->isEnabled());
        QCOMPARE(Label("objSum"), QStringLiteral("2"));
        QVERIFY(WaitCommands());
        QCOMPARE(m_lstWrites, (QStringList{"3-2 0", "3-1 0"}));
        FinishBurns({"3-1"});
        QVERIFY(BatchOver());
        QCOMPARE(ResultRows().size(), 2);
        QVERIFY(ResultRows().contains("3-2 成功"));
        QVERIFY(ResultRows().contains("3-1 失败"));
        for (int r = 0; r < 2; ++r)
        {
            const bool bFailed = Results()->item(r, 1)->text() == QStringLiteral("失败");
            for (int c = 0; c < 2; ++c)
            {
                QCOMPARE(Results()->item(r, c)->foreground().color(), bFailed ? QColor(255, 0, 58) : QColor(Qt::black));
                QCOMPARE(Results()->item(r, c)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
            }
        }
        QCOMPARE(Label("objSuccessNum"), QStringLiteral("1"));
        QCOMPARE(Label("objFailedNum"), QStringLiteral("1"));
        QCOMPARE(Button("StartBurn")->text(), QStringLiteral("启动烧写"));
        QVERIFY(Button("StartBurn")->isEnabled());
        QCOMPARE(Button("StartBurn")->styleSheet(), QStringLiteral("background:#54D263;"));
        QCOMPARE(m_lstEdit, (QList<bool>{false, true}));
    }

    // A finished board removed while the others still run keeps its success; a report of a
    // board outside the batch, or after it, adds nothing and re-opens nothing.
    void oneResultPerBoard()
    {
        QVERIFY(ReadyEmmcPage());
        QVERIFY(Plug("1-1"));
        QVERIFY(Plug("1-2"));
        Emmc()->ConfirmStart();
        QVERIFY(WaitCommands());
        m_pFake->Send(FakeTranscripts::Strings(FakeTranscripts::EmmcBurn(ImageNames())), m_mapConn["1-1"]);
        QTRY_COMPARE(ResultRows(), QStringList{"1-1 成功"});
        Attach("1-1", false);  // "请手动退出USBBOOT模式": the operator takes the board away
        QVERIFY(m_pPage->IsRunning());
        QCOMPARE(ResultRows(), QStringList{"1-1 成功"});
        QCOMPARE(Label("objFailedNum"), QStringLiteral("0"));
        FinishBurns();
        QVERIFY(BatchOver());
        QCOMPARE(ResultRows(), (QStringList{"1-1 成功", "1-2 成功"}));
        QCOMPARE(m_lstEdit, (QList<bool>{false, true}));

        // Outside a batch: no row, no end-of-batch actions.
        emit ClientAt(1)->SendDevBurnStatus("1-2", true);
        QCOMPARE(ResultRows().size(), 2);
        QCOMPARE(m_lstEdit, (QList<bool>{false, true}));
    }

    // A board the service reports gone while the start is being handled: the batch has already
    // collected it, so it counts as a failure of the batch, whether its command went out (first
    // row) or was still to come (second row); the batch ends with the other board's result.
    void removalRacingTheStart_data()
    {
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QString>("stays");
        QTest::newRow("board started first") << "1-1" << "1-2";
        QTest::newRow("board still to start") << "1-2" << "1-1";
    }
    void removalRacingTheStart()
    {
        QFETCH(QString, gone);
        QFETCH(QString, stays);
        QVERIFY(ReadyEmmcPage());
        QVERIFY(Plug("1-1"));
        QVERIFY(Plug("1-2"));
        QTRY_VERIFY(Button("StartBurn")->isEnabled());
        // The service's board thread reports the removal; the GUI thread is busy with the click.
        std::thread([&] { Attach(gone, false); }).join();
        Emmc()->ConfirmStart();
        QCOMPARE(Label("objSum"), QStringLiteral("2"));
        QTRY_COMPARE(ResultRows(), QStringList{gone + " 失败"});
        QVERIFY(WaitCommands());
        FinishBurns();
        QVERIFY(BatchOver());
        QCOMPARE(ResultRows(), (QStringList{gone + " 失败", stays + " 成功"}));
        QCOMPARE(m_lstEdit, (QList<bool>{false, true}));
    }

    // Without a checked package and U-Boot set no batch starts, and a stray report can't open
    // the start button.
    void startNeedsCheckedImage()
    {
        QVERIFY(QFile::remove(RootOf(*m_pApp) + "/UBoot_SDK/sysinit.img"));
        // Listening once the page is built, as its host does: the first check's line still comes.
        MakePage<ImageBurnWnd>();
        Emmc()->StartInitCopy();
        QTRY_VERIFY(m_log.contains("-UBoot路径无效，未包含sysinit.img文件"));
        QTRY_VERIFY(m_log.filter("检测完成！").size() == 1);
        QVERIFY(Plug("1-1"));
        QTRY_COMPARE(Label("objDevStatus"), QStringLiteral("  检测到设备 1 个  "));
        QVERIFY(!m_pPage->ImageReady());
        QVERIFY(!Button("StartBurn")->isEnabled());
        Emmc()->ConfirmStart();
        QVERIFY(!m_pPage->IsRunning());
        QVERIFY(m_lstWrites.isEmpty());
        QCOMPARE(m_log.last(), QStringLiteral("-镜像烧写: 镜像检测未完成或未通过,请等待检测完成或重新浏览镜像路径"));
        emit ClientAt(0)->SendDevBurnStatus("1-1", false);
        QVERIFY(!Button("StartBurn")->isEnabled());
        QVERIFY(m_lstEdit.isEmpty());

        // Once the set is whole again (the MDK toggle checks it again) the start opens.
        QVERIFY(burnpkg::WriteUbootSet(RootOf(*m_pApp) + "/UBoot_SDK"));
        Emmc()->ui.objCheckMdk->setChecked(true);
        Emmc()->ui.objCheckMdk->setChecked(false);
        QTRY_VERIFY(m_pPage->ImageReady());
        QTRY_VERIFY(Button("StartBurn")->isEnabled());
    }

    // An image touched after its check: the start is refused without a word and the package
    // checked again; the next start goes. A missing image refuses with its line.
    void packageChangedAfterCheck()
    {
        QVERIFY(ReadyEmmcPage());
        QVERIFY(Plug("1-1"));
        QFile f(RootOf(*m_pApp) + "/eMMCimg/boot.subimg");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        f.close();
        const int iChecks = m_log.filter("检测完成！").size();
        Emmc()->ConfirmStart();
        QVERIFY(!m_pPage->IsRunning());
        QVERIFY(!m_pPage->ImageReady());
        QTRY_COMPARE(m_log.filter("检测完成！").size(), iChecks + 1);
        QTRY_VERIFY(m_pPage->ImageReady());
        Emmc()->ConfirmStart();
        QVERIFY(m_pPage->IsRunning());
        QVERIFY(WaitCommands());
        FinishBurns();
        QVERIFY(BatchOver());

        QVERIFY(QFile::remove(RootOf(*m_pApp) + "/eMMCimg/system.subimg"));
        Emmc()->ConfirmStart();
        QVERIFY(!m_pPage->IsRunning());
        QCOMPARE(m_log.last(), QStringLiteral("-镜像烧写:镜像路径下缺少system.subimg文件"));
    }

    // The devinfo action never reaches a board: the image root's list loses it before a burn.
    void devinfoLeftOut()
    {
        QVERIFY(ReadyEmmcPage());
        QVERIFY(Plug("1-1"));
        // A list that can't be rewritten (a full disk) refuses the start, in red: the burn would
        // write the package's devinfo over every board's own.
        {
            FileSizeLimit cap(0);
            QVERIFY(cap.IsSet());
            Emmc()->ConfirmStart();
        }
        QVERIFY(!m_pPage->IsRunning());
        QVERIFY2(m_log.last().startsWith("-") && m_log.last().contains("emmc_image_list"), qPrintable(m_log.last()));
        QCOMPARE(m_lstWrites, QStringList());
        Emmc()->ConfirmStart();
        QVERIFY(m_pPage->IsRunning());
        QFile list(RootOf(*m_pApp) + "/eMMCimg/emmc_image_list");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.readAll(), QByteArray("tiny.subimg,sd3\r\nboot.subimg,sd3\r\nsystem.subimg,sd4\r\nformat,sd6\r\n"));
        QVERIFY(WaitCommands());
        FinishBurns();
        QVERIFY(BatchOver());
    }

    // A chosen package outside the image root is copied into it; a cancelled dialog changes
    // nothing; the U-Boot dialog works the same with MDK.
    void browse()
    {
        QVERIFY(ReadyEmmcPage());
        const QString strUsb = m_pApp->FilePath("usb/pkg");
        QVERIFY(burnpkg::WriteEmmcPackage(strUsb, burnpkg::ImagesOfSize(3 * 1048576), 5));
        AnswerDialog(QString());
        QTest::mouseClick(Emmc()->ui.BtnBrowse, Qt::LeftButton);
        QCOMPARE(Emmc()->ui.objFilePath->text(), RootOf(*m_pApp) + "/eMMCimg/");
        QVERIFY(m_pPage->ImageReady());

        AnswerDialog(strUsb);
        QTest::mouseClick(Emmc()->ui.BtnBrowse, Qt::LeftButton);
        QCOMPARE(Emmc()->ui.objFilePath->text(), strUsb);
        QCOMPARE(Emmc()->ui.objFilePath->toolTip(), strUsb);
        QTRY_VERIFY(m_pPage->ImageReady());
        QVERIFY(m_log.contains("+检测完成！镜像烧写:选择镜像路径" + strUsb + "成功,路径下共有 4 个镜像文件。"));
        QVERIFY(QFile::exists(RootOf(*m_pApp) + "/eMMCimg/cache.subimg"));
        QVERIFY(!QFile::exists(RootOf(*m_pApp) + "/eMMCimg/tiny.subimg"));
        QVERIFY(QFile::exists(strUsb + "/cache.subimg"));

        const QString strMdk = m_pApp->FilePath("usb/mdk");
        QVERIFY(burnpkg::WriteUbootSet(strMdk, 9));
        Emmc()->ui.objCheckMdk->setChecked(true);
        QVERIFY(!Emmc()->ui.groupBox_3->isHidden());
        AnswerDialog(strMdk);
        QTest::mouseClick(Emmc()->ui.BtnBrowseUboot, Qt::LeftButton);
        QTRY_VERIFY(m_log.contains("+检测完成！镜像烧写:选择MDK UBoot路径" + strMdk + "成功"));
        QTRY_VERIFY(m_pPage->ImageReady());
        QFile a(strMdk + "/minildr.img"), b(RootOf(*m_pApp) + "/minildr.img");
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());
        // Unticking shows the image root's own set again; the chosen MDK folder is kept.
        Emmc()->ui.objCheckMdk->setChecked(false);
        QCOMPARE(Emmc()->ui.objFilePathUboot->text(), RootOf(*m_pApp) + "/UBoot_SDK");
        Emmc()->ui.objCheckMdk->setChecked(true);
        QCOMPARE(Emmc()->ui.objFilePathUboot->text(), strMdk);
    }

    // Paths "./..." of the configuration stand for the application directory and are saved
    // absolute; an empty section gives the defaults and is filled at exit.
    void configuration_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("spiShown");
        QTest::addColumn<bool>("bMdk");
        QTest::newRow("no file") << QByteArray() << "images_vs680/eMMCimg/" << "images_vs680/SpiFlash/spi_uboot_en.bin"
                                 << false;
        QTest::newRow("empty sections")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><emmcburn><devcnt>0</devcnt></emmcburn>"
                          "<spiburn><devcnt>0</devcnt></spiburn></root>\n")
            << "images_vs680/eMMCimg/" << "images_vs680/SpiFlash/spi_uboot_en.bin" << false;
        QTest::newRow("own paths")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><emmcburn><devcnt>1</devcnt>"
                          "<dev0 vid=\"1739\" pid=\"177\" imagepath=\"./pkgs/a\" socpath=\"./mdk\" mdk=\"1\"/>"
                          "</emmcburn><spiburn><devcnt>1</devcnt><dev0 vid=\"1739\" pid=\"177\" "
                          "imagepath=\"./spi/x.bin\" socpath=\"./mdk\"/></spiburn></root>\n")
            << "pkgs/a" << "spi/x.bin" << true;
    }
    void configuration()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, shown);
        QFETCH(QString, spiShown);
        QFETCH(bool, bMdk);
        if (!config.isEmpty())
            QVERIFY(Write(m_pApp->FilePath("config/InitPara.xml"), config));
        const QString strApp = m_pApp->Path() + "/";
        MakePage<ImageBurnWnd>();
        QCOMPARE(Emmc()->ui.objFilePath->text(), strApp + shown);
        QCOMPARE(Emmc()->ui.objCheckMdk->isHidden(), !bMdk);
        m_pPage.reset();
        MakePage<ImageBurnSpiFlashWnd>();
        QCOMPARE(m_pPage->findChild<QLineEdit*>("objFilePath")->text(), strApp + spiShown);
        m_pPage.reset();
        QFile f(m_pApp->FilePath("config/InitPara.xml"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        QVERIFY2(saved.contains("imagepath=\"" + (strApp + shown).toUtf8() + "\""), saved.constData());
        QVERIFY2(saved.contains("imagepath=\"" + (strApp + spiShown).toUtf8() + "\""), saved.constData());
        QVERIFY(!saved.contains("\"./"));
    }

    void editLockAndHelp()
    {
        QVERIFY(ReadyEmmcPage());
        QVERIFY(Plug("1-1"));
        QTRY_VERIFY(Button("StartBurn")->isEnabled());
        emit m_pPage->SendEdit(false);
        for (QWidget* w : {static_cast<QWidget*>(Emmc()->ui.BtnBrowse), static_cast<QWidget*>(Emmc()->ui.objCheckMdk),
                           static_cast<QWidget*>(Emmc()->ui.StartBurn), static_cast<QWidget*>(Emmc()->ui.StartErase)})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(Emmc()->ui.BtnBrowseUboot->isEnabled());
        emit m_pPage->SendEdit(true);
        QVERIFY(Emmc()->ui.BtnBrowse->isEnabled());
        QVERIFY(Emmc()->ui.StartBurn->isEnabled());
        QVERIFY(Emmc()->ui.StartErase->isHidden());

        QVERIFY(Emmc()->ui.groupBox->isHidden());
        QTest::mouseClick(Emmc()->ui.objBtnHelp, Qt::LeftButton);
        QVERIFY(!Emmc()->ui.groupBox->isHidden());
        QTest::mouseClick(Emmc()->ui.objBtnHelp, Qt::LeftButton);
        QVERIFY(Emmc()->ui.groupBox->isHidden());

        m_pPage.reset();
        MakePage<ImageBurnSpiFlashWnd>();
        emit m_pPage->SendEdit(false);
        QVERIFY(!Button("BtnBrowse")->isEnabled());
        emit m_pPage->SendEdit(true);
        QVERIFY(Button("BtnBrowse")->isEnabled());
    }

    // The erase batch: the erase records from the erase part list, the operator's answer, and
    // the two stages on the board.
    void eraseBatch()
    {
        using namespace FakeTranscripts;
        m_pFake->SetReply("mmc part", Strings(EraseListing({{"factory_setting", 0x800, 0x17ff}, {"boot", 0x1800, 0x3fff}}),
                                              Packing::Packed));
        m_pFake->SetReply("l2emmc EraseEMMC", Strings(EraseRun(3)));
        QVERIFY(ReadyEmmcPage());
        QVERIFY(Plug("1-1"));
        QTRY_VERIFY(Emmc()->ui.StartErase->isEnabled());
        QString strAsked;
        ModalHook::Set([&](QDialog& dlg) {
            strAsked = static_cast<QMessageBox&>(dlg).text();
            return int(QMessageBox::No);
        });
        emit Emmc()->ui.StartErase->clicked();
        QCOMPARE(strAsked, QStringLiteral("确定要擦除所有在UBoot模式的设备么？"));
        QVERIFY(!m_pPage->IsRunning());
        QVERIFY(m_lstWrites.isEmpty());

        ModalHook::Set([](QDialog&) { return int(QMessageBox::Yes); });
        emit Emmc()->ui.StartErase->clicked();
        QVERIFY(m_pPage->IsRunning());
        QCOMPARE(Emmc()->ui.StartErase->text(), QStringLiteral(" 擦除中 "));
        QCOMPARE(m_lstWrites, QStringList{"1-1 2"});
        QVERIFY(BatchOver());
        QCOMPARE(ResultRows(), QStringList{"1-1 成功"});
        QCOMPARE(Emmc()->ui.StartErase->text(), QStringLiteral("擦除eMMC"));
        QFile list(RootOf(*m_pApp) + "/EraseEMMC/emmc_part_list");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(list.readAll().startsWith("#GPT\r\nfactory_setting,"));
    }

    // The SPI-flash page: its file checked and copied when it is bound, three boards burnt.
    void spiBatch()
    {
        m_pFake->SetReply("imgload usbs SpiFlash/", FakeTranscripts::Strings(FakeTranscripts::SpiOk()));
        const QString strBin = m_pApp->FilePath("usb/new.bin");
        QVERIFY(burnpkg::WritePatternFile(strBin, 300 * 1024, 8));
        MakePage<ImageBurnSpiFlashWnd>();
        auto* pSpi = static_cast<ImageBurnSpiFlashWnd*>(m_pPage.get());
        pSpi->StartInitCopy();
        QTRY_VERIFY(pSpi->ImageReady());  // the configured default, already in "SpiFlash"
        AnswerDialog(strBin);
        QTest::mouseClick(Button("BtnBrowse"), Qt::LeftButton);
        QVERIFY(!pSpi->ImageReady());
        QTRY_VERIFY(pSpi->ImageReady());
        QCOMPARE(QDir(RootOf(*m_pApp) + "/SpiFlash").entryList(QDir::Files), QStringList{"new.bin"});
        for (const QString p : {"1-1", "1-2", "1-3"})
            QVERIFY(Plug(p));
        QTRY_VERIFY(Button("StartBurn")->isEnabled());
        pSpi->ConfirmStart();
        QCOMPARE(Label("objSum"), QStringLiteral("3"));
        QVERIFY(BatchOver());
        QCOMPARE(ResultRows().size(), 3);
        QCOMPARE(ResultRows().filter("成功").size(), 3);
        QTRY_COMPARE(m_lstWrites, (QStringList{"1-1 3", "1-2 3", "1-3 3"}));
        for (const QString p : {"1-1", "1-2", "1-3"})
            QVERIFY(m_pFake->Lines(m_mapConn[p]).contains(
                "imgload usbs SpiFlash/new.bin 0x100000 && spinit && erase f0000000 +200000 && cp.b 0x100000 "
                "0xf0000000 0x200000\n"));

        // A file too large for the flash is refused at its check: no start from it.
        const QString strBig = m_pApp->FilePath("usb/big.bin");
        QVERIFY(burnpkg::WritePatternFile(strBig, 0x200000 + 1, 9));
        AnswerDialog(strBig);
        QTest::mouseClick(Button("BtnBrowse"), Qt::LeftButton);
        QTRY_VERIFY(m_log.filter("超过SPI Flash可烧写的2MB").size() == 1);
        QVERIFY(!pSpi->ImageReady());
        QVERIFY(!Button("StartBurn")->isEnabled());
        pSpi->ConfirmStart();
        QVERIFY(!pSpi->IsRunning());
    }

    // Closing the page while a long copy runs: the copy stops, and no image lies half-written
    // where a board would read it.
    void closeDuringCopy()
    {
        QVERIFY(ReadyEmmcPage());
        const QString strUsb = m_pApp->FilePath("usb/big");
        QVERIFY(burnpkg::WriteEmmcPackage(strUsb, {{"big.subimg", 0, "sd4"}}));
        QFile big(strUsb + "/big.subimg");
        QVERIFY(big.open(QIODevice::ReadWrite) && big.resize(qint64(800) * 1048576));
        big.close();
        AnswerDialog(strUsb);
        QTest::mouseClick(Emmc()->ui.BtnBrowse, Qt::LeftButton);
        QTRY_VERIFY(m_log.contains("-正在对镜像文件进行检测，请稍等..."));
        m_pPage.reset();
        const QFileInfo copy(RootOf(*m_pApp) + "/eMMCimg/big.subimg");
        QVERIFY(!copy.exists() || copy.size() == qint64(800) * 1048576);
        QCOMPARE(QDir(RootOf(*m_pApp) + "/eMMCimg").entryList({"*.subimg.*"}, QDir::Files | QDir::Hidden), QStringList());
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestBurnPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_burnpage.moc"
