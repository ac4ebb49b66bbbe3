// Requests (from real clients) read on the server side, and replies built.
#include "Rtsp/RtspReqParser.h"
#include "Rtsp/RtspRspParser.h"
#include "RtspTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace Ostrel::Flumen;
using RtspTest::Message;

namespace {

// Checks the server half of the protocol code in both directions: request texts are parsed into an
// RtspInfo, and replies are built from one and compared with exact text. The RtspInfo carries the
// state between the two, so several tests parse first and then build from the same object. The
// parseFixture helper takes CSeq and method from preParse and hands them to parseRequest, giving
// -2, which is no RTSP status, when the text is not framed as a request. The last test sends built
// replies through the client parser and builds them again.
int parseFixture(CRtspRspParser& parser, const std::string& text, RtspInfo& info, RtspCmdInfo& cmd)
{
    uint32_t length = static_cast<uint32_t>(text.size());
    if (parser.preParse(text.data(), length, cmd) != rtspFrameRequest)
        return -2;
    return parser.parseRequest(cmd.cseq, cmd.method, text.c_str(), &info);
}

// A new parser for each call means that whatever shapes the reply must come from info or the
// arguments. The result is an empty string where the tests expect that no reply can be built.
std::string reply(RtspInfo& info, uint32_t method, uint32_t status, uint32_t cseq = 2)
{
    CRtspRspParser parser;
    return RtspTest::text(Message(parser.getReply(cseq, method, status, &info)));
}

} // namespace

