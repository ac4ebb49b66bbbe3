/*
 * Tests the host's recording reader directly, with no playback source above it. The factory opens
 * a recording by name, the reader is given its speed, seek or range, and start makes it push
 * frames to a Collector until an empty frame marks the end. Seeks, ranges and speeds answer with
 * true or false here, unlike the numeric answers of the playback sources. The tests destroy each
 * reader they open, before the Collector it reports to goes out of scope.
 */
#include "support/MissingPeer.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

using namespace Host;

namespace {

// Collects what a reader hands out and wakes the test at its end.
struct Collector {
    // Guards the fields below, because frames arrive on another thread than the one that waits and
    // counts.
    std::mutex mutex;
    std::condition_variable done;
    int frames = 0;
    bool ended = false;
    int64_t bytes = 0;

    void onFrame(const Stream::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An invalid or empty frame is the reader's end mark. It wakes the waiting test and is not
        // counted as a frame.
        if (!frame.valid() || frame.size() == 0) {
            ended = true;
            done.notify_all();
            return;
        }
        ++frames;
        bytes += static_cast<int64_t>(frame.size());
    }
    bool waitEnd(int seconds = 20)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition checks the flag as well, so an end that came before the wait is not
        // missed. The result is false if no end comes within the given seconds.
        return done.wait_for(lock, std::chrono::seconds(seconds), [this] { return ended; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    // Binds this object by its address, so the Collector has to outlive delivery to it.
    Stream::IStreamSource::FrameProc proc() { return Stream::IStreamSource::FrameProc(&Collector::onFrame, this); }
};

class RecordingSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string bytes;
        ASSERT_TRUE(TestSupport::readFile(clip, bytes));
        ASSERT_TRUE(TestSupport::writeFile(m_folder.file("rec1.mp4"), bytes));
        ASSERT_EQ(m_recordings.setFolder(m_folder.path()), 0);
    }

    // Returns null if the factory refuses the name. The caller owns the reader and ends it with
    // destroy.
    Stream::IStreamSource* open(const char* name = "rec1.mp4")
    {
        return dynamic_cast<Stream::IStreamSource*>(m_factory.create(std::string(name), std::string()));
    }

    TestSupport::CTempFolder m_folder{"flumen-recsrc"};
    // Declared before the factory, which is built from it.
    CRecordings m_recordings;
    CRecordingStreamSourceFactory m_factory{m_recordings};
};

} // namespace

TEST_F(RecordingSource, NamesOutsideTheFolderAreRefused)
{
    // These are std::string objects so that the name with a null byte keeps its tail: 8 + 1 + 1 =
    // 10 characters. A name that is merely missing is refused here at create, whereas a playback
    // source accepts it and fails in init.
    const std::string names[] = {"../rec1.mp4", "/etc/passwd", std::string("rec1.mp4\0x", 10), "sub/rec1.mp4",
                                 "..\\rec1.mp4", "missing.mp4", ""};
    for (const std::string& name : names)
        EXPECT_EQ(m_factory.create(name, std::string()), nullptr) << name;
    EXPECT_STREQ(m_factory.getClassID(), "Local.MediaFileStream");
}

TEST_F(RecordingSource, PlaysToTheEndWithPacketTypeTwo)
{
    Stream::IStreamSource* source = open();
    ASSERT_NE(source, nullptr);
    Fundus::CTime time;
    // Nothing read yet: no time to report.
    EXPECT_FALSE(source->getTime(time));
    // An object without any keys is a valid set of options.
    ASSERT_TRUE(source->setOptions(Json::Value(Json::objectValue)));
    Json::Value options;
    options["Pace"] = false;
    ASSERT_TRUE(source->setOptions(options));
    Collector collector;
    ASSERT_TRUE(source->start(collector.proc()));
    ASSERT_TRUE(collector.waitEnd());
    EXPECT_GT(collector.count(), 100);  // 4 s of 25 fps video plus audio
    int type = -1;
    ASSERT_TRUE(source->getPacketType(type));
    EXPECT_EQ(type, 2);
    ASSERT_TRUE(source->getTime(time));
    // The time of the last reading stays available after the end. For a 4 s clip, 3 leaves room
    // for rounding down.
    EXPECT_GE(time.makeTime(), 3u);
    // Stopping still succeeds after the recording has ended by itself.
    EXPECT_TRUE(source->stop(collector.proc()));
    source->destroy();
}

TEST_F(RecordingSource, SeekByTimeAndPositionMoveTheReadingPoint)
{
    for (int byPosition = 0; byPosition < 2; ++byPosition) {
        Stream::IStreamSource* source = open();
        ASSERT_NE(source, nullptr);
        Json::Value options;
        options["Pace"] = false;
        ASSERT_TRUE(source->setOptions(options));
        if (byPosition) {
            std::string bytes;
            ASSERT_TRUE(TestSupport::readFile(m_folder.file("rec1.mp4"), bytes));
            // The second argument says where the offset counts from, with the values that fseek
            // commonly has: 0 for the start, 2 for the end. The file is read just to learn its
            // size.
            ASSERT_TRUE(source->seek(static_cast<uint32_t>(bytes.size() / 2), 0));
        } else {
            ASSERT_TRUE(source->seekByTime(Fundus::CTime(2)));
        }
        Collector collector;
        ASSERT_TRUE(source->start(collector.proc()));
        ASSERT_TRUE(collector.waitEnd());
        // From the middle on, well under the frames of the whole clip.
        EXPECT_GT(collector.count(), 10) << byPosition;
        EXPECT_LT(collector.count(), 200) << byPosition;
        source->destroy();
    }
}

