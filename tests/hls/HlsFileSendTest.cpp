// Stored segments leave a plain TCP connection from their memory files: the
// reply header from memory, the body from the file, every byte once and in
// order also through a reader that takes a little at a time (each partial
// send goes on where the last stopped), and whole even when the store lets
// the segment go while it is being sent. A channel that cannot send files
// (TLS) writes the pieces themselves.
#include "Http/Hls/Segments/TsSegments/TsSegment.h"
#include "Http/Hls/Transport/OfferedSend.h"
#include "Http/Hls/Transport/StreamBuffer.h"
#include "support/LoopbackPair.h"

#include "Corsa/Session/TransportChannelInterleave.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The send procedure of a session: what the buffer offers goes through
// sendOffered; partial sends that carried file ranges are counted.
struct Sender {
    Corsa::CTransportChannelInterleave* channel = nullptr;
    bool fromFiles = true;
    std::atomic<int> partialFileSends{0};
    std::atomic<int> failures{0};
    long send(const CStreamBuffer::Range* ranges, unsigned int count)
    {
        uint64_t offered = 0;
        bool file = false;
        for (unsigned int i = 0; i < count; ++i) {
            offered += ranges[i].bytes.size;
            file = file || ranges[i].file;
        }
        const long w = sendOffered(*channel, ranges, count, fromFiles);
        if (fromFiles && file && w > 0 && static_cast<uint64_t>(w) < offered) ++partialFileSends;
        return w;
    }
    void event(int result, int, CStreamBuffer::ExtData&)
    {
        if (result == 0) ++failures;
    }
};

// A stored segment as a live store keeps it: its reply header, pieces of up
// to 256 KiB (the last marked) and the memory file of the pieces' bytes.
struct StoredSegment {
    Corsa::CMediaFrame header;
    std::deque<TsPacket> packets;
    std::shared_ptr<const Memory::CMemoryFile> file;
    std::vector<uint8_t> bytes; // as they must arrive
};

Corsa::CMediaFrame frameOf(const uint8_t* p, size_t n)
{
    Corsa::CMediaFrame f(n);
    f.append(p, n);
    return f;
}

StoredSegment storedSegment(size_t size, uint8_t seed, size_t pieceBytes = storedPieceBytes)
{
    StoredSegment s;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    s.header = frameOf(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    s.bytes.assign(head.begin(), head.end());
    std::vector<uint8_t> body(size);
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
    for (size_t at = 0; at < size; at += pieceBytes) {
        const size_t n = std::min(pieceBytes, size - at);
        s.packets.push_back({0, frameOf(body.data() + at, n)});
    }
    s.packets.back().frame.setSlice(Corsa::sliceLast);
    s.file = fileOfPackets(s.packets);
    s.bytes.insert(s.bytes.end(), body.begin(), body.end());
    return s;
}

class FileSend : public testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_shared<Tessel::CSockStream>();
        ASSERT_TRUE(TestSupport::openLoopbackPair(*server, client));
        // A small socket buffer and a slow reader: sends stop part-way.
        ASSERT_EQ(client.SetRecvBufSize(32 * 1024), 0);
        channel = Corsa::CTransportChannelInterleave::create();
        ASSERT_EQ(channel->setInterleaveChannelSock(server, true), 0);
        int small = 16 * 1024;
        channel->setOption("TransportOptSndBuffer", &small, 4);
        sender.channel = channel;
        buffer = new CStreamBuffer();
        buffer->setDataProc(CStreamBuffer::SendProc(&Sender::send, &sender));
        buffer->events().attach(CStreamBuffer::EventSignal::Proc(&Sender::event, &sender));
    }
    void TearDown() override
    {
        if (buffer) {
            buffer->stop();
            buffer->events().detach(CStreamBuffer::EventSignal::Proc(&Sender::event, &sender), true);
            buffer->handle_close(nullptr);
        }
        if (channel) channel->destroy();
    }
    // As a session puts a stored segment: the header held for the first
    // pieces, each piece with where it lies in the file.
    void put(const StoredSegment& s, const std::shared_ptr<const Memory::CMemoryFile>& file)
    {
        CStreamBuffer::ExtData head{0, 1, 0};
        buffer->Put(s.header, static_cast<unsigned>(s.header.size()), StreamPiece::command, head, true);
        uint64_t offset = 0;
        for (const TsPacket& p : s.packets) {
            CStreamBuffer::ExtData ext{p.frame.getSlice(), 0, 0};
            buffer->Put(p.frame, static_cast<unsigned>(p.frame.size()), StreamPiece::media, ext,
                        p.frame.getSlice() != Corsa::sliceLast, CStreamBuffer::FileSpan{file, offset});
            offset += p.frame.size();
        }
    }
    // Reads a little at a time until `wanted` bytes came or a minute passed;
    // between reads the buffer offers the rest again.
    std::vector<uint8_t> readSlowly(size_t wanted, const std::function<void(size_t)>& onProgress = nullptr)
    {
        std::vector<uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
            buffer->handle_stream_input();
            uint8_t buf[8192];
            const int n = client.Recv(buf, sizeof buf);
            if (n < 0) break;
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            got.insert(got.end(), buf, buf + n);
            if (onProgress) onProgress(got.size());
        }
        return got;
    }

    std::shared_ptr<Tessel::CSockStream> server;
    Tessel::CSockStream client;
    Corsa::CTransportChannelInterleave* channel = nullptr;
    Sender sender;
    CStreamBuffer* buffer = nullptr;
};

