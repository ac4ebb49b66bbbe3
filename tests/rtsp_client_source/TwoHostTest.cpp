// A remote channel end to end: flumen-host B has one channel of its own and
// a second one that its configuration tables ("RemoteChannel",
// "RemoteDevice") take from flumen-host A, named either as a device of A's
// own protocol or as a "General" device by its RTSP URL. B pulls it through the RTSP
// client's live source and serves it again; ffprobe reads it from B.
#include "support/MissingPeer.h"
#include "SourceTestSupport.h"

#include "support/Ffprobe.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

namespace SourceTest {
namespace {

#ifdef FLUMEN_HOST_BINARY

// The "RemoteDevice" entry for A: by address and port in A's own protocol,
// or as a "General" device, named only by the RTSP URL of its stream.
Json::Value remoteDeviceA(int portA, const std::string& passwordA, bool general)
{
    Json::Value device(Json::objectValue);
    device["Address"] = "127.0.0.1";
    device["UserName"] = "admin";
    device["Password"] = passwordA;
    if (general) {
        device["ProtocolType"] = "General";
        device["RtspPort"] = portA;
        Json::Value input(Json::objectValue);
        input["MainStreamUrl"] = "rtsp://127.0.0.1:" + std::to_string(portA) + "/cam/realmonitor?channel=1&subtype=0";
        device["VideoInputs"].append(input);
    } else {
        device["ProtocolType"] = "Ostrel3";
        device["Port"] = portA;
    }
    return device;
}

// B's own channel plays H.265, so that what ffprobe reads from channel 2
// (H.264) can only have come from A.
std::string relayDescription(const Json::Value& deviceA)
{
    Json::Value d(Json::objectValue);
    d["Name"] = "Relay Recorder";
    d["SerialNumber"] = "R0001";
    Json::Value channel(Json::objectValue);
    channel["Name"] = "Own";
    channel["Streams"].append("h265_aac.mp4");
    d["Channels"].append(channel);
    Json::Value remote(Json::objectValue);
    remote["Enable"] = true;
    remote["Device"] = "cameraA";
    remote["Channel"] = 0;
    d["Config"]["RemoteChannel"].append(remote);
    d["Config"]["RemoteDevice"]["cameraA"] = deviceA;
    return Json::writeString(Json::StreamWriterBuilder(), d);
}

class TwoHostTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!TestSupport::ffprobeAvailable() || !TestSupport::ffmpegAvailable())
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg/ffprobe missing";
        m_a = sharedHost(m_why);
        if (!m_a)
            FLUMEN_SKIP_OR_FAIL() << m_why;
        if (!m_b.start(FLUMEN_HOST_BINARY, relayDescription(remoteDeviceA(m_a->port(), m_a->password(), GetParam())),
                       {"h265_aac.mp4"}, m_why))
            FLUMEN_SKIP_OR_FAIL() << m_why;
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        m_b.stop();
        std::string why;
        EXPECT_TRUE(m_a->healthy(why)) << why;
        EXPECT_TRUE(m_b.healthy(why)) << why;
    }

    TestSupport::CServedHost* m_a = nullptr;
    TestSupport::CServedHost m_b;
    std::string m_why;
};

TEST_P(TwoHostTest, RemoteChannelIsPulledAndServedAgain)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("relayed.mkv");
    std::string output;
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-rtsp_transport",
                                "tcp", "-timeout", "15000000", "-i", m_b.url(2), "-t", "4", "-map", "0:v", "-c", "copy",
                                path},
                               output, 90000),
              0)
        << output;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(path, info)) << path;
    bool video = false;
    for (const Json::Value& stream : info["streams"]) {
        if (stream["codec_type"].asString() != "video")
            continue;
        video = true;
        EXPECT_EQ(stream["codec_name"].asString(), "h264") << "channel 2 comes from the other host";
        EXPECT_EQ(stream["width"].asInt(), 640);
        EXPECT_EQ(stream["height"].asInt(), 360);
    }
    EXPECT_TRUE(video);
    const long frames = TestSupport::countDecodedFrames(path, "v:0");
    EXPECT_GE(frames, 25L * 4 * 6 / 10) << "decode errors or too few frames";
    // B's own channel is still its own.
    Json::Value own;
    std::string probe;
    ASSERT_EQ(Host::runProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_streams", "-of", "json",
                                m_b.url(1)},
                               probe, 60000),
              0)
        << probe;
    EXPECT_NE(probe.find("hevc"), std::string::npos) << probe;
    // The relayed channel went through the RTSP client's live source.
    std::string why;
    EXPECT_TRUE(m_b.healthy(why)) << why;
    m_b.stop();
    // A "General" device goes through the host's part, which pulls the URL
    // with the same RTSP client.
    const std::string classId = GetParam() ? "General.MediaRealStream" : "Rtsp.MediaRealStream";
    EXPECT_NE(m_b.output().find("class_id = " + classId), std::string::npos) << m_b.output();
}

// B's start block lists the remote channel only over the listeners that
// serve it, and says so; what it lists plays (RTSP and RTSPS), what it
// leaves out does not (HLS answers 404).
TEST_P(TwoHostTest, RemoteChannelIsListedOnlyWhereItIsServed)
{
    const std::string block = m_b.outputNow();
    const size_t at = block.find("channel 2 \"Remote 2\": remote device \"cameraA\"\n");
    ASSERT_NE(at, std::string::npos) << block;
    const std::string remote = block.substr(at, block.find("\n  (HTTP tunnel with ffmpeg", at) - at);
    EXPECT_NE(remote.find("(a remote channel is served over RTSP only: RTSP, RTSPS, the HTTP tunnel and WebSocket)"),
              std::string::npos)
        << remote;
    for (const char* gone : {"HLS", "RTMP", "FLV", "private HTTP", "WebRTC"})
        EXPECT_EQ(remote.find(std::string("  ") + gone), std::string::npos) << gone << "\n" << remote;
    const std::string rtsps = "rtsps://127.0.0.1:" + std::to_string(m_b.tlsPort()) + "/cam/realmonitor?channel=2&subtype=0";
    ASSERT_NE(remote.find("  RTSPS        " + rtsps + "\n"), std::string::npos) << remote;
    std::string probe;
    ASSERT_EQ(Host::runProgram({"ffprobe", "-v", "error", "-show_streams", "-of", "json", "-tls_verify", "0",
                                "rtsps://admin:" + m_b.password() + "@" + rtsps.substr(8)},
                               probe, 60000),
              0)
        << probe;
    EXPECT_NE(probe.find("\"h264\""), std::string::npos) << probe;
    std::string status;
    Host::runProgram({"curl", "-s", "--max-time", "10", "--digest", "-u", "admin:" + m_b.password(), "-o", "/dev/null",
                      "-w", "%{http_code}",
                      "http://127.0.0.1:" + std::to_string(m_b.hlsPort()) + "/live/ch2_0.m3u8"},
                     status, 20000);
    EXPECT_EQ(status, "404") << "not listed: not served";
}

// Ostrel3: by address and port; General: by the stream URL.
INSTANTIATE_TEST_SUITE_P(RemoteDeviceKinds, TwoHostTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "General" : "Ostrel3";
                         });

#endif

} // namespace
} // namespace SourceTest
