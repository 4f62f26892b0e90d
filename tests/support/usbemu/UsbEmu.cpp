// The usbfs emulation: a simusb::Transport that makes each board a umockdev device with a pty
// node and an ioctl handler. All board work happens under the registry's lock, on umockdev's
// handler thread (submit, reap, discard) or on the emulation's pump thread (output that appears
// later, paced transfers that come due, permission changes).

#include "UsbEmu.h"

#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <umockdev.h>

#include "SimAndroidBoard.h"
#include "SimRegistry.h"

namespace usbemu
{
namespace
{
using simusb::Board;

struct Device;

// One URB the host submitted, with the data umockdev resolved for it.
struct Urb
{
    Device* dev = nullptr;
    UMockdevIoctlData* urb = nullptr; // struct usbdevfs_urb, as the client has it
    UMockdevIoctlData* buf = nullptr; // its buffer
    int slot = 0;

    usbdevfs_urb* Raw() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

// A board as the testbed shows it.
struct Device
{
    int board = -1;
    std::string sysPath;
    std::string node; // /dev/bus/usb/BBB/DDD
    int master = -1;
    int slave = -1;
    std::string slaveName;
    UMockdevIoctlBase* handler = nullptr;
    bool gone = false;
    bool flowOn = true;
    bool denied = false;
    std::deque<Urb*> queue[simusb::kEndpoints]; // the head is the board's, the rest wait
    std::deque<Urb*> done;
};

int Errno(libusb_transfer_status status)
{
    switch (status)
    {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_CANCELLED:
        return -ENOENT;
    case LIBUSB_TRANSFER_STALL:
        return -EPIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return -ESHUTDOWN;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return -ETIMEDOUT;
    case LIBUSB_TRANSFER_OVERFLOW:
        return -EOVERFLOW;
    default:
        return -EPROTO;
    }
}

std::vector<std::uint8_t> BoardDescriptors(const simusb::BoardSpec& s)
{
    return {
        18, 1, 0x00, 0x02, 0, 0, 0, 64, std::uint8_t(s.vendorId), std::uint8_t(s.vendorId >> 8),
        std::uint8_t(s.productId), std::uint8_t(s.productId >> 8), 0x00, 0x01, 0, 0, 0, 1,
        9, 2, 39, 0, 1, 1, 0, 0x80, 50,        // configuration
        9, 4, 0, 0, 3, 0xFF, 0, 0, 0,          // interface 0: three endpoints
        7, 5, 0x01, 2, 0x00, 0x02, 0,          // bulk OUT, 512
        7, 5, 0x82, 3, 0x00, 0x04, 1,          // interrupt IN, 1024
        7, 5, 0x02, 3, 0x00, 0x04, 1,          // interrupt OUT, 1024
    };
}

std::vector<std::uint8_t> HubDescriptors(std::uint16_t vendor, std::uint16_t product)
{
    return {
        18, 1, 0x00, 0x02, 9, 0, 1, 64, std::uint8_t(vendor), std::uint8_t(vendor >> 8),
        std::uint8_t(product), std::uint8_t(product >> 8), 0x00, 0x01, 0, 0, 0, 1,
        9, 2, 25, 0, 1, 1, 0, 0xE0, 0,
        9, 4, 0, 0, 1, 9, 0, 0, 0,
        7, 5, 0x81, 3, 0x04, 0x00, 12,
    };
}

class Emulation : public simusb::Transport
{
public:
    explicit Emulation(const Options& o) : m_opt(o), m_bed(umockdev_testbed_new())
    {
        char* root = umockdev_testbed_get_root_dir(m_bed);
        m_root = root;
        g_free(root);
        m_pump = std::thread(&Emulation::Pump, this);
    }

    ~Emulation() override
    {
        {
            std::lock_guard<std::mutex> lock(simusb::TheRegistry().lock);
            m_bStop = true;
        }
        simusb::TheRegistry().changed.notify_all();
        m_pump.join();
        for (auto& d : m_devices)
        {
            if (!d.second->handler)
                continue;
            umockdev_testbed_detach_ioctl(m_bed, d.second->node.c_str(), nullptr);
            for (auto& q : d.second->queue)
                for (Urb* u : q)
                    Free(u);
            for (Urb* u : d.second->done)
                Free(u);
            if (d.second->master >= 0)
                close(d.second->master);
            if (d.second->slave >= 0)
                close(d.second->slave);
            g_object_unref(d.second->handler);
        }
        g_object_unref(m_bed);
    }

