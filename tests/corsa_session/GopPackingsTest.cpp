// How long a packer keeps the packings of the GOP before the newest key
// frame (and with them the encoder's frames): a start that may still send
// that GOP pins them; otherwise they go a few frames into the new GOP.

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

struct Gops {
    std::vector<CMediaFrame> video;
    std::vector<size_t> keys; // indexes into video
};

bool loadGops(Gops& out)
{
    std::vector<CMediaFrame> all;
    if (!SessionTest::loadClip("h264_aac.mp4", all)) return false;
    for (auto& f : all) {
        if (f.getType() == 'A') continue;
        if (f.getType() == 'I') out.keys.push_back(out.video.size());
        out.video.push_back(f);
    }
    return true;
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
        for (size_t k = second; k <= second + grace + 1; ++k) packer->pack(g.video[k], 0);
        const size_t current = grace + 2;
        if (!c.pinned) {
            EXPECT_EQ(packer->gopFramesHeld(), current);
            continue;
        }
        EXPECT_EQ(packer->gopFramesHeld(), (second - first) + current);
        // The start still finds the first GOP's packings as they went out
        // (no new sequence numbers for them).
        EXPECT_EQ(packer->pack(g.video[second - 1], 0), last);
        // Once the start lets go, the next frame lets the old GOP go.
        pin.reset();
        packer->pack(g.video[second + grace + 2], 0);
        EXPECT_EQ(packer->gopFramesHeld(), current + 1);
    }
}

} // namespace
