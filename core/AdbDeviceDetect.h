#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

struct udev;
struct udev_device;
struct udev_monitor;
class QSocketNotifier;

// One Android board found by AdbDeviceDetect::GetDevs.
struct AdbDevInfo
{
    QString strPath;    // board path: "bus-port.port...", the USB device's sysfs name
    bool bIsAdb = true; // false: the board sits in its bootloader (fastboot)
    bool bFlag = false;
};

// Tells its owner when an Android board's USB interface (class ff, subclass 42; protocol 01 adb,
// 03 fastboot) arrives or leaves, lists the boards present and reads the serial number of the
// Android interface present. Events come from a udev monitor read on the thread that made the
// object (the GUI thread), so AdbDevChanged is emitted there, once per interface change.
// Each instance keeps its own monitor and its own lists of known vendor/product keys.
class AdbDeviceDetect : public QObject
{
    Q_OBJECT
public:
    explicit AdbDeviceDetect(QObject* parent = nullptr);
    ~AdbDeviceDetect() override;
    AdbDeviceDetect(const AdbDeviceDetect&) = delete;
    AdbDeviceDetect& operator=(const AdbDeviceDetect&) = delete;

    // The boards present whose vendor/product key is known for adb (and, with bWithFastboot,
    // for fastboot), in the order of the system's USB device list.
    QList<AdbDevInfo> GetDevs(bool bWithFastboot);
    // The serial number of the Android interface enumerated last; a null string with none.
    QString GetDevSerial();

Q_SIGNALS:
    void AdbDevChanged(bool bIsAdd, bool bIsAdb);

private:
    bool RegisterNotify();
    void OnMonitorReadable();
    // Learns the key "VVVV_PPPP" (upper case) of a board that arrived in one mode.
    void AddVidPid(const QString& strKey, bool bIsAdb);
    void ForEachUsb(const char* pDevType, const std::function<void(udev_device*)>& f);

    struct udev* m_pUdev = nullptr;
    struct udev_monitor* m_pMonitor = nullptr;
    QSocketNotifier* m_pNotifier = nullptr;
    QStringList m_lstAdbVidPid{QStringLiteral("18D1_4EE7")};
    QStringList m_lstFastbootVidPid{QStringLiteral("18D1_4EE0")};
};
