/*
 * Checks small helpers: random values, the time zone table, the error log limiter, the debug point
 * that selects by file and function, and the prefix and switches of the log. The debug point, the
 * log level and the console switch are process-wide, so the tests that change them clear or
 * restore them before they end; otherwise later tests would depend on the order of the run.
 */
#include "Corsa/DebugPoint.h"
#include "Corsa/PrintLog.h"
#include "Corsa/Random.h"
#include "Corsa/RtspExtError.h"
#include "Corsa/TimeZone.h"
#include "Corsa/Version.h"

#include <gtest/gtest.h>

#include <regex.h>

#include <set>
#include <string>

// Whether all of text matches the POSIX extended expression (std::regex
// trips GCC 12's uninitialised-use warning under the sanitizers).
static bool wholeMatch(const std::string& text, const std::string& expression)
{
    regex_t compiled;
    // The parentheses keep both anchors on the whole expression. Without them a|b would become
    // ^a|b$, which accepts text that merely starts with a or ends in b.
    const std::string anchored = "^(" + expression + ")$";
    // An expression that does not compile counts as no match, so a mistyped pattern fails its
    // test. regfree is due only after a successful regcomp.
    if (regcomp(&compiled, anchored.c_str(), REG_EXTENDED) != 0)
        return false;
    const bool matched = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return matched;
}

TEST(CoreUtil, RandomValuesVary)
{
    std::set<uint32_t> seen32;
    std::set<uint16_t> seen16;
    for (int i = 0; i < 64; ++i) {
        seen32.insert(Corsa::random_uint32());
        seen16.insert(Corsa::random_uint16());
    }
    // 64 draws of 32 bits colliding down to a handful would mean a broken source.
    EXPECT_GT(seen32.size(), 60u);
    // The bound is looser than for 32 bits: 64 draws form 2016 pairs over 65536 values, so about 3
    // runs in 100 contain a repeat.
    EXPECT_GT(seen16.size(), 40u);

    uint8_t block[32] = {};
    EXPECT_TRUE(Corsa::random_bytes(block, sizeof(block)));
    // A null pointer is accepted with length 0 but refused once bytes are asked for.
    EXPECT_TRUE(Corsa::random_bytes(nullptr, 0));
    EXPECT_FALSE(Corsa::random_bytes(nullptr, 4));
}

TEST(CoreUtil, TimeZoneTable)
{
    struct Case {
        int index;
        int offset;
    };
    // Offsets are in seconds: 12600 is 3 h 30 min and 20700 is 5 h 45 min. The sign turns between
    // index 19 (+13 h) and 20 (-1 h), and 32 is the last index, as 33 is refused below.
    const Case cases[] = {
        {0, 0},         {4, 12600},      {9, 20700},      {13, 28800},  {19, 46800},
        {20, -3600},    {23, -12600},    {32, -43200},
    };
    for (const Case& c : cases) {
        Corsa::TimeZone z{};
        ASSERT_EQ(Corsa::get_timeZone(c.index, z), 0) << c.index;
        EXPECT_EQ(z.offsetSeconds, c.offset) << c.index;
        EXPECT_EQ(z.index, c.index);
    }
    Corsa::TimeZone untouched{};
    // A marker value: a refused index must leave the caller's record as it was.
    untouched.offsetSeconds = 77;
    EXPECT_LT(Corsa::get_timeZone(33, untouched), 0);
    EXPECT_LT(Corsa::get_timeZone(-1, untouched), 0);
    EXPECT_EQ(untouched.offsetSeconds, 77);
}

TEST(CoreUtil, ErrorLogRateLimit)
{
    int counter = 0;
    int logged = 0;
    for (int i = 0; i < 250; ++i)
        logged += Corsa::can_log_error(counter) ? 1 : 0;
    EXPECT_EQ(logged, 3); // calls 0, 100, 200
    // The limit belongs to the counter the caller passes in, so a new counter logs on its first
    // call whatever happened to the other one.
    int fresh = 0;
    EXPECT_TRUE(Corsa::can_log_error(fresh));
    EXPECT_FALSE(Corsa::can_log_error(fresh));
}

TEST(CoreUtil, DebugPointSelection)
{
    Corsa::clearStreamDebugPoint();
    EXPECT_FALSE(Corsa::streamDebugSelected("a/b/LiveSource.cpp", "int f()"));

    // A null function leaves the function unchecked. The file is matched as part of the path, with
    // slash and backslash taken as equal.
    Corsa::setStreamDebugPoint("b/LiveSource.cpp", nullptr);
    EXPECT_TRUE(Corsa::streamDebugSelected("a\\b\\LiveSource.cpp", "int f()"));
    EXPECT_FALSE(Corsa::streamDebugSelected("a/b/VodSource.cpp", "int f()"));

    // With both parts given, both must match; the file part needs no extension.
    Corsa::setStreamDebugPoint("LiveSource", "int f()");
    EXPECT_TRUE(Corsa::streamDebugSelected("x/LiveSource.cpp", "int f()"));
    EXPECT_FALSE(Corsa::streamDebugSelected("x/LiveSource.cpp", "int g()"));

    Corsa::setStreamDebugPoint("", "int g()"); // any file
    EXPECT_TRUE(Corsa::streamDebugSelected("y/Other.cpp", "int g()"));

    const std::string longName(100, 'q');
    Corsa::setStreamDebugPoint(longName.c_str(), nullptr);
    // A long name is cut to 63 characters rather than refused.
    EXPECT_EQ(std::string(Corsa::getStreamDebugPoint().file).size(), 63u);
    Corsa::clearStreamDebugPoint();
}

