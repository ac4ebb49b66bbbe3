// The streamed live stores fed with pieces by hand: the playlist that runs
// ahead of production, a segment fetched while produced against the same
// segment fetched whole, the ring of nine slots, and the bounds of the
// settings.
#include "Fmp4Clip.h"
#include "Http/Hls/Segments/Fmp4TrunkedSegments/Fmp4TrunkedLiveSegments.h"
#include "Http/Hls/Segments/TsTrunkedSegment/TsTrunkedLiveSegments.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "StoreRecorder.h"
#include "support/MissingPeer.h"
#include "support/TestMedia.h"

#include "Corsa/Events.h"
#include "Corsa/FrameState.h"
#include "Flumen/Fmp4Components.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The zero-length chunk that ends a body in HTTP chunked coding. The store sends it as the last
// piece of a segment, so it is part of the bytes a request receives.
const std::string closing = "0\r\n\r\n";

using StoreTest::piece;
using StoreTest::Recorder;

// Plays the part of the stream source: makeStore reports the SDP, segment feeds pieces, and fetch
// and playlist read back what a client would get. No network or real media packets are involved;
// the clip supplies only its SDP.
class TrunkedStore : public testing::Test {
protected:
    void SetUp() override
    {
        // The settings are one object for the process, so they are reset before and after each
        // test to keep configure from reaching the next one.
        CHlsConfig::instance()->reset();
        const std::string clipFile = TestSupport::testMediaFile("h264_aac.mp4");
        if (clipFile.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string error;
        ASSERT_TRUE(Fmp4Test::readClip(clipFile, clip, error)) << error;
    }
    void TearDown() override
    {
        store.reset();
        CHlsConfig::instance()->reset();
    }
    // Call it before makeStore, so that the new store starts with these sizes.
    void configure(int sliceNum, int minIndex, int initNum)
    {
        HlsTrunkedConfig t;
        t.trkedtslicenum = sliceNum;
        t.replym3u8_minindex = minIndex;
        t.inittsnum = initNum;
        ASSERT_EQ(CHlsConfig::instance()->setConfig(HlsConfigTrunked, &t), 0);
    }
    void makeStore()
    {
        store = std::make_unique<CTstrkLiveSegments>("/trunkedts/live/ch1_0");
        Corsa::TransformatParameterEx param;
        param.text = clip.sdp;
        // The event is handed over directly in place of a source that reports its SDP. From here
        // on the store can list segments.
        store->onSdpEvent(Corsa::streamEventInitSdpSuccess, &param);
    }
    // A key piece that starts a segment, then n middle pieces (video and audio).
    void segment(const std::string& name, int middle = 1)
    {
        // This first piece also ends the segment before it. The segment fed here therefore stays
        // in production, and is not stored until the next one starts.
        Corsa::CMediaFrame first = piece(Corsa::FrameType::videoI, Corsa::sliceFirst, name + "<");
        store->onStream(0, first);
        // Middle pieces alternate between video on track 0 and audio on track 1, each adding one
        // "-": segment("s0", 3) gives "s0<---".
        for (int i = 0; i < middle; ++i) {
            Corsa::CMediaFrame p = piece(i % 2 ? Corsa::FrameType::audio : Corsa::FrameType::videoP,
                                         Corsa::sliceNone, "-");
            store->onStream(i % 2, p);
        }
    }
    // For segments that are stored or refused. A request that has to wait would keep callbacks to
    // the local recorder, which is gone on return. A refused number gives an empty string and
    // result -1.
    std::string fetch(int n, int& result)
    {
        Recorder r;
        result = store->process(n, r.eventProc(), r.dataProc(), false);
        if (result == 0) {
            EXPECT_EQ(r.length, 0) << "a streamed segment announces no length";
            EXPECT_EQ(r.lastSlice, Corsa::sliceLast) << n;
        }
        return r.bytes;
    }
    std::string playlist()
    {
        std::string text;
        EXPECT_EQ(store->getM3u8Content("/trunkedts/live/ch1_0.m3u8", text, 0), 0);
        return text;
    }

    Fmp4Test::ClipStream clip;
    std::unique_ptr<CTstrkLiveSegments> store;
};

TEST_F(TrunkedStore, PlaylistRunsAheadAndIsReadyAtTheSdp)
{
    makeStore();
    const std::string text = playlist();
    // No piece has been fed yet: with the default settings three entries are listed on the
    // strength of the SDP alone.
    for (const char* name : {"ch1_0_seg_0.ts", "ch1_0_seg_1.ts", "ch1_0_seg_2.ts"})
        EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_EQ(text.find("ch1_0_seg_3.ts"), std::string::npos) << text;
    EXPECT_NE(text.find("#EXTINF:10.000,"), std::string::npos) << text;
    EXPECT_NE(text.find("#EXT-X-VERSION:3"), std::string::npos) << text;
    Recorder waiting;
    EXPECT_EQ(store->process(SegmentNumber::playlist, waiting.eventProc(), SegmentDataProc(), false), 0);
    EXPECT_EQ(waiting.events, std::vector<int>{SegmentEvent::playlistReady});
    EXPECT_EQ(store->virtualNum(), 3);

    // Segment 2 is listed and not made: the request waits on its slot; 3 is not listed.
    Recorder ahead;
    // The return value 1 means waiting for data, yet segmentReady comes at once, with length 0
    // because the size is not known.
    EXPECT_EQ(store->process(2, ahead.eventProc(), ahead.dataProc(), false), 1);
    EXPECT_EQ(ahead.events, std::vector<int>{SegmentEvent::segmentReady});
    EXPECT_EQ(ahead.length, 0);
    Recorder beyond;
    EXPECT_EQ(store->process(3, beyond.eventProc(), beyond.dataProc(), false), -1);
    segment("s0");
    segment("s1");
    Corsa::CMediaFrame start = piece(Corsa::FrameType::videoI, Corsa::sliceFirst, "s2<");
    store->onStream(0, start);
    EXPECT_EQ(ahead.bytes, "") << "the first piece of a segment waits for the next piece";
    Corsa::CMediaFrame next = piece(Corsa::FrameType::videoP, Corsa::sliceNone, "-");
    store->onStream(0, next);
    EXPECT_EQ(ahead.bytes, "s2<-");
    // The start of s3 is what completes s2, so only now does the waiting request get the closing
    // chunk.
    segment("s3");
    EXPECT_EQ(ahead.bytes, "s2<-" + closing);
    EXPECT_EQ(ahead.lastSlice, Corsa::sliceLast);
    EXPECT_EQ(store->detachDataProc(2, ahead.dataProc()), 0);
    // Detaching again after the request is gone, now with -1 as the number, still succeeds.
    EXPECT_EQ(store->detachDataProc(-1, ahead.dataProc()), 0);
    // Every stored segment moves the playlist on by one entry.
    EXPECT_NE(playlist().find("ch1_0_seg_5.ts"), std::string::npos);
}

TEST_F(TrunkedStore, SegmentFetchedWhileProducedEqualsItFetchedWhole)
{
    makeStore();
    segment("s0", 3);
    // Segment 1 in production, two pieces in: the request gets them now...
    Corsa::CMediaFrame first = piece(Corsa::FrameType::videoI, Corsa::sliceFirst, "k");
    store->onStream(0, first);
    Corsa::CMediaFrame second = piece(Corsa::FrameType::videoP, Corsa::sliceNone, "p1");
    store->onStream(0, second);
    Recorder live;
    // A request that joins in mid-segment first gets the pieces made so far, in one go, and then
    // stays attached for the rest.
    EXPECT_EQ(store->process(1, live.eventProc(), live.dataProc(), false), 1);
    EXPECT_EQ(live.bytes, "kp1");
    // ...and the rest as it comes, the closing chunk last.
    Corsa::CMediaFrame third = piece(Corsa::FrameType::audio, Corsa::sliceNone, "a2");
    store->onStream(1, third);
    EXPECT_EQ(live.bytes, "kp1a2");
    segment("s2");
    // The recorder dies before the fixture's store, so its callback must be taken off first.
    store->detachDataProc(1, live.dataProc());
    int result = 0;
    // The same number again, now answered from the stored copy: both ways of fetching must give
    // identical bytes, closing chunk included.
    const std::string whole = fetch(1, result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(live.bytes, whole);
    EXPECT_EQ(whole, "kp1a2" + closing);
    EXPECT_EQ(fetch(0, result), "s0<---" + closing);
}

TEST_F(TrunkedStore, RingKeepsTheNewestAndRefusesOtherNumbers)
{
    struct Case {
        int sliceNum;
        std::vector<int> kept;
        std::vector<int> refused;
    };
    for (const Case& c : {Case{3, {7, 8, 9}, {0, 5, 6}}, Case{9, {1, 2, 5, 9}, {0}}}) {
        configure(c.sliceNum, 0, 3);
        makeStore();
        // Eleven segments are fed and number 10 stays in production, so 0 to 9 are finished.
        for (int i = 0; i <= 10; ++i) segment('s' + std::to_string(i));
        // Counts all segments finished so far, not those still held: the ring has only nine slots.
        ASSERT_EQ(store->storedCount(), 10u);
        int result = 0;
        // With a slice number of 3 the newest three of ten are served, 7 to 9. With 9 the whole
        // ring is, 1 to 9, and number 0 has been overwritten.
        for (int n : c.kept) {
            EXPECT_EQ(fetch(n, result), 's' + std::to_string(n) + "<-" + closing) << c.sliceNum << " " << n;
            EXPECT_EQ(result, 0);
        }
        for (int n : c.refused) {
            // Never the oldest kept segment under a number it does not carry.
            EXPECT_EQ(fetch(n, result), "") << c.sliceNum << " " << n;
            EXPECT_EQ(result, -1);
        }
        store.reset();
    }
}

TEST_F(TrunkedStore, MinimumIndexAndInitialNumberShapeThePlaylist)
{
    // 2 stored before ready, 3 initial entries: one entry ahead.
    configure(3, 2, 3);
    makeStore();
    // The entries that run ahead are the initial number less the minimum: 3 - 2 = 1.
    EXPECT_EQ(store->virtualNum(), 1);
    std::string text = playlist();
    EXPECT_NE(text.find("ch1_0_seg_0.ts"), std::string::npos) << text;
    EXPECT_EQ(text.find("ch1_0_seg_1.ts"), std::string::npos) << text;
    Recorder waiting;
    // The playlist text can already be read above, but a waiting request is not told until two
    // segments are stored.
    EXPECT_EQ(store->process(SegmentNumber::playlist, waiting.eventProc(), SegmentDataProc(), false), 1);
    segment("s0");
    segment("s1");
    EXPECT_TRUE(waiting.events.empty());
    // Feeding s2 completes s1, the second stored segment, which reaches the minimum and releases
    // the waiting request.
    segment("s2");
    EXPECT_EQ(waiting.events, std::vector<int>{SegmentEvent::playlistReady});
    store->detachEventProc(SegmentNumber::playlist, waiting.eventProc(), true);
    store.reset();

    // As many initial entries as the minimum: finished segments only.
    configure(3, 3, 3);
    makeStore();
    // Here 3 - 3 = 0, so nothing runs ahead and s1, still in production, must stay off the list.
    EXPECT_EQ(store->virtualNum(), 0);
    segment("s0");
    segment("s1");
    text = playlist();
    EXPECT_NE(text.find("ch1_0_seg_0.ts"), std::string::npos) << text;
    EXPECT_EQ(text.find("ch1_0_seg_1.ts"), std::string::npos) << text;
}

TEST_F(TrunkedStore, CuttingRule)
{
    makeStore();
    // Nothing before the first key piece, audio included.
    Corsa::CMediaFrame audio = piece(Corsa::FrameType::audio, Corsa::sliceNone, "a");
    Corsa::CMediaFrame p = piece(Corsa::FrameType::videoP, Corsa::sliceNone, "p");
    // Both pieces are dropped: a segment has to open with a key piece, and the body fetched below
    // starts at "s0<".
    store->onStream(1, audio);
    store->onStream(0, p);
    segment("s0", 0);
    // Key pieces without a segment-start mark stay inside the segment.
    for (int slice : {Corsa::sliceNone, Corsa::sliceLast}) {
        // Only sliceFirst cuts. A cut at any key piece would split a picture that is sent in
        // several slices.
        Corsa::CMediaFrame key = piece(Corsa::FrameType::videoI, slice, "+");
        store->onStream(0, key);
    }
    segment("s1", 0);
    Corsa::CMediaFrame more = piece(Corsa::FrameType::videoP, Corsa::sliceNone, "-");
    store->onStream(0, more);
    // Only s0 is finished; s1 has pieces but no successor yet.
    EXPECT_EQ(store->storedCount(), 1u);
    int result = 0;
    EXPECT_EQ(fetch(0, result), "s0<++" + closing);
    // The end of the stream ends the segment in production as a whole body.
    store->onSdpEvent(Corsa::streamEventFilePlayComplete, nullptr);
    EXPECT_EQ(store->storedCount(), 2u);
    EXPECT_TRUE(store->isPlayOver());
    Recorder after;
    // Segment 1 has just been stored, and is still not served once the stream is over.
    EXPECT_EQ(store->process(1, after.eventProc(), after.dataProc(), false), -1) << "an ended store refuses";
}

TEST_F(TrunkedStore, SpecialNumbersAndFailedStarts)
{
    makeStore();
    Recorder r;
    // This store has no init segment, but the request is answered with 200 and not left waiting;
    // getInitSegment likewise succeeds with an empty frame.
    EXPECT_EQ(store->process(SegmentNumber::initSegment, r.eventProc(), r.dataProc(), false), 0);
    EXPECT_EQ(r.events, std::vector<int>{SegmentEvent::initSegmentReady});
    EXPECT_EQ(r.codes, std::vector<int>{200});
    EXPECT_EQ(store->process(-3, r.eventProc(), r.dataProc(), false), -1);
    // Without an event callback there is no way to report a result, so the request is refused even
    // though segment 0 is listed.
    EXPECT_EQ(store->process(0, SegmentEventProc(), r.dataProc(), false), -1);
    Corsa::CMediaFrame init;
    EXPECT_EQ(store->getInitSegment(init), 0);
    EXPECT_FALSE(init.valid() && init.size() > 0);
    store.reset();

    // Video the media session cannot pack fails a new store.
    store = std::make_unique<CTstrkLiveSegments>("/trunkedts/live/ch1_0");
    Recorder waiting;
    EXPECT_GE(store->process(SegmentNumber::playlist, waiting.eventProc(), SegmentDataProc(), false), 1);
    Corsa::TransformatParameterEx param;
    // MPEG-4 Part 2 video: the SDP event itself says success, and the failure arises only when the
    // store tries to set up its packing.
    param.text = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n";
    store->onSdpEvent(Corsa::streamEventInitSdpSuccess, &param);
    EXPECT_EQ(waiting.events, std::vector<int>{SegmentEvent::playlistFailed});
    EXPECT_EQ(waiting.codes, std::vector<int>{404});
    EXPECT_TRUE(store->isPlayOver());
    // The store is a fixture member and outlives the local recorder, so the callback is removed
    // here.
    store->detachEventProc(SegmentNumber::playlist, waiting.eventProc(), true);
}

TEST(TrunkedOrigin, MarkerNamesTheStream)
{
    struct Case {
        std::string url;
        std::string ts;
        std::string fmp4;
    };
    for (const Case& c : {Case{"/trunkedts/live/ch1", "/live/ch1", ""}, Case{"/trunkedm4s/live/ch1", "", "/live/ch1"},
                          Case{"/live/ch1", "", ""}}) {
        CTstrkLiveSegments ts(c.url);
        CFmp4TrkLiveSegments fmp4(c.url);
        std::string out;
        ts.getOriginUrl(c.url, out);
        EXPECT_EQ(out, c.ts) << c.url;
        // Cleared so that the first store's answer cannot be taken for the second's: a store
        // leaves the result empty when the URL lacks its own marker.
        out.clear();
        fmp4.getOriginUrl(c.url, out);
        EXPECT_EQ(out, c.fmp4) << c.url;
    }
    // Without its marker a store cannot start.
    CTstrkLiveSegments plain("/live/ch1");
    Recorder r;
    // The request is attached before init, so that the failed start has somebody to tell.
    EXPECT_GE(plain.process(SegmentNumber::playlist, r.eventProc(), SegmentDataProc(), false), 1);
    EXPECT_EQ(plain.init(0), -1);
    EXPECT_EQ(r.events, std::vector<int>{SegmentEvent::playlistFailed});
    EXPECT_EQ(r.codes, std::vector<int>{404});
}

TEST(TrunkedSizes, SettingsOutsideTheirBoundsFallBack)
{
    struct Case {
        int slice, min, init;
        int wantSlice, wantMin, wantInit;
    };
    // Slice numbers 12 and 0 both become 9, the ring's size. Minimums 9 and -1 become 0 while 8 is
    // kept, and initial numbers 0 and 10 become 9 while 1 is kept. Each value falls back to a
    // default and is not moved to the nearest bound.
    for (const Case& c : {Case{3, 0, 3, 3, 0, 3}, Case{12, 9, 0, 9, 0, 9}, Case{0, -1, 10, 9, 0, 9},
                          Case{9, 8, 1, 9, 8, 1}}) {
        CTrunkedSegments::TrkInfo info;
        boundTrkSizes(c.slice, c.min, c.init, info);
        EXPECT_EQ(info.sliceNum, c.wantSlice) << c.slice;
        EXPECT_EQ(info.minIndex, c.wantMin) << c.min;
        EXPECT_EQ(info.initNum, c.wantInit) << c.init;
    }
}

TEST_F(TrunkedStore, Fmp4StoreListsItsInitSegment)
{
    initFlumenFmp4trkSegmentsComponent();
    // Called a second time on purpose: repeating the registration must do no harm.
    initFlumenFmp4trkSegmentsComponent();
    CFmp4TrkLiveSegments fmp4("/trunkedm4s/live/ch1_0");
    Corsa::CMediaFrame init;
    // Success with an empty frame means not there yet, so the frame has to be checked as well as
    // the return value.
    EXPECT_EQ(fmp4.getInitSegment(init), 0);
    EXPECT_FALSE(init.valid() && init.size() > 0) << "nothing before the SDP";
    Corsa::TransformatParameterEx param;
    param.text = clip.sdp;
    fmp4.onSdpEvent(Corsa::streamEventInitSdpSuccess, &param);
    ASSERT_EQ(fmp4.getInitSegment(init), 0);
    std::string expected;
    // The expected bytes are built from the same SDP by the test's own helper and must match the
    // store's exactly.
    ASSERT_TRUE(Fmp4Test::initSegment(clip.sdp, expected));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(init.getBuffer()), init.size()), expected);
    std::string text;
    ASSERT_EQ(fmp4.getM3u8Content("/trunkedm4s/live/ch1_0.m3u8", text, 0), 0);
    EXPECT_NE(text.find("#EXT-X-MAP:URI=\"ch1_0_init.mp4\""), std::string::npos) << text;
    EXPECT_NE(text.find("ch1_0_seg_2.m4s"), std::string::npos) << text;
    EXPECT_NE(text.find("#EXT-X-VERSION:7"), std::string::npos) << text;
}

} // namespace
