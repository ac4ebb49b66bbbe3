// What an RTMP player's converter holds for others. Players that start at
// one key frame share a converter, which keeps its GOP's packings for the
// starts still to come; a player that falls out of it goes on with a
// converter of its own that no start can join, so that one keeps no GOP.
// With a few dozen players of a thousand falling out at a crowd's start,
// their GOPs of whole packings were most of what the crowd held.
#include "support/MissingPeer.h"
#include "Rtmp/Transformat/OX2RtmpTransformat.h"
#include "RtmpMediaTestUtil.h"
#include "SessionFixture.h"

#include "../../platform/corsa/src/session/SessionConverter.h"
#include "Corsa/PacketForm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corsa;
using Corsa::Detail::CFramePacker;
using Corsa::Detail::CSessionConverter;
using Corsa::Detail::CSourceGroup;

namespace {

ITransformat* makeRtmp(int src, int dst) { return new Ostrel::Flumen::COX2RtmpTransformat(src, dst); }

CSessionConverter::Settings rtmpSettings()
{
    CSessionConverter::Settings s;
    s.form = formRtmp;
    s.maxPacket = 4096;
    s.proc = TransformatCreateProc(&makeRtmp);
    s.sdp.text = RtmpMediaTest::h264AacSdp();
    return s;
}

// The wire bytes of a packing's chunks.
std::vector<uint8_t> wire(const Detail::PackedFrame& packed)
{
    std::vector<uint8_t> out;
    for (const auto& c : packed.chunks) out.insert(out.end(), c.getBuffer(), c.getBuffer() + c.size());
    return out;
}

} // namespace

namespace {

bool loadGops(std::vector<CMediaFrame>& frames, std::vector<size_t>& keys)
{
    if (!SessionTest::loadClip("h264_aac.mp4", frames)) return false;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].getType() == 'I') keys.push_back(i);
    return true;
}

int trackOf(const CMediaFrame& f) { return f.getType() == 'A' ? 1 : 0; }

} // namespace

