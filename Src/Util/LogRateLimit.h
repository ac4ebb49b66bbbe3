#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Ostrel::Flumen {

// Holds back a log line that a peer can cause at will (junk datagrams,
// refused logins, malformed requests), so that a stranger cannot fill the
// log: one line per period passes, the rest are only counted, and the count
// rides on the next line let through. One limiter stands for one cause (the
// FLUMEN_LOG_LIMITED macro keeps one per call site); its memory is fixed.
// Any thread.
class FLUMEN_INTERNAL CLogRateLimiter {
public:
    static constexpr uint64_t defaultPeriodMs = 10000;

    struct Admission {
        // The line may be written.
        bool pass = false;
        // Lines held back since the last one that passed (only set on a pass).
        uint64_t suppressed = 0;
        // Milliseconds since the last line that passed (only set on a pass
        // that follows held-back lines).
        uint64_t sinceLastMs = 0;
    };

    explicit constexpr CLogRateLimiter(uint64_t periodMs = defaultPeriodMs) : m_periodMs(periodMs) {}
    CLogRateLimiter(const CLogRateLimiter&) = delete;
    CLogRateLimiter& operator=(const CLogRateLimiter&) = delete;

    // nowMs is a monotonic clock in milliseconds; a clock that steps back
    // holds lines back until it passes the period again.
    Admission admit(uint64_t nowMs);
    // The platform's monotonic clock.
    Admission admit();

private:
    std::mutex m_lock;
    const uint64_t m_periodMs;
    bool m_started = false;
    uint64_t m_lastPassMs = 0;
    uint64_t m_suppressed = 0;
};

// The text of a line let through: the formatted message, and before its
// line end " (N more like this in the last S s)" when lines were held back.
FLUMEN_INTERNAL std::string limitedLogText(const CLogRateLimiter::Admission& admission, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace Ostrel::Flumen
