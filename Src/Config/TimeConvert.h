#pragma once

#include "Flumen/Export.h"
#include "Fundus/Time.h"

#include <cstdint>

// Shifts between UTC and the device's local time with the offset of a zone of
// the stream-server library's zone table. Whole seconds; daylight saving only
// as far as the zone's offset holds it.
namespace Ostrel::Flumen {

// A calendar time as the RTSP range carries it. `reserved` is never read and
// always written as 0.
struct DateTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t reserved = 0;
};
static_assert(sizeof(DateTime) == 28);

// All return 0, or -1 (output untouched) when the zone is not known. A UTC
// record of year 0 stands for "no time" and gives the zero time. Results that
// would fall before 1970-01-01 00:00:00 are held at that zero time.
FLUMEN_INTERNAL int utcTime2localTime(const DateTime& utc, Fundus::CTime& local, int zone);
FLUMEN_INTERNAL int utcTime2localTime(const DateTime& utc, DateTime& local, int zone);
FLUMEN_INTERNAL int localTime2utcTime(const Fundus::CTime& local, DateTime& utc, int zone);
FLUMEN_INTERNAL int localTime2utcTime(const DateTime& local, DateTime& utc, int zone);

} // namespace Ostrel::Flumen
