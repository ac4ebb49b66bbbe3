// The limiter of lines a peer can cause: one line per period, the rest
// counted and the count told on the next line let through, from any number
// of threads at once.
#include "FlumenLog.h"
#include "Corsa/LogRateLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using Corsa::CLogRateLimiter;
using Corsa::limitedLogText;

namespace {

size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace

TEST(LogRateLimit, OneLinePerPeriodAndTheCountRidesOnTheNext)
{
    struct Step {
        uint64_t nowMs;
        bool pass;
        uint64_t suppressed;
        uint64_t sinceLastMs;
    };
    // Period 10 s, starting at an arbitrary clock reading.
    const Step steps[] = {
        {5000, true, 0, 0},       // the first line passes
        {5000, false, 0, 0},      // the same moment: held back
        {9000, false, 0, 0},      // inside the period
        {14999, false, 0, 0},     // its last millisecond
        {15000, true, 3, 10000},  // a new period: passes with the three held back
        {15001, false, 0, 0},     // the new period holds back again
        {25000, true, 1, 10000},  // and lets the next period's first through
        {90000, true, 0, 0},      // nothing held back: no count
        {4000, false, 0, 0},      // a reading from before the last pass
        {100000, true, 1, 10000}, // counts as inside the period
    };
    CLogRateLimiter limiter(10000);
    for (const Step& step : steps) {
        const CLogRateLimiter::Admission a = limiter.admit(step.nowMs);
        EXPECT_EQ(a.pass, step.pass) << step.nowMs;
        EXPECT_EQ(a.suppressed, step.suppressed) << step.nowMs;
        EXPECT_EQ(a.sinceLastMs, step.sinceLastMs) << step.nowMs;
    }
}

TEST(LogRateLimit, CausesOfOneSiteAreHeldBackEachOnItsOwn)
{
    CLogRateLimiter limiter(10000);
    // Every cause's first line passes, its second is held back.
    for (uintptr_t cause = 1; cause < CLogRateLimiter::causeSlots; ++cause) {
        EXPECT_TRUE(limiter.admit(1000, cause).pass) << cause;
        EXPECT_FALSE(limiter.admit(1001, cause).pass) << cause;
    }
    // The last slot is taken by the first cause past the others; any cause
    // after that shares it, so the memory stays what it was.
    EXPECT_TRUE(limiter.admit(1000, 100).pass);
    EXPECT_FALSE(limiter.admit(1000, 101).pass);
    EXPECT_FALSE(limiter.admit(1000, 102).pass);
    EXPECT_FALSE(limiter.admit(1000, 100).pass);
    const CLogRateLimiter::Admission shared = limiter.admit(11000, 101);
    EXPECT_TRUE(shared.pass);
    EXPECT_EQ(shared.suppressed, 3u);
    const CLogRateLimiter::Admission first = limiter.admit(11000, 1);
    EXPECT_TRUE(first.pass);
    EXPECT_EQ(first.suppressed, 1u);
}

TEST(LogRateLimit, TheCountGoesBeforeTheLineEnd)
{
    struct Case {
        uint64_t suppressed;
        uint64_t sinceLastMs;
        const char* fmt;
        const char* out;
    };
    const Case cases[] = {
        {0, 0, "[%p], invalid type(%d)\n", "[0x1], invalid type(7)\n"},
        {4, 12500, "[%p], invalid type(%d)\n", "[0x1], invalid type(7) (4 more like this in the last 12 s)\n"},
        {1, 10000, "[%p], invalid type(%d) \n", "[0x1], invalid type(7) (1 more like this in the last 10 s) \n"},
        {2, 61000, "[%p], invalid type(%d)", "[0x1], invalid type(7) (2 more like this in the last 61 s)"},
    };
    // The object address stays only at the debug threshold, as on any line.
    const int level = Corsa::CPrintLog::getLevel();
    for (const int threshold : {Corsa::logDebug, Corsa::logInfo}) {
        Corsa::CPrintLog::setLevel(threshold);
        for (const Case& c : cases) {
            CLogRateLimiter::Admission a;
            a.pass = true;
            a.suppressed = c.suppressed;
            a.sinceLastMs = c.sinceLastMs;
            const std::string out = threshold == Corsa::logDebug ? std::string(c.out) : std::string(c.out).substr(7);
            EXPECT_EQ(limitedLogText(a, c.fmt, reinterpret_cast<void*>(1), 7), out) << c.fmt << " at " << threshold;
        }
    }
    Corsa::CPrintLog::setLevel(level);
    CLogRateLimiter::Admission a;
    a.pass = true;
    const std::string longText(5000, 'x');
    EXPECT_EQ(limitedLogText(a, "%s\n", longText.c_str()), longText + "\n");
}

TEST(LogRateLimit, ConcurrentCallersLetOneLineThroughAndLoseNoCount)
{
    constexpr int threads = 8;
    constexpr int callsPerThread = 5000;
    CLogRateLimiter limiter(10000);
    std::atomic<int> passed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < callsPerThread; ++i)
                if (limiter.admit(1000 + static_cast<uint64_t>(i % 7)).pass)
                    ++passed;
        });
    }
    go = true;
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(passed.load(), 1);
    const CLogRateLimiter::Admission next = limiter.admit(11000);
    EXPECT_TRUE(next.pass);
    EXPECT_EQ(next.suppressed, static_cast<uint64_t>(threads * callsPerThread - 1));
}

TEST(LogRateLimit, EachCallSiteHasALimiterOfItsOwn)
{
    const int level = Corsa::CPrintLog::getLevel();
    Corsa::CPrintLog::setLevel(Corsa::logInfo);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) {
        FLUMEN_LOG_LIMITED(Corsa::logError, "flood cause one %d\n", i);
        FLUMEN_LOG_LIMITED(Corsa::logWarn, "flood cause two %d\n", i);
        // Below the level: neither written nor counted.
        FLUMEN_LOG_LIMITED(Corsa::logDebug, "flood cause three %d\n", i);
        // Two causes of one site.
        FLUMEN_LOG_LIMITED_BY(i % 2, Corsa::logError, "flood cause four (%d)\n", i % 2);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    Corsa::CPrintLog::setLevel(level);
    EXPECT_EQ(countOf(log, "flood cause one "), 1u) << log;
    EXPECT_EQ(countOf(log, "flood cause two "), 1u) << log;
    EXPECT_EQ(countOf(log, "flood cause three "), 0u) << log;
    EXPECT_EQ(countOf(log, "flood cause four (0)"), 1u) << log;
    EXPECT_EQ(countOf(log, "flood cause four (1)"), 1u) << log;
    EXPECT_NE(log.find("flood cause one 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("LogRateLimitTest.cpp"), std::string::npos) << log;
}
