/*
 * Pins how the parser turns a request URL of either dialect into one HttpUrlInfo. The
 * constructor's number picks the dialect, parseUrl returns 0 or -1, and the tests then read
 * m_urlInfo and, for the raw query pairs, m_expand_info. Each URL gets its own parser, so no
 * result carries over from an earlier one.
 */
#include "Http/Protocol/HttpUrlParser.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

// The tables below write these codes as plain numbers, such as 4 for a download and 5 for rtp, so
// their rows are right only while these values hold.
TEST(HttpUrlParser, CodesKeepTheirNumbers)
{
    EXPECT_EQ(HttpUrlType::live, 0);
    EXPECT_EQ(HttpUrlType::download, 4);
    EXPECT_EQ(HttpUrlType::unparsed, 5);
    EXPECT_EQ(HttpPacketType::privateFrame, 1);
    EXPECT_EQ(HttpPacketType::rtp, 5);
    EXPECT_EQ(HttpPacketType::unset, 99);
    EXPECT_EQ(HttpPlaybackType::byFile, 0);
    EXPECT_EQ(HttpPlaybackType::byTime, 1);
    EXPECT_EQ(HttpPlaybackType::none, 2);
    EXPECT_EQ(HttpUrlDialect::media, 1);
}

struct UrlCase {
    // Dialect passed to the constructor: 0 for the /live and /vod paths, 1 for /media.
    int kind;
    const char* url;
    int urlType;
    // 1 for .xav or Packtype=1, 5 for .rtpxav or Packtype=0.
    int packetType;
    // -1 when the query has no channel; subtype works the same way.
    int channel;
    int subtype;
    int playbackType;
    const char* filePath;
    const char* sourceId;
};

// The examples of both dialects and what each field reads.
TEST(HttpUrlParser, DialectExamples)
{
    // sourceId is rebuilt in a fixed order and one spelling for both dialects: the fourth row
    // gives starttime first, yet channel leads, and Starttime=20240131T080000 becomes
    // starttime=2024_01_31_08_00_00. A level of 2 is kept, a level of 0 left out. By file, the
    // path replaces channel and subtype, and a download adds download=true. Without a channel, the
    // subtype part still begins with an ampersand. Packtype=10 gives the same packet type as
    // Packtype=1, and a query with 1 and then 0 gives 5.
    const UrlCase cases[] = {
        {0, "/live/realmonitor.xav?channel=1&subtype=0", 0, 1, 1, 0, 2, "", "channel=1&subtype=0"},
        {0, "/live/realmonitor.rtpxav?channel=3&subtype=1", 0, 5, 3, 1, 2, "", "channel=3&subtype=1"},
        {0, "/vod/playback.rtpxav?channel=2&subtype=0&starttime=2024_01_31_08_00_00&endtime=2024_01_31_09_00_00", 1,
         5, 2, 0, 1, "", "channel=2&subtype=0&starttime=2024_01_31_08_00_00&endtime=2024_01_31_09_00_00"},
        {0, "/vod/playback.xav?starttime=2024_01_31_08_00_00&level=2&channel=1&subtype=0&endtime=2024_01_31_09_00_00",
         1, 1, 1, 0, 1, "", "channel=1&subtype=0&level=2&starttime=2024_01_31_08_00_00&endtime=2024_01_31_09_00_00"},
        {0, "/vod/download.xav/rec/file1?channel=1", 4, 1, 1, -1, 0, "rec/file1", "rec/file1&download=true"},
        {0, "/vod/download.xav/rec/file1?channel=1&crossfile=1", 4, 1, 1, -1, 0, "rec/file1",
         "rec/file1&crossfile=1&download=true"},
        {0, "/live/talk.xav?channel=1", 2, 1, 1, -1, 2, "", "channel=1"},
        {0, "/live/visualtalk.rtpxav?subtype=1", 3, 5, -1, 1, 2, "", "&subtype=1"},
        {0, "/live/realmonitor.xav?channel=1&level=0&encrypt=3", 0, 1, 1, -1, 2, "", "channel=1&encrypt=3"},
        {1, "/media/live?Packtype=1&Ch=1&Streamtype=0", 0, 1, 1, 0, 2, "", "channel=1&subtype=0"},
        {1, "/media/vod?Packtype=0&Ch=1&Streamtype=0&Starttime=20240131T080000&Endtime=20240131T090000", 1, 5, 1, 0,
         1, "", "channel=1&subtype=0&starttime=2024_01_31_08_00_00&endtime=2024_01_31_09_00_00"},
        {1, "/media/vod/rec/a.mp4?Packtype=1&Ch=1", 1, 1, 1, -1, 0, "rec/a.mp4", "rec/a.mp4"},
        {1, "/media/download/vod/b.lav?Packtype=1&Ch=2", 4, 1, 2, -1, 0, "b.lav", "b.lav&download=true"},
        {1, "/media/live?Packtype=1&Packtype=0&Ch=1", 0, 5, 1, -1, 2, "", "channel=1"},
        {1, "/media/talk?Packtype=10", 2, 1, -1, -1, 2, "", ""},
    };
    for (const UrlCase& c : cases) {
        CHttpUrlParser p(c.kind);
        ASSERT_EQ(p.parseUrl(c.url), 0) << c.url;
        const HttpUrlInfo& u = p.m_urlInfo;
        EXPECT_EQ(u.url, c.url);
        EXPECT_EQ(u.urlType, c.urlType) << c.url;
        EXPECT_EQ(u.packetType, c.packetType) << c.url;
        EXPECT_EQ(u.channel, c.channel) << c.url;
        EXPECT_EQ(u.subtype, c.subtype) << c.url;
        EXPECT_EQ(u.vod.playbackType, c.playbackType) << c.url;
        EXPECT_EQ(u.vod.filePath, c.filePath) << c.url;
        EXPECT_EQ(u.sourceId, c.sourceId) << c.url;
    }
}