TEST_F(RecordingSource, PausedReaderDeliversNothingUntilResumed)
{
    Stream::IStreamSource* source = open();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->setSpeed(8.0f));
    float speed = 0;
    ASSERT_TRUE(source->getSpeed(speed));
    EXPECT_FLOAT_EQ(speed, 8.0f);
    // Zero and negative speeds are refused.
    EXPECT_FALSE(source->setSpeed(0.0f));
    EXPECT_FALSE(source->setSpeed(-1.0f));
    Collector collector;
    // Accepted before start, but it does not carry over into the play that start begins.
    ASSERT_TRUE(source->pause());
    ASSERT_TRUE(source->start(collector.proc()));
    // start begins a new play, unpaused; pause it at once.
    ASSERT_TRUE(source->pause());
    const int atPause = collector.count();
    // At 8 times the speed, 200 ms would cover 1.6 s of the recording, about 40 pictures, so a
    // pause that did not hold would be plain to see.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(collector.count(), atPause + 1);  // one may be in flight
    ASSERT_TRUE(source->resume());
    ASSERT_TRUE(collector.waitEnd());
    EXPECT_GT(collector.count(), 100);
    source->destroy();
}

TEST_F(RecordingSource, StopEndsDeliveryAndStartPlaysOn)
{
    Stream::IStreamSource* source = open();
    ASSERT_NE(source, nullptr);
    Collector first;
    // Runs at the normal pace, so the 4 s clip cannot have ended by the time stop is called on the
    // next line.
    ASSERT_TRUE(source->start(first.proc()));
    EXPECT_TRUE(source->stop(first.proc()));
    // stop sends no end mark; the empty frame is kept for the end of the recording.
    EXPECT_FALSE(first.ended);
    Json::Value options;
    options["Pace"] = false;
    ASSERT_TRUE(source->setOptions(options));
    // A new Collector, so that frames and the end flag of the first play cannot satisfy the checks
    // on the second.
    Collector second;
    ASSERT_TRUE(source->start(second.proc()));
    ASSERT_TRUE(second.waitEnd());
    source->destroy();
}

// The range plays from its start to its end only; the end is reported as
// the file's end would be.
TEST_F(RecordingSource, RangeLimitsThePlayback)
{
    Stream::IStreamSource* source = open();
    ASSERT_NE(source, nullptr);
    Json::Value options;
    options["Pace"] = false;
    ASSERT_TRUE(source->setOptions(options));
    // A range whose end lies before its start is refused.
    EXPECT_FALSE(source->setRange(Fundus::CTime(3), Fundus::CTime(1)));
    ASSERT_TRUE(source->setRange(Fundus::CTime(1), Fundus::CTime(2)));
    Collector collector;
    ASSERT_TRUE(source->start(collector.proc()));
    ASSERT_TRUE(collector.waitEnd());
    // One second holds about 25 pictures plus audio. The whole clip would go past the upper limit
    // of 120 only with its audio counted, which Collector does.
    EXPECT_GT(collector.count(), 20);
    EXPECT_LT(collector.count(), 120);
    uint64_t utc = 0;
    // The same reading time as a plain number of seconds. It must not have passed the range's end
    // at 2.
    ASSERT_TRUE(source->getTimeEx(utc));
    EXPECT_LE(utc, 2u);
    int type = -1;
    ASSERT_TRUE(source->getPacketType(type));
    EXPECT_EQ(type, 2);
    source->destroy();
}

// Seeking to the end and to the start gives the recording's last and first
// times, which is how a playback source measures it.
TEST_F(RecordingSource, SeekToEndAndStartReportsTheRange)
{
    Stream::IStreamSource* source = open();
    ASSERT_NE(source, nullptr);
    // Offset 0 from the end: the time can be read straight after the seek, with no start.
    ASSERT_TRUE(source->seek(0, 2));
    Fundus::CTime end;
    ASSERT_TRUE(source->getTime(end));
    EXPECT_GE(end.makeTime(), 3u);
    ASSERT_TRUE(source->seek(0, 0));
    Fundus::CTime begin;
    ASSERT_TRUE(source->getTime(begin));
    EXPECT_EQ(begin.makeTime(), 0u);
    // Origin 1 is refused; 0 and 2 are the ones used here.
    EXPECT_FALSE(source->seek(0, 1));
    source->destroy();
}

// Measured as a playback source measures it, the reader then plays the
// whole recording from its start.
TEST_F(RecordingSource, PlaysFromTheStartAfterMeasuring)
{
    Stream::IStreamSource* source = open();
    ASSERT_NE(source, nullptr);
    Fundus::CTime t;
    // The order matters: the end is measured first and the start second, which leaves the reading
    // point at the start for the play below.
    ASSERT_TRUE(source->seek(0, 2));
    ASSERT_TRUE(source->getTime(t));
    ASSERT_TRUE(source->seek(0, 0));
    ASSERT_TRUE(source->getTime(t));
    ASSERT_TRUE(source->setSpeed(8.0f));
    Collector collector;
    ASSERT_TRUE(source->start(collector.proc()));
    ASSERT_TRUE(collector.waitEnd());
    // More than 100 frames show that the play began at the start; from the end there would be next
    // to nothing left to deliver.
    EXPECT_GT(collector.count(), 100);
    source->destroy();
}
