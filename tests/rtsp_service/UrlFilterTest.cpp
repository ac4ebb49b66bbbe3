/*
 * Checks how CUrlFilter turns RTSP URLs into the /cam/realmonitor form with a channel and subtype,
 * and which URLs it hands back unchanged. Each test builds its own filter, registers aliases with
 * addUrl where it needs them, then compares the text written to the output buffer. The refusal of
 * null arguments and bad aliases and the cut at a small buffer are covered as well.
 */
#include "Rtsp/Server/UrlFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Ostrel::Flumen;

namespace {

std::string filtered(CUrlFilter& filter, const char* url)
{
    char out[512];
    const char* result = filter.filter(url, out, sizeof(out));
    return result != nullptr ? std::string(result) : std::string("(null)");
}

} // namespace

TEST(UrlFilter, RewritesTheKnownForms)
{
    CUrlFilter filter;
    ASSERT_EQ(filter.addUrl(4, 1, "/live"), 0);
    struct Case {
        const char* url;
        const char* expected;
    };
    // An alias matches the whole path with its query: /live becomes channel 4, subtype 1, but
    // /live?x=1 stays as it is. In the channels form the last two digits are the subtype, so 302
    // gives channel 3 and subtype 2.
    const Case cases[] = {
        {"rtsp://h:554/live", "rtsp://h:554/cam/realmonitor?channel=4&subtype=1"},
        {"rtsp://h:554/live?x=1", "rtsp://h:554/live?x=1"},
        {"rtsp://h:554/", "rtsp://h:554/cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://h:554", "rtsp://h:554/cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://h:554/media/2/1", "rtsp://h:554/cam/realmonitor?channel=2&subtype=1"},
        {"rtsp://h:554/PSIA/Streaming/channels/102", "rtsp://h:554/cam/realmonitor?channel=1&subtype=2"},
        {"rtsp://h:554/PSIA/Streaming/channels/302", "rtsp://h:554/cam/realmonitor?channel=3&subtype=2"},
        {"rtsp://h:554/cam/realmonitor?channel=2&subtype=0", "rtsp://h:554/cam/realmonitor?channel=2&subtype=0"},
        {"rtsps://h/media/3/0", "rtsps://h/cam/realmonitor?channel=3&subtype=0"},
        {"rtsp://h/media/x/0", "rtsp://h/media/x/0"},
        {"rtsp://h/other/path", "rtsp://h/other/path"},
        {"rtsp:/", "rtsp:/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filtered(filter, c.url), c.expected) << c.url;
    }
}

TEST(UrlFilter, SecondAliasWinsAndBadAliasesAreRefused)
{
    CUrlFilter filter;
    EXPECT_EQ(filter.addUrl(1, 0, "/a"), 0);
    EXPECT_EQ(filter.addUrl(2, 1, "/a"), 0);
    EXPECT_EQ(filtered(filter, "rtsp://h/a"), "rtsp://h/cam/realmonitor?channel=2&subtype=1");
    EXPECT_EQ(filter.addUrl(-1, 0, "/b"), -1);
    EXPECT_EQ(filter.addUrl(0, -1, "/b"), -1);
    EXPECT_EQ(filter.addUrl(0, 0, nullptr), -1);
}

TEST(UrlFilter, OutputIsBoundedAndTerminated)
{
    CUrlFilter filter;
    char out[16];
    // With no zero byte in the buffer beforehand, strlen can stop at 15 only if filter wrote the
    // terminator into the last of the 16 bytes.
    std::memset(out, 'z', sizeof(out));
    ASSERT_NE(filter.filter("rtsp://h:554/media/2/1", out, sizeof(out)), nullptr);
    EXPECT_EQ(std::strlen(out), 15u);
    EXPECT_EQ(filter.filter(nullptr, out, sizeof(out)), nullptr);
    EXPECT_EQ(filter.filter("rtsp://h/", nullptr, 16), nullptr);
}
