// A client pushes a stream into the server (ANNOUNCE, SETUP in record mode,
// RECORD): ffmpeg sends a clip, the host's push sink receives its frames.
#include "support/MissingPeer.h"
#include "EndToEndFixture.h"

#include "support/FfmpegPorts.h"
#include "support/Ffprobe.h"
#include "system/ChildProcess.h"

#include <chrono>
#include <thread>

namespace HandlerTest {
namespace {

class PushEndToEnd : public CServerFixture {
protected:
    void SetUp() override
    {
        if (!TestSupport::ffmpegAvailable())
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
        CServerFixture::SetUp();
    }
    int push(const std::string& transport, std::string& output)
    {
        // Over UDP the ports it sends from (and hears RTCP on) are this
        // test's own, not the range all ffmpegs share.
        const std::vector<std::string> rtpPorts = TestSupport::ffmpegRtpPortOptions();
        if (rtpPorts.empty()) {
            output = "no UDP ports of our own for ffmpeg";
            return -1;
        }
        std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-i", m_clip,
                                      "-t", "2", "-c", "copy", "-f", "rtsp", "-rtsp_transport", transport};
        args.insert(args.end(), rtpPorts.begin(), rtpPorts.end());
        args.push_back(url("push/stream1"));
        return Host::runProgram(args, output, 60000);
    }
    // The sink gets the frames a little after ffmpeg has sent them.
    static void waitForFrames(int atLeast)
    {
        for (int i = 0; i < 100 && sinkFrames().total() < atLeast; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

TEST_F(PushEndToEnd, FfmpegPushOverTcpReachesTheSink)
{
    std::string output;
    ASSERT_EQ(push("tcp", output), 0) << output;
    waitForFrames(40);
    SinkFrames& frames = sinkFrames();
    std::lock_guard<std::mutex> lock(frames.mutex);
    EXPECT_EQ(frames.sinks, 1);
    // Two seconds of 25 frames a second on the video media, and the audio.
    EXPECT_GE(frames.perIndex[0], 40) << "video frames";
    EXPECT_LE(frames.perIndex[0], 52);
    EXPECT_GT(frames.perIndex[1], 20) << "audio frames";
    EXPECT_GT(frames.types['I'], 0) << "no key frame";
}

TEST_F(PushEndToEnd, FfmpegPushOverUdpReachesTheSink)
{
    std::string output;
    ASSERT_EQ(push("udp", output), 0) << output;
    waitForFrames(30);
    SinkFrames& frames = sinkFrames();
    std::lock_guard<std::mutex> lock(frames.mutex);
    EXPECT_EQ(frames.sinks, 1);
    // UDP on the loop-back may lose a packet now and then, never most of them.
    EXPECT_GE(frames.perIndex[0], 30) << "video frames";
    EXPECT_GT(frames.perIndex[1], 10) << "audio frames";
}

} // namespace
} // namespace HandlerTest
