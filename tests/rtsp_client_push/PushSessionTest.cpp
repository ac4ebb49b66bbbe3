// Whole push sessions (OPTIONS, ANNOUNCE, SETUP in record mode, RECORD,
// frames, TEARDOWN) of the exported client class: to ffmpeg listening as an
// RTSP server, which decodes what arrives, and to the library's own server,
// whose push sink receives the frames.
#include "support/MissingPeer.h"
#include "PushTestClient.h"
#include "PushTestServer.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/FfmpegPorts.h"
#include "support/Ffprobe.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace PushTest;
using namespace std::chrono_literals;
using Ostrel::Flumen::MSG_RTSP_FAIL;
using Ostrel::Flumen::MSG_RTSP_PLAY;

namespace {

// Decoded frames per stream index in ffmpeg's framecrc output; with bytes,
// the decoded bytes per stream instead.
std::map<int, int> decodedPerStream(const std::string& output, bool bytes = false)
{
    std::map<int, int> counts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.find(',');
        if (comma == std::string::npos || comma == 0)
            continue;
        bool digits = true;
        for (size_t i = 0; i < comma; ++i)
            digits = digits && line[i] >= '0' && line[i] <= '9';
        if (!digits)
            continue;
        // stream, dts, pts, duration, size, checksum
        int fields[5] = {};
        if (std::sscanf(line.c_str(), "%d, %d, %d, %d, %d", &fields[0], &fields[1], &fields[2], &fields[3],
                        &fields[4]) != 5)
            continue;
        counts[fields[0]] += bytes ? fields[4] : 1;
    }
    return counts;
}

