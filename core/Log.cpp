#include "Log.h"

#include <new>

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/timer.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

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
// The logger is built before anything else of ours and never destroyed: records written by
// singletons while they are torn down at exit still find it, and it keeps Boost's logging core
// alive through its reference.
KestraLogger& MakeLogger()
{
    static KestraLogger* p = new KestraLogger();
    return *p;
}
}

KestraLogger& g_logger = MakeLogger();

BOOST_LOG_ATTRIBUTE_KEYWORD(kSeverity, "Severity", SeverityLevels)
BOOST_LOG_ATTRIBUTE_KEYWORD(kTimeStamp, "TimeStamp", boost::posix_time::ptime)

void InitLog(int iMaxLevel)
{
    auto core = logging::core::get();
    // A record must never throw out of a log statement (read-only folder, full disk).
    core->set_exception_handler(logging::make_exception_suppressor());

    try
    {
        using Backend = sinks::text_file_backend;
        auto backend = boost::make_shared<Backend>(
            keywords::file_name = "./logs/debug-%Y-%m-%d_%N.log",
            keywords::open_mode = std::ios_base::out | std::ios_base::app,
            keywords::rotation_size = 10 * 1024 * 1024,
            keywords::time_based_rotation = sinks::file::rotation_at_time_point(0, 0, 0),
            keywords::auto_flush = true);

        using Sink = sinks::synchronous_sink<Backend>;
        auto sink = boost::make_shared<Sink>(backend);
        sink->set_exception_handler(logging::make_exception_suppressor());

        sink->locked_backend()->set_file_collector(sinks::file::make_collector(
            keywords::target = "logs",
            keywords::max_size = 31457280,
            keywords::min_free_space = 104857600));
        sink->locked_backend()->scan_for_files(sinks::file::scan_matching, true);

        sink->set_formatter(expr::stream
                            << "[" << expr::format_date_time(kTimeStamp, "%Y-%m-%d,%H:%M:%S.%f")
                            << "][" << kSeverity << "]:" << expr::smessage);
        sink->set_filter(kSeverity <= static_cast<SeverityLevels>(iMaxLevel));
        core->add_sink(sink);
    }
    catch (...)
    {
        // The folder can't be made or scanned: run without a diagnostic log.
    }

    logging::add_common_attributes();
    core->add_global_attribute("Scope", attrs::named_scope());
    core->add_global_attribute("Uptime", attrs::timer());
}
