#include "support/MissingPeer.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"
#include "media/LoopingReader.h"
#include "media/MediaFileWriter.h"
#include "media/PrivateFrameMaker.h"
#include "media/PrivateFrameParser.h"
#include "support/Ffprobe.h"
#include "support/TestMedia.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Host;
using TestSupport::testMediaFile;

namespace {

// Looping hands out the clip again and again with time stamps that keep
// rising per kind, across every loop.
TEST(LoopingReader, TimeStampsKeepRisingAcrossLoops)
{
    for (const char* file : {"h264_aac.mp4", "h264_aac.ts", "g711u.wav"}) {
        std::string clip = testMediaFile(file);
        if (clip.empty()) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        }
        CLoopingReader reader;
        ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
        int64_t last[2] = {-1, -1};
        int keys = 0;
        ElementaryFrame frame;
        while (reader.loops() < 3) {
            ASSERT_EQ(reader.readFrame(frame), 0) << file << ": " << reader.lastError();
            EXPECT_FALSE(frame.discard);
            int kind = frame.isVideo() ? 0 : 1;
            ASSERT_GT(frame.ptsUs, last[kind]) << file << " loop " << reader.loops();
            last[kind] = frame.ptsUs;
            keys += frame.isVideo() && frame.key;
        }
        // Three passes of a 4-second clip.
        int64_t newest = std::max(last[0], last[1]);
        EXPECT_GT(newest, 11900000) << file;
        EXPECT_LT(newest, 12200000) << file;
        if (reader.info().hasVideo) {
            EXPECT_GE(keys, 12) << file;
        }
        ASSERT_EQ(reader.rewind(), 0);
        ASSERT_EQ(reader.readFrame(frame), 0);
        EXPECT_LT(frame.ptsUs, 50000);
    }
}

// Passes played from the first pass's frames in memory hand out what reading
// the file again on every pass does, frame for frame and time stamp for time
// stamp, whether the first pass was read ahead or as played; a limit the clip
// does not fit in (far too small to try, or reached part way through the
// first pass, with frames read ahead and not handed out yet) falls back to
// reading, and rewinding starts over either way.
TEST(LoopingReader, HeldPassesMatchPassesReadAgain)
{
    struct LimitCase {
        size_t limit;
        int readAheads; // after each frame handed out
        bool held;
    };
    for (const char* file : {"h264_aac.mp4", "h264_aac.ts", "g711u.wav"}) {
        std::string clip = testMediaFile(file);
        if (clip.empty()) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        }
        // Reference: every pass read from the file.
        std::vector<ElementaryFrame> reference;
        {
            CLoopingReader reader(0);
            ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
            EXPECT_FALSE(reader.readAhead()); // far too large to hold: not even tried
            ElementaryFrame frame;
            while (reader.loops() < 3) {
                ASSERT_EQ(reader.readFrame(frame), 0) << file << ": " << reader.lastError();
                reference.push_back(frame);
            }
        }
        // What the whole pass takes held; three quarters of it is given up
        // part way, with frames read ahead and not handed out yet.
        size_t whole = 0;
        {
            CLoopingReader reader;
            ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
            while (reader.readAhead()) {
            }
            ASSERT_TRUE(reader.playsFromMemory());
            whole = reader.heldBytes();
        }
        const size_t partway = whole / 4 * 3;
        const LimitCase cases[] = {
            {CLoopingReader::defaultHeldBytesLimit, 0, true}, {CLoopingReader::defaultHeldBytesLimit, 3, true},
            {CLoopingReader::defaultHeldBytesLimit, 1000, true}, {whole, 1000, true},
            {partway, 0, false}, {partway, 3, false}, {partway, 1000, false},
        };
        for (const LimitCase& c : cases) {
            SCOPED_TRACE(testing::Message() << file << " limit " << c.limit << " read-aheads " << c.readAheads);
            CLoopingReader reader(c.limit);
            ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
            ElementaryFrame frame; // reused, as a channel does
            // The second round takes the reader's own frames, as a channel
            // does: each is held through the read-aheads that follow it,
            // and must still be what was handed out.
            std::shared_ptr<const ElementaryFrame> held;
            int64_t shiftUs = 0;
            for (int round = 0; round < 2; ++round) {
                for (size_t i = 0; i < reference.size(); ++i) {
                    if (round == 0) {
                        ASSERT_EQ(reader.readFrame(frame), 0) << reader.lastError();
                    } else {
                        held.reset();
                        ASSERT_EQ(reader.nextFrame(held, shiftUs), 0) << reader.lastError();
                    }
                    const ElementaryFrame& got = round == 0 ? frame : *held;
                    const int64_t shift = round == 0 ? 0 : shiftUs;
                    const ElementaryFrame& want = reference[i];
                    ASSERT_EQ(got.ptsUs + shift, want.ptsUs) << "frame " << i;
                    ASSERT_EQ(got.dtsUs + shift, want.dtsUs) << "frame " << i;
                    ASSERT_EQ(got.codec, want.codec) << "frame " << i;
                    ASSERT_EQ(got.key, want.key) << "frame " << i;
                    ASSERT_EQ(got.durationUs, want.durationUs) << "frame " << i;
                    ASSERT_EQ(got.data, want.data) << "frame " << i;
                    for (int k = 0; k < c.readAheads && reader.readAhead(); ++k) {
                    }
                    ASSERT_EQ(got.ptsUs + shift, want.ptsUs) << "frame " << i << " after reading ahead";
                    ASSERT_EQ(got.data, want.data) << "frame " << i << " after reading ahead";
                }
                EXPECT_EQ(reader.loops(), 3);
                EXPECT_EQ(reader.playsFromMemory(), c.held);
                EXPECT_FALSE(reader.readAhead());
                ASSERT_EQ(reader.rewind(), 0);
                EXPECT_EQ(reader.loops(), 0);
            }
        }
    }
}

