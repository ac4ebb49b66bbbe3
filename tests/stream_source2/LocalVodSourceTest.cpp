/*
 * Runs the local playback source against a short clip and checks what reaches its two callbacks,
 * numbered events and media frames. The usual path is create, init with the event procedure, wait
 * for event 12, enable media indexes, start with the frame procedure and wait for event 11, the
 * end of the recording. One answer convention runs through the tests: control operations such as
 * pause and setSpeed give 1 when carried out, 0 when the reader refuses and -1 when there is no
 * reader. A source made by describe is destroyed in TearDown; a test that calls create itself also
 * destroys the result.
 */
#include "support/MissingPeer.h"
#include "PlaybackFixture.h"
#include "StreamSource/LocalVodStreamSource.h"
#include "StreamSource/SourceSettings.h"
#include "StreamSource/StreamSourceCreation.h"

#include <thread>

using namespace Ostrel::Flumen;
using PlaybackTest::Events;
using PlaybackTest::Frames;

namespace {

class LocalVodSource : public PlaybackTest::RecordingsHost {
protected:
    // The source holds callbacks into m_events and m_frames, so it is destroyed here, while those
    // members still exist and the reader factory is still registered.
    void TearDown() override
    {
        if (m_source)
            m_source->destroy();
        // The settings are global: without this reset, the startChannel set by one test would
        // carry over into the next.
        setStreamSourceSettings(StreamSourceSettings());
        RecordingsHost::TearDown();
    }

    // Creates, inits and waits for the SDP; the source is kept for TearDown.
    Corsa::IVodStreamSource* describe(const char* content)
    {
        // Kept before init is tried, so that a source whose init fails or whose SDP never comes is
        // still destroyed. Call describe once per test, as a second call would overwrite the
        // pointer.
        m_source = CLocalVodStreamSource::create(content);
        if (!m_source)
            return nullptr;
        if (m_source->init(m_events.proc()) != 0)
            return nullptr;
        // A 0 from init does not yet mean that the SDP is there. Callers read the event texts and
        // enable media right after this, so the wait belongs here.
        if (!m_events.waitFor(12))
            return nullptr;
        return m_source;
    }
    void enableAll()
    {
        // The clip's video is index 0 and its audio index 1. The results are not looked at, so it
        // does not matter how indexes 2 and 3 are answered.
        for (int i = 0; i < 4; ++i)
            m_source->enableOneMedia(i);
    }
    // Seconds of the recording between two reading positions.
    double readingPosition()
    {
        // Takes a single reading and returns it as it is. A result of -1.0 means that getTime
        // failed, so callers check for a negative value before using it.
        Fundus::CTime t;
        return m_source->getTime(t) == 0 ? static_cast<double>(t.makeTime()) : -1.0;
    }

    // Owned by the fixture once describe has set it; null in tests that create their own sources.
    Corsa::IVodStreamSource* m_source = nullptr;
    Events m_events;
    Frames m_frames;
};

} // namespace

