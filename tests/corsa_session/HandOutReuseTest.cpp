// What a thread's viewers of one frame share during a hand-out (the
// thread's outermost batch scope): the packer's packing and the frame made
// from the encoder's packet are taken once a thread and frame, the same
// packing and bytes for every viewer, and let go when the scope closes.

#include "../../platform/corsa/src/session/FramePacker.h"

#include "Corsa/PacketForm.h"
#include "Corsa/Session/HandOutFrame.h"
#include "Corsa/Session/HandOutHoldings.h"
#include "Corsa/Session/SendBatch.h"
#include "Fundus/Time.h"
#include "Stream/MediaFrameInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Corsa::CHandOutFrame;
using Corsa::CMediaFrame;
using Corsa::CSendBatch;
using Corsa::Detail::CFramePacker;
using Corsa::Detail::PackedFrame;
using Packing = std::shared_ptr<const PackedFrame>;

struct PathGuard {
    CSendBatch::Path was = CSendBatch::path();
    ~PathGuard() { CSendBatch::setPath(was); }
};

bool haveRing() { return CSendBatch::path() == CSendBatch::pathUring; }

// Whether two pointers share one count.
bool sameOwner(const Packing& a, const Packing& b) { return !a.owner_before(b) && !b.owner_before(a); }

// A private frame of n bytes (the private RTP form packs any bytes).
CMediaFrame frameOf(size_t n, uint64_t pts, int32_t sequence, uint8_t fill = 0x5A)
{
    CMediaFrame f(n);
    std::vector<uint8_t> bytes(n, fill);
    f.append(bytes.data(), n);
    f.setType(Corsa::FrameType::videoP);
    f.setPts(pts);
    f.setSequence(sequence);
    return f;
}

std::vector<uint8_t> wire(const PackedFrame& p) { return {p.bytes.begin(), p.bytes.end()}; }

// An encoder's packet with the record the frame's attributes come from.
Memory::CPacket packetOf(size_t n, uint64_t pts, uint32_t sequence)
{
    Memory::CPacket p(n, sizeof(Stream::MediaFrameInfo));
    std::vector<uint8_t> bytes(n, 0x33);
    p.append(bytes.data(), n);
    auto* info = static_cast<Stream::MediaFrameInfo*>(p.getExtraData());
    info->frameType = 'P';
    info->sequence = sequence;
    info->timeStamps[0] = pts;
    return p;
}

} // namespace

