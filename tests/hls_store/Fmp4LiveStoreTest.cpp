// The fMP4 live store fed with pieces by hand: which pieces make which
// segment, which numbers the two rings serve, when the playlist is ready,
// and the initialisation segment from the SDP.
#include "Fmp4Clip.h"
#include "Http/Hls/Segments/Fmp4Segments/Fmp4LiveSegments.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "StoreRecorder.h"
#include "support/MissingPeer.h"
#include "support/TestMedia.h"

#include "Corsa/Events.h"
#include "Flumen/Fmp4Components.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

using StoreTest::piece;
using StoreTest::Recorder;

class Fmp4LiveStore : public testing::Test {
protected:
    void SetUp() override
    {
        CHlsConfig::instance()->reset();
        initFlumenFmp4SegmentsComponent();
        const std::string clipFile = TestSupport::testMediaFile("h264_aac.mp4");
        if (clipFile.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string error;
        ASSERT_TRUE(Fmp4Test::readClip(clipFile, clip, error)) << error;
        store = new CFmp4LiveSegments("/m4s/live/ch1_0");
    }
    void TearDown() override
    {
        delete store;
        CHlsConfig::instance()->reset();
    }
    void giveSdp()
    {
        Corsa::TransformatParameterEx param;
        param.text = clip.sdp;
        store->onSdpEvent(Corsa::streamEventInitSdpSuccess, &param);
    }
    // One segment of one key piece, n middle pieces and a closing piece.
    void fragment(const std::string& name, int middle = 1)
    {
        Corsa::CMediaFrame first = piece(Corsa::FrameType::videoI, Corsa::sliceFirst, name + "<");
        store->onFmp4Stream(0, first);
        for (int i = 0; i < middle; ++i) {
            Corsa::CMediaFrame p = piece(Corsa::FrameType::videoP, Corsa::sliceNone, "-");
            store->onFmp4Stream(0, p);
        }
        Corsa::CMediaFrame last = piece(Corsa::FrameType::audio, Corsa::sliceLast, ">");
        store->onFmp4Stream(1, last);
    }
    std::string segment(int n, int& result)
    {
        Recorder r;
        result = store->process(n, r.eventProc(), r.dataProc(), false);
        if (result == 0) {
            EXPECT_EQ(r.length, static_cast<int>(r.bytes.size()));
            // The memory file plain connections send from holds the same bytes.
            EXPECT_EQ(r.events, (std::vector<int>{SegmentEvent::segmentReady, SegmentEvent::segmentFile}));
            EXPECT_TRUE(r.file);
            if (r.file) {
                std::string kept(static_cast<size_t>(r.file->size()), '\0');
                EXPECT_EQ(r.file->read(0, kept.data(), kept.size()), kept.size());
                EXPECT_EQ(kept, r.bytes);
            }
        }
        return r.bytes;
    }

    Fmp4Test::ClipStream clip;
    CFmp4LiveSegments* store = nullptr;
};

TEST_F(Fmp4LiveStore, InitSegmentAndRequestsBeforeTheSdp)
{
    Recorder r;
    EXPECT_EQ(store->process(SegmentNumber::initSegment, r.eventProc(), r.dataProc(), false), 0);
    ASSERT_EQ(r.events, std::vector<int>{SegmentEvent::initSegmentReady});
    EXPECT_EQ(r.codes, std::vector<int>{200});
    Corsa::CMediaFrame init;
    EXPECT_EQ(store->getInitSegment(init), 0);
    EXPECT_EQ(init.size(), 0u);
    std::string text;
    EXPECT_EQ(store->getM3u8Content("/m4s/live/ch1_0.m3u8", text, 0), -1);
    EXPECT_EQ(store->process(-3, r.eventProc(), r.dataProc(), false), -1);

    giveSdp();
    ASSERT_EQ(store->getInitSegment(init), 0);
    std::string expected;
    ASSERT_TRUE(Fmp4Test::initSegment(clip.sdp, expected));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(init.getBuffer()), init.size()), expected);
}

