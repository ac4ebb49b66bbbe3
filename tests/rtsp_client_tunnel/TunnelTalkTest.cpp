// ONVIF talk-back through the tunnel against the library's own server: the
// back channel is set up like over plain RTSP, and the talk audio reaches
// the host's audio decoder: by default base64-encoded on the POST
// connection (the server reads nothing of it on the GET side), and with the
// option that keeps it on the GET connection, interleaved there.
#include "support/MissingPeer.h"
#include "PushTalkServer.h"
#include "PushTestClient.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;
using namespace Ostrel::Flumen;

namespace {

class TunnelTalk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        std::string why;
        if (!PushTest::readClip("g711a.wav", 2.0, clip, why))
            FLUMEN_SKIP_OR_FAIL() << why;
        talk = std::make_unique<PushTest::TalkServer>("flumen-tunnel-talk");
        ASSERT_TRUE(talk->start(why)) << why;
    }
    void TearDown() override
    {
        if (session)
            session->close();
        session = nullptr;
        if (!talk)
            return;
        // The server's stop must return only once its tunnel sessions have
        // let go of the host's decoder device: the host frees it right after.
        talk->decoder.releaseDelay = 1500ms;
        talk->server.stop();
        const bool releasedAtStop = talk->decoder.device() == nullptr;
        for (int i = 0; i < 200 && talk->decoder.device() != nullptr; ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(releasedAtStop) << "the server stopped while a tunnel session still held the decoder device";
        talk.reset();
    }
    std::unique_ptr<PushTest::TalkServer> talk;
    PushTest::ClipFrames clip;
    PushTest::COwner owner;
    CRtspClientSession* session = nullptr;
};

TEST_P(TunnelTalk, TalkAudioReachesTheHostDecoder)
{
    session = CRtspClientSession::create(rtspTransHttpTunnel, false);
    ASSERT_NE(session, nullptr);
    int on = 1;
    ASSERT_EQ(session->setConfig(clientConfigOnvifBackChannel, &on, sizeof on), 0);
    if (GetParam()) {
        uint8_t byGet = 1;
        ASSERT_EQ(session->setConfig(clientConfigRtspOverHttpBackStreamByGet, &byGet, sizeof byGet), 0);
    }
    ASSERT_EQ(session->init(talk->url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
    ASSERT_EQ(owner.waitForAny({MSG_RTSP_READY, MSG_RTSP_FAIL}, 20s), MSG_RTSP_READY);
    ASSERT_EQ(session->play(-1), 0);
    ASSERT_EQ(owner.waitForAny({MSG_RTSP_PLAY, MSG_RTSP_FAIL}, 20s), MSG_RTSP_PLAY);
    const uintmax_t before = talk->talkBytes();
    EXPECT_EQ(PushTest::putInPace(*session, clip, 2.0), clip.audio);
    // Two seconds of A-law are 16000 bytes; allow for what is under way at the end.
    for (int i = 0; i < 300 && talk->talkBytes() < before + 12000; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(talk->talkBytes(), before + 12000);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, TunnelTalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByGetOption" : "Default");
                         });

} // namespace
