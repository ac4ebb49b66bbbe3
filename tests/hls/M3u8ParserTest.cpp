// The pull client's playlist reader: numbering, durations, URIs made
// absolute, the three line-end forms, and what it refuses.
#include "Http/Hls/Protocol/M3u8Parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

struct Expected {
    int sequence;
    std::string url;
    float duration;
};

struct Case {
    const char* name;
    std::string base;
    std::string text;
    int result;
    std::vector<Expected> segments;
};

TEST(M3u8Parser, PlaylistsTable)
{
    const std::string base = "http://10.0.0.5/live/ch1.m3u8";
    const std::vector<Case> cases = {
        {"crlf", base, "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:41\r\n#EXTINF:10,\r\nseg41.ts\r\n#EXTINF:9.5,\r\nseg42.ts\r\n", 0,
         {{41, "http://10.0.0.5/live/seg41.ts", 10.0f}, {42, "http://10.0.0.5/live/seg42.ts", 9.5f}}},
        {"lf", base, "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:41\n#EXTINF:10,\nseg41.ts\n#EXTINF:9.5,\nseg42.ts\n", 0,
         {{41, "http://10.0.0.5/live/seg41.ts", 10.0f}, {42, "http://10.0.0.5/live/seg42.ts", 9.5f}}},
        {"our server's mixed form", base, "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:3\r\n#EXTINF:2.000,\nch1_seg_3.ts\r\n", 0,
         {{3, "http://10.0.0.5/live/ch1_seg_3.ts", 2.0f}}},
        {"no media sequence", base, "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n", 0,
         {{0, "http://10.0.0.5/live/a.ts", 1.0f}, {1, "http://10.0.0.5/live/b.ts", 1.0f}}},
        {"absolute and relative URIs", "http://10.0.0.5/x/list.m3u8",
         "#EXTM3U\n#EXTINF:1,\nhttp://10.0.0.6/a.ts\n#EXTINF:1,\nsub/a.ts\n", 0,
         {{0, "http://10.0.0.6/a.ts", 1.0f}, {1, "http://10.0.0.5/x/sub/a.ts", 1.0f}}},
        {"tags between EXTINF and its URI", base,
         "#EXTM3U\n#EXTINF:4,\n#EXT-X-DISCONTINUITY\n# comment\nc.ts\n", 0,
         {{0, "http://10.0.0.5/live/c.ts", 4.0f}}},
        {"master playlist", base, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n", 0, {}},
        {"last EXTINF without URI", base, "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\n", 0,
         {{0, "http://10.0.0.5/live/a.ts", 1.0f}}},
        {"sequence at the int limit wraps, never overflows", base,
         "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:99999999999\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n", 0,
         {{INT32_MAX, "http://10.0.0.5/live/a.ts", 1.0f}, {INT32_MIN, "http://10.0.0.5/live/b.ts", 1.0f}}},
        {"no EXTM3U", base, "#EXTINF:1,\na.ts\n", -1, {}},
        {"byte ranges", base, "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\nall.ts\n", -1, {}},
    };
    CM3u8Parser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        M3u8PlayList list;
        list.segments.push_back({7, "kept", 1.0f});
        EXPECT_EQ(parser.parseM3u8list(c.base, c.text, list), c.result);
        ASSERT_EQ(list.segments.size(), c.segments.size() + 1);
        EXPECT_EQ(list.segments.front().url, "kept");
        EXPECT_EQ(list.sequence, -1);
        auto it = std::next(list.segments.begin());
        for (const Expected& e : c.segments) {
            EXPECT_EQ(it->sequence, e.sequence);
            EXPECT_EQ(it->url, e.url);
            EXPECT_FLOAT_EQ(it->duration, e.duration);
            ++it;
        }
    }
}

TEST(M3u8Parser, SplitDropsEmptyPiecesAndLeadingSpaces)
{
    CM3u8Parser parser;
    EXPECT_EQ(parser.SplitString("  a\r\n\r\n b\r\nc ", "\r\n"), (std::vector<std::string>{"a", "b", "c "}));
    EXPECT_TRUE(parser.SplitString(nullptr, "\n").empty());
    EXPECT_TRUE(parser.SplitString("a", nullptr).empty());
}

} // namespace
