#include "Rtsp/RtspParser.h"
#include "RtspTestSupport.h"

#include "Tessel/SockAddr.h"
#include "Tessel/StrParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace Ostrel::Flumen;
using Tessel::CStrParser;

namespace {

struct TransportCase {
    const char* value;
    int result;
    uint32_t mode;
    uint32_t profileKind;
    uint32_t srv[2];
    uint32_t cli[2];
    uint32_t ssrc;
    int ttl;
    const char* address; // multicast address or destination
    const char* prefix;
};

RtspTransportInfo readTransport(const std::string& value, int& result, const std::string& url = "")
{
    CRtspParser parser;
    std::string message = "SETUP rtsp://10.0.0.1/a RTSP/1.0\r\nCSeq: 1\r\nTransport: " + value + "\r\n\r\n";
    CStrParser scanner(message.c_str());
    RtspTransportInfo out;
    result = parser.get_transport(scanner, out, url);
    return out;
}

} // namespace

TEST(RtspTransport, EveryForm)
{
    const TransportCase cases[] = {
        {"RTP/AVP/TCP;unicast;interleaved=2-3", 0, 0, 2, {2, 3}, {2, 3}, 0, 0, "", ""},
        {"RTP/AVP/TCP;unicast;interleaved=4", 0, 0, 2, {4, 0}, {4, 0}, 0, 0, "", ""},
        {"RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001;ssrc=1A2B3C4D", 0, 1, 2, {6000, 6001},
         {5000, 5001}, 0x1A2B3C4D, 0, "", ""},
        {"RTP/AVP/UDP;unicast;client_port=18624-18625", 0, 1, 2, {0, 0}, {18624, 18625}, 0, 0, "", ""},
        {"RTP/SAVP;unicast;client_port=7000-7001;destination=10.1.2.3", 0, 1, 2, {0, 0}, {7000, 7001}, 0, 0,
         "10.1.2.3", ""},
        {"RTP/AVP;multicast;destination=239.0.0.1;port=5000-5001;ttl=16", 0, 4, 2, {5000, 5001}, {5000, 5001}, 0, 16,
         "239.0.0.1", ""},
        {"RTP/AVP;multicast;client_port=5002-5003", 0, 4, 2, {5002, 5003}, {5002, 5003}, 0, 0, "", ""},
        {"RTP/AVP/OXTP;unicast", 0, 2, 2, {0, 0}, {0, 0}, 0, 0, "", ""},
        {"RTP/AVP/TCP;unicast;tcpmode=passive", 0, 5, 2, {0, 0}, {0, 0}, 0, 0, "", ""},
        {"RTP/AVP/TCP;unicast;destination=10.0.0.9;client_port=9000-9001;tcpmode=active", 0, 5, 2, {0, 0},
         {9000, 9001}, 0, 0, "10.0.0.9", ""},
        // GB28181-style private profile words, with and without "/RTP".
        {"OX/RTP/TCP;unicast;interleaved=0-1", 0, 0, 5, {0, 1}, {0, 1}, 0, 0, "", "OX"},
        {"PV/RTP/AVP;unicast;client_port=4000-4001", 0, 1, 5, {0, 0}, {4000, 4001}, 0, 0, "", "PV"},
        {"IV/AVP/TCP;unicast;interleaved=6-7", 0, 0, 0, {6, 7}, {6, 7}, 0, 0, "", "IV"},
        {"RTP/XYZ;unicast", -1, 0, 2, {0, 0}, {0, 0}, 0, 0, "", ""},
    };
    for (const TransportCase& c : cases) {
        SCOPED_TRACE(c.value);
        int result = 0;
        RtspTransportInfo t = readTransport(c.value, result);
        EXPECT_EQ(result, c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(t.transportMode, c.mode);
        EXPECT_EQ(t.profileKind, c.profileKind);
        EXPECT_EQ(t.serverRtpPort, c.srv[0]);
        EXPECT_EQ(t.serverRtcpPort, c.srv[1]);
        EXPECT_EQ(t.clientRtpPort, c.cli[0]);
        EXPECT_EQ(t.clientRtcpPort, c.cli[1]);
        EXPECT_EQ(t.ssrc, c.ssrc);
        EXPECT_EQ(t.ttl, c.ttl);
        EXPECT_STREQ(t.transportMode == 4 ? t.multicastAddress : t.destination, c.address);
        EXPECT_STREQ(t.profilePrefix, c.prefix);
    }
}

TEST(RtspTransport, SourceFallsBackToTheUrlHost)
{
    int result = 0;
    RtspTransportInfo t = readTransport("RTP/AVP;unicast;server_port=6000-6001", result, "rtsp://192.168.1.9:8554/x");
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(t.source, "192.168.1.9");
    t = readTransport("RTP/AVP;unicast;source=10.9.9.9;server_port=6000-6001", result, "rtsp://192.168.1.9/x");
    EXPECT_STREQ(t.source, "10.9.9.9");
    CRtspParser parser;
    std::string message = "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    CStrParser scanner(message.c_str());
    EXPECT_EQ(parser.get_transport(scanner, t, ""), -1);
}

TEST(RtspRange, NptClockBytesAndAbsent)
{
    struct Case {
        const char* header;
        int result;
        uint32_t type;
    };
    const Case cases[] = {{"Range: npt=10.5-", 0, Corsa::rangeNpt},
                          {"Range: npt=0.000-20.250", 0, Corsa::rangeNpt},
                          {"Range: clock=20240101T120000Z-20240101T130000.50Z", 0, Corsa::rangeClock},
                          {"Range: byte=100-", 0, Corsa::rangePosition},
                          {"Range: byte=100-200", 0, Corsa::rangePosition},
                          {"X-Other: 1", -1, Corsa::rangeNone}};
    Corsa::RangeInfo r[6];
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(cases[i].header);
        std::string message = std::string("PLAY rtsp://h/a RTSP/1.0\r\n") + cases[i].header + "\r\n\r\n";
        CStrParser scanner(message.c_str());
        EXPECT_EQ(CRtspParser::get_range(scanner, r[i]), cases[i].result);
        EXPECT_EQ(r[i].type, cases[i].type);
    }
    EXPECT_DOUBLE_EQ(r[0].value.npt.start, 10.5);
    EXPECT_LE(r[0].value.npt.end, 0.0);
    EXPECT_DOUBLE_EQ(r[1].value.npt.end, 20.25);
    EXPECT_EQ(r[2].value.clock.start.year, 2024u);
    EXPECT_EQ(r[2].value.clock.start.hour, 12u);
    EXPECT_EQ(r[2].value.clock.end.hour, 13u);
    EXPECT_EQ(r[2].value.clock.end.millisecond, 50u); // hundredths
    EXPECT_EQ(r[3].value.position.start, 100);
    EXPECT_EQ(r[3].value.position.end, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(r[4].value.position.end, 200);
}

TEST(RtspHeaderValues, SessionRtpInfoAndNumbers)
{
    std::string reply = RtspTest::fixture("gstserver_04_play.txt");
    CStrParser scanner(reply.c_str());
    char session[1024];
    ASSERT_EQ(CRtspParser::get_session(scanner, session), 0);
    EXPECT_EQ(std::string(session).size(), 16u);

    std::list<RtspSetupInfo> setups(2);
    setups.front().url = "stream=0";
    setups.front().trackId = 7;
    setups.back().url = "stream=9";
    std::list<RtpInfoEntry> entries;
    scanner.ResetAll();
    ASSERT_EQ(CRtspParser::get_rtp_info(scanner, setups, entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().trackId, 7);
    EXPECT_EQ(entries.front().seq, 14992);
    EXPECT_EQ(entries.front().rtptime, 3069199337u);

    std::string cut = "Session: 1234;timeout=60\r\n";
    CStrParser cutScanner(cut.c_str());
    ASSERT_EQ(CRtspParser::get_session(cutScanner, session), 0);
    EXPECT_STREQ(session, "1234");

    int value = 0;
    EXPECT_EQ(CRtspParser::get_value<int>("abc", "\r\n", value), 4);
    EXPECT_EQ(value, -1);
    unsigned int big = 0;
    CRtspParser::get_value<unsigned int>("99999999999", "\r\n", big);
    EXPECT_EQ(big, 0xffffffffu);
    double negative = 0;
    CRtspParser::get_value<double>("-2.5", "\r\n", negative);
    EXPECT_DOUBLE_EQ(negative, -2.5);
}

TEST(RtspHeaderValues, HostOfUrl)
{
    struct Case {
        const char* url;
        int result;
        const char* ip;
        uint16_t port;
    };
    const Case cases[] = {{"rtsp://10.0.0.1:8554/live", 0, "10.0.0.1", 8554},
                          {"rtsp://10.0.0.1/live", 0, "10.0.0.1", 554},
                          {"RTSPS://[::1]:322/x", 0, "::1", 322},
                          {"rtsp://rtsp://10.0.0.2/x", 0, "10.0.0.2", 554},
                          {"rtsp://camera.local/x", -1, "", 0},
                          {"rtsp://user:pw@10.0.0.1/x", -1, "", 0},
                          {"http://10.0.0.1/x", -1, "", 0},
                          {"rtsp://10.0.0.1:99999/x", -1, "", 0}};
    CRtspParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Tessel::CSockAddrStorage address;
        ASSERT_EQ(parser.getIPFromUrl(c.url, static_cast<int>(std::strlen(c.url)), address, 554), c.result);
        if (c.result != 0)
            continue;
        char ip[64];
        address.GetIpStr(ip, sizeof(ip));
        EXPECT_STREQ(ip, c.ip);
        EXPECT_EQ(address.GetPort(), c.port);
    }
}

TEST(RtspHeaderEdits, ModesInPlace)
{
    struct Case {
        const char* name;
        char mode;
        const char* value;
        const char* expected;
    };
    const char* base = "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nSession: 1\r\n\r\n";
    const Case cases[] = {
        {"Session", 'r', "2", "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nSession: 2\r\n\r\n"},
        {"Session", 'p', "0", "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nSession: 0 1\r\n\r\n"},
        {"Session", 'a', "x", "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nSession: 1 x\r\n\r\n"},
        {"Session", 'l', "9", "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nSession: 1\r\nSession: 9\r\n\r\n"},
        {"Require", 'r', "onvif-replay", "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nSession: 1\r\nRequire: onvif-replay\r\n\r\n"},
        {"Session", 'z', "q", base},
    };
    CRtspParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.mode) + c.name);
        RtspTest::Message message(new char[rtspMessageBufferSize]());
        std::strcpy(message.get(), base);
        parser.modify_head_field(message.get(), {{c.name, c.value, c.mode}});
        EXPECT_STREQ(message.get(), c.expected);
    }
}

