/*
 * Checks CTime's conversion between seconds since 1970 and calendar fields, its arithmetic,
 * formatting and parsing, and its zone queries. Tests that set TZ remove it again, because the
 * variable is shared by the whole process.
 */
#include "Fundus/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Fundus::CTime;

// One instant in both forms, used in both directions; weekday counts from Sunday as 0, so
// 1970-01-01, a Thursday, has 4.
struct TimeCase {
    uint64_t seconds;
    int year, month, day, weekday, hour, minute, second;
};

// The last row adds 3723 seconds to a midnight: 3600 + 120 + 3 gives 01:02:03.
const TimeCase timeCases[] = {
    {0, 1970, 1, 1, 4, 0, 0, 0},
    {951782400, 2000, 2, 29, 2, 0, 0, 0},          // leap day of a century leap year
    {1709251199, 2024, 2, 29, 4, 23, 59, 59},
    {4107542400, 2100, 3, 1, 1, 0, 0, 0},          // 2100 is not a leap year
    {1773100800 + 3723, 2026, 3, 10, 2, 1, 2, 3},
};

TEST(TimeTest, FieldsAndSecondsAreZoneFree)
{
    // The conversion must not depend on the local zone.
    setenv("TZ", "Asia/Shanghai", 1);
    // Makes the C library take up the changed TZ; with a zone eight hours off UTC, any use of
    // local time would shift the hours.
    tzset();
    for (const TimeCase& c : timeCases) {
        SCOPED_TRACE(c.seconds);
        CTime fromSeconds(c.seconds);
        EXPECT_EQ(fromSeconds.year, c.year);
        EXPECT_EQ(fromSeconds.month, c.month);
        EXPECT_EQ(fromSeconds.day, c.day);
        EXPECT_EQ(fromSeconds.weekday, c.weekday);
        EXPECT_EQ(fromSeconds.hour, c.hour);
        EXPECT_EQ(fromSeconds.minute, c.minute);
        EXPECT_EQ(fromSeconds.second, c.second);

        CTime fromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(fromFields.makeTime(), c.seconds);
        // The weekday was not passed in, so it must have been worked out from the date.
        EXPECT_EQ(fromFields.weekday, c.weekday);
    }
    unsetenv("TZ");
    tzset();
}

TEST(TimeTest, ArithmeticCompareAndFormat)
{
    CTime t(2026, 12, 31, 23, 59, 30);
    // Thirty seconds reach midnight and the other 15 fall in the new year, so every field from
    // second to year carries.
    CTime later = t + 45;
    EXPECT_EQ(later.format("yyyy-MM-dd HH:mm:ss"), "2027-01-01 00:00:15");
    EXPECT_EQ(later.format("yyyy-MM-ddTHH:mm:ss"), "2027-01-01T00:00:15");
    EXPECT_EQ(later - t, 45);
    EXPECT_LT(t, later);
    EXPECT_EQ(later - 45, t);
    EXPECT_EQ(CTime(0).format("yyyy-MM-dd HH:mm:ss"), "1970-01-01 00:00:00");
    // Fields out of range carry over, as the seconds count does.
    EXPECT_EQ(CTime(2026, 13, 1, 0, 0, 0).makeTime(), CTime(2027, 1, 1, 0, 0, 0).makeTime());
}

TEST(TimeTest, ConvertTZtoUTC)
{
    // Single-digit fields are accepted as well as padded ones.
    EXPECT_EQ(CTime::convertTZtoUTC("2000-2-29T0:0:0Z"), 951782400u);
    EXPECT_EQ(CTime::convertTZtoUTC("2024-02-29T23:59:59Z"), 1709251199u);
    EXPECT_EQ(CTime::convertTZtoUTC("not a time"), 0u);
    EXPECT_EQ(CTime::convertTZtoUTC(nullptr), 0u);
}

TEST(TimeTest, ZoneAndClocks)
{
    setenv("TZ", "UTC-8", 1); // POSIX sign: eight hours east
    tzset();
    // The sign is that of UTC minus local time: 8 * 3600 = 28800 seconds, negative east of
    // Greenwich.
    EXPECT_EQ(CTime::getTimeZone(), -28800);
    EXPECT_EQ(CTime::getDst(), 0);
    unsetenv("TZ");
    tzset();

    const uint64_t a = CTime::getCurrentMilliSecond();
    const uint64_t b = CTime::getCurrentMilliSecond();
    // Two readings may fall in the same millisecond, so equality is allowed.
    EXPECT_LE(a, b);
    EXPECT_GT(CTime::getCurrentUTCtime(), 1700000000u);
}

} // namespace
