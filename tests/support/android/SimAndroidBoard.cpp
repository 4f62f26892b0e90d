#include "SimAndroidBoard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <umockdev.h>

#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include "FakeAndroidTools.h"

namespace
{
// umockdev's thread (and its preload, in every thread) reads the environment while the test
// sets variables. Adding a name may move glibc's variable array and free the old one under a
// reader; replacing the value of a name that exists only swaps a pointer. So every name a test
// sets later exists, empty (the same as unset to the program and the fixtures), before any
// thread starts, and the fixtures put values back rather than unset them.
void ReserveTestVariables()
{
    for (const char* pName : {"KESTRA_APP_DIR", "KESTRA_STEP_TIMEOUT_MS", "KESTRA_TELNET_PORT", "KESTRA_BRIDGE_ADDRESS"})
    {
        if (!std::getenv(pName))
            setenv(pName, "", 0);
    }
}
}

void UsbTestbed::EnsurePreload(int, char** argv)
{
    const char* pPreload = std::getenv("LD_PRELOAD");
    if (pPreload && std::strstr(pPreload, "libumockdev-preload"))
    {
        ReserveTestVariables();
        return;
    }
    if (std::getenv("KESTRA_UMOCKDEV_REEXEC"))
    {
        std::fprintf(stderr, "umockdev preload could not be loaded\n");
        std::abort();
    }
    std::string strPreload = "libumockdev-preload.so.0";
    if (pPreload && *pPreload)
        strPreload += std::string(":") + pPreload;
    setenv("LD_PRELOAD", strPreload.c_str(), 1);
    // The preload comes before the sanitizer runtime in the library list; that order is fine.
    std::string strAsan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    if (strAsan.find("verify_asan_link_order") == std::string::npos)
        strAsan += strAsan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", strAsan.c_str(), 1);
    setenv("KESTRA_UMOCKDEV_REEXEC", "1", 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "re-executing under the umockdev preload failed: %s\n", std::strerror(errno));
    std::abort();
}