TEST_F(LocalVodSource, FilePlaybackIsDescribedThenPlaysToItsEnd)
{
    ASSERT_NE(describe("rec1.mp4"), nullptr);
    EXPECT_EQ(m_events.count(0), 1);
    EXPECT_EQ(m_events.count(1), 0);
    const std::string sdp = m_events.text(0);
    EXPECT_NE(sdp.find("m=video"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=range:npt=0-"), std::string::npos) << sdp;
    // The same SDP text comes with event 0 and with event 12.
    EXPECT_EQ(m_events.text(12), sdp);

    // This overload answers in microseconds: a clip of about 4 s must measure between 3000000 and
    // 5000000.
    uint64_t duration = 0;
    EXPECT_EQ(m_source->getFileRange(duration), 0);
    EXPECT_GE(duration, 3000000u);
    EXPECT_LE(duration, 5000000u);
    // The int64_t overload does not give the size of the file but an open range, from 0 up to the
    // largest int64_t.
    int64_t first = -1, last = -1;
    EXPECT_EQ(m_source->getFileRange(first, last), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0x7fffffffffffffffLL);

    enableAll();
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    // At 8 times the speed the 4 s clip needs about half a second, which keeps the wait below
    // short.
    EXPECT_EQ(m_source->setSpeed(8.0f), 1);
    ASSERT_TRUE(m_events.waitFor(11));
    // 4 s at 25 pictures a second make about 100, so 50 leaves a wide margin.
    EXPECT_GT(m_frames.at(0), 50);  // 4 s of 25 fps video
    EXPECT_GT(m_frames.at(1), 50);  // and its audio
    EXPECT_EQ(m_events.count(4), 0);
    EXPECT_EQ(m_events.count(1), 0);
    std::string info;
    EXPECT_EQ(m_source->getErrinfo(info, nullptr), 0);
    EXPECT_NE(info.find("videoinitcount:"), std::string::npos) << info;
}

TEST_F(LocalVodSource, StartBeforeTheDescriptionIsRefused)
{
    // Created but never given a successful init, so it has no reader during the whole test. It
    // stays out of m_source and is destroyed at the end.
    Corsa::IVodStreamSource* source = CLocalVodStreamSource::create("rec1.mp4");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->start(m_frames.proc()), -1);
    // No reader yet: control operations answer -1, not a refusal.
    EXPECT_EQ(source->pause(), -1);
    EXPECT_EQ(source->setSpeed(2.0f), -1);
    Fundus::CTime t;
    EXPECT_EQ(source->getTime(t), -1);
    // An empty event procedure makes init itself fail, since there would be nowhere to report the
    // SDP.
    EXPECT_EQ(source->init(Corsa::SourceEventProc()), -1);
    source->destroy();
}

TEST_F(LocalVodSource, PauseHoldsDeliveryUntilResume)
{
    ASSERT_NE(describe("rec1.mp4"), nullptr);
    enableAll();
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    EXPECT_EQ(m_source->pause(), 1);
    const int atPause = m_frames.count();
    // At normal speed 300 ms would bring about 7 pictures (0.3 * 25) plus audio, well above the
    // two late frames allowed below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(m_frames.count(), atPause + 2);  // frames already on their way
    EXPECT_EQ(m_events.count(11), 0);
    EXPECT_EQ(m_source->resume(), 1);
    EXPECT_EQ(m_source->setSpeed(8.0f), 1);
    ASSERT_TRUE(m_events.waitFor(11));
    EXPECT_GT(m_frames.count(), atPause + 50);
}

// Speed and scale reach the reader; at half speed the recording cannot move
// faster than half the wall clock (load only slows it further).
TEST_F(LocalVodSource, SpeedAndScaleSetThePace)
{
    ASSERT_NE(describe("rec1.mp4"), nullptr);
    enableAll();
    // Set before start, and expected to hold for the play that follows.
    EXPECT_EQ(m_source->setSpeed(0.5f), 1);
    float speed = 0;
    EXPECT_EQ(m_source->getSpeed(speed), 1);
    EXPECT_FLOAT_EQ(speed, 0.5f);
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    // The elapsed time is measured rather than taken as 1.5 s, because a sleep may last longer and
    // the recording would then rightly have moved farther.
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double position = readingPosition();
    // Rules out the -1.0 of a failed reading, which would otherwise pass the upper limit below.
    ASSERT_GE(position, 0.0);
    EXPECT_LE(position, 0.5 * wall + 1.0);

    // Scale and speed act on one value: after setScale(2.0f), getSpeed reports 2.0.
    EXPECT_EQ(m_source->setScale(2.0f), 1);
    EXPECT_EQ(m_source->getSpeed(speed), 1);
    EXPECT_FLOAT_EQ(speed, 2.0f);
    EXPECT_EQ(m_source->setSpeed(2.0f), 1);
    // The reader refuses speeds it cannot play: a refusal, not a failure.
    EXPECT_EQ(m_source->setSpeed(0.0f), 0);
    EXPECT_EQ(m_source->setScale(-1.0f), 0);
    // The two refused values do not stop the play, which still reaches its end.
    ASSERT_TRUE(m_events.waitFor(11));
}

TEST_F(LocalVodSource, SeekByTimeAndByPositionSkipTheStart)
{
    for (int byPosition = 0; byPosition < 2; ++byPosition) {
        // New collectors for each round keep the first round's events and frames out of the second
        // round's counts. The source is destroyed at the end of the round, before they go out of
        // scope.
        Events events;
        Frames frames;
        Corsa::IVodStreamSource* source = CLocalVodStreamSource::create("rec1.mp4");
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->init(events.proc()), 0);
        ASSERT_TRUE(events.waitFor(12));
        source->enableOneMedia(0);
        // The two seeks report success differently: seekByByte gives 1, as the control operations
        // do, while seekByTime gives 0.
        if (byPosition)
            EXPECT_EQ(source->seekByByte(static_cast<int64_t>(m_bytes.size() / 2)), 1);
        else
            EXPECT_EQ(source->seekByTime(Fundus::CTime(static_cast<uint64_t>(2))), 0);
        // The new position can be read before start. One second is enough here although the time
        // seek asks for two, which leaves room for landing a little early.
        Fundus::CTime at;
        ASSERT_EQ(source->getTime(at), 0);
        EXPECT_GE(at.makeTime(), 1u) << byPosition;
        ASSERT_EQ(source->start(frames.proc()), 0);
        EXPECT_EQ(source->setSpeed(8.0f), 1);
        ASSERT_TRUE(events.waitFor(11)) << byPosition;
        // From the middle on: well under the 100 pictures of the whole clip.
        EXPECT_GT(frames.at(0), 10) << byPosition;
        EXPECT_LT(frames.at(0), 80) << byPosition;
        std::string info;
        source->getErrinfo(info, nullptr);
        EXPECT_NE(info.find("[playcurtime:"), std::string::npos) << info;
        source->destroy();
    }
}