// Two loops of a clip, packed and unpacked as a channel does, make one file
// that decodes without error and whose time stamps rise through the seam.
TEST(LoopingReader, LoopedFramesDecodeAcrossTheSeam)
{
    std::string clip = testMediaFile("h265_aac.mp4");
    if (clip.empty() || !TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "test media or ffprobe missing";
    CLoopingReader reader;
    ASSERT_EQ(reader.open(clip), 0);
    CPrivateFrameMaker maker;
    maker.setVideoInfo(reader.info().video);
    maker.setAudioInfo(reader.info().audio);
    TestSupport::CTempFolder folder;
    CMediaFileWriter raw, muxed;
    ASSERT_EQ(raw.open(folder.file("loop.h265")), 0);
    ASSERT_EQ(muxed.open(folder.file("loop.mp4")), 0);
    muxed.setVideoInfo(reader.info().video);
    muxed.setAudioInfo(reader.info().audio);
    CPrivateFrameParser parser;
    long videoFrames = 0;
    ElementaryFrame frame, back;
    for (uint32_t sequence = 0; reader.loops() < 2; ++sequence) {
        ASSERT_EQ(reader.readFrame(frame), 0);
        if (reader.loops() >= 2)
            break;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(maker.make(frame, sequence, static_cast<uint64_t>(frame.ptsUs / 1000), 0, bytes));
        ASSERT_EQ(parser.toElementary(bytes.data(), bytes.size(), back), 0) << parser.error();
        ASSERT_EQ(raw.write(back), 0);
        ASSERT_EQ(muxed.write(back), 0) << muxed.lastError();
        videoFrames += back.isVideo();
    }
    ASSERT_EQ(raw.close(), 0);
    ASSERT_EQ(muxed.close(), 0) << muxed.lastError();
    EXPECT_EQ(TestSupport::countDecodedFrames(folder.file("loop.h265"), "v:0"), videoFrames);
    std::vector<TestSupport::ProbePacket> packets;
    ASSERT_TRUE(TestSupport::probePackets(folder.file("loop.mp4"), "v:0", packets));
    ASSERT_EQ(static_cast<long>(packets.size()), videoFrames);
    for (size_t i = 1; i < packets.size(); ++i)
        ASSERT_GT(packets[i].ptsTime, packets[i - 1].ptsTime) << i;
    EXPECT_NEAR(packets.back().ptsTime, 7.96, 0.05);
}

// Collects what a live stream delivers.
class CFrameSink {
public:
    void onFrame(const HostFrame& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(frame);
        changed.notify_all();
        if (holdMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        running = false;
    }
    bool waitFor(size_t count, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frames.size() >= count; });
    }
    HostFrameProc proc() { return HostFrameProc(&CFrameSink::onFrame, this); }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HostFrame> frames;
    std::atomic<int> holdMs{0};
    std::atomic<bool> running{false};
};

