#pragma once

// The diagnostic log: one process-wide severity logger, records to ./logs/ of the current
// working directory. Write records with KLOG(level) << ...; each opens a named scope with the
// enclosing function, file and line.

#include <cstddef>
#include <ostream>

#include <boost/log/attributes/named_scope.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

enum SeverityLevels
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

std::ostream& operator<<(std::ostream& os, SeverityLevels lvl);

using KestraLogger = boost::log::sources::severity_logger_mt<SeverityLevels>;

// The logger lives from before main until after every other static and singleton is gone.
extern KestraLogger& g_logger;

// Sets up the file sink, its rotation, collector, format and filter, and the common attributes.
// A folder that can't be written leaves the program running without a diagnostic log.
void InitLog(int iMaxLevel);

namespace klog
{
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
    BOOST_LOG_SEV(::g_logger, (sev))
