#include "Util/RtpOverPsSeparator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

using Ostrel::Flumen::CRtpOverPsSeparator;
using Bytes = std::vector<uint8_t>;

namespace {

// A fake RTP packet of n bytes whose content tells packets apart.
Bytes packet(size_t n, uint8_t seed)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(seed + i * 7);
    return p;
}

void appendFramed(Bytes& stream, const Bytes& p)
{
    stream.push_back(uint8_t(p.size() >> 8));
    stream.push_back(uint8_t(p.size()));
    stream.insert(stream.end(), p.begin(), p.end());
}

// Exposes the separator's limits so tests can shrink them.
class TestSeparator : public CRtpOverPsSeparator {
public:
    void setCapacity(int n) { m_pkt_capacity = n; }
    uint32_t held() const { return recvLen; }
};

// Drives a separator the way a transport channel does and collects every
// packet it cuts.
struct Driver {
    TestSeparator sep;
    std::vector<Bytes> out;
    std::vector<int> lengths;

    void collect()
    {
        int count = 0;
        auto* frames = sep.getFrames(count);
        for (int i = 0; i < count; ++i) {
            const auto& f = frames[i];
            out.emplace_back(f.frame.getBuffer(), f.frame.getBuffer() + f.frame.size());
            lengths.push_back(f.length);
            EXPECT_EQ(f.tag, 0);
        }
    }

    // Copies bytes into the receive buffer and separates; returns the result
    // of the first separate call, draining with separate(0) afterwards.
    int feed(const uint8_t* p, size_t n)
    {
        int room = 0;
        uint8_t* dst = sep.getBuffer(room);
        if (!dst || size_t(room) < n)
            return -100;
        std::memcpy(dst, p, n);
        int r = sep.separate(unsigned(n));
        if (r < 0)
            return r;
        collect();
        int count = 0;
        sep.getFrames(count);
        while (count > 0 && !sep.isBufferEmpty()) {
            if (sep.separate(0) < 0)
                return -1;
            collect();
            sep.getFrames(count);
        }
        return r;
    }
    int feed(const Bytes& b) { return feed(b.data(), b.size()); }
};

} // namespace

TEST(RtpOverPsSeparator, PacketInThreeReadsComesOutAtTheEnd)
{
    Driver d;
    Bytes stream;
    Bytes p = packet(100, 1);
    appendFramed(stream, p);
    ASSERT_EQ(stream.size(), 102u);
    EXPECT_EQ(d.feed(stream.data(), 40), 0);
    EXPECT_EQ(d.feed(stream.data() + 40, 40), 0);
    EXPECT_EQ(d.feed(stream.data() + 80, 22), 1);
    ASSERT_EQ(d.out.size(), 1u);
    EXPECT_EQ(d.out[0], p);
    EXPECT_EQ(d.lengths[0], 100);
    EXPECT_TRUE(d.sep.isBufferEmpty());
}

TEST(RtpOverPsSeparator, PrefixIsReadOnlyWithTwelveBytesHeld)
{
    Bytes stream;
    Bytes p = packet(12, 9);
    appendFramed(stream, p);
    ASSERT_EQ(stream[0], 0x00);
    ASSERT_EQ(stream[1], 0x0C);

    Driver whole;
    EXPECT_EQ(whole.feed(stream), 1);
    ASSERT_EQ(whole.out.size(), 1u);
    EXPECT_EQ(whole.out[0], p);

    Driver split;
    EXPECT_EQ(split.feed(stream.data(), 11), 0);
    EXPECT_EQ(split.sep.held(), 11u);
    EXPECT_EQ(split.feed(stream.data() + 11, 3), 1);
    ASSERT_EQ(split.out.size(), 1u);
    EXPECT_EQ(split.out[0], p);
}

