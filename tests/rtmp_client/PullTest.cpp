// The pull client against nginx's RTMP module: a live stream that ffmpeg
// publishes, and a recording nginx plays from a folder. Frames arrive as
// private frames (video index 0, audio 1) that the test support writes to
// a file for ffprobe; the end of a played stream reaches the owner.
#include "RtmpClientTestSupport.h"

#include "Component/Component.h"
#include "Flumen/IRtmpPullClient.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace RtmpClientTest;
using Ostrel::Flumen::IRtmpPullClient;
namespace Msg = Ostrel::Flumen::RtmpClientMessage;


TEST(RtmpPullClient, PlaysWhatFfmpegPublishesToNginxUntilThePublisherStops)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its modules missing";
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    TestSupport::CTempFolder dir("rtmp-pull");
    // A small ping interval makes nginx ping the client while it plays.
    CNginx nginx(dir, "ping 2s; ping_timeout 10s; application live { live on; }");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/s";
    Host::CChildProcess publisher;
    ASSERT_EQ(publisher.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                               "-i", clip, "-c", "copy", "-f", "flv", url}),
              0);
    auto client = makePullClient();
    ASSERT_TRUE(client);
    COwner owner;
    CFrameSink sink;
    ASSERT_TRUE(startPull(*client, owner, sink, url)) << nginx.log();
    // Over 6 s of play: nginx's pings (every 2 s) must be answered in time.
    ASSERT_TRUE(sink.waitVideo(160, 30000)) << "video frames: " << sink.count(0) << nginx.log();
    EXPECT_GT(sink.count(1), 100u);
    EXPECT_EQ(owner.count(Msg::failed), 0);

    const std::string out = dir.file("pulled.mp4");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(sink.frames(), out, error)) << error;
    TestSupport::ClipPacketCounts counts;
    ASSERT_TRUE(TestSupport::countClipPackets(out, counts));
    EXPECT_GE(counts.video, 160u);
    EXPECT_GE(counts.keys, 6u);
    EXPECT_GT(counts.audio, 100u);
    EXPECT_GT(TestSupport::countDecodedFrames(out, "v:0"), 100);

    publisher.signal(SIGINT);
    ASSERT_TRUE(publisher.wait(10000));
    EXPECT_TRUE(owner.waitFor(Msg::streamEnded, 10000)) << nginx.log();
    EXPECT_EQ(owner.count(Msg::failed), 0);
    EXPECT_EQ(client->close(), 0);
    EXPECT_EQ(client->close(), -1);
}

TEST(RtmpPullClient, PlaysANginxRecordingToItsEnd)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its modules missing";
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    TestSupport::CTempFolder dir("rtmp-vod");
    const std::string flv = dir.file("clip.flv");
    std::string out;
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", clip, "-c",
                                "copy", "-f", "flv", flv},
                               out),
              0)
        << out;
    TestSupport::ClipPacketCounts want;
    ASSERT_TRUE(TestSupport::countClipPackets(flv, want));
    CNginx nginx(dir, "application vod { play " + dir.path() + "; }");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    auto client = makePullClient();
    ASSERT_TRUE(client);
    COwner owner;
    CFrameSink sink;
    ASSERT_TRUE(startPull(*client, owner, sink, "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/vod/clip.flv"))
        << nginx.log();
    // nginx announces the recording (StreamIsRecorded), plays it, and ends
    // it with StreamEOF.
    ASSERT_TRUE(owner.waitFor(Msg::streamEnded, 30000)) << nginx.log();
    EXPECT_EQ(owner.count(Msg::failed), 0);
    EXPECT_EQ(sink.count(0), want.video);
    EXPECT_EQ(sink.count(1), want.audio);
    const std::string pulled = dir.file("pulled.mp4");
    std::string error;
    ASSERT_TRUE(TestSupport::writeMediaFrames(sink.frames(), pulled, error)) << error;
    TestSupport::ClipPacketCounts got;
    ASSERT_TRUE(TestSupport::countClipPackets(pulled, got));
    EXPECT_EQ(got.video, want.video);
    EXPECT_EQ(got.keys, want.keys);
    EXPECT_EQ(client->close(), 0);
}
