/*
 * Feeds hand-made byte streams to the two stream separators, CRtspSeparator and COXSeparator, and
 * checks which frames come out. Small builders make RTSP text, '$' packets and the private framing
 * as strings; drive() pushes such a stream through a separator in reads of chosen sizes and
 * collects one Cut per frame. The tests then compare the collected list with the list they expect,
 * or expect drive() to return -1. Since cuts must not depend on how the bytes arrive, the main
 * tests repeat one stream with the read boundary moved through it.
 */
#include "Corsa/Separator/OXSeparator.h"
#include "Corsa/Separator/RtspSeparator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Corsa;

namespace {

// A frame as the tests compare it. An expected entry such as {0, rtp1} leaves out the last two
// members, so it also demands the default data type and an operId of 0.
struct Cut {
    int tag;
    std::string bytes;
    int dataType = dataTypeDefault;
    uint32_t operId = 0;
    bool operator==(const Cut& o) const
    {
        return tag == o.tag && bytes == o.bytes && dataType == o.dataType && operId == o.operId;
    }
};

// Lets gtest print a mismatch as tag and size; the contents are binary and can be 70000 bytes
// long.
std::ostream& operator<<(std::ostream& os, const Cut& c)
{
    return os << "{tag " << c.tag << ", " << c.bytes.size() << " bytes}";
}

// Drives a separator the way the transport channel does: read into
// getBuffer's room, separate(n), take the frames, then separate(0) while the
// buffer holds bytes and frames keep coming; with releaseIdle an RTSP
// separator is told after every read that its frames were handed on.
// Returns -1 on the first failure.
int drive(IStreamSeparator& sep, const std::string& stream, const std::vector<size_t>& reads, std::vector<Cut>& out,
          bool releaseIdle = false)
{
    // A negative result ends the drive. With zero or more frames, the bytes are copied into
    // strings, so the collected cuts do not depend on what the separator later does with its
    // memory.
    auto take = [&](int r) {
        if (r < 0)
            return false;
        int count = 0;
        IStreamSeparator::SeparatorFrame* frames = sep.getFrames(count);
        for (int i = 0; i < count; ++i) {
            const auto& f = frames[i].frame;
            EXPECT_EQ(size_t(frames[i].length), f.size());
            out.push_back({frames[i].tag, std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size()),
                           f.getDataType(), f.getOperId()});
        }
        return true;
    };
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        // Once the list of reads is used up, the rest comes as one read: 100 bytes with reads {30}
        // arrive as 30 and 70. A listed read of 0 just passes on to the next entry.
        size_t want = i < reads.size() ? reads[i] : stream.size() - at;
        want = std::min(want, stream.size() - at);
        // A read larger than the room offered is spread over several getBuffer and separate
        // rounds, which is how a message longer than the first buffer gets in.
        while (want > 0) {
            int room = 0;
            uint8_t* p = sep.getBuffer(room);
            if (!p || room <= 0)
                return -1;
            const size_t n = std::min(want, size_t(room));
            std::memcpy(p, stream.data() + at, n);
            at += n;
            want -= n;
            if (!take(sep.separate(unsigned(n))))
                return -1;
            // Starting at 1 lets the drain loop run at least once when bytes are left. A round
            // that yields no frame means that only an unfinished message remains, so the loop ends
            // and more input is read.
            int count = 1;
            while (!sep.isBufferEmpty() && count > 0) {
                if (!take(sep.separate(0)))
                    return -1;
                // Asks for the count alone; take() has already copied these frames.
                sep.getFrames(count);
            }
            if (auto* rtsp = releaseIdle ? dynamic_cast<CRtspSeparator*>(&sep) : nullptr)
                rtsp->releaseWhenIdle();
        }
    }
    // Bytes of an unfinished message may still be held here, and that is no failure.
    // AnIdleSeparatorTakesTheBytesAnotherHeld depends on it.
    return 0;
}

// '$', a channel byte and a 16-bit big-endian length: 1400 bytes of payload give 05 78. A payload
// above 65535 bytes would not fit the length field.
std::string interleaved(int channel, const std::string& payload)
{
    std::string s = "$";
    s += char(channel);
    s += char(payload.size() >> 8);
    s += char(payload.size() & 0xFF);
    return s + payload;
}