TEST(HttpUrlParser, PlaybackTimes)
{
    CHttpUrlParser hpv(0);
    ASSERT_EQ(hpv.parseUrl("/vod/playback.xav?channel=1&starttime=2024_01_31_08_00_00&endtime=2024_01_31_09_30_05"), 0);
    EXPECT_EQ(hpv.m_urlInfo.vod.startTime, Fundus::CTime(2024, 1, 31, 8, 0, 0));
    EXPECT_EQ(hpv.m_urlInfo.vod.endTime, Fundus::CTime(2024, 1, 31, 9, 30, 5));

    CHttpUrlParser hlx(1);
    ASSERT_EQ(hlx.parseUrl("/media/vod?Packtype=0&Starttime=20240131T080000&Endtime=20240131T0900"), 0);
    EXPECT_EQ(hlx.m_urlInfo.vod.startTime, Fundus::CTime(2024, 1, 31, 8, 0, 0));
    // Thirteen characters: the seconds read 0.
    EXPECT_EQ(hlx.m_urlInfo.vod.endTime, Fundus::CTime(2024, 1, 31, 9, 0, 0));

    // Six numbers make the time: the seventh, 99, is accepted and dropped, leaving 08:00:07.
    CHttpUrlParser seventh(0);
    ASSERT_EQ(seventh.parseUrl("/vod/playback.xav?starttime=2024_01_31_08_00_07_99&endtime=2024_01_31_09_00_00"), 0);
    EXPECT_EQ(seventh.m_urlInfo.vod.startTime, Fundus::CTime(2024, 1, 31, 8, 0, 7));

    // A malformed end time is not a failure; a malformed start time is.
    CHttpUrlParser badEnd(0);
    ASSERT_EQ(badEnd.parseUrl("/vod/playback.xav?starttime=2024_01_31_08_00_00&endtime=bad"), 0);
    EXPECT_EQ(badEnd.m_urlInfo.vod.endTime, Fundus::CTime());
    EXPECT_EQ(badEnd.m_urlInfo.vod.playbackType, 1);
}