TEST(LiveStream, DeliversPrivateFramesInRealTimeWithFreshStamps)
{
    std::string clip = testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CLiveStream stream(0, 0);
    ASSERT_EQ(stream.open(clip), 0) << stream.lastError();
    CFrameSink sink;
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(stream.attach(sink.proc()), 0);
    EXPECT_EQ(stream.attach(sink.proc()), -2);
    // 25 video frames and about 47 audio blocks make one second.
    ASSERT_TRUE(sink.waitFor(60));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(stream.detach(sink.proc()), 0);
    EXPECT_EQ(stream.detach(sink.proc()), -1);
    EXPECT_GT(elapsed, 0.4); // paced, not read as fast as the disk goes

    std::lock_guard<std::mutex> lock(sink.mutex);
    CPrivateFrameParser parser;
    bool firstVideo = true;
    uint64_t last[2] = {0, 0};
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        const HostFrame& f = sink.frames[i];
        EXPECT_EQ(f.sequence, i);
        PrivateFrameView view;
        ASSERT_EQ(parser.parse(f.packet.getBuffer(), f.packet.size(), view), 0) << parser.error();
        EXPECT_EQ(view.sequence, f.sequence);
        EXPECT_EQ(view.msCounter, static_cast<uint16_t>(f.ptsMs));
        EXPECT_NEAR(f.utc, now, 30.0);
        int kind = f.type == 'A' ? 1 : 0;
        if (last[kind] != 0) {
            EXPECT_GT(f.ptsMs, last[kind]);
        }
        last[kind] = f.ptsMs;
        if (kind == 0 && firstVideo) {
            EXPECT_EQ(f.type, 'I');
            firstVideo = false;
        }
        Corsa::CMediaFrame media = toMediaFrame(f);
        EXPECT_EQ(media.getType(), f.type);
        EXPECT_EQ(media.getPts(0), f.ptsMs);
        EXPECT_EQ(media.size(), f.packet.size());
    }
}