TEST(RtmpConverterHoldings, APlayerThatFellOutKeepsNoGopAndTheSharedOneKeepsItsOwn)
{
    std::vector<CMediaFrame> frames;
    std::vector<size_t> keys;
    if (!loadGops(frames, keys)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    ASSERT_GE(keys.size(), 3u);
    ASSERT_GT(keys[1] - keys[0], 5u);
    const auto group = CSourceGroup::join("rtmp/holdings");
    {
        CSessionConverter along(rtmpSettings(), group), fallsOut(rtmpSettings(), group);
        std::shared_ptr<CFramePacker> own;
        for (size_t i = keys[0]; i < keys[2]; ++i) {
            CMediaFrame& f = frames[i];
            if (i == keys[0] + 5) fallsOut.refused();
            const auto shared = along.packerFor(f);
            ASSERT_TRUE(shared) << i;
            ASSERT_TRUE(shared->pack(f, 0, trackOf(f))) << i;
            const auto p = fallsOut.packerFor(f);
            if (i < keys[0] + 5) {
                EXPECT_EQ(p, shared) << "both started at the first key frame";
            } else if (i < keys[1]) {
                EXPECT_FALSE(p) << "after the refused frame it waits for the next key frame";
            } else {
                ASSERT_TRUE(p) << i;
                if (!own) own = p;
                EXPECT_EQ(p, own);
            }
            if (p) {
                ASSERT_TRUE(p->pack(f, 0, trackOf(f))) << i;
            }
        }
        ASSERT_TRUE(own);
        EXPECT_NE(own, along.current());
        EXPECT_TRUE(along.current()->shared());
        EXPECT_FALSE(own->shared());
        // The shared converter keeps its GOP for the starts still to come;
        // the converter of the player that fell out keeps none.
        EXPECT_GE(along.current()->gopFramesHeld(), keys[2] - keys[1]);
        EXPECT_EQ(own->gopFramesHeld(), 0u);
    }
    CSourceGroup::leave(group);
}

// Keeping for one session changes nothing a converter writes: the same
// frames give the same bytes, and a frame asked for again right after gets
// its packing.
// What is held of a message is about its size, not the bound its room was
// made from (a quarter more for video).
TEST(RtmpConverterHoldings, AConverterKeepingNoGopWritesTheSameBytes)
{
    std::vector<CMediaFrame> frames;
    std::vector<size_t> keys;
    if (!loadGops(frames, keys)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    ASSERT_GE(keys.size(), 3u);
    const auto settings = rtmpSettings();
    CFramePacker keeping(formRtmp, settings.maxPacket, -1), lean(formRtmp, settings.maxPacket, -1);
    ASSERT_GE(keeping.useTransformat(settings.proc, settings.sdp), 0);
    ASSERT_GE(lean.useTransformat(settings.proc, settings.sdp), 0);
    lean.keepForOneSession();
    size_t bytes = 0;
    std::shared_ptr<const Detail::PackedFrame> lastKept, lastLean;
    for (size_t i = keys[0]; i < keys[2]; ++i) {
        CMediaFrame& f = frames[i];
        const auto a = keeping.pack(f, 0, trackOf(f));
        const auto b = lean.pack(f, 0, trackOf(f));
        ASSERT_TRUE(a && b) << i;
        // The one that keeps for one session lets its last packing go
        // once it has made the next.
        if (lastLean) {
            EXPECT_EQ(lastLean.use_count(), 1) << i;
            EXPECT_GT(lastKept.use_count(), 1) << i;
        }
        lastKept = a;
        lastLean = b;
        EXPECT_EQ(wire(*a), wire(*b)) << i;
        bytes += wire(*b).size();
        for (const auto& c : b->chunks)
            EXPECT_LE(c.capacity(), c.size() + c.size() / 8 + Ostrel::Flumen::COX2RtmpTransformat::minTrimmedSlack)
                << i;
        const auto again = lean.pack(f, 0, trackOf(f));
        EXPECT_EQ(again, b) << "the frame just packed is found again";
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_GT(keeping.gopFramesHeld(), 0u);
    EXPECT_EQ(lean.gopFramesHeld(), 0u);
}

// A play's update carries the description the converter was set up with,
// and the converter keeps one copy of it: players still share a converter
// exactly when their settings and updates match, and one that started on
// its own still gets its update.
TEST(RtmpConverterHoldings, PlayersShareAConverterWhenTheirUpdatesMatch)
{
    std::vector<CMediaFrame> frames;
    std::vector<size_t> keys;
    if (!loadGops(frames, keys)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    ASSERT_FALSE(keys.empty());
    const std::string sdp = RtmpMediaTest::h264AacSdp();
    const std::string other = sdp + "a=x-other:1\r\n";
    struct Case {
        const char* name;
        std::string first, second; // empty: no update
        uint64_t firstAt, secondAt;
        bool shared;
    };
    const Case cases[] = {
        {"both updated with the set-up description", sdp, sdp, 0, 0, true},
        {"both with the same other description", other, other, 0, 0, true},
        {"one with another description", sdp, other, 0, 0, false},
        {"one updated, one not", sdp, "", 0, 0, false},
        {"the same description, other positions", sdp, sdp, 0, 5000, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto group = CSourceGroup::join("rtmp/updates/" + std::to_string(n++));
        {
            CSessionConverter a(rtmpSettings(), group), b(rtmpSettings(), group);
            auto update = [](CSessionConverter& s, const std::string& text, uint64_t at) {
                if (text.empty()) return;
                TransformatParameterEx p;
                p.text = text;
                p.d = at;
                s.update(p);
            };
            update(a, c.first, c.firstAt);
            update(b, c.second, c.secondAt);
            CMediaFrame& key = frames[keys[0]];
            const auto pa = a.packerFor(key), pb = b.packerFor(key);
            ASSERT_TRUE(pa && pb);
            EXPECT_EQ(pa == pb, c.shared);
            ASSERT_TRUE(pa->pack(key, 0, 0));
            if (pb != pa) {
                ASSERT_TRUE(pb->pack(key, 0, 0));
            }
        }
        CSourceGroup::leave(group);
    }
}
