// A closed segment kept in a few large pieces, and a connection's send queue: a stored segment leaves in a few large writes
// of the stored pieces themselves, one that also lies in a file in one; a connection that takes a little at a
// time gets every byte once and in order; one that takes nothing cannot
// make the queue grow past its limit; an emptied queue keeps no room.
#include "Http/Hls/Segments/TsSegments/TsSegment.h"
#include "Http/Hls/Transport/StreamBuffer.h"

#include <gtest/gtest.h>

#include "Memory/MemoryFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

constexpr unsigned int pieceBytes = 1460;

// Stands for the connection: takes at most `budget` bytes a call (-1: the
// write fails), keeps what it took and what it heard.
// The buffer's drive also runs on a reactor thread, which tells its news
// with the buffer's lock left: what was heard is kept under a lock of its own.
std::mutex g_heardMutex;

struct FakeConnection {
    long budget = 1L << 30;
    int calls = 0;
    std::vector<uint64_t> offeredPerCall;
    std::vector<uint8_t> wire;
    std::vector<const uint8_t*> starts; // where each range offered began
    struct Heard {
        int result, kind, first;
    };
    std::vector<Heard> heard;

    long take(const CStreamBuffer::Range* ranges, unsigned int count)
    {
        ++calls;
        if (budget < 0) return -1;
        uint64_t offered = 0;
        long left = budget;
        for (unsigned int i = 0; i < count; ++i) {
            starts.push_back(ranges[i].bytes.data);
            offered += ranges[i].bytes.size;
            const long part = std::min<long>(left, static_cast<long>(ranges[i].bytes.size));
            wire.insert(wire.end(), ranges[i].bytes.data, ranges[i].bytes.data + part);
            left -= part;
        }
        offeredPerCall.push_back(offered);
        return budget - left;
    }
    void event(int result, int kind, CStreamBuffer::ExtData& ext)
    {
        std::lock_guard<std::mutex> g(g_heardMutex);
        heard.push_back({result, kind, ext.first});
    }
    std::vector<Heard> heardSoFar() const
    {
        std::lock_guard<std::mutex> g(g_heardMutex);
        return heard;
    }
    // The news of a write the reactor's drive made may still be on its way.
    std::vector<Heard> heardAtLeast(size_t n) const
    {
        for (int i = 0; i < 500 && heardSoFar().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return heardSoFar();
    }
};

struct Segment {
    Corsa::CMediaFrame header;
    std::vector<Corsa::CMediaFrame> pieces;
    std::vector<uint8_t> bytes; // header and pieces as they must arrive
};

Segment segmentOf(size_t pieces, unsigned int bytesEach = pieceBytes)
{
    Segment s;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    s.header = Corsa::CMediaFrame(head.size() + 1);
    s.header.append(head.data(), head.size());
    s.bytes.assign(head.begin(), head.end());
    for (size_t p = 0; p < pieces; ++p) {
        std::vector<uint8_t> b(bytesEach);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(p * 31 + i * 7);
        Corsa::CMediaFrame f(b.size() + 1);
        f.append(b.data(), b.size());
        if (p + 1 == pieces) f.setSlice(Corsa::sliceLast);
        s.pieces.push_back(f);
        s.bytes.insert(s.bytes.end(), b.begin(), b.end());
    }
    return s;
}

class StreamBufferTest : public testing::Test {
protected:
    void SetUp() override
    {
        buffer = new CStreamBuffer();
        buffer->setDataProc(CStreamBuffer::SendProc(&FakeConnection::take, &conn));
        buffer->events().attach(CStreamBuffer::EventSignal::Proc(&FakeConnection::event, &conn));
    }
    void TearDown() override
    {
        buffer->stop();
        buffer->events().detach(CStreamBuffer::EventSignal::Proc(&FakeConnection::event, &conn), true);
        // The drive may still be in a call on the reactor thread: the buffer
        // ends there, after it, as a session ends it.
        buffer->Close();
    }
    // As the session puts a stored segment: every piece but the last held.
    // With file, each piece also says where it lies in it.
    void putSegment(const Segment& s, const std::shared_ptr<const Memory::CMemoryFile>& file = nullptr)
    {
        CStreamBuffer::ExtData head{0, 1, 0};
        buffer->Put(s.header, static_cast<unsigned>(s.header.size()), StreamPiece::command, head, true);
        uint64_t at = 0;
        for (const auto& p : s.pieces) {
            CStreamBuffer::ExtData ext{p.getSlice(), 0, 0};
            const bool last = p.getSlice() == Corsa::sliceLast;
            if (last) heldBeforeTheEnd = conn.calls == 0;
            buffer->Put(p, static_cast<unsigned>(p.size()), StreamPiece::media, ext, !last,
                        CStreamBuffer::FileSpan{file, at});
            at += p.size();
        }
    }
    // The header heard once, then the segment's end once, after every byte.
    void expectHeardInOrder()
    {
        const auto heard = conn.heardAtLeast(2);
        ASSERT_EQ(2u, heard.size());
        EXPECT_EQ(1, heard[0].result);
        EXPECT_EQ(StreamPiece::command, heard[0].kind);
        EXPECT_EQ(1, heard[1].result);
        EXPECT_EQ(StreamPiece::media, heard[1].kind);
        EXPECT_EQ(Corsa::sliceLast, heard[1].first);
    }

