#include "AdbDeviceDetect.h"

#include <libudev.h>

#include <QSocketNotifier>

#include "Log.h"

namespace
{
const char kUsb[] = "usb";

// Class, subclass and protocol of a USB interface, from its uevent's INTERFACE property
// ("255/66/1", decimal) or, failing that, its sysfs attributes (hexadecimal).
bool InterfaceTriple(udev_device* pDev, int& iClass, int& iSub, int& iProto)
{
    if (const char* p = udev_device_get_property_value(pDev, "INTERFACE"))
    {
        const QStringList parts = QString::fromLatin1(p).split(QLatin1Char('/'));
        if (parts.size() == 3)
        {
            bool b1 = false, b2 = false, b3 = false;
            iClass = parts[0].toInt(&b1);
            iSub = parts[1].toInt(&b2);
            iProto = parts[2].toInt(&b3);
            if (b1 && b2 && b3)
                return true;
        }
    }
    const char* pc = udev_device_get_sysattr_value(pDev, "bInterfaceClass");
    const char* ps = udev_device_get_sysattr_value(pDev, "bInterfaceSubClass");
    const char* pp = udev_device_get_sysattr_value(pDev, "bInterfaceProtocol");
    if (!pc || !ps || !pp)
        return false;
    bool b1 = false, b2 = false, b3 = false;
    iClass = QString::fromLatin1(pc).trimmed().toInt(&b1, 16);
    iSub = QString::fromLatin1(ps).trimmed().toInt(&b2, 16);
    iProto = QString::fromLatin1(pp).trimmed().toInt(&b3, 16);
    return b1 && b2 && b3;
}

bool IsAndroidInterface(int iClass, int iSub) { return iClass == 0xff && iSub == 0x42; }

// "18D1_4EE7" from a USB device's attributes.
QString KeyOfDevice(udev_device* pUsbDev)
{
    if (!pUsbDev)
        return QString();
    const char* pv = udev_device_get_sysattr_value(pUsbDev, "idVendor");
    const char* pp = udev_device_get_sysattr_value(pUsbDev, "idProduct");
    if (!pv || !pp)
        return QString();
    return (QString::fromLatin1(pv).trimmed() + QLatin1Char('_') + QString::fromLatin1(pp).trimmed()).toUpper();
}

// "18D1_4EE7" from an interface event's PRODUCT property ("18d1/4ee7/310", hexadecimal without
// leading zeros).
QString KeyOfEvent(udev_device* pIface)
{
    const char* pProduct = udev_device_get_property_value(pIface, "PRODUCT");
    if (!pProduct)
        return QString();
    const QStringList parts = QString::fromLatin1(pProduct).split(QLatin1Char('/'));
    if (parts.size() < 2)
        return QString();
    bool b1 = false, b2 = false;
    const uint v = parts[0].toUInt(&b1, 16);
    const uint p = parts[1].toUInt(&b2, 16);
    if (!b1 || !b2 || v > 0xffff || p > 0xffff)
        return QString();
    return QStringLiteral("%1_%2").arg(v, 4, 16, QLatin1Char('0')).arg(p, 4, 16, QLatin1Char('0')).toUpper();
}
}

AdbDeviceDetect::AdbDeviceDetect(QObject* parent) : QObject(parent)
{
    m_pUdev = udev_new();
    if (!RegisterNotify())
        KLOG(error) << "no udev monitor: Android boards are not noticed as they come and go";
}

AdbDeviceDetect::~AdbDeviceDetect()
{
    delete m_pNotifier;
    if (m_pMonitor)
        udev_monitor_unref(m_pMonitor);
    if (m_pUdev)
        udev_unref(m_pUdev);
}

bool AdbDeviceDetect::RegisterNotify()
{
    if (!m_pUdev)
        return false;
    m_pMonitor = udev_monitor_new_from_netlink(m_pUdev, "udev");
    if (!m_pMonitor)
        return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, kUsb, "usb_interface") < 0 ||
        udev_monitor_enable_receiving(m_pMonitor) < 0)
    {
        udev_monitor_unref(m_pMonitor);
        m_pMonitor = nullptr;
        return false;
    }
    m_pNotifier = new QSocketNotifier(udev_monitor_get_fd(m_pMonitor), QSocketNotifier::Read);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &AdbDeviceDetect::OnMonitorReadable);
    return true;
}

