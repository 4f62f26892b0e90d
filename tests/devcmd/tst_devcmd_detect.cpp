// Android board detection on a simulated USB bus (umockdev), with the fake tools switching the
// board between adb and fastboot mode.
#include <QtTest>

#include "AdbDeviceDetect.h"
#include "FakeAndroidTools.h"
#include "SimAndroidBoard.h"

namespace
{
using Change = QPair<bool, bool>; // (bIsAdd, bIsAdb)

QList<Change> Changes(const QSignalSpy& spy)
{
    QList<Change> lst;
    for (const QList<QVariant>& args : spy)
        lst.append({args.at(0).toBool(), args.at(1).toBool()});
    return lst;
}

QStringList Devs(AdbDeviceDetect& det, bool bWithFastboot)
{
    QStringList lst;
    for (const AdbDevInfo& d : det.GetDevs(bWithFastboot))
    {
        lst << d.strPath + (d.bIsAdb ? QStringLiteral(" adb") : QStringLiteral(" fastboot"));
        if (d.bFlag)
            lst << QStringLiteral("flag set");
    }
    return lst;
}

bool RunTool(const FakeAndroidTools& t, const QString& strTool, const QStringList& args)
{
    QProcess p;
    p.start(t.ToolPath(strTool), args);
    return p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}

class TestDetect : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rebootIntoBootloaderAndBack();
    void learnsNewFastbootProduct();
    void learnsKeyOfTheEventNotOfTheBoardNow();
    void ignoresOtherInterfacesAndActions();
    void twoDetectorsBothReport();
    void serialOfLastInterface();
};

void TestDetect::rebootIntoBootloaderAndBack()
{
    FakeAndroidTools t(false); // before the testbed: see FakeAndroidTools.h
    UsbTestbed bed;
    SimAndroidBoard board(bed);
    board.AttachTools(t);
    board.Plug(SimAndroidBoard::Mode::Adb);
    AdbDeviceDetect det;
    QSignalSpy spy(&det, &AdbDeviceDetect::AdbDevChanged);
    QCOMPARE(Devs(det, true), QStringList{"2-1.4.2 adb"});

    QVERIFY(RunTool(t, QStringLiteral("adb"), {"reboot", "bootloader"}));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(Changes(spy), (QList<Change>{{false, true}, {true, false}}));
    QCOMPARE(Devs(det, true), QStringList{"2-1.4.2 fastboot"});
    QCOMPARE(Devs(det, false), QStringList{});
    QCOMPARE(t.Mode(), QStringLiteral("fastboot"));

    spy.clear();
    QVERIFY(RunTool(t, QStringLiteral("fastboot"), {"reboot"}));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(Changes(spy), (QList<Change>{{false, false}, {true, true}}));
    QCOMPARE(Devs(det, true), QStringList{"2-1.4.2 adb"});
}

void TestDetect::learnsNewFastbootProduct()
{
    UsbTestbed bed;
    SimAndroidBoard board(bed, QStringLiteral("3-2"));
    board.SetIds(SimAndroidBoard::Mode::Fastboot, 0x18d1, 0xd00d);
    board.Plug(SimAndroidBoard::Mode::Adb);
    AdbDeviceDetect det;
    QSignalSpy spy(&det, &AdbDeviceDetect::AdbDevChanged);
    board.SwitchTo(SimAndroidBoard::Mode::Fastboot);
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(Changes(spy).last(), Change(true, false));
    QCOMPARE(Devs(det, true), QStringList{"3-2 fastboot"});
    QCOMPARE(Devs(det, false), QStringList{});
    // A detector that did not see the arrival does not know the product.
    AdbDeviceDetect other;
    QCOMPARE(Devs(other, true), QStringList{});
}

