// Screenshots of the boot-logo and userdata sub-pages after a run on the simulated Android
// board, taken from a real X display (run under Xvfb as a test):
//   shot_logo_userdata OUT_DIR   ->  OUT_DIR/param-logo.png, OUT_DIR/param-userdata.png
// Each sub-page sits in a white box as on the parameter page, with the user-log lines it sent
// below it. The boot-logo page converts a picture with Debian's ffmpeg, writes it to the board
// (fastboot and back), then shows its preview.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "FakeAndroidTools.h"
#include "GlobalClass.h"
#include "ModalHook.h"
#include "SimAndroidBoard.h"
#include "Startup.h"
#include "UpdateLogoWnd.h"
#include "UserDataWnd.h"

namespace
{
// Runs the event loop until done() or the time is up.
bool WaitFor(const std::function<bool()>& done, int iMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < iMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void Settle(int iMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < iMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Answers every message box: Yes where there is one, else OK.
void AnswerBoxes()
{
    ModalHook::Set([](QDialog& dlg) {
        auto* pBox = qobject_cast<QMessageBox*>(&dlg);
        if (!pBox)
            return int(QDialog::Rejected);
        return int(pBox->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
    });
}

// A sub-page in a white box as the host holds it, with its log lines beside it; room below the
// page for the preview popup.
class Frame : public QWidget
{
public:
    Frame(QWidget* pPage, const char* pTitle, int iRoomBelow)
    {
        setWindowTitle(QString::fromLatin1(pTitle));
        QFile css(QStringLiteral(":/style/blue.css"));
        if (css.open(QIODevice::ReadOnly))
            setStyleSheet(QString::fromUtf8(css.readAll()));
        auto* pLayout = new QGridLayout(this);
        auto* pBox = new QGroupBox(this);
        pBox->setStyleSheet(QStringLiteral("background-color: #FFFFFF;\nborder-radius: 3px;"));
        auto* pBoxLayout = new QVBoxLayout(pBox);
        pBoxLayout->setContentsMargins(3, 3, 3, 3);
        pBoxLayout->addWidget(pPage);
        pLayout->addWidget(pBox, 0, 0);
        pLayout->addItem(new QSpacerItem(10, iRoomBelow, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0);
        m_pLog = new QPlainTextEdit(this);
        m_pLog->setReadOnly(true);
        m_pLog->setMinimumWidth(330);
        pLayout->addWidget(m_pLog, 0, 1, 2, 1);
    }
    void Log(const QString& strLog, bool bSuccess)
    {
        m_pLog->appendHtml(QStringLiteral("<span style=\"color:%1\">%2</span>")
                               .arg(bSuccess ? QStringLiteral("#000000") : QStringLiteral("#FF003A"), strLog.toHtmlEscaped()));
    }

private:
    QPlainTextEdit* m_pLog = nullptr;
};

bool Grab(const QRect& rect, const QString& strOut)
{
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height());
    const bool bOk = !shot.isNull() && shot.save(strOut, "PNG");
    std::printf("%s: %s (%dx%d)\n", bOk ? "saved" : "cannot write", qPrintable(strOut), rect.width(), rect.height());
    return bOk;
}

QImage LogoPicture()
{
    QImage img(1280, 720, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient grad(0, 0, 1280, 720);
    grad.setColorAt(0, QColor(16, 60, 140));
    grad.setColorAt(1, QColor(20, 170, 200));
    p.fillRect(img.rect(), grad);
    QFont font;
    font.setPixelSize(160);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("KESTRA"));
    return img;
}

bool ShootLogo(const QString& strOutDir)
{
    FakeAndroidTools tools; // before the testbed: see FakeAndroidTools.h
    UsbTestbed bed;
    SimAndroidBoard board(bed);
    board.AttachTools(tools);
    board.SetSwitchDelayMs(300);
    board.Plug(SimAndroidBoard::Mode::Adb);
    QDir().mkpath(tools.AppDir() + "/pictures");
    const QString strPic = tools.AppDir() + "/pictures/kestra logo.png";
    if (!LogoPicture().save(strPic))
        return false;

    GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
    auto* pPage = new UpdateLogoWnd;
    Frame frame(pPage, "param-logo", 330);
    QObject::connect(pPage, &UpdateLogoWnd::SendLog, [&frame](QString s, bool b) { frame.Log(s, b); });
    frame.resize(900, 420);
    frame.move(200, 40);
    frame.show();
    pPage->RefreshDevs();
    pPage->SetBtnEnable(true);

    bool bGenerated = false;
    QObject::connect(pPage, &UpdateLogoWnd::GenFileFinish, [&bGenerated] { bGenerated = true; });
    pPage->ChoosePicture(strPic);
    auto* pWrite = pPage->findChild<QPushButton*>(QStringLiteral("objUpdateLogo"));
    if (!WaitFor([&] { return bGenerated && pWrite->isEnabled(); }))
    {
        std::fprintf(stderr, "shot_logo_userdata: the picture was not converted\n");
        return false;
    }
    pPage->PicWnd().hide();
    pWrite->click();
    if (!WaitFor([&] { return !pPage->IsBusy() && board.CurrentMode() == SimAndroidBoard::Mode::Adb; }))
    {
        std::fprintf(stderr, "shot_logo_userdata: the update did not end\n");
        return false;
    }
    pPage->findChild<QPushButton*>(QStringLiteral("objBtnPreview"))->click();
    Settle(1500);
    const QRect rect = frame.frameGeometry().united(pPage->PicWnd().frameGeometry()).adjusted(-10, -10, 10, 10);
    return Grab(rect, strOutDir + "/param-logo.png");
}

bool ShootUserdata(const QString& strOutDir)
{
    FakeAndroidTools tools;
    tools.ShellText(QStringLiteral("cat /sys/block/mmcblk0/size"), "30535680\n");
    const QString strPkg = tools.AppDir() + "/images_vs680/eMMCimg";
    QDir().mkpath(strPkg);
    QFile part(strPkg + "/emmc_part_list");
    QFile image(strPkg + "/emmc_image_list");
    QFile user(tools.AppDir() + "/userdata_16g.subimg");
    if (!part.open(QIODevice::WriteOnly) || !image.open(QIODevice::WriteOnly) || !user.open(QIODevice::WriteOnly))
        return false;
    part.write("#GPT\r\nboot_a,0,64,\r\nsystem_a,0,2048,\r\nuserdata,0,1,");
    image.write("boot.subimg,sd1\r\nsystem.subimg,sd2\r\nuserdata.subimg,sd3");
    user.write(QByteArray(4096, 'U'));
    part.close();
    image.close();
    user.close();

    GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
    auto* pPage = new UserDataWnd;
    Frame frame(pPage, "param-userdata", 0);
    QObject::connect(pPage, &UserDataWnd::SendLog, [&frame](QString s, bool b) { frame.Log(s, b); });
    frame.resize(820, 170);
    frame.move(60, 60);
    frame.show();
    pPage->SetBtnEnable(true);
    pPage->findChild<QPushButton*>(QStringLiteral("objGetEmmcSize"))->click();
    if (!WaitFor([&] { return !pPage->IsBusy(); }))
        return false;
    pPage->SetImageFolder(strPkg);
    pPage->SetUserdataImage(tools.AppDir() + "/userdata_16g.subimg");
    pPage->findChild<QPushButton*>(QStringLiteral("objGenerate"))->click();
    if (!WaitFor([&] { return !pPage->IsBusy(); }))
        return false;
    Settle(800);
    return Grab(frame.frameGeometry().adjusted(-10, -10, 10, 10), strOutDir + "/param-userdata.png");
}
}

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    QApplication::setFont(MakeAppFont());
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: shot_logo_userdata OUT_DIR\n");
        return 2;
    }
    const QString strOutDir = QString::fromLocal8Bit(argv[1]);
    AnswerBoxes();
    QDir().mkpath(strOutDir);
    const bool bLogo = ShootLogo(strOutDir);
    const bool bUserdata = ShootUserdata(strOutDir);
    return bLogo && bUserdata ? 0 : 1;
}
