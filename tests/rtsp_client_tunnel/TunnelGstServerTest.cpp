// The tunnel against another implementation's server: gst-rtsp-server takes
// the GET/POST pair on its RTSP port. The whole clip is pulled and counted.
#include "support/MissingPeer.h"
#include "TunnelTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/Ffprobe.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

using namespace TunnelTest;
using namespace Ostrel::Flumen;

namespace {

// Pulls a complete clip through the tunnel from gst-rtsp-server and compares the received frames
// with what ffprobe counts in the same file. SetUp takes the expected numbers from the clip, so
// they follow it when the clip changes, and skips if a tool is missing. A test then starts the
// server, creates and initialises the client and calls pullClip, which needs both to be in place.
// TearDown closes the client and waits for it to go while the owner and the frame counter it
// reports to still exist.
class TunnelGstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!python3Available() || !gstServerAvailable())
            FLUMEN_SKIP_OR_FAIL() << "python3-gi with gst-rtsp-server missing";
        clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::vector<TestSupport::ProbePacket> packets;
        if (!TestSupport::ffprobeAvailable() || !TestSupport::probePackets(clip, "v:0", packets))
            FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
        videoFrames = packets.size();
        for (const auto& p : packets)
            videoKeys += p.key;
        // The vector is used again, so the audio count relies on probePackets replacing the video
        // entries.
        if (!TestSupport::probePackets(clip, "a:0", packets))
            FLUMEN_SKIP_OR_FAIL() << "ffprobe cannot read the clip";
        audioFrames = packets.size();
    }
    void TearDown() override
    {
        // Still null when SetUp skipped the test.
        if (client)
            client->close();
        EXPECT_TRUE(CTunnelClient::waitAllGone(15s));
    }

    void startServer(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--media", clip};
        args.insert(args.end(), extra.begin(), extra.end());
        // The client tests' gst-rtsp-server takes tunnels on its RTSP port too.
        server = std::make_unique<CScript>(GST_SERVER_SCRIPT, args);
        ASSERT_TRUE(server->running()) << server->output();
    }
    std::string url(const std::string& userInfo = "") const
    {
        return "rtsp://" + userInfo + "127.0.0.1:" + std::to_string(server->port()) + "/test";
    }

    void pullClip()
    {
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_READY, 20s));
        // Frame procedures are attached between READY and PLAY: the tracks are known by then, and
        // no frame has been sent that could be missed. Track 0 is video, track 1 audio.
        ASSERT_EQ(client->attachDataProc(0, RtspClientDataProc(&CFrameCounter::onFrame, &frames)), 0);
        ASSERT_EQ(client->attachDataProc(1, RtspClientDataProc(&CFrameCounter::onFrame, &frames)), 0);
        ASSERT_EQ(client->play(-1), 0);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_PLAY, 20s));
        EXPECT_TRUE(frames.waitCount(0, videoFrames, 40s)) << frames.count(0) << " of " << videoFrames;
        // Three missing blocks are tolerated, as in the comparison below. The sizes are unsigned,
        // so without the test a count of 2 would wrap round to a huge number.
        EXPECT_TRUE(frames.waitCount(1, audioFrames > 3 ? audioFrames - 3 : 0, 10s));
        std::this_thread::sleep_for(500ms); // anything extra would show now
        // waitCount is content once the number is reached; only this comparison notices
        // duplicates.
        EXPECT_EQ(frames.count(0), videoFrames);
        EXPECT_EQ(frames.keyFrames(0), videoKeys);
        // The server may leave out the encoder's priming blocks at the start.
        EXPECT_NEAR(static_cast<double>(frames.count(1)), static_cast<double>(audioFrames), 3.0);
        EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
    }

    std::string clip;
    size_t videoFrames = 0, videoKeys = 0, audioFrames = 0;
    std::unique_ptr<CScript> server;
    COwner owner;
    CFrameCounter frames;
    CTunnelClient* client = nullptr;
};

TEST_F(TunnelGstServer, PullsTheWholeClip)
{
    startServer();
    client = new CTunnelClient();
    ASSERT_EQ(client->init(url().c_str(), owner.GetID(), 1, {}, nullptr, false, CTunnelClient::MsgProc()), 0);
    pullClip();
}

TEST_F(TunnelGstServer, PullsTheWholeClipWithDigest)
{
    startServer({"--auth", "digest", "--user", "viewer", "--password", "s3cret"});
    client = new CTunnelClient();
    // The user name and password travel in the URL, and the client must answer the Digest
    // challenge with them.
    ASSERT_EQ(client->init(url("viewer:s3cret@").c_str(), owner.GetID(), 0, false, CTunnelClient::MsgProc()), 0);
    pullClip();
}

} // namespace
