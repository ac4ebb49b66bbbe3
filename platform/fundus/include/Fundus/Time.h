#pragma once

#include <cstdint>
#include <string>

#include "Fundus/Export.h"

namespace Fundus {

// A broken-down time: year, month (1-12), day (1-31), weekday (0 = Sunday),
// hour, minute, second.
//
// Conversions between fields and seconds are zone-free: fields are read as
// UTC-style calendar fields (seconds since 1970-01-01 00:00:00 of the same
// calendar). getCurrentTime gives local wall-clock fields; getTimeZone and
// getDst describe the local zone. getCurrentMilliSecond/MicroSecond are
// monotonic and only fit for measuring durations.
class FUNDUS_API CTime {
public:
    int year = 1970;
    int month = 1;
    int day = 1;
    int weekday = 4;
    int hour = 0;
    int minute = 0;
    int second = 0;

    CTime() = default;
    // Fields as given, no range check; the weekday is computed.
    CTime(int year, int month, int day, int hour, int minute, int second);
    // Seconds since 1970-01-01 00:00:00 (CTime(0) is that zero time).
    explicit CTime(uint64_t seconds);

    // Seconds since 1970-01-01 00:00:00 of these fields (out-of-range fields
    // carry over, as timegm does); 0 for fields before 1970.
    uint64_t makeTime() const;
    static uint64_t timeToSeconds(const CTime& time) { return time.makeTime(); }

    // Pattern letters: yyyy, MM, dd, HH, mm, ss (zero-padded); anything else
    // is copied, so "yyyy-MM-dd HH:mm:ss" and "yyyy-MM-ddTHH:mm:ss" work.
    std::string format(const char* pattern = "yyyy-MM-dd HH:mm:ss") const;

    CTime operator+(int64_t seconds) const;
    CTime operator-(int64_t seconds) const;
    CTime& operator+=(int64_t seconds);
    CTime& operator-=(int64_t seconds);
    // Difference in whole seconds.
    int64_t operator-(const CTime& other) const;

    bool operator==(const CTime& other) const { return makeTime() == other.makeTime(); }
    bool operator!=(const CTime& other) const { return !(*this == other); }
    bool operator<(const CTime& other) const { return makeTime() < other.makeTime(); }
    bool operator>(const CTime& other) const { return other < *this; }
    bool operator<=(const CTime& other) const { return !(other < *this); }
    bool operator>=(const CTime& other) const { return !(*this < other); }

    // Local wall-clock time now.
    static CTime getCurrentTime();
    // Wall-clock seconds since 1970-01-01 00:00:00 UTC.
    static uint64_t getCurrentUTCtime();
    // Monotonic clock, for durations.
    static uint64_t getCurrentMilliSecond();
    static uint64_t getCurrentMicroSecond();
    // Wall clock in milliseconds / microseconds since 1970 (for stamps that
    // are printed or sent).
    static uint64_t getRealMilliSecond();
    static uint64_t getRealMicroSecond();
    // Local zone offset in seconds west of UTC (-28800 for UTC+8).
    static int getTimeZone();
    // 1 while daylight-saving time is in effect locally, else 0.
    static int getDst();
    // "Y-M-DTh:m:sZ" (decimal fields, 'Z' optional) to seconds since 1970;
    // 0 when the text does not parse.
    static uint64_t convertTZtoUTC(const char* text);
};

} // namespace Fundus
