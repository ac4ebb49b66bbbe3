#include "Corsa/LogRateLimit.h"

#include "Corsa/PrintLog.h"

#include "Fundus/Time.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace Corsa {

CLogRateLimiter::Admission CLogRateLimiter::admit(uint64_t nowMs, uintptr_t cause)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Slot* slot = nullptr;
    bool fresh = false;
    for (Slot& s : m_slots) {
        if (s.used && s.cause == cause) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        for (Slot& s : m_slots) {
            if (!s.used) {
                s.used = true;
                s.cause = cause;
                slot = &s;
                fresh = true;
                break;
            }
        }
    }
    // More causes than slots: the late ones share the last.
    if (!slot)
        slot = &m_slots[causeSlots - 1];

    Admission admission;
    // A clock read before the last pass (another thread's, taken earlier)
    // counts as inside the period.
    if (!fresh && (nowMs < slot->lastPassMs || nowMs - slot->lastPassMs < m_periodMs)) {
        ++slot->suppressed;
        return admission;
    }
    admission.pass = true;
    admission.suppressed = slot->suppressed;
    if (slot->suppressed > 0)
        admission.sinceLastMs = nowMs - slot->lastPassMs;
    slot->lastPassMs = nowMs;
    slot->suppressed = 0;
    return admission;
}

CLogRateLimiter::Admission CLogRateLimiter::admitNow(uintptr_t cause)
{
    return admit(Fundus::CTime::getCurrentMilliSecond(), cause);
}

std::string limitedLogText(const CLogRateLimiter::Admission& admission, const char* fmt, ...)
{
    std::string text;
    if (!fmt)
        return text;
    va_list args;
    va_start(args, fmt);
    // The text is formatted here, before the logger sees it: the object
    // address it would leave out of an operator's line is left out here.
    if (const char* rest = CPrintLog::namesObjects() ? nullptr : CPrintLog::pastObjectPrefix(fmt)) {
        (void)va_arg(args, void*);
        fmt = rest;
    }
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (size > 0) {
        text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(size));
    }
    va_end(again);
    if (admission.suppressed == 0)
        return text;

    // The count goes before the line end (and the blanks some texts leave in
    // front of it), so the line stays one line.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
        --end;
    char note[96];
    std::snprintf(note, sizeof note, " (%" PRIu64 " more like this in the last %" PRIu64 " s)", admission.suppressed,
                  admission.sinceLastMs / 1000);
    text.insert(end, note);
    return text;
}

} // namespace Corsa
