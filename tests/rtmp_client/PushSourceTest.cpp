// The push stream source: when its SDP is complete, which frames it keeps
// and delivers, its failures and the time-stamp jump event.
#include "RtmpClientTestSupport.h"

#include "Corsa/Events.h"
#include "Rtmp/StreamSource/RtmpPushStreamSource.h"
#include "support/MissingPeer.h"

#include <gtest/gtest.h>

using namespace RtmpClientTest;
using Ostrel::Flumen::CRtmpPushStreamSource;

namespace {

struct Recorder {
    int onEvent(int event, const Corsa::TransformatParameter* p)
    {
        events.push_back(event);
        if (event == Corsa::streamEventInitSdpSuccess && p)
            sdp = p->text;
        return 0;
    }
    int onFrame(int index, Corsa::CMediaFrame& f)
    {
        delivered.emplace_back(index, f.getType());
        return 0;
    }
    std::vector<int> events;
    std::string sdp;
    std::vector<std::pair<int, int>> delivered;
};

struct Fixture {
    CRtmpPushStreamSource* source = new CRtmpPushStreamSource();
    Recorder rec;
    Fixture()
    {
        source->init(Corsa::SourceEventProc(&Recorder::onEvent, &rec));
        source->start(Corsa::SourceFrameProc(&Recorder::onFrame, &rec));
    }
    ~Fixture() { source->destroy(); }
};

const Corsa::CMediaFrame* firstOf(const std::vector<Corsa::CMediaFrame>& frames, int type)
{
    for (const auto& f : frames)
        if (f.getType() == type)
            return &f;
    return nullptr;
}

} // namespace

TEST(RtmpPushStreamSource, SdpCompletesWithTheExpectedMedia)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const auto* key = firstOf(frames, 'I');
    const auto* p = firstOf(frames, 'P');
    const auto* a = firstOf(frames, 'A');
    ASSERT_TRUE(key && p && a);
    {
        // Video and audio, audio learnt from the first audio frame: the
        // key frame and the P frames wait for it and go out in order.
        Fixture f;
        f.source->expectVideo();
        f.source->expectAudio(nullptr);
        for (const auto* frame : {key, p, p}) {
            Corsa::CMediaFrame copy = *frame;
            f.source->put(copy);
        }
        EXPECT_TRUE(f.rec.events.empty());
        Corsa::CMediaFrame audio = *a;
        f.source->put(audio);
        ASSERT_EQ(f.rec.events, (std::vector<int>{Corsa::streamEventInitSdpSuccess, Corsa::streamEventSourceReady}));
        EXPECT_NE(f.rec.sdp.find("m=video"), std::string::npos);
        EXPECT_NE(f.rec.sdp.find("m=audio"), std::string::npos);
        EXPECT_NE(f.rec.sdp.find("a=sendonly"), std::string::npos);
        EXPECT_EQ(f.rec.sdp.find("a=recvonly"), std::string::npos);
        const int ai = f.source->audioMediaIndex();
        EXPECT_EQ(f.rec.delivered, (std::vector<std::pair<int, int>>{{0, 'I'}, {0, 'P'}, {0, 'P'}, {ai, 'A'}}));
    }
    {
        // Video only: audio before the key frame is dropped by it, audio
        // after the SDP has no medium.
        Fixture f;
        f.source->expectVideo();
        for (const auto* frame : {a, key, a, p}) {
            Corsa::CMediaFrame copy = *frame;
            f.source->put(copy);
        }
        EXPECT_EQ(f.rec.delivered, (std::vector<std::pair<int, int>>{{0, 'I'}, {0, 'P'}}));
    }
    {
        // A frame whose header length disagrees with its size is dropped.
        Fixture f;
        f.source->expectVideo();
        Corsa::CMediaFrame cut = *key;
        cut.resize(cut.size() - 1);
        f.source->put(cut);
        EXPECT_TRUE(f.rec.events.empty());
    }
}

TEST(RtmpPushStreamSource, FailsWithoutAKeyFrameAndReportsTimeJumps)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const auto* key = firstOf(frames, 'I');
    const auto* p = firstOf(frames, 'P');
    ASSERT_TRUE(key && p);
    {
        Fixture f;
        f.source->expectVideo();
        for (int i = 0; i < 301; ++i) {
            Corsa::CMediaFrame copy = *p;
            f.source->put(copy);
        }
        EXPECT_EQ(f.rec.events, (std::vector<int>{Corsa::streamEventInitSdpFailed}));
        Corsa::CMediaFrame later = *key;
        f.source->put(later);
        EXPECT_EQ(f.rec.events.size(), 1u) << "a failed source ignores every later frame";
    }
    {
        Fixture f;
        f.source->expectVideo();
        Corsa::CMediaFrame first = *key;
        f.source->put(first);
        struct Step {
            uint64_t pts;
            bool jump;
        };
        for (const Step s : {Step{1000, false}, Step{2000, false}, Step{3001, true}, Step{2000, false}}) {
            Corsa::CMediaFrame next = *p;
            next.setPts(s.pts);
            const size_t before = f.rec.events.size();
            f.source->put(next);
            EXPECT_EQ(f.rec.events.size() - before, s.jump ? 1u : 0u) << s.pts;
            if (s.jump) {
                EXPECT_EQ(f.rec.events.back(), Corsa::streamEventPtsJump);
            }
        }
    }
}

// Frames of other tracks (a second channel, assist data) are neither held
// for the SDP nor passed on after it.
TEST(RtmpPushStreamSource, OtherTracksAreDropped)
{
    std::vector<Corsa::CMediaFrame> frames;
    if (!loadClip("h264_aac.mp4", frames))
        FLUMEN_SKIP_OR_FAIL() << "test media missing";
    const auto* key = firstOf(frames, 'I');
    const auto* p = firstOf(frames, 'P');
    const auto* a = firstOf(frames, 'A');
    ASSERT_TRUE(key && p && a);
    const int others[] = {Corsa::FrameType::secondChannel, Corsa::FrameType::assistM, Corsa::FrameType::assistX};
    Fixture f;
    f.source->expectVideo();
    f.source->expectAudio(nullptr);
    auto put = [&](const Corsa::CMediaFrame& frame, int type) {
        Corsa::CMediaFrame copy = frame;
        if (type >= 0)
            copy.setType(type);
        f.source->put(copy);
    };
    put(*key, -1);
    for (int type : others)
        put(*p, type);
    put(*a, -1);
    ASSERT_FALSE(f.rec.sdp.empty());
    for (int type : others)
        put(*p, type);
    put(*p, -1);
    const int ai = f.source->audioMediaIndex();
    EXPECT_EQ(f.rec.delivered, (std::vector<std::pair<int, int>>{{0, 'I'}, {ai, 'A'}, {0, 'P'}}));
}