TEST_F(FileSend, SlowReaderGetsTheBodyFromTheFileThroughPartialSends)
{
    ASSERT_TRUE(channel->sendsFiles());
    struct Case {
        const char* name;
        bool fromFiles;
        size_t pieceBytes;
    };
    // The file's bytes are marked (each one flipped) so that the wire shows
    // which of the two carried the body. Pieces of 4 KiB: more of them than
    // one call offers (268 against 256), so the lists of every call are full.
    for (const Case c : {Case{"plain TCP: from the file", true, storedPieceBytes},
                         Case{"no file sends (TLS): the pieces", false, storedPieceBytes},
                         Case{"no file sends, small pieces", false, 4096}}) {
        SCOPED_TRACE(c.name);
        sender.fromFiles = c.fromFiles;
        sender.partialFileSends = 0;
        StoredSegment s = storedSegment(1'100'000, c.fromFiles ? 3 : 9, c.pieceBytes);
        std::deque<TsPacket> marked = s.packets;
        for (TsPacket& p : marked) {
            Corsa::CMediaFrame copy = frameOf(p.frame.getBuffer(), p.frame.size());
            for (size_t i = 0; i < copy.size(); ++i) copy.getBuffer()[i] ^= 0xFF;
            p.frame = copy;
        }
        const auto markedFile = fileOfPackets(marked);
        ASSERT_TRUE(markedFile);
        put(s, markedFile);
        std::vector<uint8_t> expected = s.bytes;
        if (c.fromFiles)
            for (size_t i = s.header.size(); i < expected.size(); ++i) expected[i] ^= 0xFF;
        const std::vector<uint8_t> got = readSlowly(expected.size());
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(buffer->queuedBytes(), 0u);
        EXPECT_EQ(sender.failures.load(), 0);
        if (c.fromFiles) EXPECT_GT(sender.partialFileSends.load(), 3);
        else EXPECT_EQ(sender.partialFileSends.load(), 0);
    }
}

TEST_F(FileSend, SegmentTheStoreLetsGoMidSendArrivesWhole)
{
    StoredSegment s = storedSegment(1'000'000, 5);
    ASSERT_TRUE(s.file);
    const std::vector<uint8_t> expected = s.bytes;
    std::weak_ptr<const Memory::CMemoryFile> watch = s.file;
    put(s, s.file);
    // The store drops the segment (its pieces and its file) once some of it
    // is on its way.
    bool dropped = false;
    const std::vector<uint8_t> got = readSlowly(expected.size(), [&](size_t have) {
        if (!dropped && have > 100'000) {
            s = StoredSegment();
            dropped = true;
            EXPECT_FALSE(watch.expired()); // the queue still holds it
        }
    });
    EXPECT_TRUE(dropped);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(sender.failures.load(), 0);
    // Once sent the file goes with the last piece.
    EXPECT_TRUE(watch.expired());
}

} // namespace