// Byte i is seed + 7 * i modulo 256, so neighbouring bytes differ and a cut that is off by one
// shows up in the comparison.
std::string payload(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + char(i * 7));
    return s;
}

// Must stay above describeReply and announce: they use its size and text while being initialised,
// and initialisation within a source file runs in order of definition.
const std::string sdp =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
    "a=tool:libavformat\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z2QAH6zZQFAFuhAAAAMAEAAAAwMo8YMZYA==,aOvjyyLA\r\n"
    "a=control:streamid=0\r\n";

const std::string describeReply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://127.0.0.1:8554/live/\r\n"
                                  "Content-Type: application/sdp\r\nContent-Length: " +
                                  std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
const std::string options = "OPTIONS rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 1\r\n"
                            "User-Agent: Lavf59.27.100\r\n\r\n";
// The header name in lower case, two spaces before the value and a length of zero are deliberate
// variations; announce has no space after the colon at all.
const std::string getParameter = "GET_PARAMETER rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 9\r\n"
                                 "Session: 1185d20035702ca\r\ncontent-length:  0\r\n\r\n";
const std::string announce = "ANNOUNCE rtsp://127.0.0.1:8554/push RTSP/1.0\r\n"
                             "Content-Type: application/sdp\r\nCSeq: 3\r\nContent-Length:" +
                             std::to_string(sdp.size()) + "\r\n\r\n" + sdp;

}  // namespace

TEST(RtspSeparator, MessagesAndInterleavedPacketsCutAtEveryByteBoundary)
{
    const std::string rtp1 = payload(1400, 'a');
    const std::string rtcp = payload(52, 'r');
    const std::string rtp2 = payload(5, 'z');
    // The lone CRLF after getParameter belongs to no message. It yields no entry in the expected
    // list, yet it counts in recvBytes below.
    const std::string stream = options + describeReply + interleaved(0, rtp1) + getParameter + "\r\n" +
                               interleaved(1, rtcp) + interleaved(2, rtp2) + announce;
    const std::vector<Cut> want = {{-1, options},     {-1, describeReply}, {0, rtp1},    {-1, getParameter},
                                   {1, rtcp},         {2, rtp2},           {-1, announce}};
    // Also with the memory let go between reads, as a connection does: a
    // split inside a message or a packet must keep what was held.
    for (const bool releaseIdle : {false, true}) {
        SCOPED_TRACE(releaseIdle ? "released when idle" : "kept");
        // Both ends are included: split 0 and split stream.size() each deliver the stream in one
        // piece.
        for (size_t split = 0; split <= stream.size(); ++split) {
            CRtspSeparator sep;
            std::vector<Cut> got;
            ASSERT_EQ(drive(sep, stream, {split}, got, releaseIdle), 0) << "split " << split;
            ASSERT_EQ(got, want) << "split " << split;
        }
        // One byte per read.
        CRtspSeparator sep;
        std::vector<Cut> got;
        ASSERT_EQ(drive(sep, stream, std::vector<size_t>(stream.size(), 1), got, releaseIdle), 0);
        EXPECT_EQ(got, want);
        IStreamSeparator::StatisticalInfo info;
        info.reserved[0] = 7; // the record handed out is whole: counts and zeroed room
        sep.getStatisticalInfo(info);
        EXPECT_EQ(info.recvBytes, stream.size());
        EXPECT_EQ(info.frames, want.size());
        EXPECT_EQ(info.reserved[0], 0u);
        // Everything was cut and handed on: nothing is left to report.
        if (releaseIdle) {
            // -1 cannot be mistaken for an answer, so the 0 expected below must have been written
            // by getFrames.
            int count = -1;
            sep.getFrames(count);
            EXPECT_EQ(count, 0);
            EXPECT_TRUE(sep.isBufferEmpty());
        }
    }
}

