/*
 * Checks how RTSP URLs are taken apart and written back. parseUrl works on a whole URL and
 * parseContent on the part after the host's slash, which is read as live view, playback by time or
 * token, or a recorded file. Extra query pairs the parser knows end up in its getters, and many of
 * them are cut from the content. getKeyInfo then gives the live values and getPlaybackInfo the
 * playback ones. A parser keeps settings from one parse to the next, so table-driven cases use a
 * fresh one for each row. urlWithoutCredentials stands apart and needs no parser.
 */
#include "Rtsp/RtspUrlParser.h"

#include "Tessel/StrParser.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

TEST(RtspUrlParser, LiveUrlsWithPrivateKeys)
{
    CRtspUrlParser parser;
    ASSERT_TRUE(parser.parseUrl("rtsp://10.0.0.1:554/cam/realmonitor?channel=1&subtype=0&unicast=false&proto=Onvif"));
    UrlKeyInfo key;
    ASSERT_EQ(parser.getKeyInfo(key), 0);
    EXPECT_EQ(key.urlType, CRtspUrlParser::urlLive);
    EXPECT_EQ(key.channel, 1);
    EXPECT_EQ(key.subtype, 0);
    // unicast=false is what sets multicast. This pair and proto are gone from the content checked
    // below, which leaves the channel and subtype.
    EXPECT_TRUE(parser.isMulticast());
    EXPECT_EQ(parser.getProtoType(), CRtspUrlParser::protoOnvif);
    EXPECT_STREQ(parser.getContent(), "cam/realmonitor?channel=1&subtype=0");

    struct Case {
        const char* content;
        bool ok;
        int subtype;
    };
    // A subtype may be a name or a number: snapshot gives 4, extra4 gives 7, and 11 is accepted
    // where 12 is not. Digits with letters after them, as in 0x, are refused. Channel has to come
    // before subtype, and an unknown pair after them does no harm. The -1 in refused rows is not
    // compared.
    const Case cases[] = {
        {"cam/realmonitor?channel=2&subtype=snapshot", true, 4},
        {"cam/realmonitor?channel=2&subtype=talkback", true, 5},
        {"cam/realmonitor?channel=2&subtype=extra4", true, 7},
        {"cam/realmonitor?channel=2&subtype=11", true, 11},
        {"cam/realmonitor?channel=2&subtype=12", false, -1},
        {"cam/realmonitor?channel=2&subtype=lidar", false, -1},
        {"cam/realmonitor?channel=2", false, -1},
        {"cam/realmonitor?channel=2&subtype=0x", false, -1},
        {"cam/realmonitor?channel=2&subtype=0&foo=1", true, 0},
        {"cam/realmonitor?subtype=0&channel=1", false, -1},
        {"cam/realmonitor?channel=-1&subtype=0", false, -1},
        {"proto=Onvif", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        CRtspUrlParser one;
        EXPECT_EQ(one.parseContent(c.content), c.ok);
        if (c.ok) {
            ASSERT_EQ(one.getKeyInfo(key), 0);
            EXPECT_EQ(key.subtype, c.subtype);
        } else {
            // After a refused parse there is no live information to fetch, and the call says so
            // with -1.
            EXPECT_EQ(one.getKeyInfo(key), -1);
        }
    }
}

TEST(RtspUrlParser, PrivateQueryPairs)
{
    CRtspUrlParser parser;
    // These pairs mix three outcomes: most are read and cut from the content, livereuse is read
    // but stays in it, and tls, authbasic and logintype are cut without a getter being checked
    // here.
    ASSERT_TRUE(parser.parseContent("cam/realmonitor?channel=3&subtype=1&packtype=PsOverRtp&srtpmode=2"
                                    "&decDescri=EnclastInall&traceinfo=debug&speed=0&scale=2.5&ssm=true"
                                    "&withaudio=false&extsourceinfo=abc&tls=1&authbasic=1&logintype=2"
                                    "&livereuse=false"));
    EXPECT_STREQ(parser.getContent(), "cam/realmonitor?channel=3&subtype=1&livereuse=false");
    EXPECT_EQ(parser.getPackType(), 4);
    // The getters give the parser's own values, not the text of the URL: srtpmode=2 reads as 1,
    // and speed=0 as 1.0.
    EXPECT_EQ(parser.getSrtpMode(), 1);
    EXPECT_EQ(parser.getDecDescri(), 3);
    EXPECT_EQ(parser.getTraceInfo(), 2);
    EXPECT_DOUBLE_EQ(parser.getSpeed(), 1.0);
    EXPECT_DOUBLE_EQ(parser.getScale(), 2.5);
    EXPECT_TRUE(parser.isSsm());
    EXPECT_FALSE(parser.isWithAudio());
    EXPECT_FALSE(parser.isLiveReuse());
    std::string ext;
    parser.getExtSourceInfo(ext);
    EXPECT_EQ(ext, "abc");

    CRtspUrlParser other;
    // Values that cannot be read do not fail the parse. speed=fast gives 0.0, unlike speed=0
    // above, and unicast=maybe leaves multicast off.
    ASSERT_TRUE(other.parseContent("cam/realmonitor?channel=1&subtype=0&oxpacket=true&speed=fast&unicast=maybe"));
    EXPECT_TRUE(other.isOxPacket());
    EXPECT_DOUBLE_EQ(other.getSpeed(), 0.0);
    EXPECT_FALSE(other.isMulticast());
    // The bad unicast pair stays in the content, so the live form sees it.
    EXPECT_NE(std::string(other.getContent()).find("unicast=maybe"), std::string::npos);

    // A second URL keeps what it does not set.
    ASSERT_TRUE(other.parseContent("cam/realmonitor?channel=2&subtype=1"));
    EXPECT_TRUE(other.isOxPacket());
}

TEST(RtspUrlParser, PlaybackForms)
{
    CRtspUrlParser time;
    // The time fields are year, month, day, hour, minute and second, joined by underscores. With
    // no subtype in the query, 0 is reported.
    ASSERT_TRUE(time.parseContent("cam/playback?channel=1&starttime=2024_01_02_03_04_05&endtime=2024_01_02_04_04_05"));
    PlaybackInfo info;
    ASSERT_EQ(time.getPlaybackInfo(info), 0);
    EXPECT_EQ(info.type, PlaybackInfo::byTime);
    EXPECT_EQ(info.timeInfo.channel, 1);
    EXPECT_EQ(info.timeInfo.subtype, 0);
    EXPECT_EQ(info.timeInfo.startTime, Fundus::CTime(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(info.timeInfo.endTime, Fundus::CTime(2024, 1, 2, 4, 4, 5));

    CRtspUrlParser mixed;
    // The start is given as starttimeRealUTC and the end as plain endtime. The two forms do not
    // combine: the parse succeeds, but the end time stays at zero.
    ASSERT_TRUE(mixed.parseContent("cam/playback?channel=1&subtype=1&starttimeRealUTC=2024_01_02_03_04_05"
                                   "&endtime=2024_01_02_04_04_05&Locate=head&fullFrame=1"));
    mixed.getPlaybackInfo(info);
    EXPECT_EQ(info.timeInfo.endTime, Fundus::CTime(static_cast<uint64_t>(0)));
    EXPECT_EQ(info.timeInfo.locate, "head");
    EXPECT_EQ(info.timeInfo.fullFrame, "1");

    CRtspUrlParser count;
    // With a Count the end time may be left out. A start time holding just the date, as in the
    // last check of this group, is refused.
    ASSERT_TRUE(count.parseContent("cam/playback?channel=1&starttime=2024_01_02_03_04_05&Count=1"));
    count.getPlaybackInfo(info);
    EXPECT_EQ(info.timeInfo.count, 1);
    EXPECT_FALSE(CRtspUrlParser().parseContent("cam/playback?channel=1&starttime=2024_01_02"));

    CRtspUrlParser token;
    // unicast is a known pair and is accepted next to the token. The unknown x=1 below makes the
    // token form fail, where the live form lets an unknown pair pass.
    ASSERT_TRUE(token.parseContent("cam/playback?token=abc&unicast=true"));
    token.getPlaybackInfo(info);
    EXPECT_EQ(info.type, PlaybackInfo::byToken);
    EXPECT_STREQ(info.token, "abc");
    EXPECT_FALSE(CRtspUrlParser().parseContent("cam/playback?token=abc&x=1"));

    CRtspUrlParser file;
    // For a file the name ends at the question mark, so the malformed starttime behind it does not
    // matter.
    ASSERT_TRUE(file.parseContent("record/ch1/clip.mp4?starttime=2024_01_xx"));
    file.getPlaybackInfo(info);
    EXPECT_EQ(info.type, PlaybackInfo::file);
    EXPECT_EQ(info.fileName, "record/ch1/clip.mp4");
}

TEST(RtspUrlParser, FileNamesStayInsideTheRecordings)
{
    // Parent directories, absolute paths, backslashes and line breaks are refused, plain or
    // percent-encoded: %2e%2e stands for two dots, %5c for a backslash and %0A for a line feed.
    const char* refused[] = {"../etc/passwd.mp4", "record/%2e%2e/secret.mp4", "/abs/clip.mp4", "a\\b.mp4",
                             "a%0Ab.mp4",         "a%5c..%5cb.oxr"};
    for (const char* content : refused) {
        SCOPED_TRACE(content);
        CRtspUrlParser parser;
        EXPECT_FALSE(parser.parseContent(content));
        PlaybackInfo info;
        parser.getPlaybackInfo(info);
        // A refused name must not be left in the result, so a caller that overlooks the false from
        // parseContent finds nothing to open.
        EXPECT_TRUE(info.fileName.empty());
    }
    CRtspUrlParser ok;
    // A subdirectory is allowed, and so is a suffix after the extension.
    EXPECT_TRUE(ok.parseContent("2024/clip.oxr_1"));
}

TEST(RtspUrlParser, CuttingAndQueryValues)
{
    struct Case {
        const char* url;
        bool ok;
        const char* content;
    };
    // The scheme is matched without regard to case, and user and password are skipped. The slash
    // after the host is required: with it and nothing more the content is empty but valid, without
    // it the cut fails.
    const Case cases[] = {{"rtsp://10.0.0.1:554/cam/realmonitor?channel=1&subtype=0", true,
                           "cam/realmonitor?channel=1&subtype=0"},
                          {"rtsps://u:p@h/x", true, "x"},
                          {"RTSP://h/", true, ""},
                          {"rtsp://h", false, ""},
                          {"http://h/x", false, ""},
                          {"", false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CRtspUrlParser parser;
        std::string content;
        EXPECT_EQ(parser.getContentFromUrl(c.url, content), c.ok);
        EXPECT_EQ(content, c.content);
    }
    CRtspUrlParser parser;
    // A path of no known form still parses through parseUrl; the caller has to look at the URL
    // type.
    EXPECT_TRUE(parser.parseUrl("rtsp://h/nothing"));
    EXPECT_EQ(parser.getUrlType(), CRtspUrlParser::urlUnknown);
    Tessel::CStrParser scanner("a=1&key=value&empty=");
    std::string value;
    EXPECT_EQ(parser.getExpandInfo(scanner, "key", value), 0);
    EXPECT_EQ(value, "value");
    // An empty value is reported like a missing key, and so is a null key.
    EXPECT_EQ(parser.getExpandInfo(scanner, "empty", value), -1);
    EXPECT_EQ(parser.getExpandInfo(scanner, "none", value), -1);
    EXPECT_EQ(parser.getExpandInfo(scanner, nullptr, value), -1);
}

TEST(RtspUrlParser, UrlsWrittenBackLoseTheirCredentialsOnly)
{
    struct Case {
        const char* url;
        const char* written;
    };
    // The value of authbasic runs to the next separator, so the =, / and + inside it go too. The
    // pair is removed wherever it stands, more than once if needed, in either case of letters and
    // after a semicolon as well, and no stray ? or & remains. An @ counts as the end of a user
    // name when it comes before the path; the one in a@b is kept.
    const Case cases[] = {
        {"rtsp://h:554/rec1.mp4?authbasic=YWRtaW46cHc=", "rtsp://h:554/rec1.mp4"},
        {"rtsp://h/cam/realmonitor?channel=1&subtype=0&authbasic=YWRtaW46cHc=",
         "rtsp://h/cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://h/cam/realmonitor?authbasic=YWRt/a+W4=&channel=1&subtype=0", "rtsp://h/cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://h/cam/realmonitor?channel=1&AuthBasic=eA==&subtype=0&authbasic=eQ==",
         "rtsp://h/cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://h/cam/realmonitor?channel=1&subtype=0;authbasic=eA==", "rtsp://h/cam/realmonitor?channel=1&subtype=0"},
        // A key merely ending in the word is read as the credential too.
        {"rtsp://h/cam/realmonitor?channel=1&xauthbasic=eA==&subtype=0", "rtsp://h/cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://admin:pw@h:554/cam/realmonitor?channel=1&subtype=0", "rtsp://h:554/cam/realmonitor?channel=1&subtype=0"},
        {"rtsp://admin@h/x?authbasic=eA==", "rtsp://h/x"},
        // Everything else is kept as it came: the player builds its SETUP on it.
        {"rtsp://h/cam/playback?token=abc&unicast=true", "rtsp://h/cam/playback?token=abc&unicast=true"},
        {"rtsp://h/cam/realmonitor?channel=1&subtype=0&logintype=LDAP&proto=Onvif",
         "rtsp://h/cam/realmonitor?channel=1&subtype=0&logintype=LDAP&proto=Onvif"},
        {"rtsp://h/a@b/rec1.mp4", "rtsp://h/a@b/rec1.mp4"},
        {"rec1.mp4", "rec1.mp4"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(urlWithoutCredentials(c.url), c.written);
    }
}
