// The boards of the process and the control API of SimUsb.h, whatever transport carries them;
// the package check of received files on a thread of its own.

#include "SimRegistry.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>
#include <tuple>

#include <zlib.h>

namespace simusb
{
void Registry::Changed()
{
    ++seq;
    changed.notify_all();
    if (transport)
        transport->Changed();
}

Board* Registry::Find(int id)
{
    return (id >= 0 && static_cast<std::size_t>(id) < boards.size()) ? boards[static_cast<std::size_t>(id)].get()
                                                                     : nullptr;
}

Registry& TheRegistry()
{
    static Registry* reg = new Registry();
    return *reg;
}

void SetTransport(Transport* transport)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    reg.transport = transport;
}

void WithBoard(int id, const std::function<void(Board&)>& fn)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    if (Board* b = reg.Find(id))
    {
        fn(*b);
        reg.Changed();
    }
}

namespace
{
// Checks received files against the package, one at a time, and remembers the package's
// checksums, so that ten boards that receive one image cost one read of it.
class Checker
{
public:
    Checker() : m_thread(&Checker::Run, this) {}
    ~Checker()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bStop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void Post(int board, const std::string& imageDir, const std::string& name, std::uint64_t size, std::uint32_t crc)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_jobs.push_back({board, imageDir, name, size, crc});
        }
        m_cv.notify_all();
    }

private:
    struct Job
    {
        int board;
        std::string imageDir;
        std::string name;
        std::uint64_t size;
        std::uint32_t crc;
    };
    // What identifies one version of a file.
    using Key = std::tuple<dev_t, ino_t, std::uint64_t, std::int64_t, long>;

    void Run()
    {
        for (;;)
        {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_cv.wait(lock, [&] { return m_bStop || !m_jobs.empty(); });
                if (m_bStop)
                    return;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            const std::string problem = Check(job);
            WithBoard(job.board, [&](Board& b) { b.Conclude(problem); });
        }
    }

    std::string Check(const Job& job)
    {
        const std::string path = job.imageDir + job.name;
        struct stat sb;
        if (stat(path.c_str(), &sb) != 0)
            return "the package has no " + job.name;
        if (static_cast<std::uint64_t>(sb.st_size) != job.size)
            return job.name + ": " + std::to_string(job.size) + " bytes, the package has " + std::to_string(sb.st_size);
        const Key key{sb.st_dev, sb.st_ino, static_cast<std::uint64_t>(sb.st_size), sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec};
        auto it = m_crcs.find(key);
        if (it == m_crcs.end())
            it = m_crcs.emplace(key, FileCrc32(path)).first;
        return it->second == job.crc ? "" : job.name + ": checksum differs from the package";
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    bool m_bStop = false;
    std::map<Key, std::uint32_t> m_crcs; // the checker's thread only
    std::thread m_thread;
};

Checker& TheChecker()
{
    static Checker checker;
    return checker;
}
}

void CheckLater(int board, const std::string& imageDir, const std::string& name, std::uint64_t size, std::uint32_t crc)
{
    TheChecker().Post(board, imageDir, name, size, crc);
}

int Plug(const BoardSpec& setup)
{
    // Started before the first board can need it, so that it outlives every board's use.
    TheChecker();
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    const int id = static_cast<int>(reg.boards.size());
    reg.boards.push_back(std::make_unique<Board>(id, setup));
    if (reg.transport)
        reg.transport->Plugged(*reg.boards.back());
    reg.Changed();
    return id;
}

void Unplug(int board)
{
    WithBoard(board, [](Board& b) { b.Unplug(); });
}

void InjectFault(int board, const Fault& fault)
{
    WithBoard(board, [&](Board& b) { b.faults.push_back(fault); });
}

void ClearFaults(int board)
{
    WithBoard(board, [](Board& b) { b.faults.clear(); });
}

void Say(int board, const std::string& text)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::Say(text)); });
}

void Ask(int board, const std::string& name)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::Ask(name)); });
}

void AskIndex(int board, std::uint8_t index)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::AskIndex(index)); });
}

void SendTransfer(int board, const std::string& bytes, const std::string& awaitReplyFor)
{
    WithBoard(board, [&](Board& b) { b.Append(Step::Transfer(bytes, awaitReplyFor)); });
}

BoardState State(int board)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    Board* b = reg.Find(board);
    if (!b)
        return {};
    BoardState s = b->st;
    s.serving = s.plugged && s.open && s.servingMs >= 0;
    s.idle = b->Idle();
    return s;
}

std::vector<std::string> BusErrors()
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    return reg.errors;
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    Registry& reg = TheRegistry();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        std::uint64_t seq = 0;
        {
            std::lock_guard<std::mutex> lock(reg.lock);
            seq = reg.seq;
        }
        if (pred())
            return true;
        std::unique_lock<std::mutex> lock(reg.lock);
        if (!reg.changed.wait_until(lock, deadline, [&] { return reg.seq != seq; }))
        {
            lock.unlock();
            return pred();
        }
    }
}
}
