/*
 * Checks that a media frame keeps its type, sequence and times in a record inside the packet's
 * extra data. Frames and packets made from one another share that record, and a packet without one
 * is still usable as a frame.
 */
#include "Stream/MediaFrame.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(StreamMediaFrame, NewFrameCarriesInfoRecordMarkedWhole)
{
    Stream::CMediaFrame f(64);
    ASSERT_TRUE(f.valid());
    Stream::MediaFrameInfo* info = f.getInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->firstPiece, 1);
    EXPECT_EQ(info->lastPiece, 1);
    EXPECT_EQ(f.getExtraSize(), sizeof(Stream::MediaFrameInfo));

    // Fixed offsets other libraries read.
    const uint8_t* raw = static_cast<const uint8_t*>(f.getExtraData());
    // raw was taken before these writes and still sees them, as it points at the same memory.
    // Offset 24 holds 0x44, the lowest byte of 0x11223344, so the check expects little-endian
    // order.
    info->frameLength = 0x11223344;
    info->assistKind = 'G';
    EXPECT_EQ(raw[24], 0x44);
    EXPECT_EQ(raw[18], 'G');
}

TEST(StreamMediaFrame, CopiesAndPacketViewsShareRecord)
{
    Stream::CMediaFrame f(16);
    ASSERT_TRUE(f.append("abcd", 4));
    EXPECT_TRUE(f.setType('I'));
    EXPECT_TRUE(f.setStreamType(3));
    EXPECT_TRUE(f.setSequence(77));
    EXPECT_TRUE(f.setPts(123456, Stream::timeStampReceiveUs));

    Memory::CPacket packet = f; // a frame is a packet
    Stream::CMediaFrame back(packet);
    EXPECT_EQ(back.getType(), 'I');
    EXPECT_EQ(back.getStreamType(), 3);
    EXPECT_EQ(back.getSequence(), 77u);
    EXPECT_EQ(back.getPts(Stream::timeStampReceiveUs), 123456u);
    EXPECT_EQ(back.getBuffer(), f.getBuffer());

    back.setSequence(78); // shared, not copied
    EXPECT_EQ(f.getSequence(), 78u);

    // An index outside the time stamps is refused on writing and reads as 0.
    EXPECT_FALSE(f.setPts(1, 6));
    EXPECT_EQ(f.getPts(-1), 0u);
}

TEST(StreamMediaFrame, ForeignPacketWithoutRecordIsHandledSafely)
{
    // A plain packet gives a valid frame with no record: setters return false and getters 0.
    Memory::CPacket plain(8);
    Stream::CMediaFrame f(plain);
    EXPECT_TRUE(f.valid());
    EXPECT_FALSE(f.hasInfo());
    EXPECT_FALSE(f.setType('P'));
    EXPECT_EQ(f.getType(), 0);
    EXPECT_EQ(f.getPts(), 0u);

    Stream::CMediaFrame empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.setSequence(1));
    EXPECT_EQ(empty.getSequence(), 0u);
}
