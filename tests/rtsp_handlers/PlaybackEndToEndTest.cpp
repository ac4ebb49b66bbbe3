// Playback of a recording with real clients: the range start, PAUSE and
// PLAY again, scale, seek; the times the client reports follow the request.
#include "support/MissingPeer.h"
#include "EndToEndFixture.h"
#include "RtspScriptClient.h"

#include "support/FfmpegPorts.h"
#include "support/Ffprobe.h"
#include "system/ChildProcess.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace HandlerTest {
namespace {

// Two ways to watch the server from outside: ffmpeg and ffprobe show what a real player receives
// and which times it reports, while the script client groups the packets between its MARK steps to
// measure pauses and pace.
class PlaybackEndToEnd : public CServerFixture {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp(), so nothing is started for a test that cannot run.
        if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable())
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg/ffprobe missing";
        CServerFixture::SetUp();
    }

    // Records the playback from `start` seconds for `seconds` (stream copy).
    bool record(double start, double seconds, const std::string& path, std::string& output,
                const std::vector<std::string>& extra = {}, const std::string& transport = "tcp")
    {
        std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                         "-rtsp_transport", transport, "-timeout", "10000000"};
        // Over UDP its RTP ports are this test's own, not the range all
        // ffmpegs share.
        const std::vector<std::string> rtpPorts = TestSupport::ffmpegRtpPortOptions();
        // Asked for over TCP too: without ports record() returns false whatever the transport,
        // with the reason in output.
        if (rtpPorts.empty()) {
            output = "no UDP ports of our own for ffmpeg";
            return false;
        }
        args.insert(args.end(), rtpPorts.begin(), rtpPorts.end());
        // Placed before -i, -ss makes ffmpeg seek the input, so the server is asked for the later
        // start; after -i it would play from the beginning and throw frames away. A start of 0
        // leaves the option out.
        if (start > 0) {
            args.push_back("-ss");
            args.push_back(std::to_string(start));
        }
        // Still before -i, so the extra arguments act as input options.
        args.insert(args.end(), extra.begin(), extra.end());
        // After -i these are output options. Copying the video without encoding keeps one stored
        // packet per received one, so the tests can count them, and -copyts keeps the input's
        // timestamps.
        for (const std::string& a : {std::string("-i"), url("rec1.mp4"), std::string("-t"), std::to_string(seconds),
                                     std::string("-map"), std::string("0:v"), std::string("-c"), std::string("copy"),
                                     std::string("-copyts"), path})
            args.push_back(a);
        return Host::runProgram(args, output, 60000) == 0;
    }
    // The video packet times ffprobe reports while reading the intervals
    // (ffprobe seeks the server for each interval).
    std::vector<double> probedTimes(const std::string& intervals)
    {
        std::string output;
        // EXPECT and not ASSERT, since the method returns a value: after a failure it still
        // returns the times it could read, and the callers check the size before using front().
        EXPECT_EQ(Host::runProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-read_intervals", intervals,
                                    "-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                                    url("rec1.mp4")},
                                   output, 60000),
                  0)
            << output;
        std::vector<double> times;
        size_t at = 0;
        while (at < output.size()) {
            // Splits the output into lines. A last line without a newline is taken whole, and
            // setting the position to the size of the output then ends the loop.
            const size_t end = output.find('\n', at);
            const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // A packet without a time is printed as N/A; atof() would turn it into 0 and fake a
            // packet at the start.
            if (!line.empty() && line != "N/A")
                times.push_back(std::atof(line.c_str()));
            at = end == std::string::npos ? output.size() : end + 1;
        }
        return times;
    }
    static std::vector<TestSupport::ProbePacket> videoPackets(const std::string& path)
    {
        std::vector<TestSupport::ProbePacket> packets;
        EXPECT_TRUE(TestSupport::probePackets(path, "v:0", packets)) << path;
        return packets;
    }
};

TEST_F(PlaybackEndToEnd, WholeRecordingPlaysFromItsStart)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("all.mkv");
    std::string output;
    // The limit of 10 s is longer than the 4 s clip, so the recording ends with the stream and not
    // with -t.
    ASSERT_TRUE(record(0, 10, path, output)) << output;
    const auto packets = videoPackets(path);
    // 4 s at 25 frames a second, nothing lost.
    EXPECT_GE(packets.size(), 95u);
    // 4 s x 25 makes 100 frames; the upper bound catches frames sent twice.
    EXPECT_LE(packets.size(), 101u);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().key);
    // Counting packets alone would not notice damaged frames, so the file is decoded as well.
    EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 95);
}

TEST_F(PlaybackEndToEnd, WholeRecordingPlaysOverUdp)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("udp.mkv");
    std::string output;
    ASSERT_TRUE(record(0, 10, path, output, {}, "udp")) << output;
    const auto packets = videoPackets(path);
    // The loop-back may drop a datagram now and then, never much of it.
    EXPECT_GE(packets.size(), 90u);
    EXPECT_LE(packets.size(), 101u);
    // Lower than the packet bound: after a lost datagram the frames that depend on the damaged one
    // may not decode either, until the next key frame.
    EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 80);
}