TEST(RtspSeparator, FullFrameTableLeavesTheRestForTheNextCall)
{
    std::string stream;
    std::vector<Cut> want;
    // 40 packets of 24 bytes (4 of header, 20 of payload) make 960 bytes, more frames than one
    // call hands out.
    for (int i = 0; i < 40; ++i) {
        const std::string p = payload(20, char('A' + i));
        stream += interleaved(i % 4, p);
        want.push_back({i % 4, p});
    }
    CRtspSeparator sep;
    int room = 0;
    uint8_t* buf = sep.getBuffer(room);
    // The copy below writes the whole stream at once, so the room has to be checked first.
    ASSERT_GE(size_t(room), stream.size());
    std::memcpy(buf, stream.data(), stream.size());
    // One call cuts 32 frames at most here. The other 8 packets stay in the buffer until
    // separate(0), which works on held bytes without new input.
    EXPECT_EQ(sep.separate(unsigned(stream.size())), 32);
    EXPECT_FALSE(sep.isBufferEmpty());
    EXPECT_EQ(sep.separate(0), 8);
    EXPECT_TRUE(sep.isBufferEmpty());
    int count = 0;
    IStreamSeparator::SeparatorFrame* frames = sep.getFrames(count);
    ASSERT_EQ(count, 8);
    // The last packet is number 39, and 39 % 4 is channel 3.
    EXPECT_EQ(frames[7].tag, 3);
}