TEST(RtspHeaderEdits, ShrinkThenInsertKeepsTheTextWhole)
{
    CRtspParser parser;
    RtspTest::Message message(new char[rtspMessageBufferSize]());
    std::strcpy(message.get(), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Long: abcdefghijklmnop\r\n\r\n");
    parser.modify_head_field(message.get(), {{"X-Long", "s", 'r'}, {"X-New", "n", 'a'}});
    EXPECT_STREQ(message.get(), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Long: s\r\nX-New: n\r\n\r\n");
    size_t len = std::strlen(message.get());
    for (size_t i = len; i < len + 32; ++i)
        ASSERT_EQ(message[i], '\0');
    // An edit that would pass the buffer is skipped, never written past it.
    std::string huge(rtspMessageBufferSize, 'v');
    parser.modify_head_field(message.get(), {{"X-Huge", huge, 'r'}});
    EXPECT_STREQ(message.get(), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Long: s\r\nX-New: n\r\n\r\n");
}

TEST(RtspHeaderEdits, CollectKeepsFivePerNameAndNoDuplicates)
{
    RtspHeaderFields list;
    std::string reply = RtspTest::fixture("gstserver_03_setup.txt");
    CRtspParser::collect_head_field(reply.c_str(), list);
    CRtspParser::collect_head_field(reply.c_str(), list);
    EXPECT_EQ(list.size(), 5u); // CSeq, Transport, Server, Session, Date; start line not taken
    EXPECT_EQ(list.back().name, "CSeq");
    EXPECT_EQ(list.back().value, " 3");
    EXPECT_EQ(list.back().mode, ' ');
    for (int i = 0; i < 8; ++i) {
        std::string msg = "RTSP/1.0 200 OK\r\nX-N: " + std::to_string(i) + "\r\n\r\n";
        CRtspParser::collect_head_field(msg.c_str(), list);
    }
    int named = 0;
    for (const RtspHeaderField& f : list)
        named += f.name == "X-N";
    EXPECT_EQ(named, 5);
}