// Three packets of different sizes (one larger than the receive buffer)
// split at every byte boundary: for each cut position k the stream goes in
// as [0, k) and [k, end) in chunks no bigger than the buffer's room.
TEST(RtpOverPsSeparator, EveryByteBoundaryYieldsTheSamePackets)
{
    std::vector<Bytes> packets = {packet(12, 3), packet(300, 5), packet(13, 11)};
    Bytes stream;
    for (const auto& p : packets)
        appendFramed(stream, p);

    for (size_t k = 0; k <= stream.size(); ++k) {
        Driver d;
        auto feedRange = [&](size_t from, size_t to) {
            while (from < to) {
                int room = 0;
                d.sep.getBuffer(room);
                ASSERT_GT(room, 0);
                size_t n = std::min(to - from, size_t(room));
                ASSERT_GE(d.feed(stream.data() + from, n), 0) << "cut at " << k;
                from += n;
            }
        };
        feedRange(0, k);
        feedRange(k, stream.size());
        ASSERT_EQ(d.out, packets) << "cut at " << k;
    }
}

// Byte by byte (the slowest reader) also works through the pending frame.
TEST(RtpOverPsSeparator, OneByteReads)
{
    std::vector<Bytes> packets = {packet(40, 1), packet(12, 2), packet(1500, 3)};
    Bytes stream;
    for (const auto& p : packets)
        appendFramed(stream, p);
    Driver d;
    for (uint8_t b : stream)
        ASSERT_GE(d.feed(&b, 1), 0);
    EXPECT_EQ(d.out, packets);
}

TEST(RtpOverPsSeparator, PacketLargerThanTheBufferPasses)
{
    Driver d;
    ASSERT_EQ(d.sep.setMemSize(4096), 0);
    Bytes p = packet(60000, 4);
    Bytes stream;
    appendFramed(stream, p);
    appendFramed(stream, packet(20, 5));
    size_t at = 0;
    while (at < stream.size()) {
        int room = 0;
        d.sep.getBuffer(room);
        ASSERT_GT(room, 0) << "stalled at " << at;
        size_t n = std::min(stream.size() - at, size_t(room));
        ASSERT_GE(d.feed(stream.data() + at, n), 0);
        at += n;
    }
    ASSERT_EQ(d.out.size(), 2u);
    EXPECT_EQ(d.out[0], p);
    EXPECT_EQ(d.lengths[0], 60000);
}

TEST(RtpOverPsSeparator, CapacityLeavesTheRestForTheNextCall)
{
    Driver d;
    d.sep.setCapacity(2);
    std::vector<Bytes> packets;
    Bytes stream;
    for (int i = 0; i < 5; ++i) {
        packets.push_back(packet(20 + i, uint8_t(i)));
        appendFramed(stream, packets.back());
    }
    int room = 0;
    uint8_t* dst = d.sep.getBuffer(room);
    ASSERT_GE(size_t(room), stream.size());
    std::memcpy(dst, stream.data(), stream.size());
    EXPECT_EQ(d.sep.separate(unsigned(stream.size())), 2);
    d.collect();
    EXPECT_FALSE(d.sep.isBufferEmpty());
    EXPECT_EQ(d.sep.held(), stream.size() - 22 - 23);
    EXPECT_EQ(d.sep.separate(0), 2);
    d.collect();
    EXPECT_EQ(d.sep.separate(0), 1);
    d.collect();
    EXPECT_TRUE(d.sep.isBufferEmpty());
    EXPECT_EQ(d.out, packets);
}

TEST(RtpOverPsSeparator, FramesOfAPreviousCallAreReleased)
{
    Driver d;
    Bytes stream;
    appendFramed(stream, packet(30, 1));
    ASSERT_EQ(d.feed(stream), 1);
    int count = 0;
    auto* frames = d.sep.getFrames(count);
    Corsa::CMediaFrame kept = frames[0].frame;
    EXPECT_TRUE(kept.sharesWith(frames[0].frame));
    EXPECT_EQ(d.sep.separate(0), 0);
    frames = d.sep.getFrames(count);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(frames[0].frame.valid());
    EXPECT_EQ(kept.size(), 30u); // the receiver's copy lives on
}

TEST(RtpOverPsSeparator, ZeroLengthIsAnError)
{
    Driver d;
    Bytes stream;
    appendFramed(stream, packet(12, 1));
    stream.insert(stream.end(), {0x00, 0x00});
    stream.resize(stream.size() + 12, 0xAB);
    int room = 0;
    uint8_t* dst = d.sep.getBuffer(room);
    std::memcpy(dst, stream.data(), stream.size());
    EXPECT_EQ(d.sep.separate(unsigned(stream.size())), -1);
    // The packet before the bad prefix was cut; the held bytes start at it.
    EXPECT_EQ(d.sep.held(), 14u);
    int count = 0;
    d.sep.getFrames(count);
    EXPECT_EQ(count, 1);
}

