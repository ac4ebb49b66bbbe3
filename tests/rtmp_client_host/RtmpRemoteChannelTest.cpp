// A remote channel of protocol type "Rtmp": flumen-host pulls the stream
// that ffmpeg publishes to nginx and serves it as its channel 2 over RTSP.
#include "RtmpClientTestSupport.h"

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>
#include <json/json.h>

using namespace RtmpClientTest;

namespace {

#ifdef FLUMEN_HOST_BINARY

// Channel 1 plays H.265 of its own, so H.264 on channel 2 can only come
// from the RTMP server.
std::string description(const std::string& rtmpUrl)
{
    Json::Value d(Json::objectValue);
    d["Name"] = "Rtmp Relay";
    d["SerialNumber"] = "R0002";
    Json::Value channel(Json::objectValue);
    channel["Name"] = "Own";
    channel["Streams"].append("h265_aac.mp4");
    d["Channels"].append(channel);
    Json::Value remote(Json::objectValue);
    remote["Enable"] = true;
    // Has to equal the key under RemoteDevice further down; this name is what links the channel to
    // its device.
    remote["Device"] = "rtmpServer";
    remote["Channel"] = 0;
    // Indexing a null Json::Value creates the member, and append turns a null member into an
    // array, so Config and RemoteChannel need no set-up.
    d["Config"]["RemoteChannel"].append(remote);
    Json::Value device(Json::objectValue);
    device["ProtocolType"] = "Rtmp";
    device["Address"] = "127.0.0.1";
    Json::Value input(Json::objectValue);
    input["MainStreamUrl"] = rtmpUrl;
    // The one input holds the URL to pull, matching the remote entry's channel 0.
    device["VideoInputs"].append(input);
    d["Config"]["RemoteDevice"]["rtmpServer"] = device;
    return Json::writeString(Json::StreamWriterBuilder(), d);
}

// The order matters: nginx must listen before ffmpeg can publish, and the publisher is started
// before the host that pulls from it.
TEST(RtmpRemoteChannel, PulledFromNginxAndServedOverRtsp)
{
    if (!peersPresent() || !nginxPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, nginx or its modules missing";
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    TestSupport::CTempFolder dir("rtmp-remote");
    CNginx nginx(dir, "application live { live on; }");
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/cam";
    Host::CChildProcess publisher;
    // Reads the clip at its own pace and repeats it without end, so the stream is still live
    // whenever the host connects. Copying the codec keeps the H.264 that is looked for at the far
    // end.
    ASSERT_EQ(publisher.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                               "-i", clip, "-c", "copy", "-f", "flv", url}),
              0);
    TestSupport::CServedHost host;
    std::string why;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, description(url), {"h265_aac.mp4"}, why)) << why;
    TestSupport::CTempFolder out;
    const std::string path = out.file("relayed.mkv");
    std::string output;
    // Records 4 s of channel 2, video only. The time out is in microseconds, 15 s, well inside the
    // 90 s given to the whole run.
    const int pulled = Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                         "-rtsp_transport", "tcp", "-timeout", "15000000", "-i", host.url(2), "-t", "4",
                                         "-map", "0:v", "-c", "copy", path},
                                        output, 90000);
    // ASSERT_EQ leaves the test at once, so the host is stopped ahead of it.
    if (pulled != 0)
        host.stop();
    ASSERT_EQ(pulled, 0) << output << nginx.log() << host.output();
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(path, info)) << path;
    // Without this flag a file with no video stream would pass, since the loop would check
    // nothing.
    bool video = false;
    for (const Json::Value& stream : info["streams"]) {
        if (stream["codec_type"].asString() != "video")
            continue;
        video = true;
        EXPECT_EQ(stream["codec_name"].asString(), "h264");
        EXPECT_EQ(stream["width"].asInt(), 640);
        EXPECT_EQ(stream["height"].asInt(), 360);
    }
    EXPECT_TRUE(video);
    // At 25 frames a second, 4 s make 100 frames; 6/10 of that asks for at least 60 and leaves
    // room for a slow start. Multiplying before dividing keeps the integer result exact.
    EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 25L * 4 * 6 / 10);
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
    // The log must name the RTMP source, which shows that the host opened it for the remote
    // channel.
    EXPECT_NE(host.output().find("Rtmp.MediaRealStream"), std::string::npos) << host.output();
}

#endif

} // namespace
