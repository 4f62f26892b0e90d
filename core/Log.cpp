#include "Log.h"

#include <mutex>

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/timer.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
namespace attrs = boost::log::attributes;
namespace keywords = boost::log::keywords;

std::ostream& operator<<(std::ostream& os, SeverityLevels lvl)
{
    static const char* const names[] = {"emergency", "alert", "critical", "error",
                                        "warning",   "notice", "info",    "debug"};
    const int v = static_cast<int>(lvl);
    if (v >= 0 && v < 8)
        os << names[v];
    else
        os << v;
    return os;
}

namespace
{
// Takes one record and drops it; used once to make Boost's per-record machinery.
class DiscardBackend : public sinks::basic_sink_backend<sinks::synchronized_feeding>
{
public:
    void consume(const logging::record_view&) {}
};

KestraLogger* MakeLogger()
{
    auto pCore = logging::core::get();
    // A record must never throw out of a log statement (read-only folder, full disk).
    pCore->set_exception_handler(logging::make_exception_suppressor());

    // Never destroyed: it holds the core (and so every sink), and singletons torn down at exit
    // may still write records.
    auto* pLogger = new KestraLogger();

    // Boost makes the named-scope list and the record stream pool as function-local statics on
    // first use. Using them here, before any of our own statics exist, makes them go last at
    // exit, so records written by our destructors still find them.
    auto pSink = boost::make_shared<sinks::synchronous_sink<DiscardBackend>>();
    pCore->add_sink(pSink);
    {
        attrs::named_scope::sentry scope("MakeLogger", __FILE__, __LINE__);
        BOOST_LOG_SEV(*pLogger, debug) << "";
    }
    // The sink stays, taking nothing: with no sink at all Boost would print every record on
    // stderr. Records go to the file sink or nowhere.
    pSink->set_filter([](const logging::attribute_value_set&) { return false; });
    return pLogger;
}

// Built before every static of ours that has no priority of its own.
struct LoggerFirst
{
    LoggerFirst() { klog::Logger(); }
};
__attribute__((init_priority(101))) LoggerFirst g_loggerFirst;

BOOST_LOG_ATTRIBUTE_KEYWORD(kSeverity, "Severity", SeverityLevels)
BOOST_LOG_ATTRIBUTE_KEYWORD(kTimeStamp, "TimeStamp", boost::posix_time::ptime)
}

KestraLogger& klog::Logger()
{
    static KestraLogger* const s_pLogger = MakeLogger();
    return *s_pLogger;
}

KestraLogger& g_logger = klog::Logger();

namespace
{
// Adding an attribute that is already there changes nothing, so this may run more than once.
void AddAttributes()
{
    try
    {
        auto pCore = logging::core::get();
        logging::add_common_attributes();
        pCore->add_global_attribute("Scope", attrs::named_scope());
        pCore->add_global_attribute("Uptime", attrs::timer());
    }
    catch (...)
    {
        // Only memory exhaustion gets here; records then lack some attributes.
    }
}
}

klog::SinkPtr klog::AddFileSink(int iMaxLevel, const FileSinkSettings& settings)
{
    // The time stamp must be there before the first record reaches the file.
    AddAttributes();
    try
    {
        // Boost 1.74's file backend loses its state when its constructor throws, which it does
        // when the working directory is gone; that case is caught here first.
        boost::filesystem::current_path();

        using Backend = sinks::text_file_backend;
        auto backend = boost::make_shared<Backend>(
            keywords::file_name = settings.strFileName,
            keywords::open_mode = std::ios_base::out | std::ios_base::app,
            keywords::rotation_size = settings.uRotationSize,
            keywords::time_based_rotation = sinks::file::rotation_at_time_point(0, 0, 0),
            keywords::auto_flush = true);

        // Making the collector creates the folder; it throws when that can't be done.
        backend->set_file_collector(sinks::file::make_collector(
            keywords::target = settings.strTarget,
            keywords::max_size = settings.uMaxTotalSize,
            keywords::min_free_space = settings.uMinFreeSpace));
        backend->scan_for_files(sinks::file::scan_matching, true);
        if (settings.fnFileOpened)
            backend->set_open_handler([fn = settings.fnFileOpened](std::ostream&) { fn(); });

        using Sink = sinks::synchronous_sink<Backend>;
        auto sink = boost::make_shared<Sink>(backend);
        // A file that can't be opened or written (full disk) costs the record, nothing more.
        sink->set_exception_handler(logging::make_exception_suppressor());
        sink->set_formatter(expr::stream
                            << "[" << expr::format_date_time(kTimeStamp, "%Y-%m-%d,%H:%M:%S.%f")
                            << "][" << kSeverity << "]:" << expr::smessage);
        sink->set_filter(kSeverity <= static_cast<SeverityLevels>(iMaxLevel));
        logging::core::get()->add_sink(sink);
        return sink;
    }
    catch (...)
    {
        return {};
    }
}

void InitLog(int iMaxLevel)
{
    // One file sink per process: a second one would write every record twice (the command layer
    // may be made more than once, as in tests). Without a usable folder the program runs on
    // without a diagnostic log, and a later call tries again.
    static std::mutex s_mtx;
    static bool s_bDone = false;
    std::lock_guard<std::mutex> lock(s_mtx);
    if (!s_bDone)
        s_bDone = static_cast<bool>(klog::AddFileSink(iMaxLevel, klog::FileSinkSettings{}));
}