    // simusb::Transport, under the registry's lock. The testbed is worked on by the pump
    // thread without that lock: umockdev's handler thread takes it for every ioctl.
    void Plugged(Board& b) override
    {
        auto dev = std::make_unique<Device>();
        dev->board = b.id;
        m_toAdd.push_back(dev.get());
        m_devices[b.id] = std::move(dev);
    }

    void Unplugged(Board& b) override
    {
        auto it = m_devices.find(b.id);
        if (it == m_devices.end() || it->second->gone)
            return;
        it->second->gone = true;
        m_toRemove.push_back(it->second.get());
    }

    void Settle()
    {
        simusb::Registry& reg = simusb::TheRegistry();
        std::unique_lock<std::mutex> lock(reg.lock);
        reg.changed.wait(lock, [&] { return m_toAdd.empty() && m_toRemove.empty() && !m_bWorking; });
    }

    Stats GetStats() const
    {
        Stats st{m_ioctls.load(), m_handlerNs.load(), 0};
        // The handler's thread (umockdev's) and the pump: the CPU the emulation's own threads used.
        for (const pthread_t* t : {&m_handlerThread, &m_pumpThread})
        {
            clockid_t clock;
            timespec ts;
            if (*t && pthread_getcpuclockid(*t, &clock) == 0 && clock_gettime(clock, &ts) == 0)
                st.threadsCpuNs += static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
        }
        return st;
    }

    // Descriptors of this process on the nodes of every board (board < 0) or of one.
    int OpenNodes(int board)
    {
        std::set<std::string> names;
        std::set<int> own;
        {
            std::lock_guard<std::mutex> lock(simusb::TheRegistry().lock);
            for (const auto& d : m_devices)
            {
                own.insert(d.second->slave);
                if ((board < 0 || d.first == board) && !d.second->slaveName.empty())
                    names.insert(d.second->slaveName);
            }
        }
        int n = 0;
        DIR* dir = opendir("/proc/self/fd");
        if (!dir)
            return -1;
        while (dirent* e = readdir(dir))
        {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] == '.' || own.count(fd))
                continue;
            char target[256];
            const ssize_t len = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
            if (len > 0 && names.count(std::string(target, static_cast<std::size_t>(len))))
                ++n;
        }
        closedir(dir);
        return n;
    }

private:
    static void MakeDirs(const std::string& path)
    {
        for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
    }

    int NextDevnum(std::uint8_t bus) { return ++m_devnums[bus]; }

    std::string AddUsbDevice(std::uint8_t bus, int devnum, const std::string& name, const std::string& parent,
                             std::vector<std::uint8_t> desc, std::uint16_t vendor, std::uint16_t product)
    {
        char busnum[16], devstr[16], dev[32], vid[16], pid[16], busp[16], devp[16], minor[16], prod[32], devname[64];
        // Attributes end in a line feed, as the kernel's do.
        std::snprintf(busnum, sizeof busnum, "%u\n", bus);
        std::snprintf(devstr, sizeof devstr, "%d\n", devnum);
        const int iMinor = (bus - 1) * 128 + devnum - 1;
        std::snprintf(dev, sizeof dev, "189:%d\n", iMinor);
        std::snprintf(minor, sizeof minor, "%d", iMinor);
        std::snprintf(vid, sizeof vid, "%04x\n", vendor);
        std::snprintf(pid, sizeof pid, "%04x\n", product);
        std::snprintf(busp, sizeof busp, "%03u", bus);
        std::snprintf(devp, sizeof devp, "%03d", devnum);
        std::snprintf(prod, sizeof prod, "%x/%x/100", vendor, product);
        std::snprintf(devname, sizeof devname, "/dev/bus/usb/%03u/%03d", bus, devnum);
        const gchar* attrs[] = {"busnum", busnum, "devnum", devstr, "speed", "480\n", "bConfigurationValue", "1\n",
                                "idVendor", vid, "idProduct", pid, "dev", dev, nullptr};
        const gchar* props[] = {"DEVTYPE", "usb_device", "DEVNAME", devname, "BUSNUM", busp, "DEVNUM", devp,
                                "PRODUCT", prod, "MAJOR", "189", "MINOR", minor, nullptr};
        gchar* sys = umockdev_testbed_add_devicev(m_bed, "usb", name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                                  const_cast<gchar**>(attrs), const_cast<gchar**>(props));
        std::string path = sys ? sys : "";
        g_free(sys);
        umockdev_testbed_set_attribute_binary(m_bed, path.c_str(), "descriptors", desc.data(),
                                              static_cast<gint>(desc.size()));
        return path;
    }

