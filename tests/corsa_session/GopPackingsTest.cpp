// How long a packer keeps the packings of the GOP before the newest key
// frame (and with them the encoder's frames): a start that may still send
// that GOP pins them; otherwise all but its last few go with the new key
// frame, and those a few frames into the new GOP.

#include "support/MissingPeer.h"
#include "SessionFixture.h"

#include "../../platform/corsa/src/session/FramePacker.h"
#include "Corsa/PacketForm.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using Corsa::CMediaFrame;
using Corsa::Detail::CFramePacker;
using Corsa::Detail::PackedFrame;

struct Gops {
    std::vector<CMediaFrame> video;
    std::vector<size_t> keys; // indexes into video
};

bool loadGops(Gops& out, const char* clip = "h264_aac.mp4")
{
    std::vector<CMediaFrame> all;
    if (!SessionTest::loadClip(clip, all)) return false;
    for (auto& f : all) {
        if (f.getType() == 'A') continue;
        if (f.getType() == 'I') out.keys.push_back(out.video.size());
        out.video.push_back(f);
    }
    return true;
}

// What a packing puts on the wire, each packet behind its framing.
std::vector<uint8_t> wire(const PackedFrame& packed)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < packed.packets.size(); ++i) {
        const auto p = packed.pieces(i);
        out.insert(out.end(), p.head - 4, p.head + p.headSize);
        if (p.tail) out.insert(out.end(), p.tail, p.tail + p.tailSize);
    }
    return out;
}

TEST(GopPackings, TheGopBeforeStaysWhilePinnedAndGoesSoonAfter)
{
    Gops g;
    if (!loadGops(g)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    ASSERT_GE(g.keys.size(), 3u);
    const size_t first = g.keys[0], second = g.keys[1], third = g.keys[2];
    const size_t grace = CFramePacker::gopBeforeGraceFrames;
    ASSERT_GT(third - second, grace + 2) << "the clip's GOPs are too short for this test";

    struct Case {
        const char* name;
        bool pinned;
    };
    for (const Case c : {Case{"no start under way", false}, Case{"a start pinned", true}}) {
        SCOPED_TRACE(c.name);
        auto packer = std::make_shared<CFramePacker>(Corsa::formRtp, 1460, -1);
        std::optional<CFramePacker::CGopPin> pin;
        if (c.pinned) pin.emplace(packer);
        // The first GOP whole, then the second GOP's key frame and a few more.
        std::shared_ptr<const Corsa::Detail::PackedFrame> last;
        for (size_t k = first; k < second; ++k) last = packer->pack(g.video[k], 0);
        ASSERT_TRUE(last);
        ASSERT_GT(second - first, grace) << "the clip's GOPs are too short for this test";
        packer->pack(g.video[second], 0);
        // Unpinned, only the old GOP's last few frames stay behind the new
        // key frame: all a viewer playing along a little behind can ask for.
        EXPECT_EQ(packer->gopFramesHeld(), (c.pinned ? second - first : grace) + 1);
        const auto lagging = packer->pack(g.video[second - 1], 0);
        ASSERT_TRUE(lagging);
        EXPECT_EQ(lagging->firstSequence, last->firstSequence);
        for (size_t k = second + 1; k <= second + grace + 1; ++k) packer->pack(g.video[k], 0);
        const size_t current = grace + 2;
        if (!c.pinned) {
            EXPECT_EQ(packer->gopFramesHeld(), current);
            continue;
        }
        EXPECT_EQ(packer->gopFramesHeld(), (second - first) + current);
        // The start still finds the first GOP's packings as they went out
        // (no new sequence numbers for them).
        const auto again = packer->pack(g.video[second - 1], 0);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->firstSequence, last->firstSequence);
        EXPECT_EQ(wire(*again), wire(*last));
        // Once the start lets go, the next frame lets the old GOP go.
        pin.reset();
        packer->pack(g.video[second + grace + 2], 0);
        EXPECT_EQ(packer->gopFramesHeld(), current + 1);
    }
}

// The packings a later start is sent from point into the encoder's frames
// for their payloads: the same bytes on the wire as the whole packings the
// viewers playing along were sent, in a small share of the memory.
TEST(GopPackings, HeldPackingsPointIntoTheFramesAndPutTheSameBytesOnTheWire)
{
    struct Case {
        const char* name;
        const char* clip;
        int form;
        int maxPacket;
        bool ntp;
    };
    const Case cases[] = {
        {"H.264", "h264_aac.mp4", Corsa::formRtp, 1460, false},
        {"H.264, small packets", "h264_aac.mp4", Corsa::formRtp, 300, false},
        {"H.264 with NTP time", "h264_aac.mp4", Corsa::formRtp, 1460, true},
        {"H.265", "h265_aac.mp4", Corsa::formRtp, 1460, false},
        {"private frames in RTP", "h264_aac.mp4", Corsa::formRtpPrivate, 1460, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gops g;
        if (!loadGops(g, c.clip)) FLUMEN_SKIP_OR_FAIL() << "test media missing";
        ASSERT_GE(g.keys.size(), 2u);
        const size_t first = g.keys[0], second = g.keys[1];
        ASSERT_GT(second - first, 12u) << "the clip's GOPs are too short for this test";
        CFramePacker packer(c.form, c.maxPacket, -1, c.ntp);
        std::vector<std::vector<uint8_t>> live;
        for (size_t k = first; k < second; ++k) {
            const auto packed = packer.pack(g.video[k], 3);
            ASSERT_TRUE(packed) << k;
            EXPECT_TRUE(packed->tails.empty()) << "a viewer playing along sends one range a frame";
            live.push_back(wire(*packed));
        }
        // Frames past the newest few: from the GOP held for later starts.
        size_t held = 0, wireTotal = 0, references = 0;
        for (size_t k = first; k + 8 < second; ++k) {
            const auto packed = packer.pack(g.video[k], 3);
            ASSERT_TRUE(packed) << k;
            EXPECT_EQ(wire(*packed), live[k - first]) << k;
            // And each packet in one piece, as a datagram goes.
            std::vector<uint8_t> joined, scratch;
            for (size_t i = 0; i < packed->packets.size(); ++i) {
                const uint8_t* framing = packed->pieces(i).head - 4;
                const uint8_t* whole = packed->whole(i, scratch);
                joined.insert(joined.end(), framing, framing + 4);
                joined.insert(joined.end(), whole, whole + packed->packets[i].size);
            }
            EXPECT_EQ(joined, live[k - first]) << k;
            held += packed->bytes.size();
            wireTotal += live[k - first].size();
            references += !packed->tails.empty();
        }
        EXPECT_GT(references, 0u);
        EXPECT_LT(held * 8, wireTotal) << "held " << held << " of " << wireTotal;
    }
}

} // namespace