TEST(RtspSeparator, TextFramesEndInAZeroByteAndAnyCaseMethodIsText)
{
    const std::string request = "options rtsp://a/b RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    CRtspSeparator sep;
    int room = 0;
    uint8_t* buf = sep.getBuffer(room);
    std::memcpy(buf, request.data(), request.size());
    ASSERT_EQ(sep.separate(unsigned(request.size())), 1);
    int count = 0;
    IStreamSeparator::SeparatorFrame* frames = sep.getFrames(count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(frames[0].tag, -1);
    EXPECT_EQ(frames[0].frame.getChannel(), -1);
    EXPECT_EQ(frames[0].frame.size(), request.size());
    // The zero byte lies behind the frame's size, so the capacity must exceed the size before
    // EXPECT_STREQ may read that far.
    ASSERT_GT(frames[0].frame.capacity(), request.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(frames[0].frame.getBuffer()), request.c_str());
}

// Six non-ASCII bytes become 18 characters, so the frame is 12 bytes longer than its input; the
// rest of the text stays as it was.
TEST(RtspSeparator, NonAsciiRequestLineIsPercentEncodedWhenAsked)
{
    const std::string request = "DESCRIBE rtsp://10.0.0.1/live/\xE6\x91\x84\xE5\x83\x8F RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    CRtspSeparator sep;
    ASSERT_EQ(sep.setCharMap(1), 0);
    std::vector<Cut> got;
    ASSERT_EQ(drive(sep, request, {}, got), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "DESCRIBE rtsp://10.0.0.1/live/%E6%91%84%E5%83%8F RTSP/1.0\r\nCSeq: 2\r\n\r\n");
}

namespace {

// An ANNOUNCE whose whole text (header and body) is `total` bytes.
std::string announceOfSize(size_t total)
{
    const std::string head = "ANNOUNCE rtsp://a/b RTSP/1.0\r\nCSeq: 4\r\nContent-Length: ";
    // The number of digits in Content-Length depends on the body, so the body size is searched
    // for. The start allows for the blank line and five digits. For a total of 1000 with the
    // 55-byte head it starts at 936 and matches at 938 (55 + 3 + 4 + 938).
    for (size_t body = total > head.size() + 9 ? total - head.size() - 9 : 0; body < total; ++body) {
        std::string m = head + std::to_string(body) + "\r\n\r\n";
        if (m.size() + body == total)
            return m + payload(body, 'b');
    }
    // Some totals have no solution: a body of 9999 gives 10062 and one of 10000 gives 10064, so
    // 10063 cannot be reached. The caller's size check catches the empty result.
    return {};
}

}  // namespace

// A connection starts with a small buffer; a long message grows it (up to
// the 32 KiB limit); once everything is cut the buffer goes (a playing
// connection holds none) and the next read gets a small one again.
TEST(RtspSeparator, BufferGrowsForALongMessageAndShrinksAfter)
{
    CRtspSeparator fresh;
    int room = 0;
    ASSERT_NE(fresh.getBuffer(room), nullptr);
    EXPECT_EQ(uint32_t(room), CRtspSeparator::initialBufLen);
    // One byte below, at and above the first buffer size, then a size in between, then the exact
    // limit.
    const size_t sizes[] = {CRtspSeparator::initialBufLen - 1, CRtspSeparator::initialBufLen,
                            CRtspSeparator::initialBufLen + 1, 20000, IStreamSeparator::defaultBufLen};
    for (size_t size : sizes) {
        const std::string big = announceOfSize(size);
        ASSERT_EQ(big.size(), size);
        // Short messages on both sides show that growing and letting go the buffer neither loses
        // nor shifts their bytes.
        const std::string stream = options + big + interleaved(0, payload(1400, 'a')) + options;
        for (size_t read : {size_t(1000), stream.size()}) {
            CRtspSeparator sep;
            std::vector<Cut> got;
            ASSERT_EQ(drive(sep, stream, std::vector<size_t>(stream.size() / read + 1, read), got), 0) << size;
            const std::vector<Cut> want = {{-1, options}, {-1, big}, {0, payload(1400, 'a')}, {-1, options}};
            EXPECT_EQ(got, want) << size << " in reads of " << read;
            EXPECT_EQ(sep.bufferCapacity(), 0u) << size;
            ASSERT_NE(sep.getBuffer(room), nullptr);
            EXPECT_EQ(uint32_t(room), CRtspSeparator::initialBufLen) << size;
        }
    }
    CRtspSeparator sep;
    std::vector<Cut> got;
    EXPECT_EQ(drive(sep, announceOfSize(IStreamSeparator::defaultBufLen + 1), {}, got), -1);
}

TEST(RtspSeparator, InputThatCanNeverBeCutIsAnErrorNotAStall)
{
    struct Case {
        const char* name;
        std::string stream;
        uint32_t memSize;
    };
    // The first case sends only the header, so the refusal must come from the announced length.
    // The second length does not fit in 64 bits. In the reduced buffer, the 83 bytes of options
    // already exceed 64. In the last case a good packet is cut first and the byte after it fails.
    const Case cases[] = {
        {"body larger than the buffer", "ANNOUNCE rtsp://a/b RTSP/1.0\r\nContent-Length: 40000\r\n\r\n", 0},
        {"huge Content-Length", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 0},
        {"Content-Length not a number", "RTSP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n", 0},
        {"Content-Length with trailing junk", "RTSP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", 0},
        {"header without end", "OPTIONS rtsp://a/b RTSP/1.0\r\nX-Pad: " + std::string(5000, 'x'), 4096},
        {"message above a reduced buffer", options + std::string(200, ' '), 64},
        {"garbage", std::string("\x01\x02\x03garbage", 10), 0},
        {"empty interleaved packet", interleaved(0, ""), 0},
        {"binary after a packet", interleaved(0, "abc") + std::string(1, char(0x80)), 0},
    };
    for (const Case& c : cases) {
        CRtspSeparator sep;
        // Zero leaves the separator's own limit in place.
        if (c.memSize) {
            ASSERT_EQ(sep.setMemSize(c.memSize), 0);
        }
        std::vector<Cut> got;
        EXPECT_EQ(drive(sep, c.stream, {}, got), -1) << c.name;
    }
    // separate() with more bytes than the room it gave is refused.
    CRtspSeparator sep;
    int room = 0;
    ASSERT_NE(sep.getBuffer(room), nullptr);
    EXPECT_EQ(sep.separate(unsigned(room) + 1), -1);
}

namespace {

// The private framing: '$', channel, 32-bit big-endian length. 70004 bytes give 00 01 11 74.
std::string oxPlain(int channel, const std::string& frame)
{
    std::string s = "$";
    s += char(channel);
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((frame.size() >> shift) & 0xFF);
    return s + frame;
}

std::string be32(uint32_t v)
{
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// The marker 0xFF stands where the plain form has its channel. The length counts ten bytes besides
// the frame: channel, kind, four of extension length and four of value. The tests expect the value
// as data type for kind 0 and as operId for kind 1.
std::string oxExtended(int channel, int kind, uint32_t value, const std::string& frame)
{
    return std::string("$\xFF", 2) + be32(uint32_t(frame.size() + 10)) + char(channel) + char(kind) + be32(4) +
           be32(value) + frame;
}

}  // namespace

TEST(OXSeparator, PrivateFramesAndRtspTextCutAtEveryByteBoundary)
{
    const std::string key = "OXAV" + payload(70000, 'k');  // larger than the receive buffer
    const std::string audio = "OXAV" + payload(300, 'a');
    const std::string meta = "OXAV" + payload(40, 'm');
    // An extension longer than the four value bytes is skipped over.
    std::string longExtension = std::string("$\xFF", 2) + be32(uint32_t(meta.size() + 14)) + char(6) + char(0) +
                                be32(8) + be32(5) + "more" + meta;
    const std::string stream = options + oxPlain(0, key) + oxExtended(2, 0, 5, audio) + getParameter +
                               oxExtended(4, 1, 0x01020304, meta) + longExtension;
    std::vector<Cut> want = {{-1, options}, {0, key}, {2, audio, 5}, {-1, getParameter}, {4, meta}, {6, meta, 5}};
    want[4].operId = 0x01020304;
    // Every boundary around the headers and the text; the long frame in between by steps.
    for (size_t split = 0; split <= stream.size(); split += split < 200 || split > stream.size() - 600 ? 1 : 997) {
        COXSeparator sep;
        std::vector<Cut> got;
        ASSERT_EQ(drive(sep, stream, {split}, got), 0) << "split " << split;
        ASSERT_EQ(got, want) << "split " << split;
    }
}

TEST(OXSeparator, LengthsThatCannotBeRightAreErrors)
{
    const std::string frame = "OXAV" + payload(100, 'f');
    struct Case {
        const char* name;
        std::string stream;
    };
    std::string shortExtension = oxExtended(0, 0, 5, frame);
    // Byte 11 is the low byte of the extension length, behind marker, length, channel and kind. It
    // turns 4 into 2, less than the value needs.
    shortExtension[11] = 2;
    const Case cases[] = {
        {"above the frame limit", std::string("$\x00", 2) + be32(20u << 20)},
        {"extended length below its own fields", std::string("$\xFF", 2) + be32(9) + std::string(10, '\0')},
        {"extension shorter than its value", shortExtension},
        {"empty frame", std::string("$\x02", 2) + be32(0)},
        {"unknown extended kind", oxExtended(0, 7, 5, frame)},
    };
    for (const Case& c : cases) {
        COXSeparator sep;
        std::vector<Cut> got;
        EXPECT_EQ(drive(sep, c.stream, {}, got), -1) << c.name;
        EXPECT_TRUE(got.empty()) << c.name;
    }
    COXSeparator small;
    // The 104-byte frame is within the default limit but above this one.
    small.setMaxFrameSize(50);
    std::vector<Cut> got;
    EXPECT_EQ(drive(small, oxPlain(0, frame), {}, got), -1);
}

// A separator that has let its buffer go still takes over the bytes another
// one held when the framing switches mid-read.
TEST(RtspSeparator, AnIdleSeparatorTakesTheBytesAnotherHeld)
{
    CRtspSeparator idle;
    std::vector<Cut> got;
    ASSERT_EQ(drive(idle, options, {}, got), 0);
    ASSERT_EQ(idle.bufferCapacity(), 0u);
    CRtspSeparator old;
    std::vector<Cut> before;
    // The second message stops after 10 bytes, which old keeps holding.
    ASSERT_EQ(drive(old, options + options.substr(0, 10), {}, before), 0);
    ASSERT_FALSE(old.isBufferEmpty());
    ASSERT_TRUE(idle.takeHeldBytes(old));
    EXPECT_TRUE(old.isBufferEmpty());
    std::vector<Cut> after;
    ASSERT_EQ(drive(idle, options.substr(10), {}, after), 0);
    // Ten bytes taken over and the 73 fed afterwards must join into one message.
    EXPECT_EQ(after, (std::vector<Cut>{{-1, options}}));
}
