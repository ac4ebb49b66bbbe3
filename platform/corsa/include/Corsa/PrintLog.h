#pragma once

#include "Corsa/LogRateLimit.h"

#include <cstdint>

namespace Corsa {

// Log levels. Level 0 is for console dumps (frame traces selected by the
// debug point) and always passes the level filter.
enum LogLevel : int {
    logConsole = 0,
    logDebug = 2,
    logInfo = 4,
    logWarn = 5,
    logError = 6,
};

// One log line per object: the constructor formats and prints, so a
// temporary logs:  CPrintLog(__FILE__, __LINE__, __PRETTY_FUNCTION__, logInfo, "[%p], x=%d\n", this, x);
// (or the CORSA_LOG macro). The line is "<level> <file>:<line>: <text>", with
// the local time to the millisecond after the level on warning and error
// lines; at the debug threshold, and on console dumps (level 0), it also
// names the function (its signature) and keeps a leading "[%p], " of the
// text (the object), which other lines drop. Written in one piece so that lines of different threads
// do not interleave.
//
// Switches are process-wide and may be flipped from any thread.
class CPrintLog {
public:
    CPrintLog(const char* file, int line, const char* func, int level, const char* fmt, ...)
        __attribute__((format(printf, 6, 7)));

    CPrintLog(const CPrintLog&) = delete;
    CPrintLog& operator=(const CPrintLog&) = delete;

    // Lines go to standard error while on (default on).
    static void setConsoleLog(bool on);
    static bool getConsoleLog();
    // Lines below this level are dropped (default logInfo); level 0 always passes.
    static void setLevel(int level);
    static int getLevel();
    // Also hand lines to the base library's error output (default off).
    static void enableFundusPrint(bool on);
    static bool fundusPrintEnabled();
    // True when a line of this level would be written somewhere.
    static bool enabled(int level);
    // Whether lines name the function and the object they are about: at the
    // debug threshold, for following them through the debug lines.
    static bool namesObjects();
    // fmt past the object-address prefix ("[%p], ") most texts begin with,
    // or null when it has none: its argument is then to be passed over.
    static const char* pastObjectPrefix(const char* fmt);
};

// Rate limiter for errors that repeat per packet: true for the first call and
// then for every 100th; counts in `counter`.
bool can_log_error(int& counter);

} // namespace Corsa

#define CORSA_LOG(level, ...) ::Corsa::CPrintLog(__FILE__, __LINE__, __PRETTY_FUNCTION__, (level), __VA_ARGS__)

// A line that a peer can cause at will (junk, refused logins, malformed or
// oversize requests): at most one per call site and period passes, and the
// next one let through tells how many were held back. Text and arguments are
// those of CORSA_LOG; they are only formatted for a line that passes.
#define CORSA_LOG_LIMITED(level, ...) CORSA_LOG_LIMITED_BY(0, level, __VA_ARGS__)

// The same for a site that logs several causes (a reason text, a packet
// kind): each cause, an integer or a pointer to a text that stays, is held
// back on its own.
#define CORSA_LOG_LIMITED_BY(cause, level, ...)                                                          \
    do {                                                                                                 \
        if (::Corsa::CPrintLog::enabled(level)) {                                                        \
            static ::Corsa::CLogRateLimiter corsaSiteLimiter;                                            \
            const ::Corsa::CLogRateLimiter::Admission corsaAdmission =                                   \
                corsaSiteLimiter.admitNow((uintptr_t)(cause));                                           \
            if (corsaAdmission.pass)                                                                     \
                CORSA_LOG(level, "%s", ::Corsa::limitedLogText(corsaAdmission, __VA_ARGS__).c_str());    \
        }                                                                                                \
    } while (false)