// A count beyond the buffer is an error, not a stall or an overrun, however
// large it is.
TEST(RtpOverPsSeparator, CountBeyondTheBufferIsAnError)
{
    for (unsigned extra : {1u, 1000u, 0x7FFFFFFFu}) {
        TestSeparator sep;
        int room = 0;
        ASSERT_NE(sep.getBuffer(room), nullptr);
        ASSERT_EQ(sep.separate(5), 0);
        sep.getBuffer(room);
        EXPECT_EQ(sep.separate(unsigned(room) + extra), -1) << extra;
        EXPECT_EQ(sep.held(), 5u);
    }
    // A count that would wrap the held length around.
    TestSeparator wrap;
    ASSERT_EQ(wrap.separate(5), 0);
    EXPECT_EQ(wrap.separate(0xFFFFFFFFu), -1);
    EXPECT_EQ(wrap.separate(0xFFFFFFFCu), -1);
    EXPECT_EQ(wrap.held(), 5u);
    // Exactly full is fine: a long packet's first part goes pending.
    TestSeparator full;
    int room = 0;
    uint8_t* dst = full.getBuffer(room);
    ASSERT_NE(dst, nullptr);
    std::memset(dst, 0xFF, size_t(room));
    EXPECT_EQ(full.separate(unsigned(room)), 0);
    EXPECT_TRUE(full.isBufferEmpty());
}

// Packets are windows on the receive buffer; one a reader keeps holds its
// bytes however many reads follow (the rest goes to the other buffer, not
// over it), and every window starts as clean as a new frame.
TEST(RtpOverPsSeparator, KeptWindowsNeverSeeLaterBytes)
{
    Driver d;
    Bytes first;
    appendFramed(first, packet(40, 1));
    appendFramed(first, packet(40, 2));
    // A partial packet left behind: the rest of the buffer moves.
    const Bytes tail = packet(100, 9);
    appendFramed(first, tail);
    first.erase(first.end() - 50, first.end());
    ASSERT_EQ(d.feed(first), 2);
    int count = 0;
    auto* frames = d.sep.getFrames(count);
    ASSERT_EQ(count, 2);
    EXPECT_TRUE(frames[0].frame.isWindow());
    Corsa::CMediaFrame held = frames[0].frame;
    frames[1].frame.setType('I');
    frames[1].frame.setChannel(3);
    frames[1].frame.setPts(77, 0);

    // Reads that fill the whole buffer several times over.
    Bytes more(tail.end() - 50, tail.end());
    std::vector<Bytes> sent;
    while (more.size() < 5 * Corsa::IStreamSeparator::defaultBufLen) {
        sent.push_back(packet(1000, uint8_t(sent.size() + 20)));
        appendFramed(more, sent.back());
    }
    const size_t before = d.out.size();
    for (size_t at = 0; at < more.size(); at += 4000)
        ASSERT_GE(d.feed(more.data() + at, std::min<size_t>(4000, more.size() - at)), 0);
    ASSERT_EQ(d.out.size(), before + 1 + sent.size());
    EXPECT_EQ(d.out[before], tail);
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(d.out[before + 1 + i], sent[i]) << i;
    EXPECT_EQ(Bytes(held.getBuffer(), held.getBuffer() + held.size()), packet(40, 1));

    frames = d.sep.getFrames(count);
    for (int i = 0; i < count; ++i) {
        const Corsa::CMediaFrame& f = frames[i].frame;
        EXPECT_FALSE(f.sharesWith(held));
        EXPECT_EQ(f.getType(), 0);
        EXPECT_EQ(f.getChannel(), 0);
        EXPECT_EQ(f.getPts(0), 0u);
        Stream::MediaFrameInfo* info = f.getPacket().getInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->frameType, 0);
        EXPECT_EQ(info->firstPiece, 1);
    }
}
