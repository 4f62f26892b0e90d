#pragma once

// A simulated Android board on the udev level, for tests of board detection and of the pages
// that follow a board through its modes.
//
// UsbTestbed wraps a umockdev testbed: while it lives, libudev in this process (and in children
// started with the preload) sees its devices in place of the machine's. The preload library must
// be loaded from the start: call UsbTestbed::EnsurePreload(argc, argv) first thing in main(); it
// re-executes the test under LD_PRELOAD=libumockdev-preload.so.0 when needed (the same as running
// it under umockdev-wrapper), and allows that order under AddressSanitizer. It also makes the
// variables tests set later exist (empty) before any thread starts: umockdev's threads read the
// environment meanwhile, and only a change of value, not a new name, is safe beside them.
//
// SimAndroidBoard presents one board at a board path such as "2-1.4.2": a USB device of that
// sysfs name (idVendor, idProduct, serial) with one interface of class ff, subclass 42 and
// protocol 01 (adb) or 03 (fastboot), and sends "add"/"remove" uevents as it is plugged,
// unplugged or switched. Attached to a FakeAndroidTools, it follows the fake tools: "adb reboot
// bootloader" brings it back in fastboot mode, "fastboot reboot" and the shell's "reboot" in adb
// mode, each after leaving the bus for a moment; the tools' mode file follows it.

#include <QObject>
#include <QString>

struct _UMockdevTestbed;
class FakeAndroidTools;
class QSocketNotifier;

class UsbTestbed
{
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    static void EnsurePreload(int argc, char** argv);

    // Adds a USB device at a board path with one interface of the given class triple and sends
    // their "add" events (device first). Returns the device's sysfs path.
    QString AddUsbDevice(const QString& strPath, quint16 vid, quint16 pid, const QString& strSerial,
                         int iClass, int iSubClass, int iProtocol);
    // Sends "remove" for the interface and the device, then takes them away.
    void RemoveUsbDevice(const QString& strSysPath);
    // Sends an event with any action for a sysfs path (e.g. "change", "bind").
    void Uevent(const QString& strSysPath, const char* pAction);
    static QString InterfacePath(const QString& strSysPath);

private:
    _UMockdevTestbed* m_pBed = nullptr;
};

class SimAndroidBoard : public QObject
{
    Q_OBJECT
public:
    enum class Mode
    {
        Off,
        Adb,
        Fastboot,
    };

    SimAndroidBoard(UsbTestbed& bed, const QString& strPath = QStringLiteral("2-1.4.2"),
                    const QString& strSerial = QStringLiteral("KESTRA0001"), QObject* parent = nullptr);
    ~SimAndroidBoard() override;

    // Vendor and product id the board shows in a mode (defaults 18d1:4ee7 adb, 18d1:4ee0 fastboot).
    void SetIds(Mode mode, quint16 vid, quint16 pid);
    void Plug(Mode mode);
    void Unplug();
    // Leaves the bus, then comes back in the new mode after the switch delay.
    void SwitchTo(Mode mode);
    void SetSwitchDelayMs(int iMs) { m_iDelayMs = iMs; }
    // Follows the fake tools' reboot commands from now on; their mode file follows the board.
    void AttachTools(FakeAndroidTools& tools);
    // From now on a switch the tools ask for leaves the bus at once but comes back only when
    // ReleaseReturn() is called: a test that needs the command's own answer handled before the
    // board is back releases it once that answer has been handled, instead of counting on the
    // switch delay being long enough.
    void HoldReturns() { m_bHoldReturns = true; }
    // Takes a request the tools have written already, then brings a held return back after the
    // switch delay; nothing when no return is held.
    void ReleaseReturn();

    Mode CurrentMode() const { return m_mode; }
    QString Path() const { return m_strPath; }
    QString Serial() const { return m_strSerial; }
    QString SysPath() const { return m_strSysPath; }

Q_SIGNALS:
    void ModeChanged(SimAndroidBoard::Mode mode);

private:
    void OnRequest();
    void SetToolsMode();
    void Requested(Mode mode);

    UsbTestbed& m_bed;
    QString m_strPath;
    QString m_strSerial;
    QString m_strSysPath;
    Mode m_mode = Mode::Off;
    quint16 m_ids[3][2] = {{0, 0}, {0x18d1, 0x4ee7}, {0x18d1, 0x4ee0}};
    int m_iDelayMs = 20;
    bool m_bHoldReturns = false;
    Mode m_held = Mode::Off; // the mode of a held return
    FakeAndroidTools* m_pTools = nullptr;
    int m_iFifo = -1;
    QString m_strFifo;
    QSocketNotifier* m_pNotifier = nullptr;
    QByteArray m_pending;
};
