/*
 * Pins down how a media frame splits into shared bytes and attributes of its own. Copies, packet
 * views and windows refer to the same storage through a use count, while type, sequence and
 * similar fields can change in one frame without touching another. The later tests follow a frame
 * through reset, alloc, renew and move, checking which of the two parts each step keeps. Several
 * checks depend on the state left by the lines before them, so their order matters.
 */
#include "Corsa/MediaFrame.h"

#include <gtest/gtest.h>

#include <cstring>

using Corsa::CMediaFrame;

TEST(CoreMediaFrame, EmptyFrameIsInvalidAndAllocatedOneIsNot)
{
    CMediaFrame empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(empty.getBuffer(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(empty.append("x", 1));

    CMediaFrame f(8);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.capacity(), 8u);
    EXPECT_TRUE(f.append("abcd", 4));
    // Growing the size only moves the end mark from 4 to 6 and writes nothing, so the two new
    // bytes have no defined content to compare.
    EXPECT_TRUE(f.setSize(6)); // within capacity, bytes kept
    EXPECT_EQ(0, std::memcmp(f.getBuffer(), "abcd", 4));
    EXPECT_FALSE(f.resize(9));
    // Six bytes are in use, and 6 + 5 = 11 exceeds the capacity of 8, although the text alone
    // would fit.
    EXPECT_FALSE(f.append("12345", 5));
    EXPECT_EQ(f.getDataType(), Corsa::dataTypeDefault);
}

TEST(CoreMediaFrame, CopiesShareBytesButOwnAttributes)
{
    CMediaFrame a(16);
    ASSERT_TRUE(a.append("hello", 5));
    a.setType('I');
    a.setSequence(7);

    CMediaFrame b = a;
    EXPECT_TRUE(b.sharesWith(a));
    EXPECT_EQ(b.getBuffer(), a.getBuffer());
    // The write goes through b and is read through a, which proves there is one buffer and no copy
    // on write.
    b.getBuffer()[0] = 'j';
    EXPECT_EQ(a.getBuffer()[0], 'j');
    EXPECT_EQ(b.getType(), 'I');

    b.setType('P');
    EXPECT_EQ(a.getType(), 'I');
}

TEST(CoreMediaFrame, AttributeSetCopiesAsAWhole)
{
    CMediaFrame in(4);
    int sliceTag = 0;
    in.setType('B');
    in.setLevel(Corsa::levelKeep);
    in.setSequence(-3);
    // The slice info is kept as a bare pointer and compared by address below, so sliceTag has to
    // outlive its use through either frame.
    in.setSlice(Corsa::sliceFirst, &sliceTag);
    for (int k = 0; k < Corsa::ptsKinds; ++k)
        in.setPts(100 + k, k);
    in.setUtc(1773145815.5);
    in.setChannel(-1);
    in.setNewFormat(3);
    in.setDataType(Corsa::dataTypeNewFile);
    in.setOperId(42);
    in.setFrameFlag(1);

    // A different capacity from the source's makes it plain that copying attributes leaves the
    // target's own storage in place.
    CMediaFrame out(32);
    out.copyAttributes(in);
    EXPECT_FALSE(out.sharesWith(in));
    EXPECT_EQ(out.getType(), 'B');
    EXPECT_EQ(out.getLevel(), -11);
    EXPECT_EQ(out.getSequence(), -3);
    EXPECT_EQ(out.getSlice(), 1);
    EXPECT_EQ(out.getSliceInfo(), &sliceTag);
    for (int k = 0; k < Corsa::ptsKinds; ++k)
        EXPECT_EQ(out.getPts(k), static_cast<uint64_t>(100 + k));
    EXPECT_DOUBLE_EQ(out.getUtc(), 1773145815.5);
    EXPECT_EQ(out.getChannel(), -1);
    EXPECT_EQ(out.getNewFormat(), 3);
    EXPECT_EQ(out.getDataType(), 5);
    EXPECT_EQ(out.getOperId(), 42u);
    EXPECT_EQ(out.getFrameFlag(), 1);

    // Kinds outside 0..5 are neither stored nor read.
    out.setPts(9, 6);
    EXPECT_EQ(out.getPts(6), 0u);
    EXPECT_EQ(out.getPts(-1), 0u);
}

TEST(CoreMediaFrame, ExtHeadTravelsBesideThePayload)
{
    CMediaFrame f(10);
    ASSERT_TRUE(f.append("0123456789", 10));
    Stream::CMediaFrame head(6);
    const uint8_t dollar[6] = {'$', 2, 0, 0, 0, 10};
    ASSERT_TRUE(head.append(dollar, 6));
    f.setExtHead(head);
    EXPECT_TRUE(f.hasExtHead());
    EXPECT_EQ(f.size(), 10u); // payload not copied into
    EXPECT_EQ(f.getExtHead().getBuffer(), head.getBuffer());

    CMediaFrame copy = f;
    EXPECT_EQ(copy.getExtHead().getBuffer(), head.getBuffer());
    // Setting an invalid packet is how a head is removed. The copy taken before holds its own
    // reference, so it still has one.
    f.setExtHead(Stream::CMediaFrame());
    EXPECT_FALSE(f.hasExtHead());
    EXPECT_TRUE(copy.hasExtHead());
}

TEST(CoreMediaFrame, PacketViewSharesStorageAndCarriesStamps)
{
    CMediaFrame f(8);
    ASSERT_TRUE(f.append("ab", 2));
    f.setType('A');
    f.setChannel(1);
    f.setSequence(9);
    f.setPts(1234, 0);

    Stream::CMediaFrame p = f.getPacket();
    EXPECT_EQ(p.getBuffer(), f.getBuffer());
    EXPECT_EQ(p.size(), 2u);
    EXPECT_EQ(p.getType(), 'A');
    EXPECT_EQ(p.getChannel(), 1);
    EXPECT_EQ(p.getSequence(), 9u);
    EXPECT_EQ(p.getPts(0), 1234u);

    // A receive time put on the packet survives a later view.
    p.setPts(555, Stream::timeStampReceiveUs);
    // The stamp was put on p but is read from a new view of f, so it has to be kept with what the
    // two share.
    EXPECT_EQ(f.getPacket().getPts(Stream::timeStampReceiveUs), 555u);

    // Wrapping a host packet takes its stamps.
    CMediaFrame back(static_cast<const Memory::CPacket&>(p));
    EXPECT_TRUE(back.sharesWith(f));
    EXPECT_EQ(back.getType(), 'A');
    EXPECT_EQ(back.getSequence(), 9);
    // The receive stamp is found under kind 5, the last kind a frame stores.
    EXPECT_EQ(back.getPts(5), 555u);
}

TEST(CoreMediaFrame, ResetAndAlloc)
{
    CMediaFrame f(4);
    f.setType('I');
    f.setExtHead(Stream::CMediaFrame(2));
    f.reset();
    EXPECT_FALSE(f.valid());
    EXPECT_FALSE(f.hasExtHead());
    EXPECT_EQ(f.getType(), 0);

    // Unlike reset, which cleared the type to 0 above, alloc replaces the storage and leaves the
    // attributes alone.
    f.setType('P');
    ASSERT_TRUE(f.alloc(100));
    EXPECT_EQ(f.capacity(), 100u);
    EXPECT_EQ(f.getType(), 'P');
    f.append("z", 1);
    f.clear();
    EXPECT_TRUE(f.valid());
    EXPECT_EQ(f.size(), 0u);
}

// A window reads another packet's bytes in place and can never write past
// them; whatever lets it go (reset, renew, a move) leaves no stale range.
TEST(CoreMediaFrame, WindowSharesBytesAndNeverGrowsIntoTheirNeighbours)
{
    Memory::CPacket storage(16);
    ASSERT_TRUE(storage.append("0123456789abcdef", 16));
    CMediaFrame w;
    w.setType('I');
    ASSERT_TRUE(w.setWindow(storage, 4, 6));
    EXPECT_TRUE(w.isWindow());
    EXPECT_EQ(w.getType(), 0); // a fresh frame
    // One reference is held by storage itself and one by the window.
    EXPECT_EQ(storage.useCount(), 2);
    EXPECT_EQ(w.getBuffer(), storage.getBuffer() + 4);
    EXPECT_EQ(w.size(), 6u);
    EXPECT_EQ(w.capacity(), 6u);
    EXPECT_FALSE(w.append("x", 1));
    EXPECT_FALSE(w.resize(7));
    // Shrinking does not give up the range: the window may grow back to its full 6 bytes, but not
    // to 7.
    EXPECT_TRUE(w.resize(2));
    EXPECT_EQ(w.size(), 2u);
    EXPECT_TRUE(w.resize(6));
    // The window covers offsets 4 to 9, so offset 10 is the first neighbour a stray write would
    // hit.
    EXPECT_EQ(0, std::memcmp(storage.getBuffer() + 10, "abcdef", 6));

    // Handed on as the frame library's packet: the window's bytes alone.
    w.setType('P');
    // A whole frame shares its storage with the packet view, but a window hands out a copy, so the
    // receiver cannot reach the bytes around it.
    Stream::CMediaFrame p = w.getPacket();
    ASSERT_TRUE(p.valid());
    EXPECT_FALSE(p.sharesWith(storage));
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(0, std::memcmp(p.getBuffer(), "456789", 6));
    EXPECT_EQ(p.getType(), 'P');

    CMediaFrame copy = w;
    EXPECT_EQ(copy.getBuffer(), w.getBuffer());
    CMediaFrame moved = std::move(copy);
    EXPECT_EQ(moved.size(), 6u);
    EXPECT_EQ(copy.getBuffer(), nullptr); // NOLINT(bugprone-use-after-move): what a moved-from frame shows
    EXPECT_EQ(copy.size(), 0u);           // NOLINT(bugprone-use-after-move)

    // Renewed, a window takes storage of its own: the old bytes stay.
    ASSERT_TRUE(moved.renew(4));
    EXPECT_FALSE(moved.isWindow());
    EXPECT_FALSE(moved.sharesWith(w));
    EXPECT_TRUE(moved.append("zzzz", 4));
    EXPECT_EQ(0, std::memcmp(storage.getBuffer() + 4, "456789", 6));

    w.reset();
    EXPECT_FALSE(w.isWindow());
    EXPECT_EQ(w.getBuffer(), nullptr);
    // Only storage still holds the bytes: copy gave up its reference in the move, moved in renew,
    // and w in reset.
    EXPECT_EQ(storage.useCount(), 1);

    // Against 16 bytes: an offset past the end, then 10 + 7 = 17, then a length of 17. In the last
    // one offset plus length wraps round to 1, so a check on the plain sum would let it through.
    struct Range {
        size_t offset, n;
    } bad[] = {{17, 0}, {10, 7}, {0, 17}, {SIZE_MAX, 2}};
    for (const auto& r : bad) {
        // The frame starts out valid, so the check below shows that a refused window also drops
        // the storage held before.
        CMediaFrame f(4);
        EXPECT_FALSE(f.setWindow(storage, r.offset, r.n)) << r.offset << "+" << r.n;
        EXPECT_FALSE(f.valid());
    }
    EXPECT_TRUE(w.setWindow(storage, 16, 0)); // empty, at the end
    // Even an empty range needs a valid packet behind it.
    EXPECT_FALSE(w.setWindow(Memory::CPacket(), 0, 0));
}