// The GUI thread is busy while a board of a new product reboots into its bootloader: by the time
// the adb arrival is handled, the board at that place is already in fastboot mode. The adb key
// learned must be the one the arrival carried, or every fastboot board of that product would
// be listed as adb from then on.
void TestDetect::learnsKeyOfTheEventNotOfTheBoardNow()
{
    UsbTestbed bed;
    AdbDeviceDetect det;
    QSignalSpy spy(&det, &AdbDeviceDetect::AdbDevChanged);
    SimAndroidBoard board(bed, QStringLiteral("3-1"), QStringLiteral("K1"));
    board.SetIds(SimAndroidBoard::Mode::Adb, 0x18d1, 0xa00a);
    board.SetIds(SimAndroidBoard::Mode::Fastboot, 0x18d1, 0xd00d);
    // No event is handled between these: the arrival, the removal and the new arrival queue up.
    board.Plug(SimAndroidBoard::Mode::Adb);
    board.Unplug();
    board.Plug(SimAndroidBoard::Mode::Fastboot);
    QTRY_COMPARE(spy.count(), 3);
    QCOMPARE(Changes(spy), (QList<Change>{{true, true}, {false, true}, {true, false}}));
    QCOMPARE(Devs(det, true), QStringList{"3-1 fastboot"});

    SimAndroidBoard second(bed, QStringLiteral("3-2"), QStringLiteral("K2"));
    second.SetIds(SimAndroidBoard::Mode::Fastboot, 0x18d1, 0xd00d);
    second.Plug(SimAndroidBoard::Mode::Fastboot);
    QTRY_COMPARE(spy.count(), 4);
    QCOMPARE(Devs(det, true), (QStringList{"3-1 fastboot", "3-2 fastboot"}));
    QCOMPARE(Devs(det, false), QStringList{});
}

void TestDetect::ignoresOtherInterfacesAndActions()
{
    UsbTestbed bed;
    SimAndroidBoard board(bed);
    board.Plug(SimAndroidBoard::Mode::Adb);
    AdbDeviceDetect det;
    QSignalSpy spy(&det, &AdbDeviceDetect::AdbDevChanged);
    // A mass-storage stick, a vendor interface of another subclass, and other actions on the
    // board's own interface.
    const QString strStick = bed.AddUsbDevice(QStringLiteral("1-3"), 0x0781, 0x5567, QStringLiteral("S1"), 0x08, 0x06, 0x50);
    const QString strVendor = bed.AddUsbDevice(QStringLiteral("1-4"), 0x18d1, 0x4ee7, QStringLiteral("V1"), 0xff, 0x43, 0x01);
    bed.Uevent(UsbTestbed::InterfacePath(board.SysPath()), "change");
    bed.Uevent(UsbTestbed::InterfacePath(board.SysPath()), "bind");
    bed.RemoveUsbDevice(strStick);
    bed.RemoveUsbDevice(strVendor);
    // Events arrive in order: once this board's arrival is seen, the others were passed over.
    SimAndroidBoard second(bed, QStringLiteral("1-5"), QStringLiteral("K2"));
    second.Plug(SimAndroidBoard::Mode::Adb);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(Changes(spy), QList<Change>{Change(true, true)});
    QCOMPARE(Devs(det, true), (QStringList{"1-5 adb", "2-1.4.2 adb"}));
}

void TestDetect::twoDetectorsBothReport()
{
    UsbTestbed bed;
    AdbDeviceDetect a;
    AdbDeviceDetect b;
    QSignalSpy spyA(&a, &AdbDeviceDetect::AdbDevChanged);
    QSignalSpy spyB(&b, &AdbDeviceDetect::AdbDevChanged);
    SimAndroidBoard board(bed);
    board.Plug(SimAndroidBoard::Mode::Adb);
    QTRY_COMPARE(spyA.count(), 1);
    QTRY_COMPARE(spyB.count(), 1);
    board.Unplug();
    QTRY_COMPARE(spyA.count(), 2);
    QTRY_COMPARE(spyB.count(), 2);
    QCOMPARE(Changes(spyA), (QList<Change>{{true, true}, {false, true}}));
    QCOMPARE(Changes(spyB), Changes(spyA));
}

void TestDetect::serialOfLastInterface()
{
    UsbTestbed bed;
    AdbDeviceDetect det;
    QVERIFY(det.GetDevSerial().isNull());
    SimAndroidBoard first(bed, QStringLiteral("1-1"), QStringLiteral("AAA111"));
    first.Plug(SimAndroidBoard::Mode::Adb);
    QCOMPARE(det.GetDevSerial(), QStringLiteral("AAA111"));
    SimAndroidBoard second(bed, QStringLiteral("2-1.4.2"), QStringLiteral("BBB222"));
    second.Plug(SimAndroidBoard::Mode::Fastboot);
    QCOMPARE(det.GetDevSerial(), QStringLiteral("BBB222"));
    second.Unplug();
    first.Unplug();
    QVERIFY(det.GetDevSerial().isNull());
}

int main(int argc, char** argv)
{
    UsbTestbed::EnsurePreload(argc, argv);
    QCoreApplication app(argc, argv);
    TestDetect t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_devcmd_detect.moc"