    FakeConnection conn;
    CStreamBuffer* buffer = nullptr;
    bool heldBeforeTheEnd = false;
};

TEST_F(StreamBufferTest, StoredSegmentLeavesInFewLargeWritesOfItsOwnPieces)
{
    const Segment s = segmentOf(720); // about 1 MB, a 2 s segment at 4 Mbit/s
    putSegment(s);
    EXPECT_EQ(0u, buffer->queuedBytes());
    EXPECT_TRUE(conn.wire == s.bytes);
    expectHeardInOrder();
    // The header goes with the first pieces; every write but the last
    // carries at least 64 KiB.
    EXPECT_LE(conn.calls, 6);
    for (size_t i = 0; i + 1 < conn.offeredPerCall.size(); ++i) EXPECT_GE(conn.offeredPerCall[i], 65536u) << i;
    // The ranges are the stored pieces' own bytes, not copies.
    ASSERT_EQ(s.pieces.size() + 1, conn.starts.size());
    EXPECT_EQ(s.header.getBuffer(), conn.starts[0]);
    for (size_t i = 0; i < s.pieces.size(); ++i) EXPECT_EQ(s.pieces[i].getBuffer(), conn.starts[i + 1]) << i;
    // The list of 721 pieces does not stay with the connection once they are out.
    EXPECT_EQ(0u, buffer->heldBytes());
}

TEST_F(StreamBufferTest, SegmentAlsoInAFileIsOfferedWholeInOneCall)
{
    // Stored pieces as the live stores keep them: 256 KiB each, about 1 MB.
    const Segment s = segmentOf(5, 200 * 1024);
    std::vector<Memory::CMemoryFile::Part> parts;
    for (const auto& p : s.pieces) parts.push_back({p.getBuffer(), p.size()});
    auto file = Memory::CMemoryFile::create("stream-buffer-test", parts.data(), parts.size());
    ASSERT_TRUE(file);
    putSegment(s, file);
    EXPECT_TRUE(heldBeforeTheEnd);
    EXPECT_EQ(1, conn.calls);
    EXPECT_TRUE(conn.wire == s.bytes);
    expectHeardInOrder();

    // In memory only, the batches stay bounded as before.
    conn = FakeConnection();
    putSegment(s);
    EXPECT_FALSE(heldBeforeTheEnd);
    EXPECT_GT(conn.calls, 1);
    EXPECT_TRUE(conn.wire == s.bytes);
}

TEST_F(StreamBufferTest, SlowConnectionGetsEveryByteOnceInOrder)
{
    // A write that stops inside a piece, inside the header, and one that
    // takes more than one piece but not a whole batch.
    for (long budget : {1000L, 17L, 5000L}) {
        SCOPED_TRACE(budget);
        conn = FakeConnection();
        conn.budget = budget;
        const Segment s = segmentOf(40);
        putSegment(s);
        EXPECT_GT(buffer->queuedBytes(), 0u);
        // The reactor's drive offers the rest again and again.
        for (int i = 0; i < 100000 && buffer->queuedBytes() > 0; ++i) buffer->handle_stream_input();
        EXPECT_EQ(0u, buffer->queuedBytes());
        EXPECT_EQ(0u, buffer->heldBytes());
        EXPECT_TRUE(conn.wire == s.bytes);
        expectHeardInOrder();
    }
}

TEST_F(StreamBufferTest, QueueOfAConnectionThatTakesNothingStaysWithinItsLimit)
{
    conn.budget = 0;
    buffer->setQueueLimit(64 * 1024);
    putSegment(segmentOf(200)); // about 290 KB offered
    EXPECT_LE(buffer->queuedBytes(), 64u * 1024);
    ASSERT_FALSE(conn.heardAtLeast(1).empty());
    EXPECT_EQ(0, conn.heardSoFar().front().result);

    // A failed write is heard as one too.
    conn = FakeConnection();
    conn.budget = -1;
    buffer->handle_stream_input();
    ASSERT_FALSE(conn.heardAtLeast(1).empty());
    EXPECT_EQ(0, conn.heardSoFar().front().result);
}

// The live stores keep a closed segment in large pieces: the same bytes in
// order, no piece over the size unless one packet alone is, the first
// packet's type kept.
TEST(StoredPieces, JoinKeepsTheBytesInFewPieces)
{
    const Segment s = segmentOf(400);
    std::deque<TsPacket> packets;
    for (const auto& p : s.pieces) packets.push_back({7, p});
    Corsa::CMediaFrame big(300 * 1024);
    std::vector<uint8_t> bigBytes(300 * 1024, 0x47);
    big.append(bigBytes.data(), bigBytes.size());
    packets.push_back({8, big});
    ASSERT_TRUE(joinPackets(packets, storedPieceBytes));
    std::vector<uint8_t> got;
    for (const auto& p : packets) got.insert(got.end(), p.frame.getBuffer(), p.frame.getBuffer() + p.frame.size());
    std::vector<uint8_t> expected(s.bytes.begin() + static_cast<long>(s.header.size()), s.bytes.end());
    expected.insert(expected.end(), bigBytes.begin(), bigBytes.end());
    EXPECT_TRUE(got == expected);
    // 400 * 1460 bytes in three pieces, the large packet alone.
    ASSERT_EQ(4u, packets.size());
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        EXPECT_LE(packets[i].frame.size(), storedPieceBytes) << i;
        EXPECT_EQ(7, packets[i].packetType) << i;
    }
    EXPECT_EQ(big.getBuffer(), packets.back().frame.getBuffer());
}

} // namespace
