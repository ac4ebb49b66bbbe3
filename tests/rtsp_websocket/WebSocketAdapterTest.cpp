/*
 * Checks the sending side of RTSP over WebSocket, from the raw frame header up to the adapters
 * that put one in front of outgoing media. The header and handshake tests compare exact bytes, and
 * the adapter tests build on them: a packet is put at an index, fetched with get, and its head is
 * compared with the expected frame header. The fMP4 tests add a fake converter between put and
 * get, so that one input can leave as several frames. The last test asks the factory for an
 * adapter by URL instead of building it directly.
 */
#include "Corsa/ITransformat.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtsp/Server/WebSocket/IRtspWebSocketComponent.h"
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"
#include "Rtsp/Server/WebSocket/WebSocketMediaAdapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

using Bytes = std::vector<uint8_t>;

// The default type is a key frame, so the fMP4 adapter accepts such a packet as the first one.
// With an empty head no extension is set at all, and headOf then gives an empty result.
Corsa::CMediaFrame packetWithHead(size_t payload, const Bytes& head, int type = Corsa::FrameType::videoI,
                                  uint64_t pts = 0)
{
    Corsa::CMediaFrame frame(payload);
    Bytes bytes(payload, 0x5A);
    frame.append(bytes.data(), bytes.size());
    frame.setType(type);
    frame.setPts(pts, 0);
    if (!head.empty()) {
        Stream::CMediaFrame ext(head.size());
        ext.append(head.data(), head.size());
        frame.setExtHead(ext);
    }
    return frame;
}

// An absent head reads as empty bytes, so tests can compare with a literal without checking
// validity first.
Bytes headOf(const Corsa::CMediaFrame& frame)
{
    const Stream::CMediaFrame& head = frame.getExtHead();
    return head.valid() ? Bytes(head.getBuffer(), head.getBuffer() + head.size()) : Bytes();
}

