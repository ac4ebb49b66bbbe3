// The wire helpers of the private protocol and the values that cross
// interfaces as numbers.
#include "Flumen/HttpOxHostInterfaces.h"
#include "Http/HttpOx/Server/HpvSessionManager.h"
#include "Http/HttpOx/Server/HpvWire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Ostrel::Flumen;
namespace W = Ostrel::Flumen::HttpOxWire;

TEST(HttpOxWire, ContentTypeByPackingAndStyle)
{
    struct Case {
        int packet;
        bool qm;
        const char* type;
        bool isPrivate;
    };
    const Case cases[] = {
        {W::PacketType::privateFrames, false, "video/x-xav", true},
        {W::PacketType::crossFile, false, "video/x-xav", true},
        {W::PacketType::rtp, false, "video/x-rtpxav", false},
        {W::PacketType::privateFrames, true, "video/x-lav", true},
        {W::PacketType::rtp, true, "video/x-rtplav", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(W::contentType(c.packet, c.qm), c.type);
        EXPECT_EQ(W::contentTypeIsPrivate(c.type), c.isPrivate) << c.type;
    }
}

TEST(HttpOxWire, TraceChunks)
{
    const std::string body = W::chunkedTrace({"abc", "", "de"});
    EXPECT_EQ(body, "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(body.size(), 20u);
    EXPECT_EQ(W::chunkedTrace({"", ""}), "");
    EXPECT_EQ(W::chunkedTrace({std::string(26, 'x')}).substr(0, 4), "1a\r\n");
}

TEST(HttpOxWire, DialectRangeAndStatuses)
{
    std::string play = "PLAY /live/realmonitor.xav?channel=1&subtype=0 HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(W::normaliseMethod(play));
    EXPECT_EQ(play.substr(0, 10), "GET /live/");
    std::string announce = "ANNOUNCE /live/a.xav HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(W::normaliseMethod(announce));
    EXPECT_EQ(announce.substr(0, 11), "POST /live/");
    std::string get = "GET /live/a.xav HTTP/1.1\r\n\r\n";
    EXPECT_FALSE(W::normaliseMethod(get));
    EXPECT_STREQ(W::noticeMethod(true), "ANNOUNCE");
    EXPECT_STREQ(W::noticeMethod(false), "POST");

    EXPECT_EQ(W::rangeValue(1.5, 10), "npt=1.500000-10.000000");
    EXPECT_EQ(W::rangeValue(0, -1), "npt=0.000000-");
    const std::pair<int, unsigned> statuses[] = {{400, 0x33}, {401, 0x34}, {403, 0x97}, {404, 0x64}, {461, 0x6a},
                                                 {200, 0}, {500, 0}};
    for (const auto& [status, cause] : statuses) {
        EXPECT_EQ(W::exitCauseOfStatus(status), cause) << status;
    }
    EXPECT_EQ(W::exitCode(W::ExitCause::preempted), 0x9A0000u);
    EXPECT_EQ(W::exitCode(W::ExitCause::serverStop, 0x12345), 0x962345u);
    EXPECT_STREQ(W::methodName(2), "KEEPALIVE");
    EXPECT_STREQ(W::methodName(9), "UNKNOWN");
}

TEST(HttpOxWire, PacketHeads)
{
    uint8_t head[6];
    W::writePrivateHead(head, 0xFF, 14);
    const uint8_t expected[] = {'$', 0xFF, 0, 0, 0, 14};
    EXPECT_EQ(0, std::memcmp(head, expected, 6));
    W::writeRtpHead(head, 1, 0x10);
    const uint8_t rtp[] = {'$', 1, 0, 0x10};
    EXPECT_EQ(0, std::memcmp(head, rtp, 4));
}

TEST(HttpOxWire, NamedValuesKeepTheirNumbers)
{
    EXPECT_EQ(HttpOxNotifyVerdict::untouched, 3);
    EXPECT_EQ(HttpOxNotifyVerdict::userDefined, 7);
    EXPECT_EQ(HttpOxNotifyVerdict::liveBusy, 5);
    EXPECT_EQ(HttpOxSessionState::abnormalDisconnected, 1);
    EXPECT_EQ(HttpOxSessionType::visualTalk, 3);
    EXPECT_EQ(HttpOxStreamKindBit::ofStopKind(HttpOxStopKind::live), HttpOxStreamKindBit::live);
    EXPECT_EQ(HttpOxStreamKindBit::ofStopKind(HttpOxStopKind::talk), HttpOxStreamKindBit::talk);
    EXPECT_EQ(HttpOxMsgEncrypt::envelope, 2u);
    EXPECT_EQ(W::maxMessageBytes, 32768u);
    EXPECT_EQ(sizeof(Corsa::FlowNotifyStrategy), 16u);
}

} // namespace
