/*
 * Checks how two separators cut a mixed byte stream into tagged frames: text requests, encoded
 * envelopes and binary media, whose heads carry a 4-byte length for one separator and a 2-byte
 * length for the other. Builders assemble the wire bytes, feed passes them through getBuffer,
 * separate and getFrames, and drain calls separate(0) for bytes still held. A separator keeps
 * unfinished input between calls, so several tests vary where the input is split. The last test
 * moves held bytes from one separator to another.
 */
#include "Component/Component.h"
#include "Flumen/IMessageModifier.h"
#include "Http/Protocol/HpvSeparator.h"
#include "Http/Protocol/HttpRtpSeparator.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using HttpTest::Frame;

namespace {

// Big-endian; each cast keeps the low eight bits. For 32769 the bytes are 00 00 80 01.
std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A head of six bytes: $, the channel, and a length that counts the payload alone.
std::string oxPacket(uint8_t channel, const std::string& payload)
{
    return std::string("$") + static_cast<char>(channel) + be32(static_cast<uint32_t>(payload.size())) + payload;
}

// '$', 0xFF, total, channel, kind, E = 4, value, payload.
std::string oxExtended(uint8_t channel, uint8_t kind, uint32_t value, const std::string& payload)
{
    // The 10 added to the payload size covers channel, kind, E and value: 1 + 1 + 4 + 4. A
    // 300-byte payload announces 310.
    return std::string("$\xFF", 2) + be32(static_cast<uint32_t>(payload.size()) + 10) + static_cast<char>(channel) +
           static_cast<char>(kind) + be32(4) + be32(value) + payload;
}

// A head of four bytes with a 16-bit payload length, so the payload must stay below 65536 bytes.
std::string rtpPacket(uint8_t channel, const std::string& payload)
{
    const auto n = static_cast<uint16_t>(payload.size());
    return std::string("$") + static_cast<char>(channel) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) +
           payload;
}

const std::string request = "PLAY /live/realmonitor.xav?channel=1 HTTP/1.1\r\nCseq: 1\r\nPrivate-Length: 4\r\n\r\nbody";

// Encodes text into the envelope form that starts with #. An empty result means that no modifier
// was created or that encode failed.
std::string envelope(const std::string& text)
{
    initFlumenRtsvMsgEncryptComponent();
    auto modifier = Component::createComponentObject<IMessageModifier>(nullptr, "Local.RtsvMsgEncrypt");
    Corsa::CMediaFrame plain(text.size());
    plain.append(text.data(), text.size());
    Corsa::CMediaFrame out;
    if (!modifier || modifier->encode(plain, out) < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(out.getBuffer()), out.size());
}

// ok reports the feeding alone; drain runs even after a refusal. Frames hold copies of the bytes,
// so they outlive sep.
template <class Sep>
std::vector<Frame> cutAll(const std::string& bytes, size_t piece = SIZE_MAX, bool* ok = nullptr)
{
    Sep sep;
    std::vector<Frame> frames;
    const bool fed = HttpTest::feed(sep, bytes, frames, piece);
    if (ok)
        *ok = fed;
    HttpTest::drain(sep, frames);
    return frames;
}

// A session's traffic: a request, media, an envelope, more media.
std::string oxTraffic()
{
    return request + oxPacket(0, std::string(1000, 'v')) + oxExtended(2, 0, 3, std::string(300, 'a')) +
           envelope("GET_PARAMETER / HTTP/1.1\r\nCseq: 2\r\n\r\n") + oxPacket(0xFE, std::string(40, 'x'));
}

