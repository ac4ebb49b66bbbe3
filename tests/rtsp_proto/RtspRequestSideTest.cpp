// Requests built from an RtspInfo, and replies (from a real server) read back.
#include "Rtsp/RtspReqParser.h"
#include "Rtsp/RtspRspParser.h"
#include "RtspTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Ostrel::Flumen;
using RtspTest::Message;

namespace {

// Checks the client half of the protocol code: requests are built from an RtspInfo and compared as
// text, and server replies are read back into one. Building also writes to the RtspInfo: it
// records the CSeq sent and counts the SETUP requests, and the reply parser later uses those CSeq
// values to find the record a reply belongs to. Tests that parse a reply without building the
// request first therefore set the CSeq by hand. The setupRecord helper makes the track entries for
// both directions, with channel numbers in place of ports for interleaved TCP. The last two tests
// cover a round trip through the server parser and the records made on demand.
RtspSetupInfo setupRecord(uint32_t mode, uint32_t rtp, uint32_t rtcp, int track = 0, const char* url = "trackID=0")
{
    RtspSetupInfo setup;
    setup.trackId = track;
    setup.url = url;
    setup.transport.profileKind = 2;
    setup.transport.transportMode = mode;
    setup.transport.clientRtpPort = rtp;
    setup.transport.clientRtcpPort = rtcp;
    return setup;
}

// The parser is new for each call, but info is changed by it. A second SETUP built from the same
// info therefore moves on to the next track.
std::string build(RtspInfo& info, uint32_t method, uint32_t cseq = 3)
{
    CRtspReqParser parser;
    return RtspTest::text(Message(parser.getRequest(cseq, method, &info)));
}

// The search includes the CRLF before the name, so a match can only be at the start of a line, and
// the request line itself is never found. The result has no line end, and an absent header gives
// an empty string.
std::string lineOf(const std::string& text, const char* name)
{
    size_t at = text.find(std::string("\r\n") + name);
    if (at == std::string::npos)
        return std::string();
    // Steps over the CRLF that was part of the search, so that the next search finds the end of
    // this line and not its beginning.
    at += 2;
    return text.substr(at, text.find("\r\n", at) - at);
}

} // namespace