    // The root hub of a bus (empty chain) or the hub at that port chain, made on first use.
    std::string Hub(std::uint8_t bus, const std::vector<std::uint8_t>& chain)
    {
        std::string name = chain.empty() ? "usb" + std::to_string(bus) : std::to_string(bus) + "-";
        for (std::size_t i = 0; i < chain.size(); ++i)
            name += (i ? "." : "") + std::to_string(chain[i]);
        auto it = m_hubs.find(name);
        if (it != m_hubs.end())
            return it->second;
        std::string parent;
        if (!chain.empty())
            parent = Hub(bus, std::vector<std::uint8_t>(chain.begin(), chain.end() - 1));
        const bool bRoot = chain.empty();
        const std::string sys = AddUsbDevice(bus, NextDevnum(bus), name, parent,
                                             HubDescriptors(bRoot ? 0x1d6b : 0x05e3, bRoot ? 0x0002 : 0x0608),
                                             bRoot ? 0x1d6b : 0x05e3, bRoot ? 0x0002 : 0x0608);
        m_hubs[name] = sys;
        return sys;
    }

    // Makes the board a device of the testbed: pty node and ioctl handler first, so that a host
    // that finds the device in sysfs can open it, then the sysfs entries, then "add".
    void AddDevice(Device& d, const simusb::BoardSpec& setup, const std::string& path)
    {
        const std::uint8_t bus = setup.bus;
        std::string parent = Hub(bus, {});
        std::vector<std::uint8_t> chain;
        for (std::size_t i = 0; i + 1 < setup.ports.size(); ++i)
        {
            chain.push_back(setup.ports[i]);
            parent = Hub(bus, chain);
        }
        const int devnum = NextDevnum(bus);
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03d", bus, devnum);

        int master = -1, slave = -1;
        char slaveName[128];
        if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        {
            std::fprintf(stderr, "usbemu: openpty: %s\n", std::strerror(errno));
            return;
        }
        termios tio;
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        tcflow(slave, TCOOFF);
        const std::string link = m_root + node;
        MakeDirs(link);
        if (symlink(slaveName, link.c_str()) != 0)
            std::fprintf(stderr, "usbemu: symlink %s: %s\n", link.c_str(), std::strerror(errno));
        {
            std::lock_guard<std::mutex> lock(simusb::TheRegistry().lock);
            d.node = node;
            d.master = master;
            d.slave = slave;
            d.slaveName = slaveName;
            d.flowOn = false;
            d.handler = umockdev_ioctl_base_new();
            if (Board* b = simusb::TheRegistry().Find(d.board))
                SetAccess(d, *b);
        }
        g_signal_connect(d.handler, "handle-ioctl", G_CALLBACK(&Emulation::OnIoctl), &d);
        g_signal_connect(d.handler, "client-connected", G_CALLBACK(&Emulation::OnOpen), &d);
        GError* err = nullptr;
        if (!umockdev_testbed_attach_ioctl(m_bed, node, d.handler, &err))
        {
            std::fprintf(stderr, "usbemu: attach %s: %s\n", node, err ? err->message : "?");
            g_clear_error(&err);
        }
        const std::string sys =
            AddUsbDevice(bus, devnum, path, parent, BoardDescriptors(setup), setup.vendorId, setup.productId);
        {
            std::lock_guard<std::mutex> lock(simusb::TheRegistry().lock);
            d.sysPath = sys;
        }
        umockdev_testbed_uevent(m_bed, sys.c_str(), "add");
    }

    void RemoveDevice(Device& d)
    {
        if (d.sysPath.empty())
            return;
        // The event reads the device's properties: before it leaves sysfs.
        umockdev_testbed_uevent(m_bed, d.sysPath.c_str(), "remove");
        umockdev_testbed_remove_device(m_bed, d.sysPath.c_str());
        // The node hangs up: libusb's poll() sees POLLERR and reaps what is left.
        std::lock_guard<std::mutex> lock(simusb::TheRegistry().lock);
        close(d.master);
        d.master = -1;
    }