// detach() from another thread waits while the procedure runs; inside the
// procedure it returns at once instead of waiting for itself.
TEST(LiveStream, DetachWaitsForARunningProcedure)
{
    std::string clip = testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CLiveStream stream(0, 0);
    ASSERT_EQ(stream.open(clip), 0);

    struct CSlowSink {
        std::atomic<int> inside{0};
        std::atomic<int> calls{0};
        std::atomic<bool> afterDetach{false};
        void onFrame(const HostFrame&)
        {
            if (afterDetach)
                violated = true;
            inside = 1;
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            inside = 0;
        }
        std::atomic<bool> violated{false};
    } slow;
    HostFrameProc proc(&CSlowSink::onFrame, &slow);
    ASSERT_EQ(stream.attach(proc), 0);
    TestSupport::waitUntil([&] { return slow.inside != 0; }, std::chrono::seconds(20));
    ASSERT_EQ(slow.inside, 1);
    ASSERT_EQ(stream.detach(proc), 0);
    EXPECT_EQ(slow.inside, 0);
    slow.afterDetach = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(slow.violated);

    struct CSelfDetach {
        CLiveStream* stream = nullptr;
        HostFrameProc self;
        std::atomic<int> result{1};
        std::atomic<int> calls{0};
        void onFrame(const HostFrame&)
        {
            ++calls;
            result = stream->detach(self);
        }
    } selfDetach;
    selfDetach.stream = &stream;
    selfDetach.self = HostFrameProc(&CSelfDetach::onFrame, &selfDetach);
    ASSERT_EQ(stream.attach(selfDetach.self), 0);
    TestSupport::waitUntil([&] { return selfDetach.result == 0; }, std::chrono::seconds(20));
    EXPECT_EQ(selfDetach.result, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(selfDetach.calls, 1);
    EXPECT_EQ(stream.consumers(), 0);
}

// Other viewers must see the file as it is: a key-frame request changes
// nothing in what the stream delivers, it is only counted.
TEST(LiveStream, KeyFrameRequestLeavesTheStreamAlone)
{
    std::string clip = testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    CLiveStream asked(0, 0);
    CLiveStream quiet(0, 1);
    ASSERT_EQ(asked.open(clip), 0);
    ASSERT_EQ(quiet.open(clip), 0);
    CFrameSink askedSink;
    CFrameSink quietSink;
    ASSERT_EQ(asked.attach(askedSink.proc()), 0);
    ASSERT_EQ(quiet.attach(quietSink.proc()), 0);
    ASSERT_TRUE(askedSink.waitFor(10));
    for (int i = 0; i < 3; ++i)
        asked.requestKeyFrame();
    ASSERT_TRUE(askedSink.waitFor(80));
    ASSERT_TRUE(quietSink.waitFor(80));
    asked.close();
    quiet.close();
    EXPECT_EQ(asked.keyFrameRequests(), 3u);
    std::lock_guard<std::mutex> lockAsked(askedSink.mutex);
    std::lock_guard<std::mutex> lockQuiet(quietSink.mutex);
    // The same frames in the same order: types and sizes match one for one.
    for (size_t i = 0; i < 80; ++i) {
        EXPECT_EQ(askedSink.frames[i].type, quietSink.frames[i].type) << i;
        EXPECT_EQ(askedSink.frames[i].packet.size(), quietSink.frames[i].packet.size()) << i;
    }
}

TEST(LiveStream, RefusesFilesItCannotPlay)
{
    TestSupport::CTempFolder folder;
    ASSERT_TRUE(TestSupport::writeFile(folder.file("text.mp4"), "not a video at all"));
    CLiveStream stream(0, 0);
    EXPECT_EQ(stream.open(folder.file("text.mp4")), -1);
    EXPECT_FALSE(stream.lastError().empty());
    CFrameSink sink;
    EXPECT_EQ(stream.attach(sink.proc()), -1);
    EXPECT_EQ(stream.attach(HostFrameProc()), -1);
}

// A fed stream delivers on the feeder's own thread: nothing before
// consumers come, nothing before a key frame, then every frame in order
// with the stream's own stamps; a procedure may detach itself, and a
// closed stream takes no more frames.
TEST(LiveStream, FedStreamDeliversOnTheFeedersThreadFromAKeyFrameOn)
{
    MediaInfo info;
    info.hasVideo = true;
    info.video = {MediaCodec::h264, 320, 240, 25, 0};
    CLiveStream stream(1, 0);
    MediaInfo audioOnly;
    audioOnly.hasAudio = true;
    audioOnly.audio.codec = MediaCodec::aac;
    EXPECT_EQ(stream.openFed("relay", audioOnly), -1);
    EXPECT_FALSE(stream.fed());
    ASSERT_EQ(stream.openFed("relay", info), 0);
    EXPECT_TRUE(stream.fed());
    EXPECT_EQ(stream.info().video.width, 320);

    auto frame = [](bool key, int64_t ptsUs) {
        ElementaryFrame f;
        f.codec = MediaCodec::h264;
        f.key = key;
        f.ptsUs = ptsUs;
        f.data = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41), 1, 2, 3};
        return f;
    };
    struct CSink {
        CLiveStream* stream = nullptr;
        HostFrameProc self;
        std::vector<HostFrame> frames;
        std::vector<std::thread::id> threads;
        bool detachAtThird = false;
        int detachResult = 1;
        void onFrame(const HostFrame& f)
        {
            frames.push_back(f);
            threads.push_back(std::this_thread::get_id());
            if (detachAtThird && frames.size() == 3)
                detachResult = stream->detach(self);
        }
    } sink;
    sink.stream = &stream;
    sink.self = HostFrameProc(&CSink::onFrame, &sink);

    EXPECT_TRUE(stream.feed(frame(true, 0))); // nobody attached: dropped
    ASSERT_EQ(stream.attach(sink.self), 0);
    EXPECT_TRUE(stream.feed(frame(false, 40000))); // no key frame yet
    EXPECT_TRUE(sink.frames.empty());
    sink.detachAtThird = true;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(stream.feed(frame(i == 0, 1000000 + i * 40000)));
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.detachResult, 0);
    EXPECT_EQ(stream.consumers(), 0);
    CPrivateFrameParser parser;
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        const HostFrame& f = sink.frames[i];
        EXPECT_EQ(sink.threads[i], std::this_thread::get_id());
        EXPECT_EQ(f.type, i == 0 ? 'I' : 'P');
        EXPECT_EQ(f.sequence, i);
        EXPECT_EQ(f.ptsMs, i * 40);
        EXPECT_EQ(f.channel, 1);
        PrivateFrameView view;
        ASSERT_EQ(parser.parse(f.packet.getBuffer(), f.packet.size(), view), 0) << parser.error();
        EXPECT_EQ(view.codec, MediaCodec::h264);
        EXPECT_EQ(view.video.width, 320);
        EXPECT_EQ(view.payloadSize, 8u);
    }
    // A feeder whose stamps start again (a new peer) moves the clock on
    // by about a frame, neither back nor a leap.
    sink.frames.clear();
    sink.detachAtThird = false;
    ASSERT_EQ(stream.attach(sink.self), 0);
    EXPECT_TRUE(stream.feed(frame(true, 0)));
    EXPECT_TRUE(stream.feed(frame(false, 40000)));
    EXPECT_TRUE(stream.feed(frame(false, 900000000)));
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[0].ptsMs, 80u + 40u);
    EXPECT_EQ(sink.frames[1].ptsMs, 160u);
    EXPECT_EQ(sink.frames[2].ptsMs, 200u);
    EXPECT_EQ(sink.frames[0].sequence, 3u);
    stream.close();
    EXPECT_FALSE(stream.feed(frame(true, 2000000)));
    EXPECT_EQ(stream.attach(sink.self), -1);
}

} // namespace

