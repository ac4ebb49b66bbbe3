// A whole ONVIF back-channel session of the exported client class against
// the library's own server: DESCRIBE with the back-channel requirement,
// SETUP of every track, PLAY, then G.711 talk audio that the server hands
// to the host's audio decoder.
#include "support/MissingPeer.h"
#include "PushTestClient.h"
#include "PushTalkServer.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace PushTest;
using namespace std::chrono_literals;
using namespace Ostrel::Flumen;

namespace {

using TalkInfoSeen = TalkServer::InfoSeen;

class TalkSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!readClip("g711a.wav", 2.0, clip, why))
            FLUMEN_SKIP_OR_FAIL() << why;
        talk = std::make_unique<TalkServer>();
        ASSERT_TRUE(talk->start(why)) << why;
    }
    void TearDown() override
    {
        if (session)
            session->close();
        session = nullptr;
        talk.reset();
    }
    std::string url() const { return talk->url(); }
    // Described with the back channel (MSG_RTSP_READY).
    void describe(TalkInfoSeen* seen)
    {
        session = CRtspClientSession::create(1, false);
        ASSERT_NE(session, nullptr);
        int on = 1;
        ASSERT_EQ(session->setConfig(clientConfigOnvifBackChannel, &on, sizeof on), 0);
        if (seen)
            session->regTalkInfoCallBack(RtspTalkInfoProc(&TalkInfoSeen::onTalkInfo, seen));
        ASSERT_EQ(session->init(url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
        ASSERT_EQ(owner.waitForAny({MSG_RTSP_READY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_READY);
    }
    void play()
    {
        ASSERT_EQ(session->play(-1), 0);
        ASSERT_EQ(owner.waitForAny({MSG_RTSP_PLAY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_PLAY);
    }
    // Described, set up and played with the back channel.
    void openTalk(TalkInfoSeen& seen)
    {
        describe(&seen);
        if (!HasFatalFailure())
            play();
    }
    uintmax_t talkBytes() const { return talk->talkBytes(); }

    // The A-law clip talked after the back channel's rtpmap line was
    // replaced in the host's own SDP.
    void changeSdpThenTalk(const std::string& rtpmap)
    {
        describe(nullptr);
        if (HasFatalFailure())
            return;
        std::string sdp = backChannelSdp;
        const std::string from = "RTP/AVP 8\r\na=rtpmap:8 PCMA/8000";
        sdp.replace(sdp.find(from), from.size(), rtpmap);
        ASSERT_EQ(session->setSdpInfo(sdp.c_str(), static_cast<int>(sdp.size())), 0);
        play();
        if (HasFatalFailure())
            return;
        bytesBefore = talkBytes();
        putInPace(*session, clip, 4.0);
    }

    std::unique_ptr<TalkServer> talk;
    uintmax_t bytesBefore = 0;
    ClipFrames clip;
    COwner owner;
    CRtspClientSession* session = nullptr;
};

TEST_F(TalkSessionTest, TalkAudioReachesTheHostDecoder)
{
    TalkInfoSeen seen;
    openTalk(seen);
    if (HasFatalFailure())
        return;
    // The host heard of the back channel once: A-law, 8000 Hz, the second track.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.info.encoding, 1u);
    EXPECT_EQ(seen.info.sampleRate, 8000u);
    EXPECT_EQ(seen.info.trackIndex, 1u);
    const uintmax_t before = talkBytes();
    EXPECT_EQ(putInPace(*session, clip, 2.0), clip.audio);
    // Two seconds of A-law are 16000 bytes; allow for what is under way at the end.
    for (int i = 0; i < 200 && talkBytes() < before + 12000; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(talkBytes(), before + 12000);
    session->close();
    session = nullptr;
}

// The host gives the session an SDP of its own before SETUP: the talk source
// then checks the first talk frame against that SDP's back channel. The
// server packs privately, so the talk frames' media index is the
// interleaved channel's half, not the back channel's position in the SDP.
// One session per test: the sample host's decoder serves one at a time.
TEST_F(TalkSessionTest, AfterAnSdpChangeTalkInTheNamedEncodingFlows)
{
    changeSdpThenTalk("RTP/AVP 8\r\na=rtpmap:8 PCMA/8000");
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 200 && talkBytes() < bytesBefore + 12000; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(talkBytes(), bytesBefore + 12000);
}

TEST_F(TalkSessionTest, AfterAnSdpChangeTalkInAnotherEncodingIsHeldBack)
{
    changeSdpThenTalk("RTP/AVP 0\r\na=rtpmap:0 PCMU/8000");
    if (HasFatalFailure())
        return;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(talkBytes(), bytesBefore);
}

TEST_F(TalkSessionTest, AHostRefusingTheTalkEndsTheSessionBeforeMedia)
{
    struct Refuse {
        int onTalkInfo(const Corsa::TalkInfo&) { return -1; }
    } refuse;
    session = CRtspClientSession::create(1, false);
    ASSERT_NE(session, nullptr);
    int on = 1;
    ASSERT_EQ(session->setConfig(clientConfigOnvifBackChannel, &on, sizeof on), 0);
    session->regTalkInfoCallBack(RtspTalkInfoProc(&Refuse::onTalkInfo, &refuse));
    ASSERT_EQ(session->init(url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
    EXPECT_EQ(owner.waitForAny({MSG_RTSP_READY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_FAIL);
    Corsa::CMediaFrame frame = clip.frames[0];
    EXPECT_EQ(session->put(frame), -1);
}

TEST_F(TalkSessionTest, TalkWithoutBackChannelIsRefused)
{
    session = CRtspClientSession::create(1, false);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->init(url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
    ASSERT_EQ(owner.waitForAny({MSG_RTSP_READY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_READY);
    Corsa::CMediaFrame frame = clip.frames[0];
    EXPECT_EQ(session->put(frame), -1);
    // The refusal does not end the session.
    EXPECT_EQ(owner.waitForAny({MSG_RTSP_FAIL}, 300ms), 0u);
}

} // namespace