void AdbDeviceDetect::OnMonitorReadable()
{
    udev_device* pDev = udev_monitor_receive_device(m_pMonitor);
    if (!pDev)
        return;
    const QByteArray action = udev_device_get_action(pDev);
    int iClass = 0, iSub = 0, iProto = 0;
    if ((action == "add" || action == "remove") && InterfaceTriple(pDev, iClass, iSub, iProto) &&
        IsAndroidInterface(iClass, iSub))
    {
        const bool bIsAdb = iProto != 0x03;
        const bool bIsAdd = action == "add";
        if (bIsAdd)
        {
            // The key is the one the event carries. By the time a busy GUI thread gets here the
            // board may already have come back in its other mode at the same place, and its
            // device would then teach the other mode's key for this one.
            QString strKey = KeyOfEvent(pDev);
            if (strKey.isEmpty())
                strKey = KeyOfDevice(udev_device_get_parent_with_subsystem_devtype(pDev, kUsb, "usb_device"));
            AddVidPid(strKey, bIsAdb);
        }
        Q_EMIT AdbDevChanged(bIsAdd, bIsAdb);
    }
    udev_device_unref(pDev);
}

void AdbDeviceDetect::AddVidPid(const QString& strKey, bool bIsAdb)
{
    if (strKey.isEmpty())
        return;
    QStringList& lst = bIsAdb ? m_lstAdbVidPid : m_lstFastbootVidPid;
    if (!lst.contains(strKey, Qt::CaseInsensitive))
        lst.append(strKey.toUpper());
}

// Calls f for every USB device or interface (devtype) present, in the system's order.
void AdbDeviceDetect::ForEachUsb(const char* pDevType, const std::function<void(udev_device*)>& f)
{
    if (!m_pUdev)
        return;
    udev_enumerate* pEnum = udev_enumerate_new(m_pUdev);
    if (!pEnum)
        return;
    udev_enumerate_add_match_subsystem(pEnum, kUsb);
    udev_enumerate_add_match_property(pEnum, "DEVTYPE", pDevType);
    udev_enumerate_scan_devices(pEnum);
    udev_list_entry* pEntry = nullptr;
    udev_list_entry_foreach(pEntry, udev_enumerate_get_list_entry(pEnum))
    {
        udev_device* pDev = udev_device_new_from_syspath(m_pUdev, udev_list_entry_get_name(pEntry));
        if (!pDev)
            continue;
        f(pDev);
        udev_device_unref(pDev);
    }
    udev_enumerate_unref(pEnum);
}

QList<AdbDevInfo> AdbDeviceDetect::GetDevs(bool bWithFastboot)
{
    QList<AdbDevInfo> lst;
    ForEachUsb("usb_device", [&](udev_device* pDev) {
        const QString strKey = KeyOfDevice(pDev);
        const QString strPath = QString::fromLatin1(udev_device_get_sysname(pDev));
        if (strKey.isEmpty())
            return;
        if (m_lstAdbVidPid.contains(strKey, Qt::CaseInsensitive))
            lst.append({strPath, true, false});
        else if (bWithFastboot && m_lstFastbootVidPid.contains(strKey, Qt::CaseInsensitive))
            lst.append({strPath, false, false});
    });
    return lst;
}

QString AdbDeviceDetect::GetDevSerial()
{
    QString strSerial;
    ForEachUsb("usb_interface", [&](udev_device* pDev) {
        int iClass = 0, iSub = 0, iProto = 0;
        if (!InterfaceTriple(pDev, iClass, iSub, iProto) || !IsAndroidInterface(iClass, iSub))
            return;
        udev_device* pUsbDev = udev_device_get_parent_with_subsystem_devtype(pDev, kUsb, "usb_device");
        const char* p = pUsbDev ? udev_device_get_sysattr_value(pUsbDev, "serial") : nullptr;
        strSerial = p ? QString::fromLatin1(p).trimmed() : QString(QLatin1String(""));
    });
    return strSerial;
}