TEST(HttpOxSeparator, SessionTrafficAtEverySplit)
{
    const std::string bytes = oxTraffic();
    bool ok = false;
    const std::vector<Frame> whole = cutAll<CHttpOxSeparator>(bytes, SIZE_MAX, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(whole.size(), 5u);
    // Text frames carry tag -1. Media frames carry their channel read as a signed byte, which
    // turns 0xFE into -2, and hold the payload without its head.
    EXPECT_EQ(whole[0], (Frame{-1, request}));
    EXPECT_EQ(whole[1], (Frame{0, std::string(1000, 'v')}));
    EXPECT_EQ(whole[2], (Frame{2, std::string(300, 'a')}));
    EXPECT_EQ(whole[3].tag, -1);
    EXPECT_EQ(whole[3].bytes[0], '#');
    EXPECT_EQ(whole[4], (Frame{-2, std::string(40, 'x')}));
    // The stream is cut in two at each inner position, so a split falls inside heads, lengths,
    // payloads and the envelope. Draining after the first part leaves only unfinished input for
    // the second to complete.
    for (size_t split = 1; split < bytes.size(); ++split) {
        CHttpOxSeparator sep;
        std::vector<Frame> frames;
        ASSERT_TRUE(HttpTest::feed(sep, bytes.substr(0, split), frames)) << split;
        HttpTest::drain(sep, frames);
        ASSERT_TRUE(HttpTest::feed(sep, bytes.substr(split), frames)) << split;
        HttpTest::drain(sep, frames);
        ASSERT_EQ(frames, whole) << split;
    }
}

TEST(HttpOxSeparator, PartialPacketCompletesInPlace)
{
    CHttpOxSeparator sep;
    std::vector<Frame> frames;
    // The packet is 6 + 1000 bytes, so 406 bytes bring the head and 400 of the payload.
    const std::string packet = oxPacket(1, std::string(1000, 'p'));
    ASSERT_TRUE(HttpTest::feed(sep, packet.substr(0, 406), frames));
    EXPECT_TRUE(frames.empty());
    int room = 0;
    ASSERT_NE(sep.getBuffer(room), nullptr);
    // getBuffer now offers exactly the missing 600 bytes, so a read cannot run into the next
    // packet.
    EXPECT_EQ(room, 600);
    std::vector<int> results;
    ASSERT_TRUE(HttpTest::feed(sep, packet.substr(406), frames, SIZE_MAX, &results));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(results.back(), 1);
    Corsa::IStreamSeparator::StatisticalInfo info;
    sep.getStatisticalInfo(info);
    EXPECT_EQ(info.recvBytes, 1000u);
}

TEST(HttpOxSeparator, OnlyTheFirstRequestBeforeMedia)
{
    CHttpOxSeparator sep;
    std::vector<Frame> frames;
    ASSERT_TRUE(HttpTest::feed(sep, request + oxPacket(0, std::string(30, 'm')), frames));
    // separate stops after a text message, so the packet is held until drain calls separate(0).
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(sep.isBufferEmpty());
    HttpTest::drain(sep, frames);
    ASSERT_EQ(frames.size(), 2u);
}

TEST(HttpOxSeparator, StampsDataTypeAndOperation)
{
    CHttpOxSeparator sep;
    int room = 0;
    // The kind chooses where the value goes: 0 sets the data type, here 9, and 1 the operation id,
    // here 77. The frames are read from the table itself, as HttpTest::Frame keeps only tag and
    // bytes.
    const std::string bytes = oxExtended(1, 0, 9, std::string(20, 'd')) + oxExtended(1, 1, 77, std::string(20, 'e'));
    std::memcpy(sep.getBuffer(room), bytes.data(), bytes.size());
    ASSERT_EQ(sep.separate(static_cast<unsigned>(bytes.size())), 2);
    int count = 0;
    auto* table = sep.getFrames(count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(table[0].frame.getDataType(), 9);
    EXPECT_EQ(table[1].frame.getOperId(), 77u);
}

TEST(HttpOxSeparator, RefusedHeads)
{
    // The filler behind the media heads brings the input above 20 bytes, since shorter input may
    // simply wait. The row with Private-Length 32760 has a head of 124 bytes, so the message would
    // take 32884 bytes in all.
    const std::string refused[] = {
        oxPacket(0, "") + std::string(20, 'z'),                                          // length 0
        std::string("$\x00", 2) + be32(0x80000000u) + std::string(20, 'z'),             // negative length
        std::string("$\x00", 2) + be32(17u << 20) + std::string(20, 'z'),                // above 16 MiB
        std::string("$\xFF", 2) + be32(8) + "\x01\x00" + be32(4) + std::string(20, 'z'), // E + 6 > L
        std::string("$\xFF", 2) + be32(100) + "\x01\x00" + be32(2000) + std::string(20, 'z'),
        "PLAY / HTTP/1.1\r\nPrivate-Length: 32760\r\n" + std::string(80, 'h') + "\r\n\r\n",
        "PLAY / HTTP/1.1\r\nPrivate-Length: 99999999999\r\n\r\n",
    };
    for (const std::string& bytes : refused) {
        bool ok = true;
        cutAll<CHttpOxSeparator>(bytes, SIZE_MAX, &ok);
        EXPECT_FALSE(ok) << bytes.substr(0, 20);
        if (bytes.rfind("PLAY", 0) == 0) {
            cutAll<CHttpRtpSeparator>(bytes, SIZE_MAX, &ok);
            EXPECT_FALSE(ok) << bytes.substr(0, 20);
        }
    }
}

TEST(HttpOxSeparator, EnvelopeLengths)
{
    // An envelope head announcing 32769 bytes is refused; one too short to
    // tell waits.
    std::string big = envelope("x");
    ASSERT_FALSE(big.empty());
    // The envelope's length is the four bytes from offset 2. 32769 is refused from the head,
    // without that many bytes having arrived.
    big.replace(2, 4, be32(32769));
    big += std::string(20, 'q');
    bool ok = true;
    cutAll<CHttpOxSeparator>(big, SIZE_MAX, &ok);
    EXPECT_FALSE(ok);
    CHttpOxSeparator sep;
    std::vector<Frame> frames;
    ASSERT_TRUE(HttpTest::feed(sep, '#' + std::string(3, '\0') + std::string(20, '\0'), frames));
    EXPECT_TRUE(frames.empty());
}

TEST(HttpOxSeparator, ShortTextWaitsForTwentyBytes)
{
    CHttpOxSeparator sep;
    std::vector<Frame> frames;
    const std::string shortMsg = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(shortMsg.size(), 18u);
    ASSERT_TRUE(HttpTest::feed(sep, shortMsg, frames));
    EXPECT_TRUE(frames.empty());
    // Two more bytes reach 20. The frame is still the 18-byte message, without the GE that follows
    // it.
    ASSERT_TRUE(HttpTest::feed(sep, "GE", frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, shortMsg);
}

// The length's name is matched whole and in any case, as every HTTP reader
// here matches it: a body announced in lower case is a body, not the next
// request.
TEST(HttpOxSeparator, LengthNameInAnyCase)
{
    // At 29 bytes, next is long enough to be cut as a request of its own, so a missed length would
    // give two frames instead of one.
    const std::string next = "GET / HTTP/1.1\r\nA: bbbbbb\r\n\r\n";
    const std::string bytes = "PLAY / HTTP/1.1\r\nprivate-length: " + std::to_string(next.size()) + "\r\n\r\n" + next;
    bool ok = false;
    const auto frames = cutAll<CHttpOxSeparator>(bytes, SIZE_MAX, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.find(next), frames[0].bytes.size() - next.size());
}

// A length that cannot be read is no longer a silent end: the head is the
// separator's last frame, for the session's 400, and nothing after it is cut.
TEST(HttpOxSeparator, UnreadableLengthIsTheLastFrame)
{
    // The second head is refused because its two lengths, 4 and 0, disagree.
    for (const char* head : {"PLAY / HTTP/1.1\r\nPrivate-Length: -5\r\n\r\n",
                             "PLAY / HTTP/1.1\r\nPrivate-Length: 4\r\nContent-Length: 0\r\n\r\n"}) {
        const std::string bytes = std::string(head) + "abcdGET / HTTP/1.1\r\n\r\n";
        bool ok = false;
        const auto frames = cutAll<CHttpOxSeparator>(bytes, SIZE_MAX, &ok);
        ASSERT_TRUE(ok) << head;
        ASSERT_EQ(frames.size(), 1u) << head;
        EXPECT_TRUE(CPrivateSeparatorBase::refusedFraming(frames[0].bytes.c_str())) << head;
    }
}

TEST(HttpRtpSeparator, SessionTrafficAtEverySplit)
{
    const std::string bytes = request + rtpPacket(0, std::string(100, 'r')) + rtpPacket(1, std::string(60, 'c')) +
                              envelope("TEARDOWN / HTTP/1.1\r\nCseq: 9\r\n\r\n") + rtpPacket(2, std::string(500, 'k'));
    bool ok = false;
    const std::vector<Frame> whole = cutAll<CHttpRtpSeparator>(bytes, SIZE_MAX, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(whole.size(), 5u);
    // An RTP frame keeps its four head bytes, so it equals the whole packet.
    EXPECT_EQ(whole[1], (Frame{0, rtpPacket(0, std::string(100, 'r'))}));
    EXPECT_EQ(whole[4].tag, 2);
    // The rest of a packet waits until 20 bytes are buffered (see below).
    for (size_t split = 1; split + 20 <= bytes.size(); ++split) {
        CHttpRtpSeparator sep;
        std::vector<Frame> frames;
        ASSERT_TRUE(HttpTest::feed(sep, bytes.substr(0, split), frames)) << split;
        HttpTest::drain(sep, frames);
        ASSERT_TRUE(HttpTest::feed(sep, bytes.substr(split), frames)) << split;
        HttpTest::drain(sep, frames);
        ASSERT_EQ(frames, whole) << split;
    }
}

TEST(HttpRtpSeparator, PartialPacketAcrossReads)
{
    CHttpRtpSeparator sep;
    std::vector<Frame> frames;
    const std::string packet = rtpPacket(3, std::string(100, 'q'));
    // 60 of the 104 bytes arrive, then the other 44, enough to pass the 20-byte minimum and finish
    // the packet.
    ASSERT_TRUE(HttpTest::feed(sep, packet.substr(0, 60), frames));
    EXPECT_TRUE(frames.empty());
    ASSERT_TRUE(HttpTest::feed(sep, packet.substr(60), frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Frame{3, packet}));
    EXPECT_TRUE(sep.isBufferEmpty());
    Corsa::IStreamSeparator::StatisticalInfo info;
    sep.getStatisticalInfo(info);
    // The head is counted here: 4 + 100.
    EXPECT_EQ(info.recvBytes, 104u);

    CHttpRtpSeparator shortRest;
    frames.clear();
    // Here only 14 bytes are missing, fewer than 20, so the finished packet waits. The next
    // packet's 34 bytes make 48, and both come out.
    ASSERT_TRUE(HttpTest::feed(shortRest, packet.substr(0, 90), frames));
    ASSERT_TRUE(HttpTest::feed(shortRest, packet.substr(90), frames));
    EXPECT_TRUE(frames.empty());
    ASSERT_TRUE(HttpTest::feed(shortRest, rtpPacket(4, std::string(30, 'n')), frames));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Frame{3, packet}));
}

TEST(HttpRtpSeparator, SeparateSizeBoundsTheTable)
{
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += rtpPacket(0, std::string(30, static_cast<char>('a' + i % 26)));
    // 40 packets are ready, but one call fills at most 32 entries. A limit of 5 is taken as given,
    // while 0 and 100 both end at 32.
    for (uint32_t size : {0u, 5u, 100u}) {
        CHttpRtpSeparator sep;
        sep.setSeparateSize(size);
        int room = 0;
        std::memcpy(sep.getBuffer(room), many.data(), many.size());
        const int expected = size == 5 ? 5 : 32;
        EXPECT_EQ(sep.separate(static_cast<unsigned>(many.size())), expected) << size;
    }
    CHttpRtpSeparator zero;
    bool ok = true;
    // A zero length is a framing error, not an empty frame.
    cutAll<CHttpRtpSeparator>(rtpPacket(0, "") + std::string(20, 'z'), SIZE_MAX, &ok);
    EXPECT_FALSE(ok);
}

} // namespace

// A reply that switches the packing is read with the media behind it: the
// new separator takes the bytes the old one had not cut. One the old one had
// begun to cut as a frame of its own framing cannot go on in another.
TEST(SeparatorHandOver, BytesBehindTheSwitchingReplyGoOnInTheNewFraming)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nCseq: 1\r\nPrivate-Length: 4\r\n\r\nbody";
    const std::string media = oxPacket(0, std::string(300, 'a')) + oxPacket(0, std::string(40, 'b'));
    CHttpRtpSeparator before;
    std::vector<Frame> frames;
    ASSERT_TRUE(HttpTest::feed(before, reply + media, frames));
    ASSERT_EQ(frames.size(), 1u) << "the reply alone, the rest still held";
    CHttpOxSeparator after;
    ASSERT_TRUE(after.takeHeldBytes(before));
    EXPECT_TRUE(before.isBufferEmpty());
    std::vector<Frame> rest;
    HttpTest::drain(after, rest);
    // The moved bytes must be cut as if they had reached the new separator directly.
    EXPECT_EQ(rest, cutAll<CHttpOxSeparator>(media));
    EXPECT_EQ(rest.size(), 2u);

    CHttpRtpSeparator halfway;
    frames.clear();
    // The first packet is complete; of the second, 504 bytes long, 200 have come, so the old
    // separator has begun a frame and the move is refused.
    const std::string begun = rtpPacket(0, std::string(30, 'r')) + rtpPacket(0, std::string(500, 'r')).substr(0, 200);
    ASSERT_TRUE(HttpTest::feed(halfway, begun, frames));
    CHttpOxSeparator refused;
    EXPECT_FALSE(refused.takeHeldBytes(halfway));
    EXPECT_TRUE(refused.isBufferEmpty());
}
