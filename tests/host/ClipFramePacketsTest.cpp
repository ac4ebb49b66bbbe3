// A clip's packets are made once and restamped while nobody holds them; a
// packet anyone still holds keeps its bytes, and that frame gets a new one.
#include "device/EncoderRecord.h"
#include "media/ClipFramePackets.h"
#include "media/PrivateFrameParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Host;

namespace {

std::shared_ptr<const ElementaryFrame> clipFrame(MediaCodec codec, bool key, size_t size, uint8_t fill)
{
    auto f = std::make_shared<ElementaryFrame>();
    f->codec = codec;
    f->key = key;
    f->data.assign(size, fill);
    if (codec == MediaCodec::h264 && size >= 5) {
        const uint8_t start[5] = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
        std::memcpy(f->data.data(), start, 5);
    }
    return f;
}

CPrivateFrameMaker maker()
{
    CPrivateFrameMaker m;
    m.setVideoInfo({MediaCodec::h264, 1280, 720, 25, 25});
    m.setAudioInfo({MediaCodec::aac, 48000, 2});
    return m;
}

// The packet parses with these stamps and carries the frame's payload whole.
void expectFrame(const Memory::CPacket& p, const ElementaryFrame& f, uint32_t sequence, uint64_t ptsMs)
{
    ASSERT_TRUE(p.valid());
    CPrivateFrameParser parser;
    PrivateFrameView view;
    ASSERT_EQ(parser.parse(p.getBuffer(), p.size(), view), 0) << parser.error();
    EXPECT_EQ(view.sequence, sequence);
    EXPECT_EQ(view.msCounter, static_cast<uint16_t>(ptsMs));
    ASSERT_EQ(view.payloadSize, f.data.size());
    EXPECT_EQ(std::memcmp(view.payload, f.data.data(), f.data.size()), 0);
}

} // namespace

TEST(ClipFramePackets, AFreePacketIsRestampedAndAHeldOneIsNeverWritten)
{
    const CPrivateFrameMaker m = maker();
    struct Case {
        const char* name;
        MediaCodec codec;
        bool key;
        size_t size;
    };
    const Case cases[] = {
        {"key frame", MediaCodec::h264, true, 30000},
        {"inter frame", MediaCodec::h264, false, 700},
        {"audio", MediaCodec::aac, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CClipFramePackets packets;
        const auto frame = clipFrame(c.codec, c.key, c.size, 0x5A);
        const size_t extra = encoderRecordSize();

        Memory::CPacket first = packets.packetFor(m, frame, 1, 1000, 1700000000, extra);
        expectFrame(first, *frame, 1, 1000);
        const uint8_t* block = first.getBuffer();
        // A holder's scribble on the record is gone when the packet comes back.
        std::memset(first.getExtraData(), 0xEE, extra);
        first.reset();

        Memory::CPacket again = packets.packetFor(m, frame, 2, 2000, 1700000001, extra);
        EXPECT_EQ(again.getBuffer(), block) << "a packet nobody holds is used again";
        expectFrame(again, *frame, 2, 2000);
        const std::vector<uint8_t> zero(extra, 0);
        EXPECT_EQ(std::memcmp(again.getExtraData(), zero.data(), extra), 0);

        // Still held (as a kept GOP would): a new packet, the held one untouched.
        const std::vector<uint8_t> heldBytes(again.getBuffer(), again.getBuffer() + again.size());
        Memory::CPacket next = packets.packetFor(m, frame, 3, 3000, 1700000002, extra);
        EXPECT_NE(next.getBuffer(), again.getBuffer());
        expectFrame(next, *frame, 3, 3000);
        ASSERT_EQ(again.size(), heldBytes.size());
        EXPECT_EQ(std::memcmp(again.getBuffer(), heldBytes.data(), heldBytes.size()), 0);
        expectFrame(again, *frame, 2, 2000);

        // The new one took the held one's place: once free, it comes back.
        const uint8_t* newer = next.getBuffer();
        next.reset();
        Memory::CPacket later = packets.packetFor(m, frame, 4, 4000, 1700000003, extra);
        EXPECT_EQ(later.getBuffer(), newer);
        expectFrame(later, *frame, 4, 4000);
        expectFrame(again, *frame, 2, 2000);
        EXPECT_EQ(packets.held(), 1u);
    }
}

TEST(ClipFramePackets, PacketsMadeAheadAreHandedOutStamped)
{
    const CPrivateFrameMaker m = maker();
    CClipFramePackets packets;
    const std::vector<std::shared_ptr<const ElementaryFrame>> clip = {
        clipFrame(MediaCodec::h264, true, 20000, 0x21), clipFrame(MediaCodec::aac, true, 200, 0x22),
        clipFrame(MediaCodec::unknown, false, 100, 0), clipFrame(MediaCodec::h264, false, 900, 0x23)};
    packets.prepare(m, clip, encoderRecordSize());
    EXPECT_EQ(packets.held(), 3u) << "a frame the maker refuses has no packet";
    // The first hand-out of each is the packet made ahead, stamped now.
    std::vector<const uint8_t*> blocks;
    for (uint32_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        Memory::CPacket p = packets.packetFor(m, clip[i], 10 + i, 100 * i, 0, encoderRecordSize());
        expectFrame(p, *clip[i], 10 + i, 100 * i);
        blocks.push_back(p.getBuffer());
    }
    // Off the play order, with the cursor past the last frame: its own packet still.
    Memory::CPacket offOrder = packets.packetFor(m, clip[1], 19, 3000, 0, encoderRecordSize());
    EXPECT_EQ(offOrder.getBuffer(), blocks[1]);
    expectFrame(offOrder, *clip[1], 19, 3000);
    EXPECT_EQ(packets.held(), 3u);
    Memory::CPacket again = packets.packetFor(m, clip[0], 20, 4000, 0, encoderRecordSize());
    EXPECT_EQ(again.getBuffer(), blocks[0]);
    expectFrame(again, *clip[0], 20, 4000);
    EXPECT_EQ(packets.held(), 3u);
}

TEST(ClipFramePackets, EachClipFrameHasItsOwnPacketAndAFrameTheMakerRefusesHasNone)
{
    const CPrivateFrameMaker m = maker();
    CClipFramePackets packets;
    // Same size and bytes but two frames of the clip: never one packet for both.
    const auto a = clipFrame(MediaCodec::h264, false, 500, 0x11);
    const auto b = clipFrame(MediaCodec::h264, false, 500, 0x11);
    Memory::CPacket pa = packets.packetFor(m, a, 1, 40, 0, 0);
    const uint8_t* blockA = pa.getBuffer();
    pa.reset();
    Memory::CPacket pb = packets.packetFor(m, b, 2, 80, 0, 0);
    EXPECT_NE(pb.getBuffer(), blockA);
    expectFrame(pb, *b, 2, 80);
    EXPECT_EQ(packets.held(), 2u);

    const auto refused = clipFrame(MediaCodec::unknown, false, 100, 0);
    EXPECT_FALSE(packets.packetFor(m, refused, 3, 120, 0, 0).valid());
    EXPECT_FALSE(packets.packetFor(m, nullptr, 3, 120, 0, 0).valid());
    EXPECT_EQ(packets.held(), 2u);
    packets.clear();
    EXPECT_EQ(packets.held(), 0u);
}
