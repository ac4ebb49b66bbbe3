// The sample host's recordings for the private HTTP server: which recording
// a content text names, the span and tracks it reports, and a whole play
// ending with the end-of-data report.
#include "components/HttpOxVod.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using Ostrel::Flumen::HttpOxFrameProc;
using Ostrel::Flumen::IHttpVodStream;

// Three tests pin down how a content text becomes a playable stream. The first checks the parser
// alone, on a table of texts. The other two share a fixture that puts one short clip into a
// temporary recordings folder, and they reach it through a factory, by time span and by file name.
// The playing test hands its stream a collector that counts frames and wakes the waiting test when
// the end is reported.
TEST(HostHttpOxVodContent, NamesAFileOrAChannelSpan)
{
    // An accepted text names either a file or a channel: with a file the channel stays -1, with a
    // channel the file stays empty. Rows with ok false need only be refused, such as a span whose
    // end lies ten minutes before its start.
    struct Case {
        const char* content;
        bool ok;
        const char* file;
        int channel;
    } cases[] = {
        {"rec.mp4", true, "rec.mp4", -1},
        {"rec.mp4&download=true&encrypt=1", true, "rec.mp4", -1},
        {"channel=2&subtype=0&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00", true, "", 2},
        {"../etc/passwd", false, "", -1},
        {"a\\b.mp4", false, "", -1},
        {"..", false, "", -1},
        {"", false, "", -1},
        {"channel=0&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00", false, "", -1},
        {"channel=x&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00", false, "", -1},
        {"channel=1&starttime=2026_01_01_00_00_00", false, "", -1},
        {"channel=1&starttime=2026_01_01_00_10_00&endtime=2026_01_01_00_00_00", false, "", -1},
        {"channel=1&starttime=2026_13_01_00_00_00&endtime=2026_12_01_00_00_00", false, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Host::HttpOxVodRequest request;
        EXPECT_EQ(Host::parseHttpOxVodContent(c.content, request), c.ok);
        // After a refusal the request's fields are left unchecked, so the parser may leave
        // anything in them.
        if (!c.ok) continue;
        EXPECT_EQ(request.file, c.file);
        EXPECT_EQ(request.channel, c.channel);
    }
    Host::HttpOxVodRequest span;
    ASSERT_TRUE(Host::parseHttpOxVodContent(
        "channel=1&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00", span));
    // Both ends count in seconds: 00:00:00 to 00:10:00 gives 600.
    EXPECT_EQ(span.end - span.start, 600);
}

// Counts what a stream delivers. The mutex guards the counters and the flag, because frames may
// arrive while the test thread waits on the condition variable.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    int video = 0;
    int audio = 0;
    bool ended = false;
    void onFrame(int track, Corsa::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> g(mutex);
        // A frame that is not valid carries no media: it is the end report, and is tested first so
        // that it is never counted as video or audio.
        if (!frame.valid()) ended = true;
        else if (track == 1) ++audio;
        else ++video;
        changed.notify_all();
    }
};

class HostHttpOxVod : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty()) GTEST_SKIP() << "test media missing";
        // The file name places the clip on channel 1, starting at midnight on 1 January 2026; the
        // span test relies on both.
        fs::copy_file(clip, m_folder.file("ch1_20260101.mp4"));
        ASSERT_EQ(m_recordings.setFolder(m_folder.path()), 0);
        ASSERT_TRUE(TestSupport::readPrivateFrames(clip, m_clip, m_error)) << m_error;
    }
    // Declared before the recordings, so the folder is destroyed after them.
    TestSupport::CTempFolder m_folder{"httpox-vod"};
    Host::CRecordings m_recordings;
    std::vector<Memory::CPacket> m_clip;
    std::string m_error;
};

TEST_F(HostHttpOxVod, ReportsSpanAndTracksAndRefusesMissingRecordings)
{
    Host::CHttpVodStreamFactory factory(m_recordings);
    EXPECT_EQ(factory.create("none.mp4"), nullptr);
    EXPECT_EQ(factory.create("channel=3&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00"), nullptr);

    IHttpVodStream* byTime = factory.create("channel=1&starttime=2026_01_01_00_00_00&endtime=2026_01_01_00_10_00");
    ASSERT_NE(byTime, nullptr);
    Fundus::CTime begin, end;
    ASSERT_TRUE(byTime->getFileRange(begin, end));
    EXPECT_EQ(begin, Fundus::CTime(2026, 1, 1, 0, 0, 0));
    EXPECT_EQ(end - begin, 4) << "the file ends before the span asked";
    Ostrel::Flumen::VideoEncodeInfo video;
    Ostrel::Flumen::AudioEncodeInfo audio;
    ASSERT_TRUE(byTime->getMediaEncode(video, audio));
    EXPECT_EQ(video.width, 640u);
    EXPECT_EQ(video.height, 360u);
    EXPECT_FALSE(video.keyInfo.empty()) << "the parameter sets";
    EXPECT_EQ(audio.valid, 1);
    EXPECT_EQ(audio.tracks[0].sampleRate, 48000u);
    // Starts at 1 so that the 0 expected below can only come from getOption writing it.
    uint8_t scale = 1;
    EXPECT_EQ(byTime->getOption(0, &scale, 1), 0);
    EXPECT_EQ(scale, 0) << "no reverse play";
    byTime->destroy();
}

TEST_F(HostHttpOxVod, PlaysTheWholeRecordingThenReportsItsEnd)
{
    Host::CHttpVodStreamFactory factory(m_recordings);
    IHttpVodStream* vod = factory.create("ch1_20260101.mp4&download=true");
    ASSERT_NE(vod, nullptr);
    uint64_t size = 0;
    EXPECT_EQ(vod->getFileSize(size), 0);
    EXPECT_EQ(size, fs::file_size(m_folder.file("ch1_20260101.mp4")));
    Collected got;
    // At eight times speed the 4-second clip needs about half a second, far below the 20-second
    // limit of the wait.
    ASSERT_TRUE(vod->setSpeed(8.0f));
    ASSERT_TRUE(vod->start(HttpOxFrameProc(&Collected::onFrame, &got)));
    {
        // The inner block gives the mutex back before stop is called, so an onFrame still running
        // can finish.
        std::unique_lock<std::mutex> lock(got.mutex);
        ASSERT_TRUE(got.changed.wait_for(lock, std::chrono::seconds(20), [&] { return got.ended; }));
    }
    EXPECT_TRUE(vod->isPlayCompleted());
    // The reader keeps the AAC priming block the clip reader leaves out.
    EXPECT_NEAR(static_cast<double>(got.video + got.audio), static_cast<double>(m_clip.size()), 2.0);
    // The total alone would also match if each frame were counted as video.
    EXPECT_GT(got.audio, 0);
    EXPECT_EQ(vod->stop(HttpOxFrameProc(&Collected::onFrame, &got)), 0);
    vod->destroy();
}

} // namespace
