#pragma once

// The diagnostic log: one process-wide severity logger, records to ./logs/ of the current
// working directory. Write records with KLOG(level) << ...; each opens a named scope with the
// enclosing function, file and line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <boost/log/attributes/named_scope.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/shared_ptr.hpp>

enum SeverityLevels : int
{
    emergency = 0,
    alert = 1,
    critical = 2,
    error = 3,
    warning = 4,
    notice = 5,
    info = 6,
    debug = 7,
};

// The level's name for 0 to 7, its signed number otherwise.
std::ostream& operator<<(std::ostream& os, SeverityLevels lvl);

using KestraLogger = boost::log::sources::severity_logger_mt<SeverityLevels>;

// The logger lives from before main until after every other static and singleton is gone.
extern KestraLogger& g_logger;

// Sets up the file sink, its rotation, collector, format and filter, and the common attributes.
// A folder that can't be written leaves the program running without a diagnostic log. Once a
// sink is set up, further calls change nothing.
void InitLog(int iMaxLevel);

namespace klog
{
// The one logger (g_logger refers to it). Usable from any static initialiser or destructor:
// it is made on first use and never destroyed.
KestraLogger& Logger();

// The file sink's settings; InitLog uses the defaults. Tests and benchmarks set small sizes or
// another name pattern.
struct FileSinkSettings
{
    // The counter keeps a day's files apart once one passes the rotation size.
    std::string strFileName = "./logs/debug-%Y-%m-%d_%N.log";
    std::uintmax_t uRotationSize = 10 * 1024 * 1024;
    std::string strTarget = "logs";
    std::uintmax_t uMaxTotalSize = 31457280;
    std::uintmax_t uMinFreeSpace = 104857600;
    // Called each time the sink opens a file; tests and the benchmark count rotations with it.
    std::function<void()> fnFileOpened;
};

using SinkPtr = boost::shared_ptr<boost::log::sinks::sink>;

// Adds a file sink with the format and filter of the diagnostic log and returns it (so a test
// can remove it again). Null when its folder can't be made or scanned; nothing is thrown.
SinkPtr AddFileSink(int iMaxLevel, const FileSinkSettings& settings);

// Keeps a named scope open for the duration of one log statement.
struct StatementScope
{
    template <std::size_t NFunc, std::size_t NFile>
    StatementScope(const char (&func)[NFunc], const char (&file)[NFile], unsigned uLine)
        : sentry(func, file, uLine, boost::log::attributes::named_scope_entry::function)
    {
    }
    boost::log::attributes::named_scope::sentry sentry;
    bool bDone = false;
};
}

#define KLOG(sev)                                                                                  \
    for (::klog::StatementScope _klogScope(BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);          \
         !_klogScope.bDone; _klogScope.bDone = true)                                              \
    BOOST_LOG_SEV(::klog::Logger(), (sev))