// A time section names the channel's recording and its start and end; the
// range is cut to the section and the playback ends at its end.
TEST_F(LocalVodSource, TimeSectionPlaysFromItsStartToItsEnd)
{
    addRecording("ch0_20260105.mp4", m_bytes);
    // Has to be set before describe, which resolves the channel. With startChannel 0, channel=1 in
    // the content finds the recording named ch0, and the name's 20260105 is the day of the start
    // time.
    StreamSourceSettings settings;
    settings.startChannel = 0;
    setStreamSourceSettings(settings);
    ASSERT_NE(describe("cam/playback?channel=1&starttime=2026_01_05_10_00_00&endtime=2026_01_05_10_00_02"),
              nullptr);
    Fundus::CTime begin, end;
    ASSERT_EQ(m_source->getFileRange(begin, end), 0);
    EXPECT_EQ(begin, Fundus::CTime(2026, 1, 5, 10, 0, 0));
    EXPECT_EQ(end, Fundus::CTime(2026, 1, 5, 10, 0, 2));
    uint64_t duration = 0;
    m_source->getFileRange(duration);
    // Two seconds in microseconds: the section decides the length, not the 4 s clip behind it. In
    // the SDP the same range is counted from zero, as 0-2.
    EXPECT_EQ(duration, 2000000u);
    EXPECT_NE(m_events.text(0).find("npt=0-2"), std::string::npos) << m_events.text(0);
    enableAll();
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    EXPECT_EQ(m_source->setSpeed(8.0f), 1);
    ASSERT_TRUE(m_events.waitFor(11));
    // Two seconds hold about 50 pictures. The upper limit of 80 stays below the 100 of the whole
    // clip, so a play that ignored the section's end would fail.
    EXPECT_GT(m_frames.at(0), 20);
    EXPECT_LT(m_frames.at(0), 80);
}

// A section without an end asks for two hours; a channel without a
// recording gets no reader.
TEST_F(LocalVodSource, TimeSectionWithoutEndOrRecording)
{
    Corsa::IVodStreamSource* source = CLocalVodStreamSource::create("cam/playback?channel=3&starttime=2026_01_05_10_00_00");
    ASSERT_NE(source, nullptr);
    Events events;
    // create accepts the content because it is well formed; the missing recording shows up in
    // init. The source remains usable for questions and still has to be destroyed.
    EXPECT_EQ(source->init(events.proc()), -1);
    auto* vod = dynamic_cast<CLocalVodStreamSource*>(source);
    ASSERT_NE(vod, nullptr);
    // 10:00 plus two hours gives 12:00. The parsed request is kept even though init failed.
    EXPECT_EQ(vod->playbackInfo().timeInfo.endTime, Fundus::CTime(2026, 1, 5, 12, 0, 0));
    std::string info;
    source->getErrinfo(info, nullptr);
    EXPECT_NE(info.find("[createComponentObject failed][get data source failed]"), std::string::npos) << info;
    source->destroy();
}