// A clip held in memory has its frames' packets made once and used again
// on the next pass: each delivery still parses with its own stamps and the
// clip frame's payload, and a packet a consumer still holds from the pass
// before keeps its bytes while its frame is delivered again.
TEST(LiveStream, PacketsUsedAgainCarryFreshStampsAndHeldOnesKeepTheirs)
{
    std::string clip = testMediaFile("h264_aac.mp4");
    if (clip.empty())
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    std::vector<std::vector<uint8_t>> pass;
    {
        CLoopingReader reader;
        ASSERT_EQ(reader.open(clip), 0) << reader.lastError();
        ElementaryFrame frame;
        while (true) {
            ASSERT_EQ(reader.readFrame(frame), 0) << reader.lastError();
            if (reader.loops() > 0)
                break;
            pass.push_back(frame.data);
        }
    }
    ASSERT_GT(pass.size(), 10u);

    struct Seen {
        HostFrame frame;            // the packet only when held
        std::vector<uint8_t> bytes; // as delivered
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;
    struct Sink {
        std::function<void(const HostFrame&)> on;
        void onFrame(const HostFrame& f) { on(f); }
    } sink{[&](const HostFrame& f) {
        std::lock_guard<std::mutex> lock(mutex);
        Seen s{f, std::vector<uint8_t>(f.packet.getBuffer(), f.packet.getBuffer() + f.packet.size())};
        // Every third packet held to the end, as a kept GOP or a recorder would.
        if (seen.size() % 3 != 0)
            s.frame.packet.reset();
        seen.push_back(std::move(s));
        changed.notify_all();
    }};
    CLiveStream stream(0, 0);
    ASSERT_EQ(stream.open(clip), 0) << stream.lastError();
    HostFrameProc proc(&Sink::onFrame, &sink);
    ASSERT_EQ(stream.attach(proc), 0);
    const size_t want = pass.size() + pass.size() / 2;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= want; }));
    }
    ASSERT_EQ(stream.detach(proc), 0);

    std::lock_guard<std::mutex> lock(mutex);
    CPrivateFrameParser parser;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const Seen& s = seen[i];
        PrivateFrameView view;
        ASSERT_EQ(parser.parse(s.bytes.data(), s.bytes.size(), view), 0) << parser.error();
        EXPECT_EQ(view.sequence, i);
        EXPECT_EQ(s.frame.sequence, i);
        EXPECT_EQ(view.msCounter, static_cast<uint16_t>(s.frame.ptsMs));
        const auto& payload = pass[i % pass.size()];
        ASSERT_EQ(view.payloadSize, payload.size());
        EXPECT_EQ(std::memcmp(view.payload, payload.data(), payload.size()), 0);
        if (s.frame.packet.valid()) {
            ASSERT_EQ(s.frame.packet.size(), s.bytes.size());
            EXPECT_EQ(std::memcmp(s.frame.packet.getBuffer(), s.bytes.data(), s.bytes.size()), 0)
                << "a held packet was written";
        }
    }
}
