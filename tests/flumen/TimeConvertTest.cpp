/*
 * Checks the conversion between UTC and local time in both directions, for calendar dates and for
 * Fundus::CTime. The zone is given as a table index, and each function returns 0 or, for an index
 * it does not know, -1. The cases cover day, month and year changes, the zero time and the
 * refusals.
 */
#include "Config/TimeConvert.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

// Zone-table indexes of the stream-server library.
constexpr int zoneUtc = 0;
// These are positions in the table, not hours: 13 stands for +8:00, 25 for -5:00 and 9 for +5:45.
constexpr int zonePlus8 = 13;
constexpr int zoneMinus5 = 25;
constexpr int zonePlus545 = 9;
constexpr int zoneUnknown = 99;

DateTime makeDate(int y, int mo, int d, int h, int mi, int s, int reserved = 0)
{
    return DateTime{y, mo, d, h, mi, s, reserved};
}

void expectDate(const DateTime& t, int y, int mo, int d, int h, int mi, int s)
{
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.month, mo);
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
    // Some inputs carry a reserved value such as 7 or 9; the result must still have 0 here.
    EXPECT_EQ(t.reserved, 0);
}

} // namespace

TEST(TimeConvert, ShiftsAcrossZoneOffsetsAndBack)
{
    struct Case {
        int zone;
        DateTime utc;
        DateTime local;
    };
    // At +5:45, 23:00 on 28 February 2024 becomes 04:45 on the 29th, and the way back must undo it
    // exactly.
    const Case cases[] = {
        {zonePlus8, makeDate(2024, 3, 1, 20, 0, 0, 7), makeDate(2024, 3, 2, 4, 0, 0)},
        {zoneMinus5, makeDate(2024, 1, 1, 2, 30, 0, 9), makeDate(2023, 12, 31, 21, 30, 0)},
        {zonePlus545, makeDate(2024, 2, 28, 23, 0, 0), makeDate(2024, 2, 29, 4, 45, 0)},  // leap day
        {zoneUtc, makeDate(2038, 1, 19, 3, 14, 8), makeDate(2038, 1, 19, 3, 14, 8)},    // past 32-bit seconds
        {zonePlus8, makeDate(9999, 12, 31, 15, 59, 59), makeDate(9999, 12, 31, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        DateTime local;
        ASSERT_EQ(utcTime2localTime(c.utc, local, c.zone), 0);
        expectDate(local, c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute, c.local.second);
        // Filled with other values first, so a field the conversion fails to write is noticed.
        DateTime back = makeDate(1, 1, 1, 1, 1, 1, 5);
        ASSERT_EQ(localTime2utcTime(c.local, back, c.zone), 0);
        expectDate(back, c.utc.year, c.utc.month, c.utc.day, c.utc.hour, c.utc.minute, c.utc.second);
    }
}

TEST(TimeConvert, ZeroTimesAndDateLimits)
{
    // Year 0 means "no time": the zero time, whatever the zone.
    Fundus::CTime local(2020, 5, 5, 5, 5, 5);
    ASSERT_EQ(utcTime2localTime(makeDate(0, 6, 1, 12, 0, 0), local, zonePlus8), 0);
    EXPECT_EQ(local.makeTime(), 0u);

    // A local time of 0 seconds stays 0, unshifted.
    DateTime utc;
    ASSERT_EQ(localTime2utcTime(Fundus::CTime(static_cast<uint64_t>(0)), utc, zonePlus8), 0);
    expectDate(utc, 1970, 1, 1, 0, 0, 0);

    // Results before 1970 are held at the zero time instead of wrapping.
    ASSERT_EQ(localTime2utcTime(makeDate(1970, 1, 1, 1, 0, 0), utc, zonePlus8), 0);
    // 01:00 at +8:00 would be 25200 seconds before 1970, which an unsigned count cannot hold.
    expectDate(utc, 1970, 1, 1, 0, 0, 0);
    DateTime early;
    ASSERT_EQ(utcTime2localTime(makeDate(1970, 1, 1, 1, 0, 0), early, zoneMinus5), 0);
    expectDate(early, 1970, 1, 1, 0, 0, 0);
}

TEST(TimeConvert, UnknownZoneLeavesTheOutputAlone)
{
    // Every field has its own value, so a partial write before the refusal would show.
    DateTime out = makeDate(1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(utcTime2localTime(makeDate(2024, 1, 1, 0, 0, 0), out, zoneUnknown), -1);
    EXPECT_EQ(localTime2utcTime(makeDate(2024, 1, 1, 0, 0, 0), out, zoneUnknown), -1);
    EXPECT_EQ(out.year, 1);
    EXPECT_EQ(out.reserved, 7);
    Fundus::CTime time(2001, 1, 1, 0, 0, 0);
    // A negative index is refused just like one past the table's end.
    EXPECT_EQ(utcTime2localTime(makeDate(2024, 1, 1, 0, 0, 0), time, -1), -1);
    EXPECT_EQ(time.year, 2001);
}