// An operator's console names the time of every warning and error and the
// place in the code; the function's signature and the object's address are
// for the developer at the debug threshold.
TEST(CoreUtil, LogLinePrefixFollowsTheThreshold)
{
    struct Case {
        int threshold;
        int level;
        const char* pattern;
    };
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";
    // The patterns name this source file and TestBody, the method gtest generates for a test, so
    // renaming the file breaks them. STAMP marks where the time expression goes in; info, debug
    // and console lines carry no time.
    const Case cases[] = {
        {Corsa::logWarn, Corsa::logError, "E STAMP CoreUtilTest\\.cpp:[0-9]+: refused 7\n"},
        {Corsa::logWarn, Corsa::logWarn, "W STAMP CoreUtilTest\\.cpp:[0-9]+: refused 7\n"},
        {Corsa::logInfo, Corsa::logInfo, "I CoreUtilTest\\.cpp:[0-9]+: refused 7\n"},
        {Corsa::logDebug, Corsa::logError,
         "E STAMP CoreUtilTest\\.cpp:[0-9]+ .*TestBody\\(\\)[^:]*: \\[(0x1234|\\(nil\\))\\], refused 7\n"},
        {Corsa::logDebug, Corsa::logDebug, "D CoreUtilTest\\.cpp:[0-9]+ .*TestBody.*: \\[0x1234\\], refused 7\n"},
        {Corsa::logWarn, Corsa::logConsole, "C CoreUtilTest\\.cpp:[0-9]+ .*TestBody.*: \\[0x1234\\], refused 7\n"},
    };
    // Saved for the last line of the test. The checks between are EXPECTs, which do not return
    // early, so a mismatch still reaches the restore.
    const int level = Corsa::CPrintLog::getLevel();
    for (const Case& c : cases) {
        std::string pattern = c.pattern;
        const size_t at = pattern.find("STAMP");
        if (at != std::string::npos)
            pattern.replace(at, 5, stamp);
        Corsa::CPrintLog::setLevel(c.threshold);
        // The capture starts before the line is logged and ends when it is read back, so one turn
        // sees one line.
        testing::internal::CaptureStderr();
        // The short form drops the "[%p], " at the head: at logWarn an error ends in "refused 7",
        // at logDebug in "[0x1234], refused 7".
        CORSA_LOG(c.level, "[%p], refused %d\n", reinterpret_cast<void*>(0x1234), 7);
        const std::string line = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(wholeMatch(line, pattern)) << line << " against " << pattern;
    }
    // A text without the object prefix keeps all of its own.
    Corsa::CPrintLog::setLevel(Corsa::logWarn);
    testing::internal::CaptureStderr();
    CORSA_LOG(Corsa::logError, "flumen-host: [%s] %d\n", "x", 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(": flumen-host: [x] 1\n"), std::string::npos);
    Corsa::CPrintLog::setLevel(level);
}

TEST(CoreUtil, LogSwitchesAndTables)
{
    const int level = Corsa::CPrintLog::getLevel();
    Corsa::CPrintLog::setLevel(Corsa::logWarn);
    EXPECT_FALSE(Corsa::CPrintLog::enabled(Corsa::logInfo));
    EXPECT_TRUE(Corsa::CPrintLog::enabled(Corsa::logError));
    // Console lines pass whatever the warning threshold says.
    EXPECT_TRUE(Corsa::CPrintLog::enabled(Corsa::logConsole));
    Corsa::CPrintLog::setConsoleLog(false);
    // The console switch outranks the level: even errors are off.
    EXPECT_FALSE(Corsa::CPrintLog::enabled(Corsa::logError));
    CORSA_LOG(Corsa::logError, "[%p], not written %d\n", static_cast<void*>(nullptr), 1);
    Corsa::CPrintLog::setConsoleLog(true);
    Corsa::CPrintLog::setLevel(level);

    // The table is indexed by the error constant, so its order has to follow the enumeration.
    EXPECT_STREQ(Corsa::rtspExtErrStr[Corsa::rtspExtStreamNotExist], "Stream Not Exist");
    EXPECT_STREQ(Corsa::rtspExtErrStr[Corsa::rtspExtStreamAuthFailed], "Stream Auth Failed");

    Corsa::RegisterCorsaVersion();
    EXPECT_EQ(Corsa::getCorsaVersion().getName(), "Corsa");
}
