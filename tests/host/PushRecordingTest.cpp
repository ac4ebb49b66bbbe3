// A stream pushed into the sample host (ANNOUNCE/RECORD, as ffmpeg pushes)
// becomes a recording of its media folder; the channel's playback URL then
// serves it by its time range.
#include "components/sinks/PushRecordingSink.h"
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The channel in a push address counts from 1 and the one in the file name from 0, so channel=3
// gives ch2. A missing or unusable number falls back to ch0.
TEST(PushRecordingName, ChannelOfThePushAndTheUtcStart)
{
    TestSupport::CTempFolder folder("flumen-push-name");
    Host::CRecordings recordings;
    ASSERT_EQ(recordings.setFolder(folder.path()), 0);
    struct Case {
        const char* content;
        const char* name;
    } cases[] = {
        {"push", "ch0_20240102030405.mp4"},
        {"push/stream1?channel=3", "ch2_20240102030405.mp4"},
        {"push?channel=0", "ch0_20240102030405.mp4"},     // channels count from 1
        {"push?channel=99999", "ch0_20240102030405.mp4"}, // beyond any channel
        {"push?channel=../x", "ch0_20240102030405.mp4"},  // only digits are read
    };
    const uint64_t utc = 1704164645; // 2024-01-02 03:04:05 UTC
    // Four of these cases yield the same name without a suffix, so asking for a name does not
    // reserve it. Only the file written after the loop forces the "_1".
    for (const Case& c : cases) {
        std::string name;
        ASSERT_TRUE(Host::CPushRecordingSink::recordingNameFor(recordings, c.content, utc, name)) << c.content;
        EXPECT_EQ(name, c.name) << c.content;
    }
    // A second push in the same second gets a name of its own.
    ASSERT_TRUE(TestSupport::writeFile(folder.file("ch0_20240102030405.mp4"), "x"));
    std::string name;
    ASSERT_TRUE(Host::CPushRecordingSink::recordingNameFor(recordings, "push", utc, name));
    EXPECT_EQ(name, "ch0_20240102030405_1.mp4");
    // Without a folder there is nowhere to record.
    Host::CRecordings none;
    EXPECT_FALSE(Host::CPushRecordingSink::recordingNameFor(none, "push", utc, name));
}

#ifdef FLUMEN_HOST_BINARY

// Gives the name, without its folder, of a file starting with "ch0_", or an empty string when
// there is none. The error code makes a folder that cannot be opened look empty instead of
// throwing. If several files match, the last one listed wins.
std::string onlyRecording(const std::string& folder)
{
    std::string found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("ch0_", 0) == 0)
            found = entry.path().filename().string();
    return found;
}

// "ch0_20240102030405.mp4" -> "2024_01_02_03_04_05" plus `seconds`.
std::string playbackTime(const std::string& name, int seconds)
{
    std::tm parts{};
    // The prefix "ch0_" takes 4 characters and the time 14 digits, hence at least 18. The length
    // is tested first, so skipping 4 characters stays inside the string. Anything after the
    // digits, such as "_1", is ignored.
    if (name.size() < 18 || std::sscanf(name.c_str() + 4, "%4d%2d%2d%2d%2d%2d", &parts.tm_year, &parts.tm_mon,
                                        &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
        return "";
    // std::tm counts years from 1900 and months from 0, so January 2024 is held as 124 and 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, so the machine's time zone has no effect. Adding to the
    // time_t carries over: 03:04:55 plus 10 becomes 03:05:05.
    const std::time_t t = timegm(&parts) + seconds;
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y_%m_%d_%H_%M_%S", &parts);
    return text;
}

TEST(PushRecording, FfmpegPushIsRecordedAndPlayedBackByItsTimeRange)
{
    if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg/ffprobe missing";
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    if (clip.empty())
        GTEST_SKIP() << "test media missing";
    // Declared before the host, so it is destroyed after it and the folder outlives the process
    // that records into it.
    TestSupport::CTempFolder recordings("flumen-push-recordings");
    const std::string description = R"({"Name": "Recorder", "SerialNumber": "P0002", "Recordings": ")" +
                                    recordings.path() +
                                    R"(", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
    TestSupport::CServedHost host;
    std::string why;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, description, {"h264_aac.mp4"}, why)) << why;
    const std::string base =
        "rtsp://admin:" + host.password() + "@127.0.0.1:" + std::to_string(host.port());

    std::string output;
    // With -re ffmpeg sends at the clip's own pace, so the push lasts about three seconds. With -c
    // copy the packets are not encoded again, which keeps their number predictable.
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-i", clip, "-t",
                                "3", "-c", "copy", "-f", "rtsp", "-rtsp_transport", "tcp", base + "/push"},
                               output, 60000),
              0)
        << output;
    // The recording gets its name once the session has ended and the file is complete.
    std::string name;
    // Polls up to 250 times with 20 ms between tries, about 5 s in all, and stops as soon as a
    // name appears.
    for (int i = 0; i < 250 && name.empty(); ++i) {
        name = onlyRecording(recordings.path());
        if (name.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(name.empty()) << "no recording in the media folder";
    TestSupport::ClipPacketCounts recorded;
    ASSERT_TRUE(TestSupport::countClipPackets(recordings.file(name), recorded));
    // Three seconds at 25 a second make 75 pictures; the bounds of 60 and 80 leave room for a few
    // lost or added at the ends.
    EXPECT_GE(recorded.video, 60u) << "three seconds of 25 frames a second";
    EXPECT_LE(recorded.video, 80u);
    EXPECT_GT(recorded.keys, 0u);
    EXPECT_GT(recorded.audio, 80u);
    EXPECT_GT(TestSupport::countDecodedFrames(recordings.file(name), "v:0"), 50);

    // Played back by the recording's own time range.
    const std::string url = base + "/cam/playback?channel=1&subtype=0&starttime=" + playbackTime(name, 0) +
                            "&endtime=" + playbackTime(name, 10);
    // The name lacks the "ch0_" prefix, so onlyRecording would not take this copy for a recording
    // although it lies in the same folder.
    const std::string copy = recordings.file("played.mkv");
    // The URL asks for ten seconds, more than was recorded, while -t 2 lets ffmpeg finish by
    // itself before the recording runs out.
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-rtsp_transport", "tcp",
                                "-i", url, "-t", "2", "-c", "copy", copy},
                               output, 60000),
              0)
        << output;
    TestSupport::ClipPacketCounts played;
    ASSERT_TRUE(TestSupport::countClipPackets(copy, played));
    // Two seconds would be 50 pictures, so up to ten may be missing.
    EXPECT_GE(played.video, 40u) << "two seconds of the recording";
    EXPECT_GT(played.keys, 0u);
    EXPECT_GT(played.audio, 0u);
    host.stop();
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif

} // namespace