    // A udev monitor's socket queues at most 10 events (net.unix.max_dgram_qlen), and umockdev
    // ends the process when one more does not fit: events go out no faster than a monitor that
    // is held up for a moment can take them.
    void SpaceEvents()
    {
        const auto gap = std::chrono::milliseconds(25);
        const auto now = std::chrono::steady_clock::now();
        if (now < m_lastEvent + gap)
            std::this_thread::sleep_for(m_lastEvent + gap - now);
        m_lastEvent = std::chrono::steady_clock::now();
    }

    static void SetFlow(Device& d, bool bOn)
    {
        if (d.flowOn == bOn || d.slave < 0)
            return;
        // A stopped pty has no write room: poll() sees no POLLOUT until a URB can be reaped.
        tcflow(d.slave, bOn ? TCOON : TCOOFF);
        d.flowOn = bOn;
    }

    static void SetAccess(Device& d, Board& b)
    {
        bool bDenied = false;
        for (const simusb::Fault& f : b.faults)
            bDenied |= f.kind == simusb::FaultKind::OpenError && f.code == LIBUSB_ERROR_ACCESS;
        if (bDenied == d.denied || d.slave < 0)
            return;
        fchmod(d.slave, bDenied ? 0 : 0660);
        d.denied = bDenied;
    }

    static void Free(Urb* u)
    {
        umockdev_ioctl_data_unref(u->buf);
        umockdev_ioctl_data_unref(u->urb);
        delete u;
    }

    // Hands the head URB of an endpoint to the board; false when the board refused it (the URB
    // is then done with an error status).
    void SubmitHead(Device& d, Board& b, int slot)
    {
        while (!d.queue[slot].empty())
        {
            Urb* u = d.queue[slot].front();
            const int r = b.Submit(slot, u, u->buf->data, u->Raw()->buffer_length);
            if (r == 0)
                return;
            d.queue[slot].pop_front();
            u->Raw()->status = r == LIBUSB_ERROR_NO_DEVICE ? -ESHUTDOWN : -EPROTO;
            u->Raw()->actual_length = 0;
            d.done.push_back(u);
        }
    }

    // Completes what the board finished: each URB gets its status and length and waits to be
    // reaped; the next URB of its endpoint goes to the board.
    void Drain(Device& d, std::int64_t* nextDueUs)
    {
        simusb::Registry& reg = simusb::TheRegistry();
        Board* b = reg.Find(d.board);
        if (!b)
            return;
        std::vector<simusb::Completion> done;
        b->Process(simusb::NowUs(), done, nextDueUs);
        for (const simusb::Completion& c : done)
        {
            Urb* u = static_cast<Urb*>(c.xfer);
            u->Raw()->status = Errno(c.status);
            u->Raw()->actual_length = c.actual;
            auto& q = d.queue[u->slot];
            if (!q.empty() && q.front() == u)
                q.pop_front();
            d.done.push_back(u);
            SubmitHead(d, *b, u->slot);
        }
        if (nextDueUs)
        {
            // The URBs just handed to the board may be paced too.
            for (const simusb::Queued& q : b->pending)
                if (q.xfer && q.dueUs > 0 && q.dueUs < *nextDueUs)
                    *nextDueUs = q.dueUs;
        }
        if (!done.empty())
            reg.Changed();
        SetFlow(d, !d.done.empty());
    }

    void Pump()
    {
        m_pumpThread = pthread_self();
        simusb::Registry& reg = simusb::TheRegistry();
        std::unique_lock<std::mutex> lock(reg.lock);
        while (!m_bStop)
        {
            while (!m_toAdd.empty() || !m_toRemove.empty())
            {
                const bool bAdd = !m_toAdd.empty();
                Device* d = bAdd ? m_toAdd.front() : m_toRemove.front();
                (bAdd ? m_toAdd : m_toRemove).pop_front();
                Board* b = reg.Find(d->board);
                if (!b)
                    continue;
                const simusb::BoardSpec setup = b->setup;
                const std::string path = b->st.path;
                m_bWorking = true;
                lock.unlock();
                SpaceEvents();
                if (bAdd)
                    AddDevice(*d, setup, path);
                else
                    RemoveDevice(*d);
                lock.lock();
                m_bWorking = false;
                reg.Changed();
            }
            std::int64_t nextDueUs = INT64_MAX;
            for (auto& d : m_devices)
            {
                if (Board* b = reg.Find(d.first))
                    SetAccess(*d.second, *b);
                Drain(*d.second, &nextDueUs);
            }
            const std::uint64_t seq = reg.seq;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            if (nextDueUs != INT64_MAX)
                until = std::min(until, std::chrono::steady_clock::time_point(std::chrono::microseconds(nextDueUs)));
            reg.changed.wait_until(lock, until, [&] { return m_bStop || reg.seq != seq; });
        }
    }