TEST(RtspRequestBuild, OptionsAndDescribeHeads)
{
    RtspInfo info;
    info.url = "rtsp://10.0.0.1/cam/realmonitor?channel=1&subtype=0";
    // With no agent and no session set, their headers are left out instead of being written empty.
    EXPECT_EQ(build(info, rtspOptions, 1), "OPTIONS " + info.url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    // The number used in the request is stored in the method's record, where the reply parser
    // looks for it.
    EXPECT_EQ(info.options->cseq, 1u);
    info.agent = "Flumen";
    info.session = "77";
    EXPECT_EQ(build(info, rtspDescribe, 2), "DESCRIBE " + info.url +
                                                " RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: Flumen\r\nSession: 77\r\n"
                                                "Accept: application/sdp\r\n\r\n");
    CRtspReqParser parser;
    EXPECT_EQ(parser.getRequest(1, 10, &info), nullptr);
    EXPECT_EQ(parser.getRequest(1, rtspOptions, nullptr), nullptr);
}

TEST(RtspRequestBuild, SetupTransportLines)
{
    struct Case {
        const char* name;
        RtspSetupInfo setup;
        const char* url;
        const char* line;
    };
    RtspSetupInfo multicast = setupRecord(4, 5000, 5001);
    std::strcpy(multicast.transport.multicastAddress, "239.1.1.1");
    multicast.transport.ttl = 16;
    RtspSetupInfo privateTcp = setupRecord(0, 2, 3);
    // This profile kind makes the builder take the first part of the transport name from
    // profilePrefix: "OX/RTP/TCP" where the other TCP rows have "RTP/AVP/TCP".
    privateTcp.transport.profileKind = 9;
    std::strcpy(privateTcp.transport.profilePrefix, "OX");
    RtspSetupInfo tcpActive = setupRecord(3, 9000, 9001);
    std::strcpy(tcpActive.transport.destination, "10.0.0.7");
    std::strcpy(tcpActive.transport.tcpMode, "active");
    RtspSetupInfo secureUdp = setupRecord(1, 7000, 7001, 2, "rtsp://10.0.0.2/other/trackID=2");
    secureUdp.transport.secure = true;
    // The mode number decides the form of the line: 0 writes interleaved channels, 1 UDP client
    // ports, 2 no ports at all, 3 a separate TCP connection and 4 a multicast group. Among these
    // rows, "mode=play" appears with 0 and 1 only. For the URL, a relative track name is joined to
    // the base, an absolute one is used unchanged, and track -1 asks for the base itself, even
    // though the record still holds "trackID=0".
    const Case cases[] = {
        {"udp", setupRecord(1, 5000, 5001), "rtsp://h/live/trackID=0",
         "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001;mode=play"},
        {"interleaved", setupRecord(0, 0, 1), "rtsp://h/live/trackID=0",
         "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=play"},
        {"private tcp", privateTcp, "rtsp://h/live/trackID=0", "Transport: OX/RTP/TCP;unicast;interleaved=2-3;mode=play"},
        {"separate tcp", tcpActive, "rtsp://h/live/trackID=0",
         "Transport: RTP/AVP/TCP;unicast;destination=10.0.0.7;client_port=9000-9001;tcpmode=active"},
        {"multicast", multicast, "rtsp://h/live/trackID=0",
         "Transport: RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001;ttl=16"},
        {"oxtp", setupRecord(2, 0, 0), "rtsp://h/live/trackID=0", "Transport: RTP/AVP/OXTP;unicast"},
        {"absolute url, savp", secureUdp, "rtsp://10.0.0.2/other/trackID=2",
         "Transport: RTP/SAVP/UDP;unicast;client_port=7000-7001;mode=play"},
        {"aggregate", setupRecord(1, 5000, 5001, -1, "trackID=0"), "rtsp://h/live",
         "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001;mode=play"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own RtspInfo, because setupSent selects the track to send and would
        // already be past a single-entry list on the second row.
        RtspInfo info;
        info.url = "rtsp://h/live";
        info.setupList.push_back(c.setup);
        std::string text = build(info, rtspSetup, 4);
        EXPECT_EQ(text.substr(0, text.find(" RTSP/1.0")), std::string("SETUP ") + c.url);
        EXPECT_EQ(lineOf(text, "Transport:"), c.line);
        EXPECT_EQ(info.setupSent, 1u);
        EXPECT_EQ(info.setupList.front().cseq, 4u);
    }
    RtspInfo slash;
    // The base already ends in a slash, so joining the track name must not add a second one.
    slash.url = "rtsp://h/live/";
    slash.setupList.push_back(setupRecord(1, 1, 2, 1, "trackID=1"));
    EXPECT_EQ(build(slash, rtspSetup).find("SETUP rtsp://h/live/trackID=1 RTSP/1.0"), 0u);

    CRtspReqParser parser;
    // The call above used up the only track. Another SETUP gives a null pointer, and the counter
    // stays at 1 instead of running past the list.
    EXPECT_EQ(parser.getRequest(5, rtspSetup, &slash), nullptr); // beyond the list
    EXPECT_EQ(slash.setupSent, 1u);
}

TEST(RtspRequestBuild, PlayRecordAndBodies)
{
    struct Case {
        double scale;
        bool scaleHeader;
        bool speedSet;
        const char* line; // "" = no rate line
    };
    // A scale other than 1.0 is written as Speed even with no flag set, and 0.0 becomes the word
    // "full". The scaleHeader flag turns the line into Scale and writes it for 1.0 too. At 1.0 a
    // Speed line appears only when speedSet asks for it, and then without a space after the colon.
    const Case rates[] = {{2.0, false, false, "Speed: 2.000"},  {0.0, false, false, "Speed: full"},
                          {0.5, true, false, "Scale: 0.500"},   {1.0, true, false, "Scale: 1.000"},
                          {1.0, false, true, "Speed:1.000"},    {1.0, false, false, ""}};
    for (const Case& c : rates) {
        RtspInfo info;
        info.url = "rtsp://h/a";
        info.play->scale = c.scale;
        info.play->scaleHeader = c.scaleHeader;
        info.play->speedSet = c.speedSet;
        std::string text = build(info, rtspPlay);
        // Looks for the header the row should produce. In the last row this is Speed, whose
        // absence gives the empty string expected.
        std::string rate = lineOf(text, c.scaleHeader ? "Scale:" : "Speed:");
        EXPECT_EQ(rate, c.line) << c.scale;
        // The range was not touched, so this is the default of a new play record: from the start,
        // with an open end.
        EXPECT_EQ(lineOf(text, "Range:"), "Range: npt=0.000000-");
    }

    RtspInfo info;
    info.url = "rtsp://h/a";
    // A URL in the play record takes the place of info.url. The closing slash shows which of the
    // two was used.
    info.play->url = "rtsp://h/a/";
    info.play->range.type = Corsa::rangeClock;
    // The last field is the fraction of a second. 50 is written as ".50", while the 0 in the end
    // time leaves the fraction out.
    info.play->range.value.clock.start = {2024, 1, 2, 3, 4, 5, 50};
    info.play->range.value.clock.end = {2024, 1, 2, 4, 4, 5, 0};
    std::string play = build(info, rtspPlay);
    EXPECT_EQ(play.find("PLAY rtsp://h/a/ RTSP/1.0"), 0u);
    EXPECT_EQ(lineOf(play, "Range:"), "Range: clock=20240102T030405.50Z-20240102T040405Z");
    // A zeroed start is no valid time, so the Range line is dropped as a whole, even though an end
    // is still set.
    info.play->range.value.clock.start = {};
    EXPECT_EQ(lineOf(build(info, rtspPlay), "Range:"), "");
    info.record->range.type = Corsa::rangePosition;
    // The largest 64-bit value marks an open end, so the text stops after the dash: "byte=100-".
    info.record->range.value.position = {100, std::numeric_limits<int64_t>::max()};
    EXPECT_EQ(lineOf(build(info, rtspRecord), "Range:"), "Range: byte=100-");

    // The length counts the line end as well: 8 letters and CRLF make 10. No content type is set
    // here, so the default text/parameters is written.
    info.parameter->body = "position\r\n";
    EXPECT_EQ(build(info, rtspGetParameter, 8), "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 8\r\n"
                                                "Content-Length: 10\r\nContent-Type: text/parameters\r\n\r\n"
                                                "position\r\n");
    info.announce->contentType = "application/sdp";
    info.announce->body = "v=0\r\n";
    EXPECT_EQ(lineOf(build(info, rtspAnnounce), "Content-Type:"), "Content-Type: application/sdp");
    info.teardown->url = "rtsp://h/a/trackID=1";
    EXPECT_EQ(build(info, rtspTeardown, 9), "TEARDOWN rtsp://h/a/trackID=1 RTSP/1.0\r\nCSeq: 9\r\n\r\n");
}

TEST(RtspRequestBuild, EditsOfTheMethodThenCommon)
{
    RtspInfo info;
    info.url = "rtsp://h/a";
    info.session = "1";
    // Edits are kept per method, and those under rtspNoMethod apply to any request. Here the first
    // adds a header to PLAY and the second replaces the Session value that info supplies.
    ASSERT_EQ(info.addRequestField(rtspPlay, "Require", "onvif-replay", 'r'), 0);
    ASSERT_EQ(info.addRequestField(rtspNoMethod, "Session", "2", 'r'), 0);
    // RECORD has no list of its own for edits, so the call is refused with -1.
    EXPECT_EQ(info.addRequestField(rtspRecord, "X", "y", 'r'), -1);
    std::string text = build(info, rtspPlay);
    EXPECT_EQ(lineOf(text, "Session:"), "Session: 2");
    EXPECT_EQ(lineOf(text, "Require:"), "Require: onvif-replay");
    // Headers added by edits must go before the blank line that ends the head.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(RtspReplyRead, RealServerConversation)
{
    for (const char* prefix : {"gstserver_0", "gstserver_1"}) {
        bool udp = std::string(prefix) == "gstserver_0";
        // The recordings are numbered straight through: the UDP conversation starts at 1 and the
        // TCP one at 8. With n = 2 for SETUP, the names are gstserver_03_setup.txt and
        // gstserver_10_setup.txt.
        int first = udp ? 1 : 8;
        auto file = [&](int n, const char* method) {
            char name[64];
            std::snprintf(name, sizeof(name), "gstserver_%02d_%s.txt", first + n, method);
            return RtspTest::fixture(name);
        };
        SCOPED_TRACE(udp ? "udp" : "tcp");
        CRtspReqParser parser;
        RtspInfo info;
        info.url = "rtsp://127.0.0.1:40695/test";
        // No request was built, so the CSeq that building would have stored is set here. The same
        // is done before each of the later replies.
        info.options->cseq = 1;
        ASSERT_EQ(parser.parseResponse(1, rtspOptions, file(0, "options").c_str(), &info), 0);
        EXPECT_EQ(info.options->publicCount, 10u);
        EXPECT_FALSE(info.options->rspFields.empty());

        info.method = rtspDescribe;
        info.describe->cseq = 2;
        ASSERT_EQ(parser.parseResponse(2, rtspDescribe, file(1, "describe").c_str(), &info), 0);
        EXPECT_EQ(info.describe->sdp.contentType, "application/sdp");
        EXPECT_EQ(info.describe->sdp.body.rfind("v=0\r\n", 0), 0u);
        // Parsing the DESCRIBE reply replaced info.url, which had no closing slash before. The
        // SETUP requests of a session would be built on this new base.
        EXPECT_EQ(info.url.substr(info.url.rfind('/')), "/"); // the Content-Base
        EXPECT_EQ(info.url.find("rtsp://127.0.0.1:"), 0u);

        // The transport holds what the client would have asked for: a port pair for UDP, channels
        // 0 and 1 for TCP. The reply is read against this record, which must be in the list first.
        RtspSetupInfo setup = setupRecord(udp ? 1 : 0, udp ? 40000 : 0, udp ? 40001 : 1, 0, "stream=0");
        setup.cseq = 3;
        info.setupList.push_back(setup);
        ASSERT_EQ(parser.parseResponse(3, rtspSetup, file(2, "setup").c_str(), &info), 0);
        ASSERT_EQ(info.setupReplies.size(), 1u);
        const RtspTransportInfo& t = info.setupReplies.front().transport;
        EXPECT_EQ(t.transportMode, udp ? 1u : 0u);
        EXPECT_EQ(t.clientRtpPort, udp ? 40000u : 0u);
        EXPECT_NE(t.ssrc, 0u);
        // A server port is expected for UDP only, as interleaved TCP sends its data over the RTSP
        // connection.
        if (udp) {
            EXPECT_GT(t.serverRtpPort, 0u);
        }
        EXPECT_EQ(info.session.size(), 16u);
        std::string session = info.session;

        info.play->cseq = 4;
        ASSERT_EQ(parser.parseResponse(4, rtspPlay, file(3, "play").c_str(), &info), 0);
        EXPECT_EQ(info.play->replyRange.type, static_cast<uint32_t>(Corsa::rangeNpt));
        ASSERT_EQ(info.play->rtpInfo.size(), 1u);
        EXPECT_EQ(info.play->rtpInfo.front().trackId, 0);
        EXPECT_GT(info.play->rtpInfo.front().seq, 0u);

        // A second SETUP reply keeps the session learnt from the first.
        info.setupList.back().cseq = 30;
        std::string again = file(2, "setup");
        // The reply must carry the CSeq just given to the record. The 7 is the length of "CSeq:
        // 3".
        again.replace(again.find("CSeq: 3"), 7, "CSeq: 30");
        // "Session: " has 9 characters, so this overwrites the first 4 of the id. The parser now
        // sees another session than the one it knows, and must keep the old one.
        again.replace(again.find("Session: ") + 9, 4, "XXXX");
        parser.parseResponse(30, rtspSetup, again.c_str(), &info);
        EXPECT_EQ(info.session, session);
        EXPECT_EQ(parser.parseResponse(5, 11, file(4, "get_parameter").c_str(), &info), -1);
    }
}

TEST(RtspReplyRead, RedirectsBasesAndOtherCSeq)
{
    CRtspReqParser parser;
    RtspInfo info;
    info.method = rtspDescribe;
    info.describe->cseq = 2;
    info.url = "rtsp://h:554/x";
    EXPECT_EQ(parser.parseResponse(2, rtspDescribe, "RTSP/1.0 302 Moved\r\nCSeq: 2\r\nLocation: rtsp://o/y\r\n\r\n", &info),
              0);
    EXPECT_EQ(info.url, "rtsp://o/y");
    // A redirect without a Location clears the URL instead of leaving the old one, so a caller has
    // to check for an empty string before it follows the redirect.
    parser.parseResponse(2, rtspDescribe, "RTSP/1.0 302 Moved\r\nCSeq: 2\r\n\r\n", &info);
    EXPECT_EQ(info.url, "");

    struct Base {
        const char* value;
        const char* url;
    };
    const Base bases[] = {{"/live", "rtsp://h:554/live"},
                          {"rtsp://rtsp://o/z/", "rtsp://o/z/"},
                          {"h:554/other/", "rtsp://h:554/other/"},
                          {"sub/", "rtsp://h:554/sub/"}};
    for (const Base& b : bases) {
        // Set again for each case, as parsing the previous reply replaced it and a relative base
        // is resolved against it.
        info.url = "rtsp://h:554/x";
        std::string reply = std::string("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: ") + b.value +
                            "\r\nContent-Length: 5\r\n\r\nv=0\r\n";
        EXPECT_EQ(parser.parseResponse(2, rtspDescribe, reply.c_str(), &info), 0);
        EXPECT_EQ(info.url, b.url) << b.value;
    }
    // A successful DESCRIBE reply that brings no description is an error, unlike the redirects
    // above, which need no body.
    EXPECT_EQ(parser.parseResponse(2, rtspDescribe, "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", &info), -1);

    info.play->cseq = 4;
    info.play->replyRange.type = Corsa::rangeNone;
    // The reply has CSeq 9 while the record waits for 4. Its Range is therefore not taken over,
    // but the unknown header X-A is still kept among the reply's fields.
    parser.parseResponse(9, rtspPlay, "RTSP/1.0 200 OK\r\nCSeq: 9\r\nRange: npt=5-\r\nX-A: 1\r\n\r\n", &info);
    EXPECT_EQ(info.play->replyRange.type, static_cast<uint32_t>(Corsa::rangeNone));
    EXPECT_EQ(info.play->rspFields.front().name, "X-A");

    // An error reply carries no Transport: the record keeps its channels.
    info.setupList.push_back(setupRecord(1, 5000, 5001));
    info.setupList.back().cseq = 3;
    parser.parseResponse(3, rtspSetup, "RTSP/1.0 461 Unsupported transport\r\nCSeq: 3\r\n\r\n", &info);
    // Had the parser copied an empty transport into the record, the port would be 0 here and a
    // repeated SETUP would ask for the wrong channels.
    EXPECT_EQ(info.setupList.back().transport.clientRtpPort, 5000u);
}

TEST(RtspRoundTrip, RequestsBuiltParsedBuiltAgain)
{
    RtspInfo client;
    client.url = "rtsp://10.0.0.1:554/cam/realmonitor?channel=1&subtype=0";
    client.agent = "Flumen";
    client.session = "4242";
    client.setupList.push_back(setupRecord(1, 5000, 5001, 0, "trackID=0"));
    // Values with short decimals survive being written as text and read back without any rounding.
    // The range type is left at its default, npt.
    client.play->range.value.npt = {12.5, 30.0};
    client.play->scale = 2.0;
    client.play->scaleHeader = true;
    // The same client object serves all four methods. SETUP occurs once, which fits its single
    // track.
    for (uint32_t method : {rtspOptions, rtspSetup, rtspPlay, rtspTeardown}) {
        SCOPED_TRACE(RtspMessageNames[method]);
        std::string first = build(client, method, 7);
        CRtspRspParser server;
        RtspInfo parsed;
        ASSERT_EQ(server.parseRequest(7, method, first.c_str(), &parsed), 200);
        RtspInfo again;
        again.agent = client.agent;
        again.session = client.session;
        again.url = client.url;
        // Only what the method puts in its request is copied back from the parsed side. The agent,
        // session and base URL come from the client, so this test does not check how the server
        // reads those.
        if (method == rtspSetup) {
            again.setupList = parsed.setupList;
            // An absolute URL is used unchanged, so it has to equal what the first build made by
            // joining the base and "trackID=0".
            again.setupList.front().url = client.url + "/trackID=0";
        }
        if (method == rtspPlay) {
            again.play->range = parsed.play->range;
            again.play->scale = parsed.play->scale;
            again.play->scaleHeader = parsed.play->scaleHeader;
        }
        if (method == rtspTeardown)
            again.teardown->url = parsed.teardown->url;
        EXPECT_EQ(build(again, method, 7), first);
    }
}

// A record made on demand: const reads see the defaults and make nothing,
// copies are deep, and a released record starts from the defaults again.
TEST(RtspInfoRecords, OnDemandRecordsReadCopyAndRelease)
{
    RtspInfo info;
    // The const reference selects the reading form of ->. The same expression on info itself would
    // make the record and defeat the held() checks below.
    const RtspInfo& view = info;
    EXPECT_EQ(view.describe->cseq, 0u);
    EXPECT_EQ(view.record->range.type, Corsa::rangeNpt);
    EXPECT_FALSE(info.describe.held());
    EXPECT_FALSE(info.record.held());

    info.describe->cseq = 7;
    info.describe->sdp.body = "v=0\r\n";
    RtspInfo copy = info;
    // A write to the copy must not reach the original. If the two shared one record, the next line
    // would read "changed".
    copy.describe->sdp.body = "changed";
    EXPECT_EQ(info.describe->sdp.body, "v=0\r\n");
    EXPECT_EQ(copy.describe->cseq, 7u);

    // Releasing drops the record, not just its contents, and reading through the const view gives
    // the defaults again.
    info.describe.release();
    EXPECT_FALSE(info.describe.held());
    EXPECT_TRUE(view.describe->sdp.body.empty());
    // Resetting the original must leave the copy's records alone: its describe record is still
    // held, and the options record that was never made is still absent.
    info.reset();
    EXPECT_FALSE(copy.options.held());
    EXPECT_TRUE(copy.describe.held());
}