TEST(HttpUrlParser, RefusedUrls)
{
    // Path and ending must match exactly, date parts need their full width (2024_1_31 fails), a
    // media URL needs a Packtype, and a media vod URL needs a file or times. File paths may not be
    // absolute, climb with .., or hold a backslash or line feed, and percent escapes count as the
    // characters they stand for.
    const std::pair<int, const char*> refused[] = {
        {0, "/live/realmonitorX.xav?channel=1"},
        {0, "/other/path.xav"},
        {0, "/live/realmonitor.mp4?channel=1"},
        {0, "/vod/playback.xav?starttime=2024_1_31_08_00_00&endtime=2024_01_31_09_00_00"},
        {1, "/media/vod?Packtype=1&Starttime=20240131&Endtime=20240131T090000"},
        {1, "/media/vod?Packtype=1&Ch=1"},
        {1, "/media/live?Ch=1"},
        {0, "/vod/playback.rtpx?channel=1"},
        // Recordings named outside the recordings.
        {0, "/vod/download.xav//etc/passwd?channel=1"},
        {0, "/vod/download.xav/../../etc/passwd?channel=1"},
        {0, "/vod/download.xav/rec/%2e%2e/%2e%2e/secret?channel=1"},
        {0, "/vod/download.xav/rec\\file?channel=1"},
        {0, "/vod/download.xav/rec/%0afile?channel=1"},
        {1, "/media/vod/../x.mp4?Packtype=1"},
        {1, "/media/vod/%2Fetc/x.mp4?Packtype=1"},
    };
    for (const auto& [kind, url] : refused) {
        CHttpUrlParser p(kind);
        EXPECT_EQ(p.parseUrl(url), -1) << url;
    }
    CHttpUrlParser none(0);
    EXPECT_EQ(none.parseUrl(nullptr), -1);
}

TEST(HttpUrlParser, EmptyFilePathStillParses)
{
    CHttpUrlParser p(0);
    // The slash after .xav selects playback by file even with nothing behind it, so the type is 0
    // and the path empty.
    ASSERT_EQ(p.parseUrl("/vod/download.xav/?channel=1"), 0);
    EXPECT_EQ(p.m_urlInfo.vod.playbackType, 0);
    EXPECT_EQ(p.m_urlInfo.vod.filePath, "");
}

TEST(HttpUrlParser, QuerySplit)
{
    // The first value of a repeated key wins, and only the first = divides a pair, so b keeps
    // x=y?z whole.
    CHttpUrlParser twice(0);
    ASSERT_EQ(twice.parseUrl("/live/realmonitor.xav?a=1&a=2&b=x=y?z"), 0);
    EXPECT_EQ(twice.m_expand_info["a"], "1");
    EXPECT_EQ(twice.m_expand_info["b"], "x=y?z");

    // An empty value ends the split: channel= comes first, so the later subtype=1 is not stored
    // either. Method still becomes 0, as for a URL without a query.
    CHttpUrlParser firstEmpty(0);
    ASSERT_EQ(firstEmpty.parseUrl("/live/realmonitor.xav?channel=&subtype=1"), 0);
    EXPECT_TRUE(firstEmpty.m_expand_info.empty());
    EXPECT_EQ(firstEmpty.m_urlInfo.method, 0);

    CHttpUrlParser lastEmpty(0);
    ASSERT_EQ(lastEmpty.parseUrl("/live/realmonitor.xav?channel=1&adaptstreaminfo="), 0);
    EXPECT_EQ(lastEmpty.m_expand_info.size(), 1u);
    EXPECT_EQ(lastEmpty.m_urlInfo.adaptStreamInfo, 0);

    // An empty key ends the split as well: channel stays, but the subtype behind =2 is not stored.
    CHttpUrlParser emptyKey(0);
    ASSERT_EQ(emptyKey.parseUrl("/live/realmonitor.xav?channel=1&=2&subtype=3"), 0);
    EXPECT_EQ(emptyKey.m_expand_info.size(), 1u);

    CHttpUrlParser noQuery(0);
    ASSERT_EQ(noQuery.parseUrl("/live/realmonitor.xav"), 0);
    EXPECT_TRUE(noQuery.m_expand_info.empty());
    EXPECT_EQ(noQuery.m_urlInfo.channel, -1);
    EXPECT_EQ(noQuery.m_urlInfo.method, 0);
}

