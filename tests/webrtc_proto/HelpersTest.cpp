// Shared WebRTC helpers and the datagram classifier, by table.
#include "Corsa/OXFrame.h"
#include "Tessel/SockAddr.h"
#include "WebRtc/Protocol/Utils/RtcHelpers.h"
#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ostrel::Flumen;

TEST(RtcHexDump, LayoutLimitsAndArea)
{
    const unsigned char abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(hexDumpString(abc, 3), "61 62 63");
    EXPECT_EQ(hexDumpString(std::string("abc")), "61 62 63");
    EXPECT_EQ(hexDumpString(nullptr, 3), "");
    EXPECT_EQ(hexDumpString(abc, 0), "");

    const std::vector<unsigned char> b129(129, 0xab);
    const std::string t = hexDumpString(b129.data(), 129);
    EXPECT_EQ(t.size(), 128u * 3 + 1 + 2);
    EXPECT_EQ(t.substr(128 * 3 - 1, 2), " \n");
    EXPECT_EQ(t.substr(t.size() - 2), "ab");

    const std::vector<unsigned char> b100(100, 1);
    const std::string limited = hexDumpString(b100.data(), 100, 32);
    EXPECT_EQ(limited.size(), 32u * 3 - 1);

    const std::vector<unsigned char> big(10000, 7);
    const std::string full = hexDumpString(big.data(), 10000);
    EXPECT_LE(full.size(), 16384u);
    EXPECT_EQ(full.back(), '7');
}

TEST(RtcRandomString, CountAndAlphabet)
{
    EXPECT_EQ(randomString(0), "");
    EXPECT_EQ(randomString(-5), "");
    const std::string s = randomString(32);
    ASSERT_EQ(s.size(), 32u);
    for (char c : s)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
    EXPECT_NE(randomString(32), s);
}

TEST(RtcReplaceAll, EscapedLineEnds)
{
    const std::string pattern = "\\r\\n";
    EXPECT_EQ(replaceAllString("v=0\\r\\ns=x\\r\\n", pattern, "\r\n"), "v=0\r\ns=x\r\n");
    EXPECT_EQ(replaceAllString("same", "a", "a"), "same");
}

TEST(RtcSockAddrToBytes, FamiliesAndRoom)
{
    unsigned char out[16];
    size_t len = 4;
    uint16_t port = 0;
    Tessel::CSockAddrStorage v6("2001:db8::1", 9000);
    EXPECT_EQ(sockAddrToBytes(v6, out, &len, &port), -1);
    EXPECT_EQ(len, 4u);
    len = 16;
    ASSERT_EQ(sockAddrToBytes(v6, out, &len, &port), 0);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(port, 9000);
    EXPECT_EQ(out[0], 0x20);
    EXPECT_EQ(out[15], 0x01);

    Tessel::CSockAddrIPv4 v4("192.168.1.2", 8080);
    len = 16;
    ASSERT_EQ(sockAddrToBytes(v4, out, &len, &port), 0);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(out[0], 192);
    EXPECT_EQ(out[3], 2);
    EXPECT_EQ(sockAddrToBytes(v4, nullptr, &len, &port), -1);
}

TEST(RtcClassifier, ByteRanges)
{
    struct Case {
        std::vector<unsigned char> bytes;
        int kind;
    };
    auto withHead = [](std::vector<unsigned char> head, size_t size) {
        head.resize(size, 0);
        return head;
    };
    const Case cases[] = {
        {{}, RtcPacketKind::unknown},
        {withHead({0x80, 0x60}, 12), RtcPacketKind::rtp},
        {withHead({0x80, 0xC8}, 12), RtcPacketKind::rtcp},
        {withHead({0x16, 0xfe, 0xfd}, 13), RtcPacketKind::dtls},
        {withHead({0x16}, 12), RtcPacketKind::unknown},
        {withHead({0x3f}, 13), RtcPacketKind::dtls},
        {withHead({0x40}, 13), RtcPacketKind::unknown},
        {{0x01}, RtcPacketKind::stun},
        {{0x00}, RtcPacketKind::stun},
        {{0x02}, RtcPacketKind::unknown},
        {withHead({0xC8, 0x80}, 12), RtcPacketKind::unknown},
        {withHead({0xFF, 0xDF}, 12), RtcPacketKind::rtcp},
        {withHead({0x40, 0x60}, 12), RtcPacketKind::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyRtcPacket(c.bytes.data(), c.bytes.size()), c.kind) << int(c.bytes.empty() ? -1 : c.bytes[0]);
    EXPECT_EQ(classifyRtcPacket(nullptr, 0), RtcPacketKind::unknown);
}

TEST(RtcClassifier, PrivateFrameWinsOverOtherKinds)
{
    Corsa::COXFrame frame;
    frame.SetFrameType('I');
    int hdrLen = 0;
    const int total = frame.SetLength(32, hdrLen);
    ASSERT_GT(total, 0);
    std::vector<unsigned char> buf(static_cast<size_t>(total), 0x80);
    ASSERT_GT(frame.Make(buf.data(), total), 0);
    EXPECT_EQ(classifyRtcPacket(buf.data(), buf.size()), RtcPacketKind::privateFrame);
    EXPECT_NE(classifyRtcPacket(buf.data(), 20), RtcPacketKind::privateFrame);
}

TEST(RtcClassifier, MediaSsrc)
{
    std::vector<unsigned char> rtp = {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(getMediaSsrc(rtp.data(), rtp.size()), 0x11223344);
    std::vector<unsigned char> sr = {0x80, 0xC8, 0, 6, 0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0};
    EXPECT_EQ(getMediaSsrc(sr.data(), sr.size()), static_cast<int>(0xdeadbeef));
    const unsigned char stun[20] = {0x00, 0x01};
    EXPECT_EQ(getMediaSsrc(stun, 20), -1);
    EXPECT_EQ(getMediaSsrc(nullptr, 0), -1);
    // Two constants must keep the values that cross the interface.
    static_assert(RtcPacketKind::rtp == 0 && RtcPacketKind::rtcp == 1 && RtcPacketKind::stun == 2 &&
                  RtcPacketKind::dtls == 3 && RtcPacketKind::privateFrame == 4 && RtcPacketKind::unknown == 99);
}