    // The host opened the device node (the preload connects to the handler once per node, and
    // says nothing when the node is closed: OpenNodes() tells that).
    static void OnOpen(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer data)
    {
        simusb::Registry& reg = simusb::TheRegistry();
        std::lock_guard<std::mutex> lock(reg.lock);
        Board* b = reg.Find(static_cast<Device*>(data)->board);
        if (!b)
            return;
        ++b->st.opens;
        b->st.open = true;
        b->st.openedMs = simusb::NowMs();
        b->st.servingMs = -1;
        reg.Changed();
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
    {
        Emulation& emu = *s_emu;
        if (!emu.m_handlerThread)
            emu.m_handlerThread = pthread_self();
        const auto t0 = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(simusb::TheRegistry().lock);
        emu.Handle(*static_cast<Device*>(data), client);
        emu.m_ioctls++;
        emu.m_handlerNs += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        return TRUE;
    }

    void Handle(Device& d, UMockdevIoctlClient* client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        Board* b = simusb::TheRegistry().Find(d.board);
        switch (request)
        {
        case USBDEVFS_GET_CAPABILITIES:
        {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
            std::uint32_t v = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                              USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            if (m_opt.scatterGather)
                v |= USBDEVFS_CAP_BULK_SCATTER_GATHER;
            std::memcpy(caps->data, &v, sizeof v);
            umockdev_ioctl_data_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        {
            UMockdevIoctlData* ifc = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            unsigned int n = 0;
            std::memcpy(&n, ifc->data, sizeof n);
            umockdev_ioctl_data_unref(ifc);
            const bool bClaim = request == USBDEVFS_CLAIMINTERFACE;
            if (!bClaim && b)
            {
                b->st.claimed = false;
                for (const auto& q : d.queue)
                    if (!q.empty())
                        b->Error("interface released with transfers in flight");
            }
            if (d.gone)
                umockdev_ioctl_client_complete(client, -1, ENODEV);
            else if (n != 0)
                umockdev_ioctl_client_complete(client, -1, EINVAL);
            else
            {
                if (b && bClaim)
                    b->st.claimed = true;
                umockdev_ioctl_client_complete(client, 0, 0);
            }
            return;
        }
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
        case USBDEVFS_DISCONNECT_CLAIM:
            umockdev_ioctl_client_complete(client, d.gone ? -1 : 0, d.gone ? ENODEV : 0);
            return;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            umockdev_ioctl_client_complete(client, -1, ENODATA); // no kernel driver
            return;
        case USBDEVFS_SUBMITURB:
            Submit(d, b, client, arg);
            return;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(d, client, arg);
            return;
        case USBDEVFS_DISCARDURB:
            Discard(d, b, client, arg);
            return;
        default:
            std::fprintf(stderr, "usbemu: %s: ioctl 0x%lx not emulated\n", d.node.c_str(), request);
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return;
        }
    }

    void Submit(Device& d, Board* b, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        if (d.gone || !b)
        {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        auto* u = new Urb;
        u->dev = &d;
        u->urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        const usbdevfs_urb* raw = u->Raw();
        u->slot = simusb::EndpointSlot(raw->endpoint);
        u->buf = umockdev_ioctl_data_resolve(u->urb, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                             static_cast<gsize>(raw->buffer_length), nullptr);
        if (u->slot < 0 || !u->buf)
        {
            b->Error("URB on an endpoint the board does not have");
            if (u->buf)
                umockdev_ioctl_data_unref(u->buf);
            umockdev_ioctl_data_unref(u->urb);
            delete u;
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        auto& q = d.queue[u->slot];
        if (q.empty())
        {
            // Decided before the answer: the URB is not changed until the submit has completed.
            const int r = b->Submit(u->slot, u, u->buf->data, raw->buffer_length);
            if (r != 0)
            {
                Free(u);
                umockdev_ioctl_client_complete(client, -1, r == LIBUSB_ERROR_NO_DEVICE ? ENODEV : EIO);
                return;
            }
        }
        q.push_back(u);
        umockdev_ioctl_client_complete(client, 0, 0);
        // OUT data is taken at once; a paced URB wakes the pump for its due time.
        Drain(d, nullptr);
        simusb::TheRegistry().Changed();
    }

    void Reap(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        if (d.done.empty())
        {
            umockdev_ioctl_client_complete(client, -1, d.gone ? ENODEV : EAGAIN);
            return;
        }
        Urb* u = d.done.front();
        d.done.pop_front();
        UMockdevIoctlData* ptr = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(ptr, 0, u->urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        umockdev_ioctl_data_unref(ptr);
        Free(u);
        SetFlow(d, !d.done.empty());
    }

    void Discard(Device& d, Board* b, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        gulong addr = 0;
        std::memcpy(&addr, arg->data, sizeof addr);
        for (auto& q : d.queue)
        {
            for (auto it = q.begin(); it != q.end(); ++it)
            {
                Urb* u = *it;
                if (u->urb->client_addr != addr)
                    continue;
                if (it == q.begin() && b)
                    b->Cancel(u);
                else
                {
                    // Not the board's yet: done at once.
                    q.erase(it);
                    u->Raw()->status = -ENOENT;
                    u->Raw()->actual_length = 0;
                    d.done.push_back(u);
                }
                umockdev_ioctl_client_complete(client, 0, 0);
                Drain(d, nullptr);
                return;
            }
        }
        // Already done: libusb reaps it as it is.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }

public:
    static Emulation* s_emu;

private:
    const Options m_opt;
    UMockdevTestbed* m_bed;
    std::string m_root;
    std::map<int, std::unique_ptr<Device>> m_devices; // by board id, under the registry's lock
    std::deque<Device*> m_toAdd;                       // under the registry's lock
    std::deque<Device*> m_toRemove;
    std::map<std::string, std::string> m_hubs;         // hub name to sysfs path
    std::map<int, int> m_devnums;                      // last device number per bus
    bool m_bStop = false;
    bool m_bWorking = false; // the pump works on the testbed (under the registry's lock)
    std::chrono::steady_clock::time_point m_lastEvent{}; // the pump's
    std::thread m_pump;
    pthread_t m_handlerThread{}; // set once, by the handler's thread
    pthread_t m_pumpThread{};
    std::atomic<std::uint64_t> m_ioctls{0};
    std::atomic<std::uint64_t> m_handlerNs{0};
};

Emulation* Emulation::s_emu = nullptr;

// Root keeps its permission to open the devices the emulation refuses: without the override
// it is held to the file modes like anyone else. Threads made from now on inherit this.
void DropFileOverride()
{
    if (geteuid() != 0)
        return;
    __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &hdr, data);
}
}

void EnsurePreload(int argc, char** argv) { UsbTestbed::EnsurePreload(argc, argv); }

bool Start(const Options& options)
{
    if (Emulation::s_emu)
        return true;
    const char* pre = std::getenv("LD_PRELOAD");
    if (!pre || !std::strstr(pre, "libumockdev-preload"))
    {
        std::fprintf(stderr, "usbemu: not running under umockdev's preload\n");
        return false;
    }
    // A process that leads its session takes the first tty it opens as its terminal, and the
    // hang-up of an unplugged board's node would end it.
    std::signal(SIGHUP, SIG_IGN);
    DropFileOverride();
    Emulation::s_emu = new Emulation(options);
    simusb::SetTransport(Emulation::s_emu);
    return true;
}

void Stop()
{
    if (!Emulation::s_emu)
        return;
    simusb::SetTransport(nullptr);
    delete Emulation::s_emu;
    Emulation::s_emu = nullptr;
}

Stats GetStats() { return Emulation::s_emu ? Emulation::s_emu->GetStats() : Stats{}; }

void Settle()
{
    if (Emulation::s_emu)
        Emulation::s_emu->Settle();
}

int OpenNodes(int board) { return Emulation::s_emu ? Emulation::s_emu->OpenNodes(board) : 0; }
}