// The cases sit on both sides of each switch of form: 125 to 126 and 65535 to 65536. 70000 is
// 0x11170, so its eight length bytes end in 1, 0x11, 0x70. The mask bit stays clear in the second
// byte because frames from a server are not masked.
TEST(WebSocketServerFrames, HeaderFormFollowsTheLength)
{
    struct Case {
        uint64_t length;
        Bytes header;
    } cases[] = {
        {0, {0x82, 0}},
        {125, {0x82, 125}},
        {126, {0x82, 126, 0, 126}},
        {65535, {0x82, 126, 0xFF, 0xFF}},
        {65536, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
        {70000, {0x82, 127, 0, 0, 0, 0, 0, 1, 0x11, 0x70}},
    };
    for (const Case& c : cases) {
        uint8_t out[webSocketMaxServerHeader] = {};
        const size_t n = writeServerFrameHeader(out, c.length);
        EXPECT_EQ(Bytes(out, out + n), c.header) << c.length;
    }
}

TEST(WebSocketHandshake, AcceptKeyOfTheSampleHandshakeAndOfAMissingKey)
{
    EXPECT_EQ(webSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The header name is in lower case and the key has blanks around it. The lookup must ignore
    // case and trim, since a single extra blank would change the accept value.
    const char* request = "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nsec-websocket-key:  dGhlIHNhbXBsZSBub25jZQ== \r\n\r\n";
    EXPECT_EQ(webSocketClientKey(request), "dGhlIHNhbXBsZSBub25jZQ==");
    Corsa::CMediaFrame answer;
    ASSERT_EQ(buildUpgradeResponse(request, answer), 0);
    const std::string text(reinterpret_cast<const char*>(answer.getBuffer()), answer.size());
    EXPECT_EQ(text.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"), std::string::npos);

    // A request without a key is not an error: the result is still 0 and an accept line is still
    // written.
    ASSERT_EQ(buildUpgradeResponse("GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", answer), 0);
    const std::string bare(reinterpret_cast<const char*>(answer.getBuffer()), answer.size());
    EXPECT_NE(bare.find("Sec-WebSocket-Accept: Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=\r\n"), std::string::npos);
}

// The frame length covers the interleave head as well: 1400 + 4 = 1404, which is 0x057C and takes
// the 16-bit form. The '$' head keeps its own length, 0x0578 = 1400, and follows the four
// WebSocket bytes.
TEST(WebSocketMediaAdapter, EachPacketLeavesAsOneFrameAroundItsInterleaveHead)
{
    CWebSocketMediaAdapter adapter;
    Corsa::CMediaFrame rtp = packetWithHead(1400, {'$', 0, 0x05, 0x78});
    ASSERT_EQ(adapter.put(0, rtp), 1);
    Corsa::CMediaFrame out;
    ASSERT_EQ(adapter.get(0, out), 1);
    EXPECT_EQ(headOf(out), (Bytes{0x82, 126, 0x05, 0x7C, '$', 0, 0x05, 0x78}));
    EXPECT_TRUE(out.sharesWith(rtp)); // the payload is not copied
    // The first get emptied the slot, so a packet cannot go out twice.
    EXPECT_EQ(adapter.get(0, out), -1);
}

// An index holds one packet, so a second put before the get drops the first: only the 20-byte
// packet comes out. Indexes -1 and 256 are refused, while 9 is accepted.
TEST(WebSocketMediaAdapter, PutReplacesAndIndexesAreChecked)
{
    CWebSocketMediaAdapter adapter;
    Corsa::CMediaFrame first = packetWithHead(10, {'$', 9, 0, 10});
    Corsa::CMediaFrame second = packetWithHead(20, {'$', 9, 0, 20});
    EXPECT_EQ(adapter.put(9, first), 1);
    EXPECT_EQ(adapter.put(9, second), 1);
    Corsa::CMediaFrame out;
    ASSERT_EQ(adapter.get(9, out), 1);
    EXPECT_EQ(out.size(), 20u);
    EXPECT_EQ(adapter.get(9, out), -1);
    EXPECT_EQ(adapter.put(-1, first), -1);
    EXPECT_EQ(adapter.put(256, first), -1);
    EXPECT_EQ(adapter.get(256, out), -1);
}

// Stands in for the fMP4 writer: each input gives two fragments whose data
// type the adapter copies back onto the input.
class CFakeFmp4Transformat : public Corsa::ITransformat {
public:
    explicit CFakeFmp4Transformat(int* destroyed) : m_destroyed(destroyed) {}
    // A 100-byte input gives fragments of 108 and 70000 bytes, which need the shortest and the
    // longest header form. Data types count on from 41 by queue length, so starting from an empty
    // queue they are 41 and 42.
    int putPacket(int, Corsa::CMediaFrame& frame) override
    {
        for (size_t size : {frame.size() + 8, size_t{70000}}) {
            Corsa::CMediaFrame fragment(size);
            Bytes bytes(size, 0x33);
            fragment.append(bytes.data(), bytes.size());
            fragment.setDataType(static_cast<int>(41 + m_pending.size()));
            m_pending.push_back(fragment);
        }
        return 1;
    }
    // Success is 0 here, whereas the adapter's own get reports 1. The -1 on an empty queue is what
    // tells a draining caller to stop.
    int getPacket(int, Corsa::CMediaFrame& out) override
    {
        if (m_pending.empty()) {
            return -1;
        }
        out = m_pending.front();
        m_pending.erase(m_pending.begin());
        return 0;
    }
    // Records the type found on the input frame, which shows that the fragment's type had been
    // copied there before this call.
    void setFrameInfo(Corsa::CMediaFrame& in, Corsa::CMediaFrame&) override { infoTypes.push_back(in.getDataType()); }
    void destroy() override
    {
        // The counter belongs to the test and must be raised before the delete, because the
        // pointer to it is a member.
        ++*m_destroyed;
        delete this;
    }
    std::vector<int> infoTypes;

private:
    int* m_destroyed;
    std::vector<Corsa::CMediaFrame> m_pending;
};

TEST(Fmp4WebSocketMediaAdapter, FragmentsOfTheTransformatAreFramedInOrder)
{
    int destroyed = 0;
    auto* transformat = new CFakeFmp4Transformat(&destroyed);
    auto* adapter = new CFmp4WebSocketMediaAdapter();
    // Parameter 2 carries the converter as a pointer cast to an integer. From then on the adapter
    // ends it: destroying the adapter raises the counter to 1, so the test must not delete the
    // converter itself.
    CWebSocketAdapterParameter setTransformat(2, reinterpret_cast<uintptr_t>(transformat));
    // Sending parameter 1 turns the frame level on even with value 0: the output below has level
    // 1, while the next test, which never sends it, sees 0.
    CWebSocketAdapterParameter level(1, 0);
    ASSERT_EQ(adapter->setParameter(&setTransformat), 0);
    ASSERT_EQ(adapter->setParameter(&level), 0);
    CWebSocketAdapterParameter unknown(7, 0);
    EXPECT_EQ(adapter->setParameter(&unknown), -1);

    Corsa::CMediaFrame key = packetWithHead(100, {});
    ASSERT_EQ(adapter->put(0, key), 1);
    // Both fragments have already been reported here, so a single put drains the converter and the
    // gets only take what is queued.
    EXPECT_EQ(transformat->infoTypes, (std::vector<int>{41, 42}));
    Corsa::CMediaFrame out;
    ASSERT_EQ(adapter->get(0, out), 1);
    EXPECT_EQ(headOf(out), (Bytes{0x82, 108}));
    EXPECT_EQ(out.getLevel(), 1);
    ASSERT_EQ(adapter->get(0, out), 1);
    EXPECT_EQ(headOf(out), (Bytes{0x82, 127, 0, 0, 0, 0, 0, 1, 0x11, 0x70}));
    EXPECT_EQ(adapter->get(0, out), -1);
    EXPECT_EQ(adapter->get(8, out), -1);
    adapter->destroy();
    EXPECT_EQ(destroyed, 1);
}

TEST(Fmp4WebSocketMediaAdapter, WaitsForAKeyFrameAndMarksSlices)
{
    CFmp4WebSocketMediaAdapter adapter;
    Corsa::CMediaFrame p = packetWithHead(10, {}, Corsa::FrameType::videoP, 100);
    Corsa::CMediaFrame b = packetWithHead(10, {}, Corsa::FrameType::videoB, 100);
    // Before a key frame arrives, P and B frames are refused and leave nothing to fetch.
    EXPECT_EQ(adapter.put(0, p), -1);
    EXPECT_EQ(adapter.put(0, b), -1);
    Corsa::CMediaFrame out;
    EXPECT_EQ(adapter.get(0, out), -1);

    // The expected marks fit a slice measured from the start of the previous one: 1150 is only 150
    // after 1000, while 1250 is 250 after it and starts a new slice. 1400 is again 150 after 1250.
    // The audio frame at 1300 starts none although it lies 300 after 1000.
    struct Step {
        int type;
        uint64_t pts;
        bool sliceStart;
    } steps[] = {
        {Corsa::FrameType::videoI, 1000, true},
        {Corsa::FrameType::videoP, 1150, false},
        {Corsa::FrameType::audio, 1300, false},
        {Corsa::FrameType::videoP, 1250, true},
        {Corsa::FrameType::videoP, 1400, false},
    };
    for (const Step& s : steps) {
        Corsa::CMediaFrame frame = packetWithHead(10, {}, s.type, s.pts);
        ASSERT_EQ(adapter.put(1, frame), 1);
        ASSERT_EQ(adapter.get(1, out), 1);
        EXPECT_EQ(out.getSlice() == Corsa::sliceFirst, s.sliceStart) << s.pts;
        EXPECT_EQ(out.getLevel(), 0); // no frame level configured
    }
}

TEST(RtspWebSocketComponent, RegistersOnceAndMakesTheAdapterForWebSocketUrls)
{
    // Calling the registration twice must do no harm, as more than one user may initialise the
    // component.
    initFlumenRtspWebSocketComponent();
    initFlumenRtspWebSocketComponent();
    Corsa::IMediaAdapter* adapter =
        CMediaAdapterFactory::instance().createMediaAdapter("websocket://rtsp://h/ch1", CMediaAdapterFactory::typeProtocol);
    ASSERT_NE(adapter, nullptr);
    EXPECT_NE(dynamic_cast<CWebSocketMediaAdapter*>(adapter), nullptr);
    // The adapter came from the factory, so it goes back there and is not deleted directly.
    CMediaAdapterFactory::instance().destoryMediaAdapter(adapter);
}

} // namespace