struct OptionCase {
    const char* query;
    // Pointer to the int member a row checks, applied with .* in the loop; members of other types
    // are checked after it.
    int HttpUrlInfo::*field;
    int expected;
};

TEST(HttpUrlParser, OptionKeys)
{
    // Numbers are read from their leading digits: 12abc gives 12, while abc or a channel beyond
    // the int range gives -1. Method falls back to 5 for both 9 and x. Words are case-sensitive,
    // so UDP gives 0 and udp gives 1. adaptstreaminfo becomes 1 even for the value 0.
    const OptionCase cases[] = {
        {"method=4", &HttpUrlInfo::method, 4},
        {"method=9", &HttpUrlInfo::method, 5},
        {"method=x", &HttpUrlInfo::method, 5},
        {"encrypt=abc", &HttpUrlInfo::encryptType, -1},
        {"encrypt=3", &HttpUrlInfo::encryptType, 3},
        {"level=12abc", &HttpUrlInfo::level, 12},
        {"level=x", &HttpUrlInfo::level, -1},
        {"traceinfo=DEBUG", &HttpUrlInfo::traceLevel, 0},
        {"traceinfo=Debug", &HttpUrlInfo::traceLevel, 2},
        {"traceinfo=normal", &HttpUrlInfo::traceLevel, 1},
        {"transtype=UDP", &HttpUrlInfo::transType, 0},
        {"transtype=udp", &HttpUrlInfo::transType, 1},
        {"transtype=multicast", &HttpUrlInfo::transType, 2},
        {"strategy=streamquick", &HttpUrlInfo::streamStrategy, 1},
        {"strategy=streamswitch", &HttpUrlInfo::streamStrategy, 2},
        {"strategy=other", &HttpUrlInfo::streamStrategy, 0},
        {"adaptstreaminfo=0", &HttpUrlInfo::adaptStreamInfo, 1},
        {"channel=99999999999", &HttpUrlInfo::channel, -1},
    };
    for (const OptionCase& c : cases) {
        CHttpUrlParser p(0);
        ASSERT_EQ(p.parseUrl((std::string("/live/realmonitor.xav?") + c.query).c_str()), 0) << c.query;
        EXPECT_EQ(p.m_urlInfo.*(c.field), c.expected) << c.query;
    }
    CHttpUrlParser rest(0);
    ASSERT_EQ(rest.parseUrl("/live/realmonitor.xav?trackID=3&talktype=g711&resetresolution=true"), 0);
    EXPECT_EQ(rest.m_urlInfo.trackIdFlags, 3u);
    EXPECT_EQ(rest.m_urlInfo.talkType, "g711");
    EXPECT_TRUE(rest.m_urlInfo.resetResolution);
    HttpUrlInfo copy;
    rest.getUrlInfo(copy);
    EXPECT_EQ(copy.talkType, "g711");
    EXPECT_EQ(copy.trackIdFlags, 3u);
}

TEST(HttpUrlParser, InitialValues)
{
    // A fresh record differs from a parsed one: method starts at 5, yet a parsed URL that names no
    // method reads 0.
    HttpUrlInfo u;
    EXPECT_EQ(u.urlType, 5);
    EXPECT_EQ(u.packetType, 99);
    EXPECT_EQ(u.channel, -1);
    EXPECT_EQ(u.method, 5);
    EXPECT_EQ(u.trackIdFlags, 0x100u);
    EXPECT_EQ(u.vod.playbackType, 2);
    EXPECT_EQ(u.vod.startTime, Fundus::CTime());
}

} // namespace
