// A clip whose units are mostly 256 to 511 bytes: in its MP4 samples each
// unit's 4-byte length begins 00 00 01, as a start code does. Served as a
// channel, it reaches the players whole over every protocol: they decode it
// without a single error.

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

const char* const clipName = "h264_baseline_qvga.mp4";

// Frames decoded (framecrc lines) and every other line (what the decoder
// and the demuxer complained of) of one ffmpeg run.
struct Decoded {
    int frames = 0;
    std::string complaints;
};

Decoded readDecoderOutput(const std::string& output)
{
    Decoded decoded;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.find_first_not_of("0123456789") == 0 || line.find(',') == std::string::npos ||
            line.find("0x") == std::string::npos)
            decoded.complaints += line + "\n";
        else
            ++decoded.frames;
    }
    return decoded;
}

// -xerror: the first decoding error ends the run with a failure.
std::vector<std::string> ffmpegDecode(const std::string& url, const std::vector<std::string>& before = {})
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-xerror"};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"-i", url, "-t", "3", "-map", "0:v:0", "-f", "framecrc", "-"});
    return args;
}

class LengthPrefixedClip : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string clip = TestSupport::testMediaFile(clipName);
        if (clip.empty() || !TestSupport::ffmpegAvailable())
            return;
        s_host = new TestSupport::CServedHost;
        s_host->setExtraArgs({"--channel", clip});
        std::string why;
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "BASELINE1", why)) {
            s_why = why;
            delete s_host;
            s_host = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (TestSupport::testMediaFile(clipName).empty() || !TestSupport::ffmpegAvailable())
            FLUMEN_SKIP_OR_FAIL() << "test media or ffmpeg missing";
        ASSERT_NE(s_host, nullptr) << s_why;
    }

    static std::string login() { return "admin:" + s_host->password() + "@127.0.0.1:"; }

    static TestSupport::CServedHost* s_host;
    static std::string s_why;
};

TestSupport::CServedHost* LengthPrefixedClip::s_host = nullptr;
std::string LengthPrefixedClip::s_why;

// The fixture shows the fault only while the clip keeps its shape: most of
// its samples are single units of 256 to 511 bytes.
TEST_F(LengthPrefixedClip, MostUnitsHaveLengthsThatLookLikeStartCodes)
{
    std::vector<TestSupport::ProbePacket> packets;
    ASSERT_TRUE(TestSupport::probePackets(TestSupport::testMediaFile(clipName), "v:0", packets));
    size_t misleading = 0;
    for (const TestSupport::ProbePacket& p : packets)
        misleading += p.size >= 256 + 4 && p.size <= 511 + 4;
    EXPECT_GT(misleading, packets.size() / 2) << misleading << " of " << packets.size();
}

TEST_F(LengthPrefixedClip, DecodesWithoutErrorOverRtspHlsAndHttpFlv)
{
    struct Play {
        const char* name;
        std::vector<std::string> command;
    };
    const std::string rtsp = "rtsp://" + login() + std::to_string(s_host->port()) +
                             "/cam/realmonitor?channel=1&subtype=0";
    const std::string flv = s_host->streamUrl("http://");
    ASSERT_FALSE(flv.empty()) << "no HTTP-FLV URL";
    const Play plays[] = {
        {"RTSP over TCP", ffmpegDecode(rtsp, {"-rtsp_transport", "tcp"})},
        {"HLS", ffmpegDecode("http://" + login() + std::to_string(s_host->hlsPort()) + "/live/ch1_0.m3u8")},
        {"HTTP-FLV", ffmpegDecode(flv)},
    };
    for (const Play& play : plays) {
        SCOPED_TRACE(play.name);
        std::string output;
        const int code = Host::runProgram(play.command, output, 60000);
        const Decoded decoded = readDecoderOutput(output);
        EXPECT_EQ(code, 0) << decoded.complaints;
        EXPECT_EQ(decoded.complaints, "");
        // Three seconds of a 25 frame/s clip; a live start may skip to a key frame.
        EXPECT_GE(decoded.frames, 40) << decoded.complaints;
    }
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
}

// GStreamer's parser refuses a unit type that a wrong cut makes (26 and the
// like) and ends the pipeline with an error.
TEST_F(LengthPrefixedClip, GStreamerPlaysOverRtsp)
{
    if (!Host::programAvailable("gst-launch-1.0"))
        FLUMEN_SKIP_OR_FAIL() << "gst-launch-1.0 missing";
    std::string url = s_host->url(1, 0);
    url.replace(0, std::string("rtsp").size(), "rtspt");
    std::string output;
    const int code = Host::runProgram({"gst-launch-1.0", "-q", "playbin", "uri=" + url,
                                       "video-sink=\"fakesink num-buffers=60\""},
                                      output, 60000);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

#endif

} // namespace
