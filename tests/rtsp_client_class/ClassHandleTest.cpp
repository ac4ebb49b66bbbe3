// The handle before any connection: which transports create accepts, the
// packing it gives, and the refusals of the operations that check their
// arguments.
#include "ClassTestSupport.h"

#include <gtest/gtest.h>

#include <json/value.h>

using namespace ClassTest;
using namespace Ostrel::Flumen;

namespace {

class HandleTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(waitEnginesGone(10s)); }
};

struct CreateCase {
    int transport;
    bool privatePacking;
    bool made;
    int packetType;  // as the verification record reports it before any SDP
    bool takesEncrypt; // the stream-encryption record needs TCP
};

class Create : public HandleTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(Create, ChoosesTheTransportAndPacking)
{
    const CreateCase& c = GetParam();
    CHandle session(CRtspClientSession::create(c.transport, c.privatePacking));
    ASSERT_EQ(static_cast<bool>(session), c.made);
    if (!c.made)
        return;
    uint8_t on = 1;
    ASSERT_EQ(session->setConfig(clientConfigStreamVerifyEnable, &on, 1), 0);
    StreamVerifyInfo info{};
    ASSERT_EQ(session->getStreamVerifyInfo(&info), 0);
    EXPECT_EQ(info.packetType, c.packetType);
    EXPECT_EQ(info.verifyWord, 0);
    EXPECT_EQ(info.decryptState, 0);
    EXPECT_EQ(info.socketType, -1);
    PWQTEncryptConfig encrypt{};
    EXPECT_EQ(setRecord(*session.get(), clientConfigEncrypt, encrypt), c.takesEncrypt ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Create,
                         ::testing::Values(CreateCase{-1, false, false, 0, false}, CreateCase{5, false, false, 0, false},
                                           CreateCase{1, false, true, 99, true}, CreateCase{1, true, true, 2, true},
                                           CreateCase{0, false, true, 99, false}, CreateCase{2, false, true, 99, false},
                                           CreateCase{3, false, true, 99, false},
                                           // The tunnel always takes the private packing.
                                           CreateCase{4, false, true, 2, false}));

TEST_F(HandleTest, ArgumentsAreCheckedBeforeUse)
{
    CHandle session(CRtspClientSession::create(1, false));
    ASSERT_TRUE(session);

    EXPECT_EQ(session->getErrorCode(nullptr), -1);
    int code = 0;
    EXPECT_EQ(session->getErrorCode(&code), 0);
    EXPECT_EQ(static_cast<uint32_t>(code), RtspClientError::none);

    // No verification record without its option.
    StreamVerifyInfo verify{};
    EXPECT_EQ(session->getStreamVerifyInfo(&verify), -1);
    EXPECT_EQ(session->getStreamVerifyInfo(nullptr), -1);

    // getInfo wants the exact record size of its key.
    RtspClientTimesInfo times{};
    EXPECT_EQ(session->getInfo(RtspClientInfoTimes, &times, 100), -1);
    EXPECT_EQ(session->getInfo(RtspClientInfoTimes, nullptr, sizeof times), -1);
    EXPECT_EQ(session->getInfo(static_cast<RtspClientInfo>(3), &times, sizeof times), -1);
    times.firstRequestSent = 77;
    ASSERT_EQ(session->getInfo(RtspClientInfoTimes, &times, sizeof times), 0);
    EXPECT_EQ(times.firstRequestSent, 0u);
    EXPECT_EQ(times.firstPlaySent, 0u);
    RtspClientUserInfo user{};
    EXPECT_EQ(session->getInfo(RtspClientInfoUserInfo, &user, 95), -1);
    ASSERT_EQ(session->getInfo(RtspClientInfoUserInfo, &user, sizeof user), 0);
    EXPECT_EQ(user.userCode, -1);
    Json::Value report;
    EXPECT_EQ(session->getInfo(RtspClientInfoEventJson, &report, 24 - 1), -1);

    // Header edits: the methods without a list, and out-of-range ids.
    for (int method : {-1, 2, 5, 8, 11})
        EXPECT_EQ(session->setRtspMsgHeadField(method, "X-Test", "1", 'r'), -1) << method;
    EXPECT_EQ(session->setRtspMsgHeadField(0, nullptr, "1", 'r'), -1);
    // Before the SDP there is no SETUP record to edit; still accepted.
    EXPECT_EQ(session->setRtspMsgHeadField(3, "X-Test", "1", 'r'), 0);
    EXPECT_EQ(session->setRtspMsgHeadField(10, "X-Test", nullptr, 'r'), 0);

    // User messages before the connection.
    EXPECT_EQ(session->sendRtspUserMsg(9, nullptr), -1);
    EXPECT_EQ(session->sendRtspUserMsg(1, "x"), -1);
    EXPECT_EQ(session->sendRtspUserMsg(9, "Request: x\r\n"), -1); // no transport channel yet
    EXPECT_EQ(session->sendRtspUserMsgExt(0, "x", 1), -1);
    EXPECT_EQ(session->sendRtspUserMsgExt(9, nullptr, 1), -1);
    EXPECT_EQ(session->sendRtspUserMsgExt(9, "x", -1), -1);

    EXPECT_EQ(session->setSetupInfo(-1), -1);
    EXPECT_EQ(session->getSsrc(0), 0xFFFFFFFFu);
    EXPECT_EQ(session->setSdpParser(nullptr), -1);
    EXPECT_EQ(session->setSdpInfo(nullptr, 10), -1);

    // Pull mode: no description to build, no back channel to talk on.
    Corsa::CMediaFrame frame(16);
    frame.resize(16);
    EXPECT_EQ(session->initSdp(frame, 0), 0);
    EXPECT_EQ(session->put(frame), -1);
    EXPECT_GT(session->getId(), 0);
}

struct ResolveCase {
    const char* base;
    const char* control;
    const char* url;
};

TEST(TrackUrlResolution, FollowsTheControlAttributeRules)
{
    const ResolveCase cases[] = {
        {"rtsp://h:554/live", "trackID=1", "rtsp://h:554/live/trackID=1"},
        {"rtsp://h:554/live/", "trackID=1", "rtsp://h:554/live/trackID=1"},
        {"rtsp://h:554/live", "*", "rtsp://h:554/live"},
        {"rtsp://h:554/live", "RTSP://other/v", "RTSP://other/v"},
        {"rtsp://h:554/live", "rtsps://other/v", "rtsps://other/v"},
        {"rtsp://h:554/live/x", "/root/v", "rtsp://h:554/root/v"},
        {"rtsp://h:554", "/root/v", "rtsp://h:554/root/v"},
        // A relative control that merely contains a URL stays relative.
        {"rtsp://h/live", "track?from=rtsp://x", "rtsp://h/live/track?from=rtsp://x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveControlUrl(c.base, c.control), c.url) << c.base << " + " << c.control;
    EXPECT_EQ(hostOfRtspUrl("rtsps://user:pw@camera.example:322/live"), "camera.example");
    EXPECT_EQ(hostOfRtspUrl("rtsp://[::1]:554/x"), "::1");
    EXPECT_EQ(hostOfRtspUrl("no scheme"), "");
}

} // namespace
