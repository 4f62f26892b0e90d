// Screenshots of the key-injection and the serial-number/MAC sub-pages after a run on the
// simulated Android board, taken from the X server's picture (run under Xvfb):
//   param_screens OUT_DIR     ->  OUT_DIR/param-keys.png, OUT_DIR/param-sn-mac.png
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QtTest>

#include "BurnKeyWnd.h"
#include "BurnSNMACWnd.h"
#include "MiddleLayer.h"
#include "ParamBench.h"
#include "Resources.h"

namespace
{
bool Fail(const char* pWhy)
{
    std::fprintf(stderr, "param_screens: %s\n", pWhy);
    return false;
}

// The widget's area of the window as the X server shows it, once two grabs agree.
QImage Grab(QWidget* pWidget)
{
    QWidget* pWindow = pWidget->window();
    const QRect rect(pWidget->mapTo(pWindow, QPoint(0, 0)), pWidget->size());
    QImage last;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000)
    {
        pWindow->repaint();
        QCoreApplication::processEvents();
        const QImage img = pWindow->screen()
                               ->grabWindow(pWindow->winId(), rect.x(), rect.y(), rect.width(), rect.height())
                               .toImage();
        if (!img.isNull() && img == last)
            return img;
        last = img;
        QTest::qWait(100);
    }
    return QImage();
}

bool Save(QWidget* pWidget, const QString& strPath)
{
    const QImage img = Grab(pWidget);
    if (img.isNull() || img.pixelColor(0, 0) == img.pixelColor(img.width() / 2, img.height() / 2))
        return Fail("no settled picture");
    if (!img.save(strPath, "PNG"))
        return Fail("the picture can't be written");
    std::printf("param_screens: %s (%dx%d)\n", qPrintable(strPath), img.width(), img.height());
    return true;
}

bool Run(const QString& strOut)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return Fail("not on an X server");
    ParamBench b;
    if (!b.WaitOneBoard())
        return Fail("the simulated board was not counted");
    QWidget* pHost = b.m_pHost.get();
    // Dressed as inside the main window.
    KestraInitResources();
    QFile css(QStringLiteral(":/style/blue.css"));
    if (css.open(QIODevice::ReadOnly))
        pHost->setStyleSheet(QString::fromUtf8(css.readAll()));
    pHost->resize(760, 560);
    if (!QTest::qWaitForWindowExposed(pHost))
        return Fail("the page was never shown");

    // A key injection with automatic increment.
    QTemporaryDir keys;
    for (const char* pName : {"key00000007.img", "key00000008.img"})
    {
        QFile f(keys.filePath(QString::fromLatin1(pName)));
        if (!f.open(QIODevice::WriteOnly) || f.write("KEY") != 3)
            return Fail("no key files");
    }
    b.m_tools.ShellText(QStringLiteral("provision_local_write_all.sh *"),
                        "WRITE EMMC COMPLETE\nWRITE OTP COMPLETE\nWRITE APP KEY COMPLETE\n");
    BurnKeyWnd& k = b.Key();
    k.ui.objCheckIns->setChecked(true);
    k.ui.objBroadSN->setText(QStringLiteral("AB0012"));
    k.ui.objBroadKey->setText(keys.filePath(QStringLiteral("key00000007.img")));
    b.AnswerBoxes(true);
    QTest::mouseClick(k.ui.objBurn, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !k.IsBusy(); }, 20000) || !b.WaitResult(CmdKillAdb))
        return Fail("the injection did not end");
    if (!b.Logs().contains(QStringLiteral("+板卡AB0012注入key00000007.img成功")))
        return Fail("the injection failed");

    // A serial-number read through the property and a MAC read through infotool.
    b.m_tools.ShellText(QStringLiteral("infotool -get mac"), "mac=AC:82:0c:e0:EE:B3\n");
    BurnSNMACWnd& s = b.SnMac();
    for (QPushButton* pBtn : {s.ui.objBtnReadSN, s.ui.objBtnReadMAC})
    {
        b.Clear();
        QTest::mouseClick(pBtn, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !s.IsBusy(); }, 20000) || !b.WaitResult(CmdKillAdb))
            return Fail("a read did not end");
    }
    if (s.ui.objSN->text() != QLatin1String("KESTRA0001") || s.ui.objMAC->text() != QLatin1String("AC:82:0c:e0:EE:B3"))
        return Fail("the reads brought back other values");

    QDir().mkpath(strOut);
    return Save(pHost->findChild<QWidget*>(QStringLiteral("groupBox")), strOut + QStringLiteral("/param-keys.png")) &&
           Save(pHost->findChild<QWidget*>(QStringLiteral("groupBox_2")), strOut + QStringLiteral("/param-sn-mac.png"));
}
}

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QApplication app(argc, argv);
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: param_screens OUT_DIR\n");
        return 2;
    }
    return Run(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
