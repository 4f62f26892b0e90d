// Figures of the device-command path with the fake tools: commands per second and round trips
// of "adb devices", lines per second through one shell session, classification speed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "DeviceInterface.h"
#include "FakeAndroidTools.h"
#include "MiddleLayer.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Counts the library's callbacks and lets the main thread wait for a number of them.
class Counter
{
public:
    DevDriver::CmdOutputCallback Callback()
    {
        return [this](int, const char*, int iLen) {
            std::lock_guard<std::mutex> lk(m_mtx);
            ++m_iCount;
            if (iLen < 0)
                ++m_iAbnormal;
            m_cv.notify_all();
        };
    }
    void WaitFor(int n)
    {
        std::unique_lock<std::mutex> lk(m_mtx);
        m_cv.wait(lk, [&] { return m_iCount >= n; });
    }
    int Abnormal()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_iAbnormal;
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    int m_iCount = 0;
    int m_iAbnormal = 0;
};

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeAndroidTools tools;
    const std::string strAdb = "\"" + tools.ToolPath(QStringLiteral("adb")).toStdString() + "\"";

    {
        Counter c;
        DevDriver::DeviceInterface* p = CreateObject(DevDriver::CommUsb);
        p->RegCallback(c.Callback());
        const int kRuns = 300;
        std::vector<double> trips;
        const auto t0 = Clock::now();
        for (int i = 0; i < kRuns; ++i)
        {
            const auto t = Clock::now();
            p->ExecCmd(CmdAdbDevices, strAdb + " devices", 0);
            c.WaitFor(i + 1);
            trips.push_back(Ms(Clock::now() - t));
        }
        const double dTotal = Ms(Clock::now() - t0);
        std::printf("adb devices, one at a time: %d commands, %.0f commands/s, round trip p50 %.2f ms, p95 %.2f ms\n",
                    kRuns, kRuns * 1000.0 / dTotal, Percentile(trips, 0.5), Percentile(trips, 0.95));

        const auto t1 = Clock::now();
        for (int i = 0; i < kRuns; ++i)
            p->ExecCmd(CmdAdbDevices, strAdb + " devices", 0);
        c.WaitFor(2 * kRuns);
        std::printf("adb devices, queued at once: %d commands, %.0f commands/s\n", kRuns,
                    kRuns * 1000.0 / Ms(Clock::now() - t1));

        const int kLines = 500;
        const auto t2 = Clock::now();
        p->ExecCmd(CmdAdbShell, strAdb + " shell", 0);
        c.WaitFor(2 * kRuns + 1);
        const auto t3 = Clock::now();
        for (int i = 0; i < kLines; ++i)
            p->ExecCmd(CmdGetSerialNo, "getprop ro.serialno", 0);
        c.WaitFor(2 * kRuns + 1 + kLines);
        const double dLines = Ms(Clock::now() - t3);
        std::printf("shell session: opened in %.2f ms, %d lines in %.0f ms, %.0f lines/s (%d ended abnormally)\n",
                    Ms(t3 - t2), kLines, dLines, kLines * 1000.0 / dLines, c.Abnormal());
        DestoryObject(p);
    }

    {
        // 1 MiB outputs: a long device list, a chatty key script, a long flash log.
        const size_t kSize = 1 << 20;
        std::string devices = "* daemon not running; starting now at tcp:5037\nList of devices attached\n";
        for (int i = 0; devices.size() < kSize; ++i)
            devices += "SERIAL" + std::to_string(i) + "\tdevice\n";
        std::string script;
        while (script.size() < kSize)
            script += "provision: writing block, status fine\n";
        script += "WRITE EMMC COMPLETE\nWRITE OTP COMPLETE\nWRITE APP KEY COMPLETE\n";
        std::string flash;
        while (flash.size() < kSize)
            flash += "Sending sparse 'system' 1/20 (100 KB)  OKAY [  0.010s]\n";
        const struct
        {
            const char* pName;
            int iCode;
            const std::string* pOut;
        } cases[] = {{"adb devices", CmdAdbDevices, &devices},
                     {"key script", CmdRunScript, &script},
                     {"flash", CmdFlash, &flash}};
        for (const auto& k : cases)
        {
            OutputClassifier cl;
            const int kReps = 20;
            int iRet = 0;
            const auto t = Clock::now();
            for (int r = 0; r < kReps; ++r)
                iRet = cl.Classify(k.iCode, *k.pOut, false);
            const double dMs = Ms(Clock::now() - t) / kReps;
            std::printf("classify 1 MiB %-12s: %.2f ms each (%.0f MiB/s), result %d\n", k.pName, dMs,
                        double(k.pOut->size()) / (1 << 20) * 1000.0 / dMs, iRet);
        }
    }
    return 0;
}
