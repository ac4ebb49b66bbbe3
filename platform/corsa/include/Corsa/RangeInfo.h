#pragma once

#include <cstddef>
#include <cstdint>

namespace Corsa {

// Range kinds of RangeInfo and of play requests.
enum RangeKind : int32_t {
    rangeNpt = 0,        // two doubles, seconds (end -1 = open)
    rangeClock = 1,      // two calendar times
    rangePosition = 2,   // two 64-bit positions
    rangeSliceIndex = 4, // play requests: slice index (start / end, -1 = go on)
    rangeNone = 6,
};

struct NptRange {
    double start;
    double end;
};

struct ClockTime {
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
};

struct ClockRange {
    ClockTime start;
    ClockTime end;
};

struct PositionRange {
    int64_t start;
    int64_t end;
};

union RangeValue {
    NptRange npt;
    ClockRange clock;
    PositionRange position;
};

// A time or position range: kind, then the value of that kind.
struct RangeInfo {
    uint32_t type = rangeNone;
    RangeValue value{};
};

static_assert(sizeof(ClockRange) == 56);
static_assert(sizeof(RangeInfo) == 64);
static_assert(offsetof(RangeInfo, value) == 8);

} // namespace Corsa