UsbTestbed::UsbTestbed() : m_pBed(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed()
{
    if (m_pBed)
        g_object_unref(m_pBed);
}

QString UsbTestbed::InterfacePath(const QString& strSysPath)
{
    const QString strName = strSysPath.section(QLatin1Char('/'), -1);
    return strSysPath + QLatin1Char('/') + strName + QStringLiteral(":1.0");
}

QString UsbTestbed::AddUsbDevice(const QString& strPath, quint16 vid, quint16 pid, const QString& strSerial,
                                 int iClass, int iSubClass, int iProtocol)
{
    // "2-1.4.2" sits below usb2/2-1/2-1.4, as on a real bus.
    const QString strBus = strPath.section(QLatin1Char('-'), 0, 0);
    const QStringList ports = strPath.section(QLatin1Char('-'), 1).split(QLatin1Char('.'));
    QString strDev = QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb") + strBus;
    QString strName = strBus + QLatin1Char('-');
    for (int i = 0; i < ports.size(); ++i)
    {
        strName += (i ? QStringLiteral(".") : QString()) + ports[i];
        strDev += QLatin1Char('/') + strName;
    }
    const QString strIface = InterfacePath(strDev);
    const QString strProduct = QStringLiteral("%1/%2/100").arg(vid, 0, 16).arg(pid, 0, 16);
    const QString strDesc =
        QStringLiteral("P: %1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=%2\nE: BUSNUM=%3\n"
                       "A: idVendor=%4\nA: idProduct=%5\nA: serial=%6\nA: busnum=%3\nA: devnum=%7\n\n")
            .arg(strDev, strProduct, strBus)
            .arg(vid, 4, 16, QLatin1Char('0'))
            .arg(pid, 4, 16, QLatin1Char('0'))
            .arg(strSerial)
            .arg(ports.size() + 1) +
        QStringLiteral("P: %1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: PRODUCT=%2\n"
                       "E: INTERFACE=%3/%4/%5\nA: bInterfaceNumber=00\n"
                       "A: bInterfaceClass=%6\nA: bInterfaceSubClass=%7\nA: bInterfaceProtocol=%8\n\n")
            .arg(strIface, strProduct)
            .arg(iClass)
            .arg(iSubClass)
            .arg(iProtocol)
            .arg(iClass, 2, 16, QLatin1Char('0'))
            .arg(iSubClass, 2, 16, QLatin1Char('0'))
            .arg(iProtocol, 2, 16, QLatin1Char('0'));
    GError* pErr = nullptr;
    if (!umockdev_testbed_add_from_string(m_pBed, strDesc.toUtf8().constData(), &pErr))
    {
        std::fprintf(stderr, "umockdev: %s\n", pErr ? pErr->message : "?");
        g_clear_error(&pErr);
        return QString();
    }
    // Adding sends the "add" events itself, device first.
    return QStringLiteral("/sys") + strDev;
}

void UsbTestbed::RemoveUsbDevice(const QString& strSysPath)
{
    if (strSysPath.isEmpty())
        return;
    Uevent(InterfacePath(strSysPath), "remove");
    Uevent(strSysPath, "remove");
    // The interface first: taking the device away alone would leave the interface's bus link.
    umockdev_testbed_remove_device(m_pBed, InterfacePath(strSysPath).toUtf8().constData());
    umockdev_testbed_remove_device(m_pBed, strSysPath.toUtf8().constData());
}

void UsbTestbed::Uevent(const QString& strSysPath, const char* pAction)
{
    umockdev_testbed_uevent(m_pBed, strSysPath.toUtf8().constData(), pAction);
}

SimAndroidBoard::SimAndroidBoard(UsbTestbed& bed, const QString& strPath, const QString& strSerial, QObject* parent)
    : QObject(parent), m_bed(bed), m_strPath(strPath), m_strSerial(strSerial)
{
}

SimAndroidBoard::~SimAndroidBoard()
{
    delete m_pNotifier;
    if (m_iFifo >= 0)
    {
        ::close(m_iFifo);
        ::unlink(m_strFifo.toLocal8Bit().constData());
    }
    if (m_mode != Mode::Off)
        m_bed.RemoveUsbDevice(m_strSysPath);
}

void SimAndroidBoard::SetIds(Mode mode, quint16 vid, quint16 pid)
{
    m_ids[int(mode)][0] = vid;
    m_ids[int(mode)][1] = pid;
}

void SimAndroidBoard::Plug(Mode mode)
{
    if (mode == Mode::Off)
        return Unplug();
    if (m_mode != Mode::Off)
        m_bed.RemoveUsbDevice(m_strSysPath);
    m_strSysPath = m_bed.AddUsbDevice(m_strPath, m_ids[int(mode)][0], m_ids[int(mode)][1], m_strSerial, 0xff,
                                      0x42, mode == Mode::Adb ? 0x01 : 0x03);
    m_mode = mode;
    SetToolsMode();
    Q_EMIT ModeChanged(m_mode);
}

void SimAndroidBoard::Unplug()
{
    if (m_mode == Mode::Off)
        return;
    m_bed.RemoveUsbDevice(m_strSysPath);
    m_mode = Mode::Off;
    SetToolsMode();
    Q_EMIT ModeChanged(m_mode);
}

void SimAndroidBoard::SwitchTo(Mode mode)
{
    Unplug();
    QTimer::singleShot(m_iDelayMs, this, [this, mode] { Plug(mode); });
}

void SimAndroidBoard::SetToolsMode()
{
    if (!m_pTools)
        return;
    m_pTools->SetSerial(m_strSerial);
    m_pTools->SetMode(m_mode == Mode::Adb        ? QStringLiteral("adb")
                      : m_mode == Mode::Fastboot ? QStringLiteral("fastboot")
                                                 : QStringLiteral("none"));
}

void SimAndroidBoard::AttachTools(FakeAndroidTools& tools)
{
    m_pTools = &tools;
    SetToolsMode();
    m_strFifo = tools.StateDir() + QStringLiteral("/board.fifo");
    const QByteArray path = m_strFifo.toLocal8Bit();
    ::unlink(path.constData());
    if (::mkfifo(path.constData(), 0600) != 0)
        return;
    // Held open for reading and writing: writers never block, and we never see an end of file.
    m_iFifo = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_iFifo < 0)
        return;
    m_pNotifier = new QSocketNotifier(m_iFifo, QSocketNotifier::Read);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &SimAndroidBoard::OnRequest);
}

void SimAndroidBoard::OnRequest()
{
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(m_iFifo, buf, sizeof(buf))) > 0)
        m_pending.append(buf, int(n));
    int iEol = -1;
    while ((iEol = m_pending.indexOf('\n')) >= 0)
    {
        const QByteArray req = m_pending.left(iEol).trimmed();
        m_pending.remove(0, iEol + 1);
        if (req == "bootloader")
            Requested(Mode::Fastboot);
        else if (req == "reboot")
            Requested(Mode::Adb);
    }
}

void SimAndroidBoard::Requested(Mode mode)
{
    if (!m_bHoldReturns)
        return SwitchTo(mode);
    Unplug();
    m_held = mode;
}

void SimAndroidBoard::ReleaseReturn()
{
    // The tool writes its request before it ends, and so before its answer can be handled; the
    // answer's event may still be handled before the request's.
    if (m_iFifo >= 0)
        OnRequest();
    const Mode mode = m_held;
    m_held = Mode::Off;
    if (mode != Mode::Off)
        QTimer::singleShot(m_iDelayMs, this, [this, mode] { Plug(mode); });
}