// The second asker of a thread's hand-out gets the first's packing without
// the packer's lock exactly when it asks the same packer for the same frame.
TEST(HandOutPackings, OnlyTheSameFrameOfTheSamePackerIsReused)
{
    if (!haveRing()) GTEST_SKIP() << "no io_uring here: no batch, nothing reused";
    struct Case {
        const char* name;
        bool otherPacker;
        CMediaFrame (*second)(const CMediaFrame& first);
        bool reused;
    };
    const Case cases[] = {
        {"the same frame", false, [](const CMediaFrame& f) { return f; }, true},
        {"another packer", true, [](const CMediaFrame& f) { return f; }, false},
        {"another time", false,
         [](const CMediaFrame& f) {
             CMediaFrame g = f;
             g.setPts(f.getPts() + 40);
             return g;
         },
         false},
        {"another sequence", false,
         [](const CMediaFrame& f) {
             CMediaFrame g = f;
             g.setSequence(f.getSequence() + 1);
             return g;
         },
         false},
        {"the same bytes in another block", false,
         [](const CMediaFrame& f) { return frameOf(f.size(), f.getPts(), f.getSequence()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFramePacker packer(Corsa::formRtpPrivate, 1400, 96), other(Corsa::formRtpPrivate, 1400, 96);
        const CMediaFrame first = frameOf(3000, 1000, 7);
        const CMediaFrame second = c.second(first);
        Packing a, b;
        {
            CSendBatch::CScope batch;
            a = packer.pack(first, 0);
            b = (c.otherPacker ? other : packer).pack(second, 0);
        }
        ASSERT_TRUE(a && b);
        EXPECT_EQ(c.reused, a.get() == b.get());
        // Reused: a copy of the thread's alias, not of the packer's own.
        EXPECT_EQ(c.reused, sameOwner(a, b));
        EXPECT_TRUE(b->source.sharesWith(second));
        EXPECT_EQ(b->source.getPts(), second.getPts());
        EXPECT_EQ(b->source.getSequence(), second.getSequence());
        if (!c.reused && !c.otherPacker) { // a new frame: the sequence numbers go on
            EXPECT_EQ(b->firstSequence, static_cast<uint16_t>(a->firstSequence + a->packets.size()));
        }
    }
}

// The viewers' copies count on the thread's holder; the packing's own count
// is back where it was once the scope closes and the copies are gone, and a
// copy kept past the scope (a write still queued) keeps the bytes.
TEST(HandOutPackings, TheSharedCountIsTouchedOnceAndRestoredAfterTheScope)
{
    if (!haveRing()) GTEST_SKIP() << "no io_uring here: no batch, nothing reused";
    CFramePacker packer(Corsa::formRtpPrivate, 1400, 96);
    const CMediaFrame frame = frameOf(5000, 2000, 3);
    const Packing own = packer.pack(frame, 0); // outside a hand-out: the packer's own
    ASSERT_TRUE(own);
    const long before = own.use_count();
    Packing kept;
    {
        CSendBatch::CScope batch;
        std::vector<Packing> viewers;
        for (int i = 0; i < 100; ++i) viewers.push_back(packer.pack(frame, 0));
        EXPECT_EQ(own.use_count(), before + 1); // the thread's one reference
        for (const auto& v : viewers) {
            EXPECT_EQ(v.get(), own.get());
            EXPECT_FALSE(sameOwner(v, own));
            EXPECT_TRUE(sameOwner(v, viewers.front()));
        }
        kept = viewers.back();
    }
    EXPECT_EQ(own.use_count(), before + 1);
    EXPECT_EQ(wire(*kept), wire(*own));
    kept.reset();
    EXPECT_EQ(own.use_count(), before);
    // The next hand-out takes the packing afresh: nothing stayed behind.
    {
        CSendBatch::CScope batch;
        const Packing again = packer.pack(frame, 0);
        EXPECT_FALSE(sameOwner(again, kept));
        EXPECT_EQ(own.use_count(), before + 1);
    }
    EXPECT_EQ(own.use_count(), before);
}

// Without an open batch (no scope, or the sendmsg path) every asker takes
// the packer's lock and its own reference, as before.
TEST(HandOutPackings, NothingIsReusedWithoutAnOpenBatch)
{
    PathGuard guard;
    struct Case {
        const char* name;
        bool scope;
        CSendBatch::Path path;
    };
    const Case cases[] = {
        {"no scope", false, CSendBatch::path()},
        {"sendmsg path", true, CSendBatch::pathSendmsg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSendBatch::setPath(c.path);
        CFramePacker packer(Corsa::formRtpPrivate, 1400, 96);
        const CMediaFrame frame = frameOf(2000, 500, 1);
        std::unique_ptr<CSendBatch::CScope> batch;
        if (c.scope) batch = std::make_unique<CSendBatch::CScope>();
        const Packing a = packer.pack(frame, 0);
        const long one = a.use_count();
        const Packing b = packer.pack(frame, 0);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_TRUE(sameOwner(a, b));
        EXPECT_EQ(a.use_count(), one + 1);
    }
}

// Share threads handing out one frame at once: one packing for all, its
// sequence numbers taken once, each thread with its own holder.
TEST(HandOutPackings, ShareThreadsOfOneFrameGetOnePacking)
{
    if (!haveRing()) GTEST_SKIP() << "no io_uring here: no batch, nothing reused";
    CFramePacker packer(Corsa::formRtpPrivate, 1400, 96);
    constexpr int threads = 3, viewers = 200;
    std::vector<CMediaFrame> frames{frameOf(9000, 40, 1), frameOf(9000, 80, 2)};
    std::vector<std::vector<Packing>> got(frames.size() * threads);
    for (size_t f = 0; f < frames.size(); ++f) {
        std::vector<std::thread> share;
        for (int t = 0; t < threads; ++t)
            share.emplace_back([&, f, t] {
                CSendBatch::CScope batch;
                for (int v = 0; v < viewers; ++v) got[f * threads + t].push_back(packer.pack(frames[f], 0));
            });
        for (auto& s : share) s.join();
    }
    for (size_t f = 0; f < frames.size(); ++f) {
        const PackedFrame* one = got[f * threads].front().get();
        for (int t = 0; t < threads; ++t) {
            const auto& mine = got[f * threads + t];
            for (const auto& p : mine) {
                EXPECT_EQ(p.get(), one);
                EXPECT_TRUE(sameOwner(p, mine.front()));
            }
            if (t > 0) {
                EXPECT_FALSE(sameOwner(mine.front(), got[f * threads].front()));
            }
        }
    }
    const PackedFrame& a = *got[0].front();
    EXPECT_EQ(got[threads].front()->firstSequence, static_cast<uint16_t>(a.firstSequence + a.packets.size()));
}

// The frame a thread's viewers of one packet share: made once, the same
// for each viewer while nothing changed it, let go with the scope.
TEST(HandOutFrame, ViewersOfAPacketShareOneFrameForTheScope)
{
    if (!haveRing()) GTEST_SKIP() << "no io_uring here: no batch, nothing reused";
    const Memory::CPacket packet = packetOf(1200, 4000, 9);
    const long before = packet.useCount();
    CHandOutFrame& holder = CHandOutFrame::of(CHandOutFrame::kindVideo);
    {
        CSendBatch::CScope batch;
        const CMediaFrame* first = nullptr;
        for (int i = 0; i < 50; ++i) {
            CHandOutFrame::CUse use(holder, &packet);
            ASSERT_NE(use.frame(), nullptr);
            if (!first) first = use.frame();
            EXPECT_EQ(use.frame(), first);
            EXPECT_EQ(use.frame()->getBuffer(), packet.getBuffer());
            EXPECT_EQ(use.frame()->getPts(), 4000u);
            EXPECT_EQ(use.frame()->getSequence(), 9);
            EXPECT_EQ(packet.useCount(), before + 1);
        }
        // Another packet: its own frame.
        const Memory::CPacket next = packetOf(1200, 4040, 10);
        CHandOutFrame::CUse use(holder, &next);
        ASSERT_NE(use.frame(), nullptr);
        EXPECT_EQ(use.frame()->getBuffer(), next.getBuffer());
        EXPECT_EQ(use.frame()->getSequence(), 10);
        EXPECT_EQ(packet.useCount(), before);
    }
    EXPECT_FALSE(holder.holds());
    EXPECT_EQ(packet.useCount(), before);
}

// A viewer that changes its frame leaves the next viewer a fresh one, as it
// would have made itself; one that has the frame while another use starts
// on the thread (a hand-out within the hand-out) keeps it to itself; and no
// frame is shared without an open batch.
TEST(HandOutFrame, AChangedOrBusyFrameIsNeverHandedOn)
{
    PathGuard guard;
    const Memory::CPacket packet = packetOf(800, 7000, 21);
    CHandOutFrame& holder = CHandOutFrame::of(CHandOutFrame::kindAudio);
    if (haveRing()) {
        struct Case {
            const char* name;
            void (*change)(CMediaFrame& f);
        };
        const Case cases[] = {
            {"time set", [](CMediaFrame& f) { f.setPts(1); }},
            {"sequence set", [](CMediaFrame& f) { f.setSequence(1); }},
            {"level set", [](CMediaFrame& f) { f.setLevel(3); }},
            {"moved away", [](CMediaFrame& f) { CMediaFrame gone = std::move(f); }},
            {"reset", [](CMediaFrame& f) { f.reset(); }},
            {"side header put on", [](CMediaFrame& f) { f.setExtHead(Stream::CMediaFrame(16)); }},
            {"made a window", [](CMediaFrame& f) { f.setWindow(f.getPacket(), 4, 100); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CSendBatch::CScope batch;
            {
                CHandOutFrame::CUse use(holder, &packet);
                ASSERT_NE(use.frame(), nullptr);
                c.change(*use.frame());
            }
            CHandOutFrame::CUse next(holder, &packet);
            ASSERT_NE(next.frame(), nullptr);
            const CMediaFrame fresh(packet);
            EXPECT_EQ(next.frame()->getBuffer(), packet.getBuffer());
            EXPECT_EQ(next.frame()->size(), packet.size());
            EXPECT_FALSE(next.frame()->hasExtHead());
            EXPECT_EQ(next.frame()->getPts(), fresh.getPts());
            EXPECT_EQ(next.frame()->getSequence(), fresh.getSequence());
            EXPECT_EQ(next.frame()->getLevel(), fresh.getLevel());
        }
        CSendBatch::CScope batch;
        CHandOutFrame::CUse outer(holder, &packet);
        ASSERT_NE(outer.frame(), nullptr);
        CHandOutFrame::CUse inner(holder, &packet);
        EXPECT_EQ(inner.frame(), nullptr);
    }
    CSendBatch::setPath(CSendBatch::pathSendmsg);
    {
        CSendBatch::CScope batch;
        CHandOutFrame::CUse use(holder, &packet);
        EXPECT_EQ(use.frame(), nullptr);
    }
    CHandOutFrame::CUse outside(holder, &packet);
    EXPECT_EQ(outside.frame(), nullptr);
    EXPECT_FALSE(holder.holds());
}

// The viewers of a hand-out share one reading of the clock; the next
// hand-out, and any reading outside one, reads it afresh.
TEST(HandOutClock, OneReadingAHandOut)
{
    using Corsa::CHandOutHoldings;
    const auto later = [](uint64_t ms) {
        const uint64_t until = ms + 3;
        while (Fundus::CTime::getCurrentMilliSecond() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    uint64_t first = CHandOutHoldings::clockMs();
    later(first);
    const uint64_t outside = CHandOutHoldings::clockMs();
    EXPECT_GE(outside, first + 3); // no hand-out: a reading of its own
    if (!haveRing()) GTEST_SKIP() << "no io_uring here: no batch, no hand-out";
    {
        CSendBatch::CScope batch;
        first = CHandOutHoldings::clockMs();
        EXPECT_GE(first, outside);
        later(first);
        EXPECT_EQ(CHandOutHoldings::clockMs(), first);
        {
            CSendBatch::CScope inner; // a nested scope is the same hand-out
            EXPECT_EQ(CHandOutHoldings::clockMs(), first);
        }
        EXPECT_EQ(CHandOutHoldings::clockMs(), first);
    }
    EXPECT_GE(CHandOutHoldings::clockMs(), first + 3);
    {
        CSendBatch::CScope batch;
        EXPECT_GE(CHandOutHoldings::clockMs(), first + 3);
    }
}
