#include "Rtsp/RtspDefs.h"

#include "Tessel/SockDgram.h"

#include <gtest/gtest.h>

#include <list>

using namespace Ostrel::Flumen;

TEST(RtspDefs, TablesKeepTheirIndexes)
{
    for (int i = 0; i < rtspMethodCount; ++i)
        EXPECT_EQ(RtspMethodNames[i].id, i);
    EXPECT_EQ(RtspMethodNames[3].name, "SETUP");
    EXPECT_EQ(RtspMethodNames[10].name, "UNKNOWN");
    EXPECT_EQ(HttpOxCommandNames[2].name, "KEEPALIVE");
    EXPECT_EQ(HttpOxCommandNames[4].id, 5);
    EXPECT_EQ(HttpOxCommandNames[5].name, "");
    EXPECT_EQ(TlsProtocolBits[5].name, "TLSv1.3");
    EXPECT_EQ(TlsProtocolBits[5].bit, 32);
    EXPECT_EQ(StreamTypeNames[5].name, "Extra4");
    EXPECT_EQ(StreamTypeNames[7].name, "");
    EXPECT_EQ(ConnectStatusNames[4].name, "StatusUnknown");
    EXPECT_EQ(SessionTypeNames[3].name, "VisualTalk");
}

TEST(RtspDefs, SocketTypeConversions)
{
    struct Case {
        int socketType;
        bool multicast;
        int transportId;
    } cases[] = {{1, false, 0}, {2, false, 1}, {2, true, 3}, {5, false, 2}, {3, false, 7},
                 {8, false, 7}, {9, false, 8}, {4, false, -1}, {7, true, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(socktypetoProtocolType(c.socketType, c.multicast), c.transportId) << c.socketType;

    EXPECT_EQ(getTransType(1), 0);
    EXPECT_EQ(getTransType(9), 0);
    EXPECT_EQ(getTransType(5), 0);
    EXPECT_EQ(getTransType(8), 1);
    EXPECT_EQ(getTransType(3), 1);
    EXPECT_EQ(getTransType(2), 2);
}

TEST(RtspDefs, StreamTypeConversions)
{
    int out = -9;
    EXPECT_EQ(getVideoStreamType(7, out), 0);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(getVideoStreamType(3, out), 0);
    EXPECT_EQ(out, 3);
    out = -9;
    EXPECT_EQ(getVideoStreamType(0, out), -1);
    EXPECT_EQ(out, -9);
    EXPECT_EQ(getStreamType(5, out), 0);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(getStreamType(6, out), -1);

    EXPECT_EQ(getStreamTypeName(5), "talkback");
    EXPECT_EQ(getStreamTypeName(10), "extra7");
    EXPECT_EQ(getStreamTypeName(4), "unknow");
    EXPECT_EQ(getStreamTypeName(6), "unknow");
    EXPECT_EQ(getTransportName(3), "multicast");
    EXPECT_EQ(getTransportName(-1), "unknow");
    EXPECT_EQ(getProtocolTypeName(7), "RtspOverWebsocket");
    EXPECT_EQ(getProtocolTypeName(0), "unknow");
    EXPECT_EQ(getSessionKindName(4), "talk");
    EXPECT_EQ(getSessionKindName(3), "unknow");
}

TEST(RtspDefs, TimeZoneSuffix)
{
    EXPECT_EQ(timeZoneStringOf(0), "Z");
    EXPECT_EQ(timeZoneStringOf(-28800), "+08:00");
    EXPECT_EQ(timeZoneStringOf(18000), "-05:00");
    EXPECT_EQ(timeZoneStringOf(-19800), "+05:30");
    std::string now = getCurrentTimeString();
    ASSERT_GE(now.size(), 20u);
    EXPECT_EQ(now[10], 'T');
}

TEST(RtspDefs, FormatAndChunks)
{
    std::string longText(600, 'x');
    EXPECT_EQ(formatString("%s", longText.c_str()).size(), 511u);
    EXPECT_EQ(formatString("%d-%s", 4, "a"), "4-a");

    std::string out = "head";
    makeChunkedBody(out, std::list<std::string>{"abc", std::string(26, 'z')});
    EXPECT_EQ(out, "head3\r\nabc\r\n1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n");
}

TEST(RtspDefs, UnescapeUrl)
{
    std::string text = "a%20b+c";
    EXPECT_EQ(dealEscapeUrl(text.c_str(), 7), "a b c");
    EXPECT_EQ(dealEscapeUrl("%zz1", 4), "%zz1");
    EXPECT_EQ(dealEscapeUrl("ab%4", 4), "ab%4");  // too close to the end
    EXPECT_EQ(dealEscapeUrl("x%41y", 5), "xAy");
    EXPECT_EQ(dealEscapeUrl(nullptr, 3), "");
    // The length bounds the reading, not the terminator.
    EXPECT_EQ(dealEscapeUrl("abcdef", 3), "abc");
}

TEST(RtspDefs, HostInfoOfUrls)
{
    std::string ip, rest;
    uint16_t port = 554;
    ASSERT_EQ(parseHostInfo("rtsp://10.0.0.1:8554/live", "rtsp://", ip, port, rest), 0);
    EXPECT_EQ(ip, "10.0.0.1");
    EXPECT_EQ(port, 8554);
    EXPECT_EQ(rest, "/live");

    port = 554;
    ASSERT_EQ(parseHostInfo("RTSP://10.0.0.2/a/b", "rtsp://", ip, port, rest), 0);
    EXPECT_EQ(ip, "10.0.0.2");
    EXPECT_EQ(port, 554);
    EXPECT_EQ(rest, "/a/b");

    ASSERT_EQ(parseHostInfo("rtsp://[::1]:9000/x", "rtsp://", ip, port, rest), 0);
    EXPECT_EQ(ip, "::1");
    EXPECT_EQ(port, 9000);

    EXPECT_EQ(parseHostInfo("rtsp://10.0.0.1:8554", "rtsp://", ip, port, rest), -1);
    EXPECT_EQ(parseHostInfo("http://10.0.0.1/x", "rtsp://", ip, port, rest), -1);
    EXPECT_EQ(parseHostInfo("rtsp:///x", "rtsp://", ip, port, rest), -1);
    EXPECT_EQ(parseHostInfo("rtsp://10.0.0.1:99999/x", "rtsp://", ip, port, rest), -1);
}

TEST(RtspDefs, AddressChecks)
{
    bool multicast = false;
    EXPECT_TRUE(check_addr("239.1.1.1", multicast));
    EXPECT_TRUE(multicast);
    multicast = false;
    EXPECT_TRUE(check_addr("10.0.0.1", multicast));
    EXPECT_FALSE(multicast);
    EXPECT_TRUE(check_addr("ff02::1", multicast));
    EXPECT_TRUE(multicast);
    multicast = true;
    EXPECT_TRUE(check_addr("::1", multicast));
    EXPECT_TRUE(multicast); // never cleared
    EXPECT_FALSE(check_addr("no-such-host.invalid", multicast));
    EXPECT_FALSE(check_addr(nullptr, multicast));
}

TEST(RtspDefs, SmallHelpers)
{
    const uint8_t bytes[] = {0xF0, 0x20, 0x01};
    EXPECT_EQ(calcByteSum(bytes, 3), 0x11);
    EXPECT_EQ(calcByteSum(bytes, 0), 0);
    EXPECT_TRUE(hasMakerName("Ostrel camera"));
    EXPECT_FALSE(hasMakerName("camera"));
    EXPECT_FALSE(hasMakerName(nullptr));
}

TEST(RtspDefs, GuessLocalPortOpensTheSocket)
{
    auto sock = std::make_shared<Tessel::CSockDgram>();
    uint32_t port = 0;
    ASSERT_EQ(guess_local_port(sock, port, false), 0);
    EXPECT_GE(port, 20000u);
    EXPECT_LE(port, 49999u);
    EXPECT_TRUE(sock->IsValid());
    // A second socket does not get the same port while the first holds it.
    auto other = std::make_shared<Tessel::CSockDgram>();
    uint32_t otherPort = 0;
    ASSERT_EQ(guess_local_port(other, otherPort, false), 0);
    EXPECT_NE(otherPort, port);
    EXPECT_EQ(doSslRecv(nullptr, nullptr, 4), -1);
    char buf[4];
    EXPECT_EQ(doSslRecv(sock.get(), buf, 4), -1); // not a TLS socket
}
