/*
 * Checks that CPacket is a counted handle: copies refer to one block, so the bytes, the size and
 * the extra record are common to them all. A default-made packet, a moved-from one and one whose
 * size cannot be met are invalid.
 */
#include "Memory/Packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using Memory::CPacket;

TEST(PacketTest, InvalidPacketAnswersNothing)
{
    CPacket packet;
    EXPECT_FALSE(packet.valid());
    EXPECT_EQ(packet.getBuffer(), nullptr);
    EXPECT_EQ(packet.size(), 0u);
    EXPECT_EQ(packet.getExtraData(), nullptr);
    EXPECT_FALSE(packet.append("x", 1));
    EXPECT_FALSE(packet.resize(0));

    // Only 8 bytes below the top of size_t: the request must end in an invalid packet, not in a
    // small block from a sum that wrapped.
    CPacket huge(std::numeric_limits<size_t>::max() - 8);
    EXPECT_FALSE(huge.valid());
}

TEST(PacketTest, CopiesShareBytesAndSize)
{
    CPacket a(16);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a.capacity(), 16u);
    ASSERT_TRUE(a.append("hello", 5));

    CPacket b = a;
    EXPECT_TRUE(b.sharesWith(a));
    EXPECT_EQ(a.useCount(), 2);
    // The size belongs to the shared block, so appending through b moves a's end as well: 5 + 4 =
    // 9.
    ASSERT_TRUE(b.append(" you", 4));
    EXPECT_EQ(a.size(), 9u);
    EXPECT_EQ(std::memcmp(a.getBuffer(), "hello you", 9), 0);

    // Within capacity only; a refused append changes nothing.
    EXPECT_FALSE(a.append("0123456789", 10));
    // 9 + 10 would be 19, past the 16 available; the append is refused whole, not cut to fit.
    EXPECT_EQ(a.size(), 9u);
    EXPECT_TRUE(a.resize(16));
    EXPECT_FALSE(a.resize(17));
    EXPECT_TRUE(a.resize(5));
    EXPECT_EQ(std::memcmp(b.getBuffer(), "hello", 5), 0);
    a.clear();
    EXPECT_EQ(b.size(), 0u);

    CPacket moved = std::move(b);
    EXPECT_FALSE(b.valid());
    // The move hands over b's reference without adding one, so the count is still 2 until moved
    // lets go.
    EXPECT_EQ(a.useCount(), 2);
    moved.reset();
    EXPECT_EQ(a.useCount(), 1);
}

TEST(PacketTest, ExtraDataIsZeroedAlignedAndShared)
{
    CPacket plain(8);
    EXPECT_EQ(plain.getExtraData(), nullptr);
    EXPECT_EQ(plain.getExtraSize(), 0u);

    CPacket packet(100, 72);
    ASSERT_NE(packet.getExtraData(), nullptr);
    EXPECT_EQ(packet.getExtraSize(), 72u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(packet.getExtraData()) % 16, 0u);
    const unsigned char* extra = static_cast<unsigned char*>(packet.getExtraData());
    for (size_t i = 0; i < 72; ++i)
        ASSERT_EQ(extra[i], 0);

    // The extra record and the payload do not overlap.
    std::memset(packet.getExtraData(), 0xAB, 72);
    // Filled after the record, so an overlap would put 0xCD into the record's last byte, index 71,
    // which is checked below.
    std::memset(packet.getBuffer(), 0xCD, 100);
    CPacket copy = packet;
    EXPECT_EQ(static_cast<unsigned char*>(copy.getExtraData())[71], 0xAB);
    EXPECT_EQ(copy.getBuffer()[0], 0xCD);
}

} // namespace