TEST_F(PlaybackEndToEnd, RangeStartSkipsTheBeginning)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("from2.mkv");
    std::string output;
    ASSERT_TRUE(record(2.0, 10, path, output)) << output;
    const auto packets = videoPackets(path);
    ASSERT_FALSE(packets.empty());
    // Two seconds of the clip are left (from the key frame at 2 s).
    EXPECT_GE(packets.size(), 45u);
    // Around the 50 frames of the remaining 2 s; a range that was ignored would give about 100.
    EXPECT_LE(packets.size(), 55u);
    EXPECT_TRUE(packets.front().key);
    EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 45);
}

TEST_F(PlaybackEndToEnd, ClientClockFollowsTheRangeStart)
{
    // Reads from 2 s on, for at most 10 packets. At 25 frames a second these span 9 x 0.04 = 0.36
    // s, well under the limit of 1 s below.
    const std::vector<double> times = probedTimes("2%+#10");
    ASSERT_GE(times.size(), 5u);
    EXPECT_NEAR(times.front(), 2.0, 0.25);
    EXPECT_LT(times.back() - times.front(), 1.0);
}

TEST_F(PlaybackEndToEnd, SeekMovesTheClientClock)
{
    // Two intervals of up to 5 packets each, at 0.5 s and at 3 s. The last packet is due near 3 +
    // 4 x 0.04 = 3.16 s; without the seek it would be near 0.9 s.
    const std::vector<double> times = probedTimes("0.5%+#5,3%+#5");
    ASSERT_GE(times.size(), 8u);
    EXPECT_LT(times.front(), 1.0);
    // The second interval starts after a seek to 3 s, not where the first stopped.
    EXPECT_NEAR(times.back(), 3.1, 0.3);
}

TEST_F(PlaybackEndToEnd, PauseStopsTheMediaAndPlayGoesOn)
{
    std::string output;
    // Each MARK closes a group and the rest forms the last one: 0 is the first second of play, 1
    // the PAUSE with 0.3 s to settle, 2 the pause proper, 3 the time after the second PLAY.
    ASSERT_EQ(runScriptClient(m_port, "rec1.mp4",
                              {"PLAY Range: npt=0-", "WAIT 1", "MARK", "PAUSE", "WAIT 0.3", "MARK", "WAIT 0.7", "MARK",
                               "PLAY", "WAIT 1"},
                              output),
              0)
        << output;
    const auto groups = parseGroups(output);
    ASSERT_EQ(groups.size(), 4u) << output;
    for (int status : parseReplies(output))
        EXPECT_EQ(status, 200) << output;
    EXPECT_GT(groups[0].packets, 10) << output;
    // Group 1 is left unchecked because packets already on their way may still arrive there.
    EXPECT_EQ(groups[2].packets, 0) << "media while paused\n" << output;
    EXPECT_GT(groups[3].packets, 10) << output;
    // The second PLAY goes on where the pause stopped, it does not start
    // over and does not skip ahead.
    EXPECT_GE(groups[3].firstTs, groups[0].lastTs) << output;
    // The half second of room covers the packets that came after the first MARK, before the pause
    // took hold.
    EXPECT_LT(groups[3].firstTs, groups[0].lastTs + 0.5) << output;
    EXPECT_GT(groups[3].span, 0.5) << output;
}

TEST_F(PlaybackEndToEnd, PlainPlayIsPacedInRealTime)
{
    std::string output;
    // The first 0.3 s go into a group of their own, so a burst at the start does not count towards
    // the pace.
    ASSERT_EQ(runScriptClient(m_port, "rec1.mp4", {"PLAY Range: npt=0-", "WAIT 0.3", "MARK", "WAIT 1.2", "MARK"},
                              output),
              0)
        << output;
    const auto groups = parseGroups(output);
    ASSERT_EQ(groups.size(), 3u) << output;
    // Makes sure the divisor below is a real stretch of time and not close to 0.
    ASSERT_GT(groups[1].wall, 1.0) << output;
    // Seconds of media per second of waiting: 1.2 s of media in 1.2 s gives 1.0.
    const double rate = groups[1].span / groups[1].wall;
    EXPECT_GT(rate, 0.7) << output;
    EXPECT_LT(rate, 1.3) << output;
}

TEST_F(PlaybackEndToEnd, ScaleTwoPlaysTwiceAsFast)
{
    std::string output;
    // The "|" separates the headers of one request. At double speed the 1.5 s of waiting use up 3
    // s of media, which still fits into the 4 s recording, so the pace is not cut short by its
    // end.
    ASSERT_EQ(runScriptClient(m_port, "rec1.mp4",
                              {"PLAY Range: npt=0-|Scale: 2", "WAIT 0.3", "MARK", "WAIT 1.2", "MARK"}, output),
              0)
        << output;
    const auto groups = parseGroups(output);
    ASSERT_EQ(groups.size(), 3u) << output;
    ASSERT_GT(groups[1].wall, 1.0) << output;
    const double rate = groups[1].span / groups[1].wall;
    // Above the 1.3 allowed for a plain PLAY, so a Scale header that was ignored cannot pass.
    EXPECT_GT(rate, 1.5) << output;
    EXPECT_LT(rate, 2.6) << output;
}

} // namespace
} // namespace HandlerTest
