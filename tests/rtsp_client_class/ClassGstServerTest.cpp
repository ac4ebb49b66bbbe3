// The exported class pulling from a real server (gst-rtsp-server) over TCP:
// data procedures, pause and resume, the session's queries, tearing one
// track down, and close.
#include "support/MissingPeer.h"
#include "ClassTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/TestMedia.h"

#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/SessionRecords.h"

#include <gtest/gtest.h>

using namespace ClassTest;
using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

class ClassGstServer : public ::testing::Test {
protected:
    // Checks what the server needs before starting it. A fatal failure here keeps the test body
    // from running, but TearDown still runs, so it has to cope with a session that was never made.
    void SetUp() override
    {
        if (!CGstServer::available())
            FLUMEN_SKIP_OR_FAIL() << "python3-gi with gst-rtsp-server missing";
        clip = TestSupport::testMediaFile("default.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        server = std::make_unique<CGstServer>(clip);
        ASSERT_TRUE(server->running());
    }

    void TearDown() override
    {
        // Null when the body never created a session or has already closed it.
        if (session)
            session->close();
        EXPECT_TRUE(waitEnginesGone(10s));
        server.reset();
    }

    std::string clip;
    std::unique_ptr<CGstServer> server;
    COwner owner;
    CFrameCollector frames;
    CRtspClientSession* session = nullptr;
};

// The steps build on each other in one session, and the refused TEARDOWN comes last because it
// ends that session.
TEST_F(ClassGstServer, PullsPausesResumesAndAnswersItsQueries)
{
    session = CRtspClientSession::create(1, false);
    ASSERT_NE(session, nullptr);
    std::vector<std::string> messages;
    std::mutex messageMutex;
    ASSERT_EQ(session->init(server->url().c_str(), owner.GetID(), -1, false, RtspMessageProc()), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));

    // Asked for after the ready message, by which time the server's description has been received
    // and parsed.
    const Corsa::CSdpParser* sdp = session->getSdpParser();
    ASSERT_NE(sdp, nullptr);
    ASSERT_EQ(sdp->getMediaTotal(), 2);
    char text[8192];
    int length = sizeof text;
    ASSERT_EQ(session->getSdpInfo(text, length), 0);
    EXPECT_NE(std::string(text, static_cast<size_t>(length)).find("m=video"), std::string::npos);

    // Attached before play(), so the first frames are not missed. Both tracks feed one collector,
    // which counts them apart by track number.
    ASSERT_EQ(session->attachDataProc(0, RtspDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(session->attachDataProc(1, RtspDataProc(&CFrameCollector::onFrame, &frames)), 0);
    ASSERT_EQ(session->play(-1), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
    ASSERT_TRUE(frames.waitCount(0, 10, 20s));
    ASSERT_TRUE(frames.waitCount(1, 5, 20s));
    for (auto& f : frames.frames(0))
        EXPECT_EQ(Corsa::COXFrame::CheckFrameHeadFlag(f.getBuffer(), static_cast<uint32_t>(f.size()), true), 0);

    // Queries while playing.
    RtspClientTimesInfo times{};
    ASSERT_EQ(session->getInfo(RtspClientInfoTimes, &times, sizeof times), 0);
    // The four times must follow the order of the exchange. Equal values are allowed, since steps
    // against a local server can fall on the same clock tick.
    EXPECT_GT(times.firstRequestSent, 0u);
    EXPECT_GE(times.firstAnswer, times.firstRequestSent);
    EXPECT_GE(times.firstPlaySent, times.firstAnswer);
    EXPECT_GE(times.firstPlayAnswer, times.firstPlaySent);
    CRtspClientSession::RtspConnectInfo connect{};
    ASSERT_EQ(session->getConnectInfo(connect), 0);
    EXPECT_EQ(std::string(connect.remoteAddr, static_cast<size_t>(connect.remoteAddrLength)), "127.0.0.1");
    EXPECT_NE(connect.remotePort, 0);
    EXPECT_NE(connect.localPort, 0);
    // No stream info was set on this session, so there is no request id to report.
    EXPECT_EQ(connect.requestIdLength, 0);
    EXPECT_NE(session->getSsrc(0), 0xFFFFFFFFu);
    // The description has two tracks, so 7 does not exist; 0xFFFFFFFF is the answer for that,
    // which is why track 0 must differ from it.
    EXPECT_EQ(session->getSsrc(7), 0xFFFFFFFFu);
    Corsa::RtpStatistics stats;
    ASSERT_EQ(session->getRtpStatInfo(0, stats), 0);
    EXPECT_GT(stats.packetsReceived, 0u);
    int code = 0;
    ASSERT_EQ(session->getErrorCode(&code), 0);
    EXPECT_EQ(static_cast<uint32_t>(code), RtspClientError::none);

    // Pause stops the media; play resumes it.
    ASSERT_EQ(session->pause(), 0);
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_PAUSE, 20s));
    std::this_thread::sleep_for(300ms); // what was in flight arrives
    size_t paused = frames.frames(0).size();
    std::this_thread::sleep_for(700ms);
    // Two late frames are tolerated: with 40 counted at the snapshot, 42 still passes and 43
    // fails.
    EXPECT_LE(frames.frames(0).size(), paused + 2);
    ASSERT_EQ(session->play(-1), 0);
    // Ten more than the snapshot, of which at most two can be late ones, so at least eight must
    // come from the resumed stream.
    EXPECT_TRUE(frames.waitCount(0, paused + 10, 20s));

    // Has to stand before the stop below, which brings about a failure message on purpose.
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);

    // This server tears down only the whole session: the TEARDOWN of one
    // track (its own URL) is refused, and that ends the session once.
    ASSERT_EQ(session->stop(1), 0);
    long failure = 0;
    // stop() returned 0 because the request could be issued; the server's refusal comes later, as
    // this message.
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 20s, &failure));
    EXPECT_EQ(static_cast<uint32_t>(failure), rtspCodeUnknownStatus); // 460 has no code of its own

    session->close();
    // Keeps TearDown from closing the same session a second time.
    session = nullptr;
    EXPECT_TRUE(waitEnginesGone(10s));
    // Nothing reaches the owner or the data procedures after close.
    size_t after = frames.frames(0).size();
    // Both counts are taken once the engine is gone, so whatever raises them in the next 200 ms
    // arrived too late.
    auto posted = owner.messages().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(frames.frames(0).size(), after);
    EXPECT_EQ(owner.messages().size(), posted);
}

} // namespace