TEST_F(Fmp4LiveStore, RingsServeTheNewestSegmentsAndRefuseOthers)
{
    giveSdp();
    ASSERT_EQ(store->ringSize(), 3);
    for (int i = 0; i < 10; ++i) fragment('s' + std::to_string(i));
    ASSERT_EQ(store->storedCount(), 10u);
    int result = 0;
    // 7..9 from the buffered ring, 4..6 from the discarding ring.
    for (int n = 4; n <= 9; ++n) {
        EXPECT_EQ(segment(n, result), 's' + std::to_string(n) + "<->") << n;
        EXPECT_EQ(result, 0) << n;
    }
    // Gone and not yet made: never another segment under the number.
    for (int n : {0, 3, 10}) {
        EXPECT_EQ(segment(n, result), "") << n;
        EXPECT_EQ(result, -1) << n;
    }
    std::string text;
    ASSERT_EQ(store->getM3u8Content("/m4s/live/ch1_0.m3u8", text, 0), 0);
    EXPECT_NE(text.find("#EXT-X-MAP:URI=\"ch1_0_init.mp4\""), std::string::npos) << text;
    EXPECT_NE(text.find("#EXT-X-MEDIA-SEQUENCE:7"), std::string::npos) << text;
    EXPECT_NE(text.find("ch1_0_seg_9.m4s"), std::string::npos) << text;
    EXPECT_EQ(text.find("ch1_0_seg_6.m4s"), std::string::npos) << text;
    // Every entry carries the configured duration (10 s by default).
    EXPECT_NE(text.find("#EXTINF:10.000,"), std::string::npos) << text;
}

TEST_F(Fmp4LiveStore, CuttingRule)
{
    giveSdp();
    // Nothing before the first key piece, audio included.
    Corsa::CMediaFrame audio = piece(Corsa::FrameType::audio, Corsa::sliceNone, "a");
    Corsa::CMediaFrame p = piece(Corsa::FrameType::videoP, Corsa::sliceNone, "p");
    store->onFmp4Stream(1, audio);
    store->onFmp4Stream(0, p);
    // A fragment of a single piece is a whole segment.
    Corsa::CMediaFrame single = piece(Corsa::FrameType::videoI, Corsa::sliceLast, "one");
    store->onFmp4Stream(0, single);
    ASSERT_EQ(store->storedCount(), 1u);
    // A new fragment while one is open closes the open one and is kept whole.
    Corsa::CMediaFrame open = piece(Corsa::FrameType::videoI, Corsa::sliceFirst, "open");
    store->onFmp4Stream(0, open);
    Corsa::CMediaFrame keyInside = piece(Corsa::FrameType::videoI, Corsa::sliceNone, "+");
    store->onFmp4Stream(0, keyInside);
    fragment("next", 0);
    ASSERT_EQ(store->storedCount(), 3u);
    int result = 0;
    EXPECT_EQ(segment(0, result), "one");
    EXPECT_EQ(segment(1, result), "open+");
    EXPECT_EQ(segment(2, result), "next<>");
}

TEST_F(Fmp4LiveStore, PlaylistReadyAfterInitialCountPlusDelay)
{
    giveSdp();
    store->onSdpEvent(-1, nullptr); // an unknown event changes nothing
    for (int i = 0; i < 3; ++i) fragment("s");
    Recorder waiting;
    // Three stored of the four asked for (3 initial + 1 delay): it waits.
    const int attached = store->process(SegmentNumber::playlist, waiting.eventProc(), SegmentDataProc(), false);
    EXPECT_GE(attached, 1);
    fragment("s");
    ASSERT_FALSE(waiting.events.empty());
    EXPECT_EQ(waiting.events.back(), SegmentEvent::playlistReady);
    store->detachEventProc(SegmentNumber::playlist, waiting.eventProc(), true);
}

TEST_F(Fmp4LiveStore, UrlWithoutMarkerFailsInit)
{
    CFmp4LiveSegments plain("/live/ch1_0");
    Recorder r;
    EXPECT_GE(plain.process(SegmentNumber::playlist, r.eventProc(), SegmentDataProc(), false), 1);
    EXPECT_EQ(plain.init(SegmentNumber::playlist), -1);
    EXPECT_EQ(r.events, std::vector<int>{SegmentEvent::playlistFailed});
    EXPECT_EQ(r.codes, std::vector<int>{404});
    EXPECT_TRUE(plain.isPlayOver());
}

} // namespace