class PushSessionTest : public ::testing::Test {
protected:
    // One server for the suite: a server takes a few seconds to let its
    // sessions go when it stops.
    static void SetUpTestSuite()
    {
        s_server = new CPushTestServer();
        if (!s_server->start("", s_why)) {
            delete s_server;
            s_server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        std::string why;
        if (!readClip("h264_aac.mp4", 2.0, clip, why))
            FLUMEN_SKIP_OR_FAIL() << why;
        pushedFrames().clear();
    }
    // RECORD answered, then the clip in its own pace, then TEARDOWN.
    void recordAndPush(PushSession& push) { recordAndPush(push, clip); }
    void recordAndPush(PushSession& push, const ClipFrames& frames)
    {
        ASSERT_EQ(push.session->record(-1), 0);
        ASSERT_EQ(push.owner->waitForAny({MSG_RTSP_PLAY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_PLAY) << "RECORD not answered";
        EXPECT_EQ(putInPace(*push.session, frames), static_cast<int>(frames.frames.size()));
        push.close();
    }

    // The frames pushed to ffmpeg listening as the server, which writes one
    // line per decoded frame: decoded frames (or bytes) per stream.
    void pushToFfmpeg(int transport, const ClipFrames& frames, bool bytes, std::map<int, int>& decoded)
    {
        const int port = TestSupport::freeTcpPort();
        ASSERT_GT(port, 0);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/push/clip";
        // Its RTP ports are this test's own: the ones ffmpeg takes by default
        // hear other tests' RTCP, whose BYEs end its input.
        const std::vector<std::string> rtpPorts = TestSupport::ffmpegRtpPortOptions();
        ASSERT_FALSE(rtpPorts.empty());
        std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-rtsp_flags",
                                      "listen", "-listen_timeout", "30"};
        args.insert(args.end(), rtpPorts.begin(), rtpPorts.end());
        for (const char* arg : {"-i", url.c_str(), "-map", "0", "-f", "framecrc", "-"})
            args.emplace_back(arg);
        Host::CChildProcess ffmpeg;
        ASSERT_EQ(ffmpeg.start(args), 0);
        PushSession push;
        std::string why;
        ASSERT_TRUE(openPushSession(url, frames, 20s, push, why, transport)) << why;
        recordAndPush(push, frames);
        ASSERT_TRUE(ffmpeg.wait(30000)) << ffmpeg.output();
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.output();
        ffmpegOutput = ffmpeg.output();
        decoded = decodedPerStream(ffmpegOutput, bytes);
    }
    // A video and AAC clip: ffmpeg numbers the streams in SDP order, video
    // then audio. A frame or two may still be under way at the TEARDOWN.
    void expectDecodedClip(int transport, const ClipFrames& frames)
    {
        std::map<int, int> decoded;
        pushToFfmpeg(transport, frames, false, decoded);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(decoded.size(), 2u) << ffmpegOutput;
        EXPECT_GE(decoded.at(0), frames.video - 3) << ffmpegOutput;
        EXPECT_LE(decoded.at(0), frames.video);
        // Every AAC frame decodes to one block of 1024 samples.
        EXPECT_GE(decoded.at(1), frames.audio - 5) << ffmpegOutput;
    }

    static CPushTestServer* s_server;
    static std::string s_why;
    ClipFrames clip;
    std::string ffmpegOutput;
};

CPushTestServer* PushSessionTest::s_server = nullptr;
std::string PushSessionTest::s_why;

TEST_F(PushSessionTest, FfmpegListeningAsServerDecodesAClipPushedOverUdp)
{
    if (!TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    expectDecodedClip(0, clip);
}

TEST_F(PushSessionTest, FfmpegListeningAsServerDecodesThePushedClip)
{
    if (!TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    expectDecodedClip(1, clip);
}

TEST_F(PushSessionTest, FfmpegListeningAsServerDecodesAPushedH265Clip)
{
    if (!TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    ClipFrames hevc;
    std::string why;
    if (!readClip("h265_aac.mp4", 2.0, hevc, why))
        FLUMEN_SKIP_OR_FAIL() << why;
    expectDecodedClip(1, hevc);
}

TEST_F(PushSessionTest, FfmpegListeningAsServerDecodesPushedG711Audio)
{
    if (!TestSupport::ffmpegAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    ClipFrames alaw;
    std::string why;
    if (!readClip("g711a.wav", 2.0, alaw, why))
        FLUMEN_SKIP_OR_FAIL() << why;
    std::map<int, int> decoded;
    pushToFfmpeg(1, alaw, true, decoded);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(decoded.size(), 1u) << ffmpegOutput;
    // Two seconds at 8000 Hz decode to 16000 samples of two bytes.
    EXPECT_GE(decoded.at(0), 2 * 15000) << ffmpegOutput;
    EXPECT_LE(decoded.at(0), 2 * 16000) << ffmpegOutput;
}

TEST_F(PushSessionTest, TheLibrarysServerReceivesThePushedFrames)
{
    ASSERT_NE(s_server, nullptr) << s_why;
    std::string why;
    PushSession push;
    ASSERT_TRUE(openPushSession(s_server->url("push/stream1"), clip, 10s, push, why)) << why;
    recordAndPush(push);
    PushedFrames& kept = pushedFrames();
    kept.waitTotal(clip.frames.size() - 4, 10s);
    std::lock_guard<std::mutex> lock(kept.mutex);
    EXPECT_EQ(kept.sinks, 1);
    EXPECT_GE(kept.perIndex[0], clip.video - 2) << "video frames";
    EXPECT_LE(kept.perIndex[0], clip.video);
    EXPECT_GE(kept.perIndex[1], clip.audio - 2) << "audio frames";
    EXPECT_GT(kept.perType['I'], 0) << "no key frame";
    // The first video frame the sink sees carries the clip's first picture.
    for (size_t i = 0; i < kept.frames.size(); ++i)
        if (kept.indexes[i] == 0) {
            EXPECT_EQ(kept.frames[i].getType(), 'I');
            break;
        }
}

TEST_F(PushSessionTest, BrokenFramesAreRefusedAndTheSessionGoesOn)
{
    ASSERT_NE(s_server, nullptr) << s_why;
    std::string why;
    PushSession push;
    ASSERT_TRUE(openPushSession(s_server->url("push/stream2"), clip, 10s, push, why)) << why;
    ASSERT_EQ(push.session->record(-1), 0);
    ASSERT_EQ(push.owner->waitForAny({MSG_RTSP_PLAY, MSG_RTSP_FAIL}, 10s), MSG_RTSP_PLAY);
    // A frame cut short in the middle: refused by the source, nothing sent.
    Corsa::CMediaFrame cut(clip.frames[0].size());
    cut.append(clip.frames[0].getBuffer(), clip.frames[0].size() / 2);
    cut.setType('I');
    EXPECT_EQ(push.session->put(cut, 0), -1) << "a refused frame is not reported as sent";
    EXPECT_EQ(putInPace(*push.session, clip, 4.0), static_cast<int>(clip.frames.size()));
    PushedFrames& kept = pushedFrames();
    EXPECT_TRUE(kept.waitTotal(clip.frames.size() - 4, 10s));
    push.close();
    std::lock_guard<std::mutex> lock(kept.mutex);
    EXPECT_LE(kept.perIndex[0], clip.video);
}

} // namespace
