#include "SimBoard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "SimRegistry.h"

namespace simusb
{
namespace
{
constexpr char kMarker[] = "i*m*g*r*q*";
constexpr std::size_t kKeepBytes = 64 * 1024;
const char kPrompt[] = "=> ";

std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    const auto a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::string IndexName(std::uint8_t index)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x_IMAGE", index);
    return buf;
}

// Whether the host may serve this name: inside the image package (our own reading, not the
// service's code, so that a fault there shows).
bool Inside(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    for (const std::string& part : Split(name, '/'))
        if (part == "..")
            return false;
    return true;
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Le32Bytes(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}
}

std::int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t NowMs() { return NowUs() / 1000; }

Step Step::Say(std::string text)
{
    Step s;
    s.kind = Kind::Say;
    s.text = std::move(text);
    return s;
}

Step Step::Ask(std::string name)
{
    Step s;
    s.kind = Kind::Ask;
    s.index = 0xFF;
    s.name = std::move(name);
    return s;
}

Step Step::AskIndex(std::uint8_t index)
{
    Step s;
    s.kind = Kind::Ask;
    s.index = index;
    return s;
}

Step Step::Transfer(std::string bytes, std::string awaitReplyFor)
{
    Step s;
    s.kind = Kind::Transfer;
    s.text = std::move(bytes);
    s.name = std::move(awaitReplyFor);
    return s;
}

std::vector<Step> UBootPrompt()
{
    return {
        Step::Say("\r\nU-Boot 2019.10 (simulated board)\r\n"),
        Step::Say("Synaptics VS680 USB boot\r\n"),
        Step::Say("DRAM:  2 GiB\r\n"),
        Step::Say("run script u-boot-auto-cmd.txt done!\r\n"),
        Step::Say(kPrompt),
    };
}

std::vector<Step> DefaultBoot()
{
    std::vector<Step> steps = {
        Step::Say("\r\nBootROM: USB boot mode\r\n"),
        Step::Ask("bcm_erom.bin.usb"),
        Step::Ask("drm_erom.img"),
        Step::AskIndex(0x06),
        Step::Ask("minildr.img"),
        Step::AskIndex(0x07),
        Step::Ask("ddr_phy_fw_06.img"),
        Step::Ask("ddr_phy_fw_07.img"),
        Step::Ask("ddr_phy_fw_08.img"),
        Step::Ask("sysinit.img"),
        Step::Ask("u-boot-auto-cmd.txt"),
    };
    for (const Step& s : UBootPrompt())
        steps.push_back(s);
    return steps;
}

std::vector<Partition> DefaultPartitions()
{
    return {{"factory_setting", 0x800, 0x17ff}, {"boot", 0x1800, 0x3fff}, {"userdata", 0x4000, 0xffff}};
}

int EndpointSlot(unsigned char endpoint)
{
    switch (endpoint)
    {
    case 0x01:
        return kBulkOut;
    case 0x82:
        return kIntrIn;
    case 0x02:
        return kIntrOut;
    default:
        return -1;
    }
}

unsigned char EndpointAddress(int slot)
{
    static const unsigned char addr[kEndpoints] = {0x01, 0x82, 0x02};
    return addr[slot];
}

std::uint32_t FileCrc32(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::vector<unsigned char> buf(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        crc = crc32_z(crc, buf.data(), n);
    std::fclose(f);
    return static_cast<std::uint32_t>(crc);
}

Board::Action Do(Step step, Board::Then then) { return Board::Action{std::move(step), std::move(then)}; }

Board::Board(int iId, const BoardSpec& s) : id(iId), setup(s)
{
    st.path = std::to_string(setup.bus) + "-";
    for (std::size_t i = 0; i < setup.ports.size(); ++i)
        st.path += (i ? "." : "") + std::to_string(setup.ports[i]);
    st.plugged = true;
    faults = setup.faults;
    for (const Step& step : setup.boot)
        m_actions.push_back(Do(step));
    Pump();
}

void Board::Append(const Step& step)
{
    m_actions.push_back(Do(step));
    Pump();
}

std::optional<Fault> Board::TakeFault(FaultKind kind, std::uint8_t endpoint)
{
    for (auto it = faults.begin(); it != faults.end(); ++it)
    {
        if (it->kind != kind || (endpoint && it->endpoint && it->endpoint != endpoint))
            continue;
        Fault f = *it;
        if (it->count > 0 && --it->count == 0)
            faults.erase(it);
        return f;
    }
    return std::nullopt;
}

bool Board::HasFault(FaultKind kind) const
{
    for (const Fault& f : faults)
        if (f.kind == kind)
            return true;
    return false;
}

bool Board::Idle() const
{
    return m_actions.empty() && m_commands.empty() && !m_dl.bActive && !m_checking && m_out.empty();
}

bool Board::AnyPending() const
{
    for (const Queued& q : pending)
        if (q.xfer)
            return true;
    return false;
}

void Board::Unplug()
{
    if (!st.plugged)
        return;
    st.plugged = false;
    Registry& reg = TheRegistry();
    if (reg.transport)
        reg.transport->Unplugged(*this);
}

int Board::Submit(int slot, void* xfer, std::uint8_t* buf, int len)
{
    if (!st.plugged)
        return LIBUSB_ERROR_NO_DEVICE;
    const std::uint8_t ep = EndpointAddress(slot);
    if (auto f = TakeFault(FaultKind::SubmitError, ep))
        return f->code;
    if (pending[slot].xfer)
    {
        Error("second transfer on one endpoint");
        return LIBUSB_ERROR_BUSY;
    }
    Queued q;
    q.xfer = xfer;
    q.buf = buf;
    q.len = len;
    if (slot == kBulkOut && setup.bulkBytesPerSecond > 0)
    {
        // The board takes bulk data at its own pace, one transfer after the other.
        const auto us = static_cast<std::int64_t>(static_cast<std::uint64_t>(len) * 1000000u / setup.bulkBytesPerSecond);
        q.dueUs = std::max(NowUs(), m_bulkFreeUs) + us;
        m_bulkFreeUs = q.dueUs;
    }
    pending[slot] = q;
    if (slot == kIntrIn && st.servingMs < 0)
        st.servingMs = NowMs();
    return 0;
}

bool Board::TakeBusy(std::uint8_t endpoint)
{
    for (auto it = faults.begin(); it != faults.end(); ++it)
    {
        // A busy fault with `bytes` waits until that much payload has arrived.
        if (it->kind != FaultKind::Busy || (it->endpoint && it->endpoint != endpoint) || st.bulkBytes < it->bytes)
            continue;
        if (it->count > 0 && --it->count == 0)
            faults.erase(it);
        return true;
    }
    return false;
}

bool Board::Cancel(void* xfer)
{
    for (Queued& q : pending)
    {
        if (q.xfer == xfer)
        {
            q.cancelled = true;
            return true;
        }
    }
    return false;
}

void Board::Complete(int slot, libusb_transfer_status status, int actual, std::vector<Completion>& done)
{
    done.push_back({pending[slot].xfer, status, actual});
    pending[slot] = Queued();
}

void Board::Process(std::int64_t nowUs, std::vector<Completion>& done, std::int64_t* nextDueUs)
{
    for (int s = 0; s < kEndpoints; ++s)
    {
        if (pending[s].xfer && pending[s].cancelled)
            Complete(s, LIBUSB_TRANSFER_CANCELLED, pending[s].took, done);
    }
    Queued& bulk = pending[kBulkOut];
    if (st.plugged && bulk.xfer && !st.bulkHung)
    {
        if (bulk.dueUs > nowUs)
        {
            if (nextDueUs && bulk.dueUs < *nextDueUs)
                *nextDueUs = bulk.dueUs;
        }
        else
        {
            const Bulk b = TakeBulk(bulk.buf, bulk.len);
            if (b.bHang)
            {
                bulk.took = b.taken;
                st.bulkHung = true;
            }
            else
                Complete(kBulkOut, b.status, b.taken, done);
            if (m_bUnplugNow)
            {
                m_bUnplugNow = false;
                Unplug();
            }
        }
    }
    if (st.plugged && pending[kIntrOut].xfer)
    {
        const Queued& q = pending[kIntrOut];
        if (auto f = TakeFault(FaultKind::StatusError, 0x02))
            Complete(kIntrOut, static_cast<libusb_transfer_status>(f->code), 0, done);
        else
        {
            const int len = q.len;
            TakeLine(q.buf, len);
            Complete(kIntrOut, LIBUSB_TRANSFER_COMPLETED, len, done);
        }
    }
    if (st.plugged && pending[kIntrIn].xfer)
    {
        const Queued& q = pending[kIntrIn];
        if (auto f = TakeFault(FaultKind::StatusError, 0x82))
            Complete(kIntrIn, static_cast<libusb_transfer_status>(f->code), 0, done);
        else if (!m_out.empty())
            Complete(kIntrIn, LIBUSB_TRANSFER_COMPLETED, FillIntrIn(q.buf, q.len), done);
    }
    if (!st.plugged)
    {
        for (int s = 0; s < kEndpoints; ++s)
            if (pending[s].xfer)
                Complete(s, LIBUSB_TRANSFER_NO_DEVICE, pending[s].took, done);
    }
}

void Board::Print(const std::string& text)
{
    m_out.push_back({text + '\0', false});
    st.console += text;
}

void Board::PushFront(std::vector<Action> actions)
{
    m_actions.insert(m_actions.begin(), std::make_move_iterator(actions.begin()),
                     std::make_move_iterator(actions.end()));
}

void Board::Pump()
{
    while (!m_dl.bActive && !m_checking)
    {
        if (!m_actions.empty())
        {
            Action a = std::move(m_actions.front());
            m_actions.pop_front();
            Run(a);
        }
        else if (!m_commands.empty())
        {
            const std::string line = m_commands.front();
            m_commands.pop_front();
            Execute(line);
        }
        else
            break;
    }
}

void Board::Run(Action& a)
{
    switch (a.step.kind)
    {
    case Step::Kind::Say:
        Print(a.step.text);
        break;
    case Step::Kind::Transfer:
        m_out.push_back({a.step.text, true, 0});
        if (!a.step.name.empty())
        {
            // The raw bytes hold a request: the board awaits its reply as for a request of its own.
            m_dl = Download();
            m_dl.bActive = true;
            m_dl.name = a.step.name;
            m_dl.then = std::move(a.then);
        }
        break;
    case Step::Kind::Ask:
    {
        std::string req = kMarker;
        req += static_cast<char>(a.step.index);
        m_dl = Download();
        m_dl.bActive = true;
        if (a.step.index == 0xFF)
        {
            req += a.step.name; // its NUL ends the request
            m_dl.name = a.step.name;
        }
        else
            m_dl.name = IndexName(static_cast<std::uint8_t>(a.step.index));
        req += '\0';
        Out out{req, false, 0};
        if (auto f = TakeFault(FaultKind::SplitRequest))
            out.cut = static_cast<std::size_t>(std::clamp<std::uint64_t>(f->bytes, 1, req.size() - 1));
        m_out.push_back(out);
        m_dl.then = std::move(a.then);
        break;
    }
    }
}

Board::Bulk Board::TakeBulk(const std::uint8_t* p, int len)
{
    Bulk r;
    r.taken = len;
    if (auto f = TakeFault(FaultKind::StatusError, 0x01))
    {
        r.status = static_cast<libusb_transfer_status>(f->code);
        r.taken = 0;
        return r;
    }
    if (!m_dl.bActive)
    {
        Error("bulk data without a request (" + std::to_string(len) + " bytes)");
        return r;
    }
    if (!m_dl.bHeaderDone)
    {
        if (len != 8)
        {
            Error("reply header of " + std::to_string(len) + " bytes for " + m_dl.name);
            return r;
        }
        if (p[4] || p[5] || p[6] || p[7])
            Error("reply header bytes 4-7 not zero for " + m_dl.name);
        ++st.headers;
        m_dl.bHeaderDone = true;
        m_dl.size = Le32(p);
        if (m_dl.size == 0)
            Finish();
        return r;
    }

    std::uint64_t take = static_cast<std::uint64_t>(len);
    if (auto f = TakeFault(FaultKind::ShortBulk, 0x01))
        take = std::min<std::uint64_t>(take, f->bytes);
    if (take > m_dl.size - m_dl.got)
    {
        Error("more data than announced for " + m_dl.name);
        take = m_dl.size - m_dl.got;
    }
    for (const Fault& f : faults)
    {
        if (f.kind == FaultKind::UnplugAtByte && st.bulkBytes + take >= f.bytes)
        {
            take = f.bytes > st.bulkBytes ? f.bytes - st.bulkBytes : 0;
            m_bUnplugNow = true;
            r.status = LIBUSB_TRANSFER_NO_DEVICE;
        }
        else if (f.kind == FaultKind::HangBulk && st.bulkBytes + take >= f.bytes)
        {
            take = f.bytes > st.bulkBytes ? f.bytes - st.bulkBytes : 0;
            r.bHang = true;
        }
    }
    if (setup.verify)
        m_dl.crc = static_cast<std::uint32_t>(crc32_z(m_dl.crc, p, take));
    if (m_dl.got < kKeepBytes)
        m_dl.data.append(reinterpret_cast<const char*>(p),
                         std::min<std::uint64_t>(take, kKeepBytes - m_dl.got));
    m_dl.got += take;
    st.bulkBytes += take;
    r.taken = static_cast<int>(take);
    if (!m_bUnplugNow && !r.bHang && m_dl.got == m_dl.size)
        Finish();
    return r;
}

std::string Board::QuickCheck(const Download& dl) const
{
    if (dl.name.find("07_IMAGE") != std::string::npos)
        return dl.data == Le32Bytes(m_lastFileSize) ? "" : "07_IMAGE is not the last file's size";
    if (dl.name.find("06_IMAGE") != std::string::npos)
        return dl.data == st.path + '\0' ? "" : "06_IMAGE is not the board path";
    if (!Inside(dl.name))
        return "the host served a name outside the image directory";
    return "";
}

void Board::Finish()
{
    Download dl = std::move(m_dl);
    m_dl = Download();
    dl.doneUs = NowUs();
    const bool bSpecial = dl.name.find("07_IMAGE") != std::string::npos ||
                          dl.name.find("06_IMAGE") != std::string::npos;
    if (!bSpecial)
        m_lastFileSize = static_cast<std::uint32_t>(dl.got);
    const std::string problem = QuickCheck(dl);
    if (!problem.empty() || bSpecial || !setup.verify)
    {
        Record(std::move(dl), problem);
        return;
    }
    // The package is read again elsewhere; the board goes on once it has the verdict.
    CheckLater(id, setup.imageDir, dl.name, dl.got, dl.crc);
    m_checking = std::move(dl);
}

void Board::Conclude(const std::string& problem)
{
    if (!m_checking)
        return;
    Download dl = std::move(*m_checking);
    m_checking.reset();
    Record(std::move(dl), problem);
}

void Board::Record(Download dl, const std::string& problem)
{
    ReceivedFile rf;
    rf.name = dl.name;
    rf.size = dl.got;
    rf.crc = dl.crc;
    rf.problem = problem;
    rf.ok = rf.problem.empty();
    rf.doneUs = dl.doneUs;
    st.files.push_back(rf);
    if (!rf.ok)
        Error(rf.problem);
    if (dl.then)
        dl.then(*this, rf.ok, dl.data);
    Pump();
}

void Board::TakeLine(const std::uint8_t* p, int len)
{
    st.linesIn.emplace_back(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    m_lineBuf.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    std::size_t lf = 0;
    while ((lf = m_lineBuf.find('\n')) != std::string::npos)
    {
        std::string line = m_lineBuf.substr(0, lf);
        m_lineBuf.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_commands.push_back(line);
    }
    Pump();
}

int Board::FillIntrIn(std::uint8_t* buf, int cap)
{
    std::size_t n = 0;
    const std::size_t room = static_cast<std::size_t>(cap);
    if (!m_out.empty() && m_out.front().bRaw)
    {
        n = std::min(room, m_out.front().bytes.size());
        std::memcpy(buf, m_out.front().bytes.data(), n);
        m_out.pop_front();
        return static_cast<int>(n);
    }
    // Whole strings only, so that a request never straddles two transfers, unless a fault
    // cuts one.
    while (!m_out.empty() && !m_out.front().bRaw)
    {
        Out& out = m_out.front();
        std::string& s = out.bytes;
        if (out.cut && n + out.cut <= room)
        {
            std::memcpy(buf + n, s.data(), out.cut);
            n += out.cut;
            s.erase(0, out.cut);
            out.cut = 0;
            break; // the rest starts the next transfer
        }
        if (!out.cut && n + s.size() <= room)
        {
            std::memcpy(buf + n, s.data(), s.size());
            n += s.size();
            m_out.pop_front();
            continue;
        }
        if (n == 0)
        {
            const std::size_t part = out.cut ? std::min(room, out.cut) : room;
            std::memcpy(buf, s.data(), part);
            s.erase(0, part);
            if (out.cut)
                out.cut -= part;
            n = part;
        }
        break;
    }
    return static_cast<int>(n);
}

void Board::Execute(const std::string& line)
{
    const std::string cmd = Trim(line);
    Print(line + "\r\n");
    if (cmd.empty())
    {
        Print(kPrompt);
        return;
    }
    if (cmd == "mmc part")
    {
        PrintListing();
        Print(kPrompt);
        return;
    }
    const std::vector<std::string> words = Split(cmd, ' ');
    if (words[0] == "l2emmc" && words.size() >= 2)
    {
        const std::string dir = words[1];
        PushFront({Do(Step::Ask(dir + "/emmc_image_list"),
                      [dir](Board& b, bool ok, const std::string& data) { b.RunImageList(dir, ok, data); })});
        return;
    }
    if (words[0] == "imgload" && words.size() >= 3 && words[1] == "usbs")
    {
        PushFront({Do(Step::Ask(words[2]), [](Board& b, bool ok, const std::string&) { b.RunSpiBurn(ok); })});
        return;
    }
    Print("Unknown command '" + words[0] + "' - try 'help'\r\n");
    Print(kPrompt);
}

void Board::RunImageList(const std::string& dir, bool ok, const std::string& list)
{
    if (!ok)
    {
        FailCommand("l2emmc: " + dir + "/emmc_image_list did not arrive intact");
        return;
    }
    std::vector<Action> actions;
    for (const std::string& raw : Split(list, '\n'))
    {
        const std::vector<std::string> fields = Split(raw, ',');
        if (fields.size() != 2 || Trim(fields[0]).empty())
            continue;
        const std::string name = Trim(fields[0]);
        const std::string target = Trim(fields[1]);
        if (name == "erase")
        {
            actions.push_back(Do(Step::Say("Erasing " + target + " ...\r\n")));
            actions.push_back(Do(Step::Say("done!!!\r\n")));
        }
        else if (name == "format")
        {
            actions.push_back(Do(Step::Say("format " + target + " ...\r\n")));
            actions.push_back(Do(Step::Say("write image data success!\r\n")));
        }
        else
        {
            actions.push_back(Do(Step::Say("l2emmc: " + name + " -> " + target + "\r\n")));
            actions.push_back(Do(Step::Ask(dir + "/" + name), [name](Board& b, bool bOk, const std::string&) {
                if (bOk)
                    b.PushFront({Do(Step::Say("write image data success!\r\n"))});
                else
                    b.FailCommand("l2emmc: " + name + " did not arrive intact");
            }));
        }
    }
    actions.push_back(Do(Step::Say("CMD_PART: list2emmc success\r\n")));
    actions.push_back(Do(Step::Say(kPrompt)));
    PushFront(std::move(actions));
}

void Board::RunSpiBurn(bool ok)
{
    if (!ok)
    {
        FailCommand("imgload: the image did not arrive intact");
        return;
    }
    if (!setup.spiFlash)
    {
        PushFront({Do(Step::Say("spinit: no SPI flash found\r\n")),
                   Do(Step::Say("exit not allowed from main input shell\r\n")), Do(Step::Say(kPrompt))});
        return;
    }
    PushFront({Do(Step::Say("SF: Detected w25q16dw with page size 256 Bytes, total 2 MiB\r\n")),
               Do(Step::Say("erase f0000000 +200000 ... done!!!\r\n")),
               Do(Step::Say("Copy to Flash... ")), Do(Step::Say("done\r\n")), Do(Step::Say(kPrompt))});
}

void Board::FailCommand(const std::string& problem)
{
    m_actions.clear();
    Print(problem + "\r\n");
    Print("usage manual: l2emmc <image dir> | imgload usbs <file> <address>\r\n");
    Print(kPrompt);
}

void Board::PrintListing()
{
    Print("\r\nPartition Map for MMC device 0  --   Partition Type: EFI\r\n\r\n");
    Print("Part\tStart LBA\tEnd LBA\t\tName\r\n");
    Print("\tAttributes\r\n");
    Print("\tType GUID\r\n");
    Print("\tPartition GUID\r\n");
    char buf[160];
    for (std::size_t i = 0; i < setup.partitions.size(); ++i)
    {
        const Partition& p = setup.partitions[i];
        std::snprintf(buf, sizeof buf, "%3u\t0x%08llx\t0x%08llx\t\"%s\"\r\n", unsigned(i + 1),
                      static_cast<unsigned long long>(p.firstBlock),
                      static_cast<unsigned long long>(p.lastBlock), p.name.c_str());
        Print(buf);
        Print("\tattrs:\t0x0000000000000000\r\n");
        Print("\ttype:\tebd0a0a2-b9e5-4433-87c0-68b6b72699c7\r\n");
        std::snprintf(buf, sizeof buf, "\tguid:\t%08x-0000-4000-8000-%012x\r\n", unsigned(i + 1),
                      unsigned(id));
        Print(buf);
    }
}
}
