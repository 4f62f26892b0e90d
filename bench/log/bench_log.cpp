// Diagnostic log throughput: records per second with 1, 4 and 10 writer threads, on a new day's
// file and once today's file is already past the rotation size. Both file-name patterns are
// measured: the product's (with a counter) and the date-only one.
//
//   bench_log [records per run]    (default 200000)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/core.hpp>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Log.h"

namespace
{
struct Result
{
    double dPerSecond = 0;
    int iOpens = 0;
};

// Today's file as the pattern would name it, made 10.5 MiB long.
bool MakeFullFile(const std::string& strPattern)
{
    const QString strDate = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const bool bCounter = strPattern.find("%N") != std::string::npos;
    QDir().mkpath(QStringLiteral("logs"));
    QFile f(QStringLiteral("logs/debug-") + strDate + (bCounter ? QStringLiteral("_0.log") : QStringLiteral(".log")));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray line = QByteArray(99, 'x') + '\n';
    const qint64 iTarget = 10 * 1024 * 1024 + 512 * 1024;
    for (qint64 i = 0; i < iTarget; i += line.size())
        f.write(line);
    return true;
}

Result Measure(const std::string& strPattern, bool bFull, int iThreads, int iRecords)
{
    QTemporaryDir dir;
    const QString strOld = QDir::currentPath();
    QDir::setCurrent(dir.path());
    if (bFull && !MakeFullFile(strPattern))
        std::fprintf(stderr, "could not prepare today's file\n");

    std::atomic<int> opens{0};
    klog::FileSinkSettings settings; // the product's sizes
    settings.strFileName = strPattern;
    settings.fnFileOpened = [&opens] { ++opens; };
    const klog::SinkPtr sink = klog::AddFileSink(7, settings);

    const int iPerThread = iRecords / iThreads;
    const std::string strText = "fastboot flash boot result 0, output: Sending 'boot' (32768 KB) OKAY";
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < iThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < iPerThread; ++i)
                KLOG(info) << "thread " << t << " " << strText << " " << i;
        });
    for (auto& th : threads)
        th.join();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    boost::log::core::get()->remove_sink(sink);
    QDir::setCurrent(strOld);
    return {iPerThread * iThreads / dSeconds, opens.load()};
}
}

int main(int argc, char** argv)
{
    const int iRecords = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
    std::printf("diagnostic log: records per second, %d records per run, about 110 bytes each\n", iRecords);
    std::printf("%-30s %-22s %8s %14s %13s\n", "pattern", "today's file", "threads", "records/s", "files opened");
    for (const char* pPattern : {"./logs/debug-%Y-%m-%d_%N.log", "./logs/debug-%Y-%m-%d.log"})
        for (bool bFull : {false, true})
            for (int iThreads : {1, 4, 10})
            {
                const Result r = Measure(pPattern, bFull, iThreads, iRecords);
                std::printf("%-30s %-22s %8d %14.0f %13d\n", pPattern + 7, bFull ? "past 10 MiB" : "new", iThreads,
                            r.dPerSecond, r.iOpens);
                std::fflush(stdout);
            }
    return 0;
}
