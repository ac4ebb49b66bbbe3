#pragma once

#include <cstdint>

namespace Corsa {

// A zone of our own table (not the OS zone database).
struct TimeZone {
    int32_t index;         // the table index asked for
    int32_t offsetSeconds; // east of UTC: local = UTC + offsetSeconds
    int32_t hours;         // signed whole hours of the offset
    int32_t minutes;       // minutes beyond the whole hours (same sign)
    int32_t dst;           // always 0: the table has no daylight saving
    int32_t reserved;
};
static_assert(sizeof(TimeZone) == 24);

// Indexes 0..32: 0 UTC, 1..19 east (+1 .. +13, with +3:30, +4:30, +5:30,
// +5:45, +6:30, +9:30), 20..32 west (-1 .. -12, with -3:30). 0 when found;
// -1 for another index (zone untouched).
int get_timeZone(int index, TimeZone& zone);

} // namespace Corsa