TEST_F(LocalVodSource, RecordingNamesThatLeaveTheFolderAreRefused)
{
    // Covers parent folders with both kinds of slash, absolute paths, a subfolder, percent-encoded
    // dots and an encoded null byte, a drive prefix and an empty name. The entries with
    // srctype=raw repeat the check for raw playback, where the name is the text before the marker.
    const char* contents[] = {"../rec1.mp4", "/etc/rec1.mp4", "sub/rec1.mp4", "..\\rec1.mp4", "%2e%2e/rec1.mp4",
                              "../rec1.mp4&srctype=raw", "/tmp/x.bin&srctype=raw", "a%00b&srctype=raw",
                              "c:rec1.bin&srctype=raw", "&srctype=raw"};
    for (const char* content : contents) {
        Corsa::IVodStreamSource* source = CLocalVodStreamSource::create(content);
        // An expectation rather than an assertion, so the remaining names are still tried after a
        // failure, and a source made by mistake is destroyed.
        EXPECT_EQ(source, nullptr) << content;
        if (source)
            source->destroy();
    }
    EXPECT_EQ(CLocalVodStreamSource::create(nullptr), nullptr);
    // The length is given so that the part after the null byte stays in the string: 8 + 1 + 4 =
    // 13. Without it the string would end at the null and be an acceptable name.
    EXPECT_FALSE(isBareRecordingName(std::string("rec1.mp4\0../x", 13)));
    EXPECT_FALSE(isBareRecordingName(std::string("rec\x01.mp4")));
    EXPECT_FALSE(isBareRecordingName(""));
    EXPECT_TRUE(isBareRecordingName("rec1.mp4"));
    EXPECT_TRUE(isBareRecordingName("clip 2026-01-05_10.mp4"));
}

TEST_F(LocalVodSource, MissingOrUnreadableRecordingFailsInit)
{
    addRecording("junk.mp4", std::string(4096, 'x'));
    for (const char* name : {"missing.mp4", "junk.mp4"}) {
        Corsa::IVodStreamSource* source = CLocalVodStreamSource::create(name);
        ASSERT_NE(source, nullptr) << name;
        Events events;
        // Both names are well formed, so create succeeds and the failure comes from init. It is
        // told by the return value alone, with no event.
        EXPECT_EQ(source->init(events.proc()), -1) << name;
        EXPECT_TRUE(events.all().empty());
        source->destroy();
    }
}

// A recording damaged half-way plays what it can and then ends as any
// recording does, with no error event.
TEST_F(LocalVodSource, RecordingThatBreaksMidPlayEndsCleanly)
{
    // MPEG-TS has no central index, so the first half of such a file still reads as media. An MP4
    // cut in the same way could lose the index it needs.
    const std::string ts = TestSupport::testMediaFile("h264_aac.ts");
    if (ts.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::string bytes;
    ASSERT_TRUE(TestSupport::readFile(ts, bytes));
    // The reader goes by the bytes, not by the name's extension.
    addRecording("cut.mp4", bytes.substr(0, bytes.size() / 2));
    ASSERT_NE(describe("cut.mp4"), nullptr);
    enableAll();
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    EXPECT_EQ(m_source->setSpeed(8.0f), 1);
    ASSERT_TRUE(m_events.waitFor(11));
    EXPECT_GT(m_frames.count(), 5);
    EXPECT_EQ(m_events.count(4), 0);
}

TEST_F(LocalVodSource, StopAndStartAgainPlaysOn)
{
    ASSERT_NE(describe("rec1.mp4"), nullptr);
    enableAll();
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    EXPECT_EQ(m_source->stop(), 0);
    // Stopping is not reported as an end; event 11 is left for the second play to send.
    EXPECT_EQ(m_events.count(11), 0);
    // Starting again needs no new init and no new enabling of media.
    ASSERT_EQ(m_source->start(m_frames.proc()), 0);
    EXPECT_EQ(m_source->setSpeed(8.0f), 1);
    ASSERT_TRUE(m_events.waitFor(11));
    // Media never enabled get nothing; out-of-table indexes are refused.
    EXPECT_EQ(m_frames.at(5), 0);
    EXPECT_EQ(m_source->enableOneMedia(8), -1);
    EXPECT_EQ(m_source->disableOneMedia(-1), -1);
}

TEST_F(LocalVodSource, DefaultCreationProcedureMakesPlaybackSources)
{
    Corsa::IVodStreamSource* source = defaultVodStreamSourceCreateProc("rec1.mp4");
    ASSERT_NE(source, nullptr);
    EXPECT_NE(dynamic_cast<CLocalVodStreamSource*>(source), nullptr);
    source->destroy();
    source = createVodStreamSource("rec1.mp4&srctype=raw");
    ASSERT_NE(source, nullptr);
    source->destroy();
    // Content that asks for live video is not a playback request and gives null, as a null pointer
    // does.
    EXPECT_EQ(defaultVodStreamSourceCreateProc("cam/realmonitor?channel=1&subtype=0"), nullptr);
    EXPECT_EQ(defaultVodStreamSourceCreateProc(nullptr), nullptr);
}
