/*
 * Pins down the edge cases of the bounded string helpers: truncation, null or zero-size buffers,
 * and missing terminators.
 */
#include "Cellar/SecMem.h"

#include <gtest/gtest.h>

TEST(SecSnprintf, TruncatesAndAlwaysTerminates)
{
    char buf[8];
    EXPECT_EQ(sec_snprintf(buf, sizeof buf, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    // The full text has 12 characters; 7 fit beside the terminator, and that stored count is
    // returned.
    EXPECT_EQ(sec_snprintf(buf, sizeof buf, "%s-%d", "abcdef", 12345), 7);
    EXPECT_STREQ(buf, "abcdef-");
}

TEST(SecSnprintf, RefusesUnusableBuffers)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(sec_snprintf(nullptr, 4, "a"), -1);
    EXPECT_EQ(sec_snprintf(buf, 0, "a"), -1);
    EXPECT_EQ(buf[0], 'x');
}

TEST(SecStrlen, StopsAtTheBound)
{
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(sec_strlen(unterminated, sizeof unterminated), 4u);
    EXPECT_EQ(sec_strlen("ab", 10), 2u);
    EXPECT_EQ(sec_strlen(nullptr, 10), 0u);
}
