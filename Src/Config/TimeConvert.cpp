#include "Config/TimeConvert.h"

#include "Corsa/TimeZone.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {

// Seconds plus an offset, held at the zero time instead of wrapping.
uint64_t shifted(uint64_t seconds, int64_t offset)
{
    if (offset < 0 && seconds < static_cast<uint64_t>(-offset)) {
        return 0;
    }
    return seconds + static_cast<uint64_t>(offset);
}

void fill(DateTime& out, const Fundus::CTime& time)
{
    out.year = time.year;
    out.month = time.month;
    out.day = time.day;
    out.hour = time.hour;
    out.minute = time.minute;
    out.second = time.second;
    out.reserved = 0;
}

Fundus::CTime toTime(const DateTime& in) { return Fundus::CTime(in.year, in.month, in.day, in.hour, in.minute, in.second); }

} // namespace

int utcTime2localTime(const DateTime& utc, Fundus::CTime& local, int zone)
{
    Corsa::TimeZone tz{};
    if (Corsa::get_timeZone(zone, tz) < 0) {
        FLUMEN_LOG(logError, "Get timeZone Error!\n");
        return -1;
    }
    Fundus::CTime result(static_cast<uint64_t>(0));
    if (utc.year != 0) {
        result = Fundus::CTime(shifted(toTime(utc).makeTime(), tz.offsetSeconds));
    }
    local = result;
    return 0;
}

int utcTime2localTime(const DateTime& utc, DateTime& local, int zone)
{
    Fundus::CTime time(static_cast<uint64_t>(0));
    if (utcTime2localTime(utc, time, zone) < 0) {
        FLUMEN_LOG(logError, "Time Covert Error!\n");
        return -1;
    }
    fill(local, time);
    return 0;
}

int localTime2utcTime(const Fundus::CTime& local, DateTime& utc, int zone)
{
    Corsa::TimeZone tz{};
    if (Corsa::get_timeZone(zone, tz) < 0) {
        FLUMEN_LOG(logError, "Get timeZone Error!\n");
        return -1;
    }
    uint64_t seconds = local.makeTime();
    if (seconds != 0) {
        seconds = shifted(seconds, -static_cast<int64_t>(tz.offsetSeconds));
    }
    fill(utc, Fundus::CTime(seconds));
    return 0;
}

int localTime2utcTime(const DateTime& local, DateTime& utc, int zone)
{
    return localTime2utcTime(toTime(local), utc, zone);
}

} // namespace Ostrel::Flumen