TEST(RtspRequestRead, RealClientConversations)
{
    struct Case {
        const char* file;
        uint32_t method;
        uint32_t mode;    // SETUP transport mode
        uint32_t rtp;     // SETUP client pair / PLAY: npt start
        int trackId;
    };
    const Case cases[] = {
        {"ffmpeg_tcp_01_options.txt", rtspOptions, 0, 0, 0},   {"ffmpeg_tcp_02_describe.txt", rtspDescribe, 0, 0, 0},
        {"ffmpeg_tcp_03_setup.txt", rtspSetup, 0, 0, 0},       {"ffmpeg_udp_03_setup.txt", rtspSetup, 1, 18624, 0},
        {"ffmpeg_udp_04_play.txt", rtspPlay, 0, 0, 0},         {"ffmpeg_udp_05_teardown.txt", rtspTeardown, 0, 0, 0},
        {"gst_udp_01_options.txt", rtspOptions, 0, 0, 0},      {"gst_udp_02_describe.txt", rtspDescribe, 0, 0, 0},
        {"gst_udp_03_setup.txt", rtspSetup, 1, 60894, 0},      {"gst_tcp_03_setup.txt", rtspSetup, 0, 0, 0},
        {"gst_tcp_04_play.txt", rtspPlay, 0, 0, 0},            {"gst_udp_05_teardown.txt", rtspTeardown, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CRtspRspParser parser;
        RtspInfo info;
        RtspCmdInfo cmd;
        // A failed parse ends the test here, because the checks below read records that only a
        // parsed request fills.
        ASSERT_EQ(parseFixture(parser, RtspTest::fixture(c.file), info, cmd), 200);
        EXPECT_EQ(cmd.method, c.method);
        switch (c.method) {
        case rtspDescribe:
            // A find result of 0 means the text starts with this prefix. The port after it is left
            // open, as it belongs to the recording.
            EXPECT_EQ(info.url.find("rtsp://127.0.0.1:"), 0u);
            EXPECT_EQ(info.describe->cseq, cmd.cseq);
            EXPECT_FALSE(info.describe->reqFields.empty());
            break;
        case rtspSetup: {
            ASSERT_EQ(info.setupList.size(), 1u);
            const RtspSetupInfo& s = info.setupList.front();
            EXPECT_EQ(s.transport.transportMode, c.mode);
            EXPECT_EQ(s.transport.clientRtpPort, c.rtp);
            // RTCP takes the number after RTP, for ports and for interleaved channels alike: 18624
            // gives 18625, and channel 0 gives channel 1.
            EXPECT_EQ(s.transport.clientRtcpPort, c.rtp + 1);
            EXPECT_EQ(s.trackId, c.trackId);
            // One parsed SETUP adds an entry to both lists: the request in setupList and a
            // prepared answer, with the same CSeq, in setupReplies.
            ASSERT_EQ(info.setupReplies.size(), 1u);
            EXPECT_EQ(info.setupReplies.front().cseq, cmd.cseq);
            // -1 stands for a timeout not yet chosen. A reply built in that state has no timeout
            // part in its Session line.
            EXPECT_EQ(info.setupReplies.front().timeout, -1);
            EXPECT_FALSE(info.session.empty());
            break;
        }
        case rtspPlay:
            EXPECT_EQ(info.play->range.type, static_cast<uint32_t>(Corsa::rangeNpt));
            EXPECT_DOUBLE_EQ(info.play->range.value.npt.start, 0.0);
            // An open end such as "npt=0-" is accepted as zero or any negative value, so the check
            // does not fix one marker for it.
            EXPECT_LE(info.play->range.value.npt.end, 0.0);
            EXPECT_DOUBLE_EQ(info.play->scale, 1.0);
            EXPECT_FALSE(info.play->speedSet);
            EXPECT_EQ(info.play->cseq, cmd.cseq);
            break;
        case rtspTeardown: EXPECT_EQ(info.teardown->url.find("rtsp://"), 0u); break;
        default: break;
        }
    }
}

TEST(RtspRequestRead, RefusalsAndKeyManagement)
{
    CRtspRspParser parser;
    RtspInfo info;
    // Method number 10 is refused by its number, whatever the text holds.
    EXPECT_EQ(parser.parseRequest(1, 10, "X", &info), 551);
    EXPECT_EQ(parser.parseRequest(1, rtspSetup, nullptr, &info), 454);
    // The URL is complete here but there is no Transport header, which gives 461.
    EXPECT_EQ(parser.parseRequest(3, rtspSetup, "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\n\r\n", &info), 461);
    EXPECT_EQ(parser.parseRequest(3, rtspSetup, "SETUP /a RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast\r\n\r\n",
                                  &info),
              503);
    // The transport is acceptable, so the 400 comes from the key management protocol, which is not
    // the mikey accepted below.
    EXPECT_EQ(parser.parseRequest(3, rtspSetup,
                                  "SETUP rtsp://h/a/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nKeyMgmt: prot=other\r\n\r\n",
                                  &info),
              400);
    // A refused SETUP must leave no entry in either list; otherwise the size check after the
    // accepted request would count it.
    EXPECT_TRUE(info.setupList.empty());
    EXPECT_TRUE(info.setupReplies.empty());
    EXPECT_EQ(parser.parseRequest(4, rtspSetup,
                                  "SETUP rtsp://h/a/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                                  "KeyMgmt: prot=mikey; uri=\"rtsp://h/a\"; data=\"AQAFAP8=\"\r\n\r\n",
                                  &info),
              200);
    ASSERT_EQ(info.setupList.size(), 1u);
    EXPECT_EQ(info.setupList.front().trackId, 1);
    EXPECT_EQ(info.setupList.front().keyMgmt, 1);
    // The data is kept without its quotes and in its encoded form.
    EXPECT_EQ(info.setupList.front().keyMgmtData, "AQAFAP8=");
    EXPECT_EQ(parser.parseRequest(5, rtspDescribe, "DESCRIBE /a RTSP/1.0\r\nCSeq: 5\r\n\r\n", &info), 503);
    // The range is read even though the "*" URL ends in 404, so a caller can't take a refusal to
    // mean that info is unchanged.
    EXPECT_EQ(parser.parseRequest(6, rtspPlay, "PLAY * RTSP/1.0\r\nCSeq: 6\r\nRange: npt=3-\r\n\r\n", &info), 404);
    EXPECT_DOUBLE_EQ(info.play->range.value.npt.start, 3.0);
    // An ANNOUNCE gives -1, which is not a status that can be put in a reply.
    EXPECT_EQ(parser.parseRequest(7, rtspAnnounce, "ANNOUNCE rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\n\r\n", &info), -1);
}

TEST(RtspRequestRead, SessionIdsAreRandomDecimals)
{
    std::set<std::string> seen;
    // Each round has a new parser and a new RtspInfo, so no id can be carried over from the round
    // before.
    for (int i = 0; i < 32; ++i) {
        CRtspRspParser parser;
        RtspInfo info;
        const char* setup = "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=2-3\r\n\r\n";
        ASSERT_EQ(parser.parseRequest(3, rtspSetup, setup, &info), 200);
        ASSERT_FALSE(info.session.empty());
        EXPECT_EQ(info.session.find_first_not_of("0123456789"), std::string::npos);
        std::string first = info.session;
        // The second SETUP belongs to the same session: it keeps the id made by the first, while
        // it adds its own track entry with its own ssrc.
        parser.parseRequest(4, rtspSetup, setup, &info);
        EXPECT_EQ(info.session, first);
        EXPECT_EQ(info.setupList.size(), 2u);
        EXPECT_NE(info.setupReplies.front().transport.ssrc, info.setupReplies.back().transport.ssrc);
        seen.insert(first);
    }
    // A set drops duplicates, so 32 entries prove that no two sessions got the same id.
    EXPECT_EQ(seen.size(), 32u);
}

TEST(RtspRequestRead, PlayRates)
{
    struct Case {
        const char* headers;
        bool keyFramesOnly;
        double scale;
        bool speedSet;
        bool scaleHeader;
    };
    // Each row starts from a scale of 3.0. "Speed: full" is stored as 0.0, while "Speed: 0" leaves
    // 3.0 in place. "Rate-Control: no" sets 16.0 without marking a speed. In the last row the
    // space after the colon is absent, so the header is not taken as a rate and the scale becomes
    // the normal 1.0.
    const Case cases[] = {
        {"Speed: full\r\n", true, 0.0, true, false},
        {"Speed: 0\r\n", true, 3.0, true, false}, // keeps the value it had
        {"Speed: 4.0\r\n", true, 4.0, true, false},
        {"Scale: 2.0\r\n", true, 2.0, true, true},
        {"Scale: -1.5\r\n", false, -1.5, true, false},
        {"Rate-Control: no\r\n", true, 16.0, false, false},
        {"Frames: intra\r\n", true, 1.0, false, true},
        {"Speed:2\r\n", true, 1.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        CRtspRspParser parser;
        // The setting is passed by address, and the value must have the type the key expects, here
        // a bool. In the rows with a Scale header, the true one sets scaleHeader and the false one
        // does not.
        parser.setConfig(CRtspRspParser::configScaleKeyFramesOnly, &c.keyFramesOnly);
        RtspInfo info;
        // A start value that is neither 1.0 nor a value in any header shows whether the parser
        // kept the old scale or wrote a new one.
        info.play->scale = 3.0;
        std::string request = std::string("PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 5\r\n") + c.headers + "\r\n";
        ASSERT_EQ(parser.parseRequest(5, rtspPlay, request.c_str(), &info), 200);
        EXPECT_DOUBLE_EQ(info.play->scale, c.scale);
        EXPECT_EQ(info.play->speedSet, c.speedSet);
        EXPECT_EQ(info.play->scaleHeader, c.scaleHeader);
    }
    CRtspRspParser parser;
    EXPECT_EQ(parser.setConfig(0, nullptr), -1);
}

TEST(RtspRequestRead, OptionsKeepsTheFirstRequestId)
{
    CRtspRspParser parser;
    RtspInfo info;
    // A request without ids makes no record of them.
    parser.parseRequest(1, rtspOptions, "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n\r\n", &info);
    // The check goes through held() because reading a field with -> on a non-const RtspInfo would
    // itself make the record.
    EXPECT_FALSE(info.ids.held());
    parser.parseRequest(1, rtspOptions, "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nx-pcs-request-id: r1\r\n\r\n", &info);
    parser.parseRequest(2, rtspOptions, "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 2\r\nx-pcs-request-id: r2\r\n\r\n", &info);
    // The first id stays while the CSeq follows the latest request, so the two fields may come
    // from different messages.
    EXPECT_EQ(info.ids->requestId, "r1");
    EXPECT_EQ(info.options->cseq, 2u);
}

TEST(RtspReplyBuild, FixedTexts)
{
    RtspInfo info;
    // With no agent set, the OPTIONS reply names a default server. The DESCRIBE reply below, built
    // from the same info, has no Server line at all.
    EXPECT_EQ(reply(info, rtspOptions, 200, 2),
              "RTSP/1.0 200 OK\r\nCSeq: 2\r\nServer: Rtsp Server/3.0\r\nPublic: OPTIONS, DESCRIBE, ANNOUNCE, SETUP, "
              "PLAY, RECORD, PAUSE, TEARDOWN, SET_PARAMETER, GET_PARAMETER\r\n\r\n");
    // A status of 299 has no reply text, so the result is empty.
    EXPECT_EQ(reply(info, rtspOptions, 299), "");
    info.url = "rtsp://h/a";
    // Content-Base gets a closing slash that info.url lacks. The SDP is empty here, so there are
    // no content headers and the reply ends after the blank line.
    EXPECT_EQ(reply(info, rtspDescribe, 200, 3), "RTSP/1.0 200 OK\r\nCSeq: 3\r\nx-Accept-Dynamic-Rate: 1\r\n"
                                                 "Content-Base: rtsp://h/a/\r\nCache-Control: must-revalidate\r\n\r\n");
    info.agent = "Cam";
    info.session = "12345";
    // Writing through -> makes the ids record, and from here on the request id shows up in the
    // full replies compared below.
    info.ids->requestId = "r1";
    EXPECT_EQ(reply(info, rtspTeardown, 200, 9),
              "RTSP/1.0 200 OK\r\nCSeq: 9\r\nx-pcs-request-id: r1\r\nServer:  Cam\r\nSession: 12345\r\n\r\n");
    CRtspRspParser parser;
    info.replyBody->contentType = "text/plain";
    info.replyBody->body = "moved";
    // GetReplayImplement takes a status without a method. For 302 it adds a Location made from
    // info.url. Content-Length counts the body, 5 for "moved". The two spaces after "Server:" and
    // the absent one after "Location:" are part of the exact text compared.
    EXPECT_EQ(RtspTest::text(Message(parser.GetReplayImplement(4, 302, &info))),
              "RTSP/1.0 302 Moved Temporarily\r\nCSeq: 4\r\nx-pcs-request-id: r1\r\nServer:  Cam\r\nSession: 12345\r\n"
              "Location:rtsp://h/a\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nmoved");
    EXPECT_EQ(RtspTest::text(Message(parser.GetReplayImplement(4, 455, &info))).find(
                  "RTSP/1.0 455 Method Not Valid in This State\r\n"),
              0u);
    // An unknown method number gives a null pointer even when the status is a known one.
    EXPECT_EQ(parser.getReply(1, 12, 200, &info), nullptr);
}

// Every header that writes the request URL back leaves its login out.
TEST(RtspReplyBuild, UrlsWrittenBackCarryNoCredential)
{
    RtspInfo info;
    info.url = "rtsp://admin:pw@h/cam/realmonitor?channel=1&authbasic=YWRtaW46cHc=&subtype=0";
    // Two things must go: the user part before "@" and the authbasic parameter. The parameters
    // around it keep their order and are joined by a single "&".
    const std::string kept = "rtsp://h/cam/realmonitor?channel=1&subtype=0";
    const std::string describe = reply(info, rtspDescribe, 200, 3);
    // The closing slash of Content-Base comes after the query, as it is added to the whole URL.
    EXPECT_NE(describe.find("Content-Base: " + kept + "/\r\n"), std::string::npos) << describe;
    // Track -1 stands for the whole presentation, so RTP-Info writes the request URL instead of a
    // track name. That is what brings the URL into the PLAY reply.
    info.play->rtpInfo = {{-1, 2000, 8}};
    const std::string play = reply(info, rtspPlay, 200, 6);
    EXPECT_NE(play.find("RTP-Info: url=" + kept + ";seq=8"), std::string::npos) << play;
    CRtspRspParser parser;
    const std::string moved = RtspTest::text(Message(parser.GetReplayImplement(4, 301, &info)));
    EXPECT_NE(moved.find("Location:" + kept + "\r\n"), std::string::npos) << moved;
    // Searching the complete texts also catches a login written in some other header than the
    // three checked above.
    for (const std::string* text : {&describe, &play, &moved}) {
        EXPECT_EQ(text->find("YWRtaW46cHc="), std::string::npos);
        EXPECT_EQ(text->find("pw@"), std::string::npos);
    }
}

TEST(RtspReplyBuild, SetupAndPlay)
{
    RtspInfo info;
    info.session = "12345";
    RtspSetupReply udp;
    udp.cseq = 3;
    udp.timeout = 60;
    udp.transport.profileKind = 2;
    udp.transport.transportMode = 1;
    udp.transport.clientRtpPort = 5000;
    udp.transport.clientRtcpPort = 5001;
    udp.transport.serverRtpPort = 6000;
    udp.transport.serverRtcpPort = 6001;
    // Written as eight upper-case hex digits with leading zeros: 0x1A2B becomes 00001A2B.
    udp.transport.ssrc = 0x1A2B;
    info.setupReplies.push_back(udp);
    // Copied before it is changed, so the fields not set below, such as the ssrc and the RTP port,
    // are the same in both replies.
    RtspSetupReply multicast = udp;
    multicast.cseq = 4;
    multicast.timeout = -1;
    multicast.transport.transportMode = 4;
    // An RTCP port of 0 leaves a single number in the text, "port=5000", where a pair would be
    // "5000-5001".
    multicast.transport.clientRtcpPort = 0;
    multicast.transport.ttl = 8;
    std::strcpy(multicast.transport.multicastAddress, "239.2.2.2");
    info.setupReplies.push_back(multicast);
    // The CSeq picks the entry out of setupReplies: 3 finds the unicast one, 4 the multicast one,
    // and 5 matches neither, which gives an empty text.
    EXPECT_EQ(reply(info, rtspSetup, 200, 3),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345;timeout=60\r\n"
              "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=6000-6001;ssrc=00001A2B\r\n"
              "x-Dynamic-Rate: 1\r\n\r\n");
    EXPECT_EQ(reply(info, rtspSetup, 200, 4),
              "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 12345\r\n"
              "Transport: RTP/AVP;multicast;destination=239.2.2.2;port=5000;ttl=8;ssrc=00001A2B\r\n"
              "x-Dynamic-Rate: 1\r\n\r\n");
    EXPECT_EQ(reply(info, rtspSetup, 200, 5), "");

    info.url = "rtsp://h/a";
    info.play->replyRange = makeOpenNptRange();
    // The order in the record is track, RTP time, sequence number, whereas the header writes seq
    // before rtptime. So {0, 1000, 7} becomes "url=trackID=0;seq=7;rtptime=1000".
    info.play->rtpInfo = {{0, 1000, 7}, {-1, 2000, 8}};
    EXPECT_EQ(reply(info, rtspPlay, 200, 6),
              "RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: 12345\r\nRange: npt=0.000000-\r\n"
              "RTP-Info: url=trackID=0;seq=7;rtptime=1000,url=rtsp://h/a;seq=8;rtptime=2000\r\n\r\n");
    // With no range type and no RTP entries, both header lines must vanish rather than appear with
    // empty values.
    info.play->replyRange.type = Corsa::rangeNone;
    info.play->rtpInfo.clear();
    EXPECT_EQ(reply(info, rtspPlay, 200, 6), "RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: 12345\r\n\r\n");
}

// A PLAY answer repeats the rate header the request gave, with the value
// the session plays at (RFC 2326 12.34 and 12.35).
TEST(RtspReplyBuild, PlayAnswersCarryTheRateGranted)
{
    struct Case {
        const char* header;
        const char* answered; // the line expected in the reply; "" for none
    };
    const Case cases[] = {{"", ""},
                          {"Scale: 2\r\n", "Scale: 2\r\n"},
                          {"Scale: -1.5\r\n", "Scale: -1.5\r\n"},
                          {"Speed: 4\r\n", "Speed: 4\r\n"},
                          {"Speed: full\r\n", "Speed: full\r\n"}};
    for (const Case& c : cases) {
        CRtspRspParser parser;
        RtspInfo info;
        const std::string request = std::string("PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 6\r\n") + c.header + "\r\n";
        ASSERT_EQ(parser.parseRequest(6, rtspPlay, request.c_str(), &info), 200) << c.header;
        // The reply comes from another parser than the one that read the request, so the rate and
        // the kind of header must have been stored in info.
        const std::string text = reply(info, rtspPlay, 200, 6);
        // The empty case needs its own branch, since searching for an empty string succeeds in any
        // text.
        if (c.answered[0] == '\0') {
            EXPECT_EQ(text.find("Scale:"), std::string::npos) << text;
            EXPECT_EQ(text.find("Speed:"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(c.answered), std::string::npos) << c.header << " -> " << text;
        }
    }
}

TEST(RtspRoundTrip, RepliesBuiltParsedBuiltAgain)
{
    RtspInfo server;
    server.session = "987654321";
    server.url = "rtsp://10.0.0.1/live";
    RtspSetupReply setup;
    setup.cseq = 3;
    setup.timeout = 60;
    setup.transport.profileKind = 2;
    setup.transport.transportMode = 1;
    std::strcpy(setup.transport.source, "10.0.0.1");
    setup.transport.clientRtpPort = 5000;
    setup.transport.clientRtcpPort = 5001;
    setup.transport.serverRtpPort = 6000;
    setup.transport.serverRtcpPort = 6001;
    // The top bit is set, so a trip through a signed 32-bit value would show up as a difference.
    setup.transport.ssrc = 0xDEADBEEF;
    server.setupReplies.push_back(setup);
    server.play->replyRange.type = Corsa::rangeNpt;
    server.play->replyRange.value.npt = {5.0, 60.0};
    server.play->rtpInfo = {{1, 1234, 99}};
    std::string setupText = reply(server, rtspSetup, 200, 3);
    std::string playText = reply(server, rtspPlay, 200, 4);

    CRtspReqParser client;
    RtspInfo info;
    info.url = server.url;
    // The client needs a track record with the reply's CSeq before it parses the reply. In a real
    // session, building the SETUP request would have set that number.
    RtspSetupInfo track;
    track.cseq = 3;
    track.trackId = 1;
    track.url = "trackID=1";
    track.transport = setup.transport;
    info.setupList.push_back(track);
    ASSERT_EQ(client.parseResponse(3, rtspSetup, setupText.c_str(), &info), 0);
    // Must equal the CSeq of the PLAY reply, or the parser does not take the range from it.
    info.play->cseq = 4;
    ASSERT_EQ(client.parseResponse(4, rtspPlay, playText.c_str(), &info), 0);

    RtspInfo rebuilt;
    rebuilt.session = info.session;
    rebuilt.url = info.url;
    RtspSetupReply parsed = info.setupReplies.front();
    // The client stores the timeout in info, while the builder reads it from the setup entry. It
    // is copied across so that ";timeout=60" can appear again.
    parsed.timeout = static_cast<int32_t>(info.timeout);
    rebuilt.setupReplies.push_back(parsed);
    rebuilt.play->replyRange = info.play->replyRange;
    rebuilt.play->rtpInfo = info.play->rtpInfo;
    // Comparing texts instead of fields covers parsing and building together: a value lost or
    // changed in either step alters the text.
    EXPECT_EQ(reply(rebuilt, rtspSetup, 200, 3), setupText);
    EXPECT_EQ(reply(rebuilt, rtspPlay, 200, 4), playText);
}
