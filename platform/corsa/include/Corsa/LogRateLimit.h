#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Corsa {

// Holds back a log line that a peer can cause at will (junk datagrams,
// refused logins, malformed requests), so that a stranger cannot fill the
// log: one line per period passes, the rest are only counted, and the count
// rides on the next line let through. One limiter serves one call site (the
// CORSA_LOG_LIMITED macros keep one each); a site that logs several causes
// (a reason text, a packet kind) names each with a key, and the causes past
// the first few share the last slot, so its memory is fixed. Any thread.
class CLogRateLimiter {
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

    // Causes told apart at one site; later ones share the last slot.
    static constexpr int causeSlots = 8;

    explicit constexpr CLogRateLimiter(uint64_t periodMs = defaultPeriodMs) : m_periodMs(periodMs) {}
    CLogRateLimiter(const CLogRateLimiter&) = delete;
    CLogRateLimiter& operator=(const CLogRateLimiter&) = delete;

    // nowMs is a monotonic clock in milliseconds; a clock that steps back
    // holds lines back until it passes the period again.
    Admission admit(uint64_t nowMs, uintptr_t cause = 0);
    // The platform's monotonic clock.
    Admission admitNow(uintptr_t cause = 0);

private:
    struct Slot {
        bool used = false;
        uintptr_t cause = 0;
        uint64_t lastPassMs = 0;
        uint64_t suppressed = 0;
    };
    std::mutex m_lock;
    const uint64_t m_periodMs;
    Slot m_slots[causeSlots] = {};
};

// The text of a line let through: the formatted message, and before its
// line end " (N more like this in the last S s)" when lines were held back.
std::string limitedLogText(const CLogRateLimiter::Admission& admission, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace Corsa
