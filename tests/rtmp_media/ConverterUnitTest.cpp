// The converters' own rules: tag writer bytes, chunk and time-stamp cases of
// the packer, the transformats' checks, the parsers' edge cases, the
// adapter's state table and the components behind the factories.
#include "Corsa/Codec/Aac.h"
#include "Corsa/OXFrame.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtmp/MediaAdapter/RtmpMediaAdapter.h"
#include "Rtmp/Transformat/Flv/FlvTagWriter.h"
#include "Rtmp/Transformat/Flv2OXTransformat.h"
#include "Rtmp/Transformat/FlvParser.h"
#include "Rtmp/Transformat/Frame2Rtmp.h"
#include "Rtmp/Transformat/OX2RtmpTransformat.h"
#include "Rtmp/Transformat/RtmpStreamComponents.h"
#include "Rtsp/TransformatFactory.h"
#include "RtmpMediaTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace Ostrel::Flumen;
using namespace RtmpMediaTest;

namespace {

// The first byte's low five bits give H.264 unit type 7, a sequence parameter set. Bytes 1 to 3
// are profile, constraints and level, which avcSequenceHeader copies into its configuration
// record. Only the header bytes are meaningful here, so nothing that decodes the picture size can
// use this unit.
const Bytes fakeSps = {0x67, 0x4D, 0x40, 0x1E, 0xAB, 0xCD};
// 0x68 is unit type 8, a picture parameter set. Its length of 4 differs from the 6 bytes of
// fakeSps, so a size check can tell the two apart.
const Bytes fakePps = {0x68, 0xEE, 0x3C, 0x80};

// Joins the units with a 4-byte start code before each. The units are copied as they are, without
// escaping, so a unit that holds 00 00 01 would be cut in two by the code under test.
Bytes annexB(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Builds a unit of n bytes, header included. n must be at least 1 because the first byte is
// overwritten. The filler 0x5A is never zero, so the body cannot look like a start code or an
// escape.
Bytes slice(uint8_t header, size_t n)
{
    Bytes s(n, 0x5A);
    s[0] = header;
    return s;
}

// A private frame over `payload` as a host hands it over.
Corsa::CMediaFrame privateFrame(const Bytes& payload, int type, int encoding, uint64_t pts)
{
    Corsa::COXFrame builder;
    builder.SetFrameType(type);
    // A negative encoding leaves out both the encoding and the audio or picture parameters.
    // FramesAndGroups uses -1 this way to get an inter frame that does not say its codec.
    if (encoding >= 0) {
        builder.SetOXType(encoding);
        if (type == 'A')
            builder.SetAudioParams(1, 9);
        else
            builder.SetFrameRes(640, 360);
    }
    // SetLength returns the size of the whole private frame and sets head to the offset of the
    // payload. The payload is copied there first, and Make then runs over the same buffer with the
    // full size.
    int head = 0;
    const int total = builder.SetLength(static_cast<int>(payload.size()), head);
    Corsa::CMediaFrame f(static_cast<size_t>(total));
    f.setSize(static_cast<size_t>(total));
    std::memcpy(f.getBuffer() + head, payload.data(), payload.size());
    builder.Make(f.getBuffer(), total);
    f.setType(type);
    f.setPts(pts);
    return f;
}

// One packed group of the packer.
struct Group {
    int dataType = 0;
    Bytes bytes;
};

// Collects all that waits in the packer, one group per GetFrame call, until the pending size is 0.
// It leaves the packer empty, so a test can put the next frame straight after it.
std::vector<Group> drain(CFrame2Rtmp& p)
{
    std::vector<Group> out;
    while (uint32_t n = p.GetPendingSize()) {
        Group g;
        g.bytes.resize(n);
        // The pending size is an upper bound, not the exact length: GetFrame may write less, so
        // the buffer is first sized to n and then trimmed to what was written.
        uint32_t written = 0;
        // EXPECT is used rather than ASSERT because this helper returns a value, and the fatal
        // assertions of GoogleTest compile only in functions returning void.
        EXPECT_EQ(p.GetFrame(g.bytes.data(), n, g.dataType, written), 0);
        EXPECT_LE(written, n);
        g.bytes.resize(written);
        out.push_back(std::move(g));
    }
    return out;
}

// Reads the 24-bit big-endian time that follows a one-byte basic header, which holds for the chunk
// streams 20 and 21 used here. For example 00 13 88 gives 5000. Formats 0 and 1 both have the
// field at this place; a continuation header has none.
uint32_t headerTime(const Bytes& chunk) { return uint32_t(chunk[1]) << 16 | uint32_t(chunk[2]) << 8 | chunk[3]; }

} // namespace

// ------------------------------------------------------------ tag writer

TEST(FlvTagWriter, CutsAnnexBIntoUnitsWithoutStartCodes)
{
    // Three units of 3, 2 and 3 bytes, the middle one behind a 3-byte start code. The zero before
    // the last 00 00 01 belongs to a 4-byte code and must not be counted as the end of unit two.
    const Bytes frame = {0, 0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x41, 3, 0, 0, 0, 1, 0x06, 4, 5};
    Flv_Video_Packet packet;
    ASSERT_EQ(VideoWrite_FlvTag(frame.data(), static_cast<uint32_t>(frame.size()), &packet.video_nal_unit,
                                &packet.maxNum, 'I'),
              0);
    const FlvNalUnit* u = packet.video_nal_unit;
    // size includes the 4 length bytes that go out in front of the unit, while data starts at the
    // unit itself. The unit 65 01 02 therefore has size 7.
    EXPECT_EQ(u[0].size, 3u + 4);
    EXPECT_EQ(u[0].data[0], 0x65);
    EXPECT_EQ(u[1].size, 2u + 4);
    EXPECT_EQ(u[1].data[0], 0x41);
    EXPECT_EQ(u[2].size, 3u + 4);
    // An entry of size 0 ends the table; readers stop there rather than at a separate count.
    EXPECT_EQ(u[3].size, 0u);
    // The length field holds the unit alone, big-endian and without its own 4 bytes: 3 here,
    // although size is 7.
    EXPECT_EQ(Bytes(u[2].length, u[2].length + 4), (Bytes{0, 0, 0, 3}));

    Flv_Video_Packet none;
    // Data without a start code is no error: the call succeeds with an empty table. The same
    // result is expected below for an input of 2 bytes, which is shorter than any start code.
    const Bytes noStart = {1, 2, 3, 4, 5};
    EXPECT_EQ(VideoWrite_FlvTag(noStart.data(), 5, &none.video_nal_unit, &none.maxNum, 'P'), 0);
    EXPECT_EQ(none.video_nal_unit[0].size, 0u);
    EXPECT_EQ(VideoWrite_FlvTag(noStart.data(), 2, &none.video_nal_unit, &none.maxNum, 'P'), 0);
}

TEST(FlvTagWriter, SeventeenUnitsGrowTheTable)
{
    Bytes frame;
    for (int i = 0; i < 17; ++i)
        frame.insert(frame.end(), {0, 0, 1, 0x41, static_cast<uint8_t>(i + 1)});
    // The table pointer and its capacity are both passed by address, so the writer can replace the
    // table when the units outnumber the entries. After 17 units the capacity must read 32.
    Flv_Video_Packet packet;
    ASSERT_EQ(VideoWrite_FlvTag(frame.data(), static_cast<uint32_t>(frame.size()), &packet.video_nal_unit,
                                &packet.maxNum, 'P'),
              0);
    EXPECT_EQ(packet.maxNum, 32u);
    // Entry 16 is the seventeenth unit, whose second byte is i + 1 = 17. It shows that the unit
    // that no longer fitted in 16 entries was stored as well.
    EXPECT_EQ(packet.video_nal_unit[16].data[1], 17);
}

TEST(FlvTagWriter, VideoHeadersAndStartRules)
{
    // The same key frame data serves every call below, so the differences in the tag come from the
    // arguments alone: start flag, frame type, codec and the last flag, which selects the extended
    // header.
    const Bytes key = annexB({fakeSps, fakePps, slice(0x65, 10)});
    Flv_Video_Packet packet;
    EXPECT_EQ(Video2FlvStream(key.data(), static_cast<uint32_t>(key.size()), &packet, 0, 'P', FlvVideoCodec::h264, 0), 0);
    // 0x27 is frame type 2 (inter) in the high nibble and codec 7 (AVC) in the low one; 1 says NAL
    // units follow, and the last three bytes are a composition time of 0. The type argument 'P'
    // decides, even though the data holds an IDR slice.
    EXPECT_EQ(Bytes(packet.tag, packet.tag + 5), (Bytes{0x27, 1, 0, 0, 0}));
    // The packet is reused for the whole test, so what the last call left in it is cleared before
    // the next one.
    packet.clearFrame();
    EXPECT_EQ(Video2FlvStream(key.data(), static_cast<uint32_t>(key.size()), &packet, 1, 'P', FlvVideoCodec::h264, 0), -1)
        << "a first frame must be a key frame";
    EXPECT_EQ(Video2FlvStream(key.data(), static_cast<uint32_t>(key.size()), &packet, 1, 'I', FlvVideoCodec::h264, 0), 0);
    EXPECT_EQ(Bytes(packet.tag, packet.tag + 5), (Bytes{0x17, 1, 0, 0, 0}));
    // The sequence header is 5 tag bytes, 6 fixed record bytes, 2 for the SPS length, 1 for the
    // PPS count and 2 for the PPS length, which makes 16. The two units themselves add 6 and 4,
    // giving 26.
    EXPECT_EQ(packet.metasize, 16u + 6 + 4);
    EXPECT_EQ(packet.head[0], 0x17);
    packet.clearFrame();
    EXPECT_EQ(Video2FlvStream(key.data(), static_cast<uint32_t>(key.size()), &packet, 0, 'I', FlvVideoCodec::h265, 1), 0);
    // With the last flag set, the first byte is 0x80 for the extended header, plus 0x10 for a key
    // frame, plus packet type 3, which carries no composition time. The codec then follows as four
    // characters instead of a nibble.
    EXPECT_EQ(Bytes(packet.tag, packet.tag + 5), (Bytes{0x93, 'h', 'v', 'c', '1'}));
    packet.clearFrame();
    EXPECT_EQ(Video2FlvStream(key.data(), static_cast<uint32_t>(key.size()), &packet, 0, 'P', FlvVideoCodec::h265, 0), 0);
    // Without the flag H.265 keeps the old layout, with 12 in the codec nibble: 0x2C for an inter
    // frame. Codec 5, tried next, is refused.
    EXPECT_EQ(Bytes(packet.tag, packet.tag + 5), (Bytes{0x2C, 1, 0, 0, 0}));
    EXPECT_EQ(Video2FlvStream(key.data(), static_cast<uint32_t>(key.size()), &packet, 0, 'P', 5, 0), -1);
}

TEST(FlvTagWriter, AudioBodies)
{
    uint8_t start[4];
    ASSERT_EQ(GetAudioStartTag(start, 4, 44100, 1), 0);
    // After AF 00 come the two configuration bytes 0x1208, in bits 00010 0100 0001 000: object
    // type 2 (AAC LC), rate index 4 (44100) and one channel.
    EXPECT_EQ(Bytes(start, start + 4), (Bytes{0xAF, 0x00, 0x12, 0x08}));
    ASSERT_EQ(GetAudioStartTag(start, 4, 12345, 1), 0);
    // A rate outside the AAC table does not fail. 0x1588 reads 00010 1011 0001 000, so 12345 Hz is
    // written as index 11, which is 8000 Hz.
    EXPECT_EQ(Bytes(start, start + 4), (Bytes{0xAF, 0x00, 0x15, 0x88}));

    Flv_Audio_Packet packet{};
    // A 7-byte ADTS header and two bytes of data. The low bit of 0xF1 says there is no CRC, and
    // the length field, 0x01 shifted left by 3 plus 0x3F shifted right by 5, gives 8 + 1 = 9. FLV
    // carries raw AAC, so only AA BB may remain.
    const Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0xAA, 0xBB};
    ASSERT_EQ(Audio2FlvStream(adts.data(), 9, &packet, 1, 48000, FlvAudioCodec::aac), 0);
    EXPECT_EQ(packet.start[0], 0xAF);
    EXPECT_EQ(packet.len, 2u);
    EXPECT_EQ(packet.data[0], 0xAA);
    // With a CRC the header is 9 bytes.
    const Bytes crc = {0xFF, 0xF0, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0x12, 0x34, 0xCC};
    ASSERT_EQ(Audio2FlvStream(crc.data(), 10, &packet, 0, 48000, FlvAudioCodec::aac), 0);
    EXPECT_EQ(packet.len, 1u);
    EXPECT_EQ(packet.data[0], 0xCC);
    // Refused: no sync word, shorter than the header, empty G.711, wrong rate.
    const Bytes bad = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EXPECT_EQ(Audio2FlvStream(bad.data(), 8, &packet, 0, 48000, FlvAudioCodec::aac), -1);
    EXPECT_EQ(Audio2FlvStream(adts.data(), 5, &packet, 0, 48000, FlvAudioCodec::aac), -1);
    EXPECT_EQ(Audio2FlvStream(adts.data(), 0, &packet, 0, 8000, FlvAudioCodec::pcma), -1);
    EXPECT_EQ(Audio2FlvStream(adts.data(), 4, &packet, 0, 16000, FlvAudioCodec::pcma), -1);
    EXPECT_EQ(Audio2FlvStream(adts.data(), 4, &packet, 0, 16000, FlvAudioCodec::pcmu), -1);
    // G.711 needs no packet type byte, so the second tag byte already carries the first sample. Of
    // the 4 input bytes one sits in tag[1] and 3 remain, which is why len is 3. The high nibble of
    // 0x70 is format 7, A-law.
    ASSERT_EQ(Audio2FlvStream(adts.data(), 4, &packet, 0, 8000, FlvAudioCodec::pcma), 0);
    EXPECT_EQ(packet.tag[0], 0x70);
    EXPECT_EQ(packet.tag[1], 0xFF);
    EXPECT_EQ(packet.len, 3u);
}

// ------------------------------------------------------------ packer

TEST(Frame2Rtmp, ChunksOfA300ByteBody)
{
    // A fresh packer is used with its default chunk size, which the byte counts below show to be
    // 128.
    CFrame2Rtmp p;
    // 5 tag bytes + (4 + 291) of one unit = 300.
    const Bytes frame = annexB({slice(0x41, 291)});
    ASSERT_EQ(p.PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), 0, 'P', 0, 0, FlvVideoCodec::h264), 0);
    auto groups = drain(p);
    ASSERT_EQ(groups.size(), 1u);
    const Bytes& b = groups[0].bytes;
    EXPECT_EQ(groups[0].dataType, RtmpDataType::media);
    // The first header has 8 bytes, one basic byte and the 7 of format 1. The 300 body bytes split
    // into 128, 128 and 44, with one header byte before the second and the third piece.
    ASSERT_EQ(b.size(), 8u + 128 + 1 + 128 + 1 + 44);
    // The top two bits are the chunk format and the low six the chunk stream: 0x40 | 21 = 0x55 is
    // format 1 on stream 21. The continuation byte 0xD5 is format 3 on the same stream.
    EXPECT_EQ(b[0], 0x40 | 21);
    EXPECT_EQ(b[8 + 128], 0xD5);
    EXPECT_EQ(b[8 + 128 + 1 + 128], 0xD5);
    std::vector<Bytes> tags;
    // A format 1 header leans on an earlier message of its stream, which a fresh separator has not
    // seen. The copy is turned into a format 0 message by changing the first byte and inserting
    // the 4-byte stream id after byte 7.
    Bytes withStart = b;
    withStart[0] = 0x15; // format 0 for a fresh separator
    withStart.insert(withStart.begin() + 8, {1, 0, 0, 0});
    ASSERT_TRUE(separateTags(withStart, 128, tags));
    ASSERT_EQ(tags.size(), 1u);
    // The last four bytes are the unit length in front of the slice: 0x0123 = 291.
    Bytes body = {0x27, 1, 0, 0, 0, 0, 0, 0x01, 0x23};
    const Bytes s = slice(0x41, 291);
    body.insert(body.end(), s.begin(), s.end());
    // The separator puts an 11-byte FLV tag header before the body, which is skipped in the
    // comparison.
    EXPECT_EQ(Bytes(tags[0].begin() + 11, tags[0].end()), body);
}

TEST(Frame2Rtmp, StartModeSendsTheSequenceHeaderFirst)
{
    CFrame2Rtmp p;
    const Bytes key = annexB({fakeSps, fakePps, slice(0x65, 20)});
    // The start flag is 1, so the frame opens the stream. Its time of 5000 becomes the base and
    // goes out as 0, and the frame yields two groups, each with a full format 0 header.
    ASSERT_EQ(p.PutFrame(key.data(), static_cast<uint32_t>(key.size()), 5000, 'I', 1, 0, FlvVideoCodec::h264), 0);
    auto groups = drain(p);
    ASSERT_EQ(groups.size(), 2u);
    for (const auto& g : groups) {
        EXPECT_EQ(g.bytes[0], 21) << "format 0";
        EXPECT_EQ(headerTime(g.bytes), 0u);
        // The message stream id is the one little-endian field of the RTMP header, so stream 1 is
        // written 01 00 00 00.
        EXPECT_EQ(Bytes(g.bytes.begin() + 8, g.bytes.begin() + 12), (Bytes{1, 0, 0, 0}));
    }
    EXPECT_EQ(groups[0].dataType, RtmpDataType::sequenceHeader);
    EXPECT_EQ(groups[0].bytes[12], 0x17);
    // In the second tag byte 0 marks the configuration record and 1 would mark NAL units. Byte 12
    // is where the body begins behind a format 0 header.
    EXPECT_EQ(groups[0].bytes[13], 0x00);
    EXPECT_EQ(groups[1].dataType, RtmpDataType::media);
    // The next frame carries the delta.
    const Bytes inter = annexB({slice(0x41, 10)});
    ASSERT_EQ(p.PutFrame(inter.data(), static_cast<uint32_t>(inter.size()), 5040, 'P', 0, 0, FlvVideoCodec::h264), 0);
    groups = drain(p);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].bytes[0], 0x40 | 21);
    // The delta is taken from the input time of the key frame, 5040 - 5000 = 40, and not from the
    // 0 that was sent for it.
    EXPECT_EQ(headerTime(groups[0].bytes), 40u);
}

TEST(Frame2Rtmp, TimeStampCases)
{
    const Bytes inter = annexB({slice(0x41, 10)});
    // Puts one frame, empties the packer and returns the last group, which is the media message.
    // An empty result means that nothing was pending.
    const auto put = [&](CFrame2Rtmp& p, uint64_t ts, int start = 0, int type = 'P') {
        EXPECT_EQ(p.PutFrame(inter.data(), static_cast<uint32_t>(inter.size()), ts, type, start, 0, FlvVideoCodec::h264),
                  0);
        auto g = drain(p);
        return g.empty() ? Bytes{} : g.back().bytes;
    };
    {
        CFrame2Rtmp p; // nothing sent before: the full time as delta
        const Bytes b = put(p, 7000);
        EXPECT_EQ(b[0], 0x40 | 21);
        EXPECT_EQ(headerTime(b), 7000u);
    }
    {
        CFrame2Rtmp p; // an armed jump check sends a jump as 40 once
        put(p, 1000);
        // Arming comes after the first frame, so there is a time to compare with. The step from
        // 1000 to 6000 is sent as 40 and uses up the check; the base still moves to 6000, so 11000
        // then gives the plain difference of 5000.
        p.EnableJumpCheck();
        EXPECT_EQ(headerTime(put(p, 6000)), 40u);
        EXPECT_EQ(headerTime(put(p, 11000)), 5000u);
    }
    {
        CFrame2Rtmp p; // a clock that goes back is a delta of 0, never ~2^32
        put(p, 1000);
        // 900 - 1000 in unsigned arithmetic would wrap to a huge value, so the expected delta is
        // cut to 0.
        EXPECT_EQ(headerTime(put(p, 900)), 0u);
    }
    {
        CFrame2Rtmp p;
        // The time set here replaces the 0 that a start frame otherwise carries. The frame's own
        // time of 10 does not show, and the sequence header and the media message both get 90000.
        p.SetAbsoluteTime(90000, false);
        const Bytes key = annexB({fakeSps, fakePps, slice(0x65, 20)});
        ASSERT_EQ(p.PutFrame(key.data(), static_cast<uint32_t>(key.size()), 10, 'I', 1, 0, FlvVideoCodec::h264), 0);
        for (const auto& g : drain(p))
            EXPECT_EQ(headerTime(g.bytes), 90000u);
    }
    {
        CFrame2Rtmp p; // extended time stamp on the first and every continuation chunk
        const Bytes big = annexB({slice(0x41, 200)});
        // 0xFFFFFF is the smallest time that needs the extended field, because that value in the
        // 24-bit field is itself the marker for it. A test with one less would see a plain header.
        ASSERT_EQ(p.PutFrame(big.data(), static_cast<uint32_t>(big.size()), 0xFFFFFF, 'P', 0, 0, FlvVideoCodec::h264), 0);
        const Bytes b = drain(p).at(0).bytes;
        EXPECT_EQ(headerTime(b), 0xFFFFFFu);
        // The 4-byte extended time follows the 8-byte header, so the body starts at offset 12. The
        // body of 5 + 4 + 200 = 209 bytes needs a second chunk, where the time is repeated right
        // after the 0xD5 byte.
        EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{0, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(b[12 + 128], 0xD5);
        EXPECT_EQ(Bytes(b.begin() + 12 + 129, b.begin() + 12 + 133), (Bytes{0, 0xFF, 0xFF, 0xFF}));
    }
}

TEST(Frame2Rtmp, AudioAndRefusals)
{
    CFrame2Rtmp p;
    const Bytes alaw(160, 0xD5);
    ASSERT_EQ(p.PutFrame(alaw.data(), 160, 0, 'A', 1, 8000, FlvAudioCodec::pcma), 0);
    auto groups = drain(p);
    ASSERT_EQ(groups.size(), 1u) << "G.711 has no sequence header";
    // Audio goes out on chunk stream 20, apart from the video on 21. The start flag gives it a
    // format 0 header, so the tag byte is at offset 12.
    EXPECT_EQ(groups[0].bytes[0], 20);
    EXPECT_EQ(groups[0].bytes[12], 0x70);
    const Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0xAA, 0xBB};
    ASSERT_EQ(p.PutFrame(adts.data(), 9, 0, 'A', 1, 48000, FlvAudioCodec::aac), 0);
    groups = drain(p);
    ASSERT_EQ(groups.size(), 2u);
    // 0x1188 is 00010 0011 0001 000: AAC LC, rate index 3 and one channel. The rate is the 48000
    // passed to PutFrame; the ADTS header in the data says index 4, 44100.
    EXPECT_EQ(Bytes(groups[0].bytes.begin() + 12, groups[0].bytes.end()), (Bytes{0xAF, 0x00, 0x11, 0x88}));
    EXPECT_EQ(p.PutFrame(adts.data(), 9, 0, 'A', 0, 48000, 0), -1) << "class 0 is no RTMP audio";

    // Chunks too small for the video tag header.
    const Bytes two = annexB({slice(0x41, 3), slice(0x41, 3)});
    // The video tag header has 5 bytes and must fit into the first chunk, so a chunk size of 4 is
    // refused; size 5 is the smallest one that a later test uses with success.
    p.SetChunkSize(4);
    EXPECT_EQ(p.PutFrame(two.data(), static_cast<uint32_t>(two.size()), 0, 'P', 0, 0, FlvVideoCodec::h264), -1);
    EXPECT_EQ(p.PutFrame(two.data(), 10, 0, 'M', 0, 0, FlvVideoCodec::h264), -1);
    p.SetChunkSize(128);
    // The body is 10240 + 9 bytes and needs 81 chunks of 128. However many chunks there are, one
    // message stays one group, and the packer works again after the refusals above.
    const Bytes large = annexB({slice(0x41, 128 * 80)});
    ASSERT_EQ(p.PutFrame(large.data(), static_cast<uint32_t>(large.size()), 0, 'P', 0, 0, FlvVideoCodec::h264), 0);
    EXPECT_EQ(drain(p).size(), 1u);
}

namespace {

// Annex-B with start codes of the given length (3 or 4) before each unit.
Bytes annexBWith(uint32_t startCode, const std::vector<Bytes>& units)
{
    Bytes out;
    for (const auto& u : units) {
        // startCode counts the whole code, so there is one zero less than that before the 1: two
        // for 3 and three for 4.
        out.insert(out.end(), startCode - 1, 0);
        out.push_back(1);
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// What an inter frame's video message must look like, built by hand: the
// tag body, a format-1 first header on chunk stream 21 and one-byte
// continuation headers every `chunk` body bytes.
Bytes expectedInterMessage(const std::vector<Bytes>& units, uint32_t delta, uint32_t chunk)
{
    // The body is built whole before it is cut into chunks, because the length in the message
    // header counts the tag body alone, without the continuation headers.
    Bytes body = {0x27, 1, 0, 0, 0};
    for (const auto& u : units) {
        const uint32_t n = static_cast<uint32_t>(u.size());
        body.insert(body.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        body.insert(body.end(), u.begin(), u.end());
    }
    const uint32_t n = static_cast<uint32_t>(body.size());
    // The 24-bit delta is written without an extended field, so this helper holds only for values
    // below 0xFFFFFF. The callers use 40. The closing 9 is the message type for video.
    Bytes out = {0x40 | 21,
                 static_cast<uint8_t>(delta >> 16),
                 static_cast<uint8_t>(delta >> 8),
                 static_cast<uint8_t>(delta),
                 static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n),
                 9};
    for (size_t at = 0; at < body.size(); at += chunk) {
        // The first piece already has the 8-byte header in front of it. Each later piece gets one
        // byte, and none is added behind a body that ends exactly on a chunk boundary.
        if (at)
            out.push_back(0xC0 | 21);
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                   body.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(at + chunk, body.size())));
    }
    return out;
}

} // namespace

// One packer reuses its chunk descriptors frame after frame: a frame with
// few units right after one with many must not carry anything of it.
TEST(Frame2Rtmp, AReusedPackerWritesEachFrameAsBuiltByHand)
{
    // The header byte goes up by one from unit to unit, starting at 0x41, so units that are
    // swapped or left over from an earlier frame change the bytes even where the sizes are equal.
    const auto units = [](std::initializer_list<size_t> sizes) {
        std::vector<Bytes> v;
        uint8_t header = 0x41;
        for (size_t n : sizes)
            v.push_back(slice(header++, n));
        return v;
    };
    struct Shape {
        uint32_t startCode;
        std::vector<Bytes> units;
    };
    // Many units are followed by one, and long units by short ones, so each step uses fewer or
    // more descriptors than the last. The first shape has a body of 12 * 304 + 5 = 3653 bytes: one
    // chunk at size 4096, but 29 at 128.
    const std::vector<Shape> shapes = {
        {4, units({300, 300, 300, 300, 300, 300, 300, 300, 300, 300, 300, 300})},
        {4, units({10000})},
        {3, units({5000, 7, 2000})},
        {4, units({60, 60})},
        {3, units({120, 130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240})},
        {4, units({1})},
    };
    for (const uint32_t chunk : {128u, 4096u}) {
        SCOPED_TRACE(chunk);
        CFrame2Rtmp p;
        p.SetChunkSize(chunk);
        // Sets the last time to 960, so the first frame at 1000 also has a delta of 40. A fresh
        // packer would send the full time as its delta, and the first comparison would fail.
        p.Continue(960, 0);
        uint64_t ts = 960;
        // The second round puts the largest shape right after the one-byte unit, a change of size
        // that a single pass would not reach.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < shapes.size(); ++i) {
                SCOPED_TRACE(i);
                const Bytes frame = annexBWith(shapes[i].startCode, shapes[i].units);
                ASSERT_EQ(p.PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), ts += 40, 'P', 0, 0,
                                     FlvVideoCodec::h264),
                          0);
                const auto groups = drain(p);
                ASSERT_EQ(groups.size(), 1u);
                EXPECT_EQ(groups[0].dataType, RtmpDataType::media);
                EXPECT_EQ(groups[0].bytes, expectedInterMessage(shapes[i].units, 40, chunk));
            }
        }
    }
}

TEST(Frame2Rtmp, AFailedFrameLeavesNothingToCollect)
{
    // A key frame's two groups wait uncollected; the next frame fails.
    const Bytes key = annexB({fakeSps, fakePps, slice(0x65, 30)});
    CFrame2Rtmp p;
    // The groups are left in the packer on purpose; calling drain here would hide whether the
    // failing frame clears them.
    ASSERT_EQ(p.PutFrame(key.data(), static_cast<uint32_t>(key.size()), 0, 'I', 1, 0, FlvVideoCodec::h264), 0);
    EXPECT_GT(p.GetPendingSize(), 0u);
    // Makes the next PutFrame fail, since the 5-byte video tag header no longer fits into a chunk.
    p.SetChunkSize(4);
    EXPECT_EQ(p.PutFrame(key.data(), static_cast<uint32_t>(key.size()), 40, 'I', 1, 0, FlvVideoCodec::h264), -1);
    EXPECT_EQ(p.GetPendingSize(), 0u) << "a sequence header without its frame";
    int dataType = 0;
    uint8_t out[64];
    // Starts at 1 so that the 0 checked below must come from GetFrame. An empty packer answers
    // with success and zero bytes written, not with an error.
    uint32_t written = 1;
    EXPECT_EQ(p.GetFrame(out, sizeof out, dataType, written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(p.GetPendingSize(), 0u);
}

// The packer finds the NAL units while it copies them; the tag writer's
// cutter, which finds them first, is the rule. Payloads rich in zero bytes
// (start codes of 3 and 4 bytes, 00 00 00 ends, escapes, zeros at the end,
// bytes before the first code, empty units, many units in one chunk) at
// chunk sizes that put boundaries inside length fields and round edges.
TEST(Frame2Rtmp, UnitsFoundWhileCopyingMatchTheTagWriter)
{
    // Cuts a frame with the tag writer and returns plain copies of the units. The loop stops at
    // the entry of size 0 or at the table's end, as a full table has no closing entry, and takes
    // the 4 length bytes off each size.
    const auto cut = [](const Bytes& frame) {
        Flv_Video_Packet packet;
        EXPECT_EQ(VideoWrite_FlvTag(frame.data(), static_cast<uint32_t>(frame.size()), &packet.video_nal_unit,
                                    &packet.maxNum, 'P'),
                  0);
        std::vector<Bytes> units;
        for (uint32_t i = 0; i < packet.maxNum && packet.video_nal_unit[i].size; ++i) {
            const FlvNalUnit& u = packet.video_nal_unit[i];
            units.emplace_back(u.data, u.data + (u.size - 4));
        }
        return units;
    };
    // Small frames for the edges: the first holds no start code at all, and others have codes with
    // nothing between them. PutFrame must still return 0 and give one group for each.
    std::vector<Bytes> frames = {
        {0},
        {0, 0, 1},
        {0, 0, 0, 1},
        {7, 7, 0, 0, 1, 0x41, 0, 0},
        {0, 0, 1, 0x41, 0, 0, 0, 9, 9, 0, 0, 1, 0x41, 5},
        {0, 0, 1, 0, 0, 1, 0, 0, 1, 0x41, 0, 0, 3, 0, 0, 2, 1},
        {0, 0, 0, 0, 0, 1, 0x65, 1, 0, 0, 0, 0, 0, 1, 0x41},
    };
    Bytes many; // 300 units of two bytes: far more than one chunk of 4096 holds pieces
    // The counter is cut to a byte, so at i = 0 and i = 256 the unit ends in a zero that joins the
    // next 00 00 01 to a 4-byte code. The tag writer's cut decides whom that zero belongs to.
    for (int i = 0; i < 300; ++i)
        many.insert(many.end(), {0, 0, 1, 0x41, static_cast<uint8_t>(i)});
    frames.push_back(many);
    // A fixed seed gives the same frames on every run, so the traced index of a failing frame can
    // be looked at again.
    std::mt19937 random(118);
    for (int i = 0; i < 60; ++i) {
        // The first 30 frames have 1 to 300 bytes, the other 30 up to 9000, so that they also
        // cross a chunk of 4096.
        Bytes f(1 + random() % (i < 30 ? 300 : 9000));
        const uint32_t zeros = 2 + random() % 40; // one byte in `zeros` is 0
        // The bytes that are not forced to 0 lie between 0 and 3, so more zeros, start codes and
        // escapes turn up by chance far more often than in evenly spread data.
        for (uint8_t& b : f)
            b = random() % zeros == 0 ? 0 : static_cast<uint8_t>(random() % 4);
        frames.push_back(std::move(f));
    }
    // Frames of 4-byte codes with something across the end of the first
    // chunk of 4096 (4091 payload bytes behind the tag header): a second
    // code, an escape, a 3-byte code, a 00 00 00 before a code; a code as
    // the last bytes, zeros at the end, 4-byte codes mixed with 3-byte ones.
    const auto fourByteFrame = [](uint32_t size, uint32_t at, const Bytes& inset) {
        // The filler runs from 0x10 to 0xD7 and holds no 0 or 1, so the only codes are the one at
        // the front and what the inset brings. The caller must keep at plus the inset's length
        // within size, as the copy is not checked.
        Bytes f(size);
        for (uint32_t k = 0; k < size; ++k)
            f[k] = static_cast<uint8_t>(0x10 + k % 200);
        f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = 0x65;
        std::copy(inset.begin(), inset.end(), f.begin() + at);
        return f;
    };
    const std::vector<Bytes> insets = {{0, 0, 0, 1, 0x41}, {0, 0, 3, 0}, {0, 0, 1, 0x41}, {0, 0, 0, 9, 0, 0, 0, 1, 0x41}};
    // Nine positions for each inset move it byte by byte over the chunk's end. A 4-byte code and a
    // length field have the same size, so input offset 4091 is the first byte of the second chunk:
    // a code at 4084 lies wholly before it, one at 4090 is split, one at 4092 lies behind.
    for (const Bytes& inset : insets)
        for (uint32_t at = 4084; at <= 4092; ++at)
            frames.push_back(fourByteFrame(9000, at, inset));
    frames.push_back(fourByteFrame(4096, 4092, {0, 0, 0, 1})); // a code as the last bytes
    // A unit ended by 00 00 00 just behind a chunk's end, and a long rest
    // without a code (left out): the copy may run past a chunk's end into
    // room the message never fills, which must stay within the pending size.
    for (const uint32_t at : {4092u, 4100u, 4300u})
        frames.push_back(fourByteFrame(9000, at, {0, 0, 0}));
    frames.push_back(fourByteFrame(6000, 5000, {0, 0}));
    frames.push_back(fourByteFrame(6000, 5998, {0, 0})); // zeros at the end
    frames.push_back(annexBWith(4, {fakeSps, fakePps, slice(0x65, 5000)}));
    frames.push_back(
        {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3, 0, 0, 0, 1, 0x41, 4, 0, 0, 1, 0x41, 5});
    // Mostly what an encoder sends, now and then something else.
    for (int i = 0; i < 40; ++i) {
        Bytes f = {0, 0, 0, 1};
        const uint32_t size = 5 + random() % 12000;
        // The last piece may overshoot size by up to three bytes, which does no harm as the real
        // length is passed on.
        while (f.size() < size) {
            // Of 400 picks, 4 give a 4-byte code, 1 a 3-byte code, 3 an escape and 1 a single
            // zero. The other 391 give a byte from 1 to 255, so long runs without zeros are the
            // usual case.
            const uint32_t pick = random() % 400;
            if (pick < 4)
                f.insert(f.end(), {0, 0, 0, 1});
            else if (pick == 4)
                f.insert(f.end(), {0, 0, 1});
            else if (pick < 8)
                f.insert(f.end(), {0, 0, 3});
            else if (pick == 8)
                f.push_back(0);
            else
                f.push_back(static_cast<uint8_t>(1 + random() % 255));
        }
        frames.push_back(std::move(f));
    }
    // At size 5 the tag header fills the first chunk exactly, and at 7 two bytes of the first
    // length field fit behind it and the rest go into the next chunk. At 4096 many small units
    // share one chunk.
    for (const uint32_t chunk : {5u, 7u, 64u, 128u, 4096u}) {
        SCOPED_TRACE(chunk);
        CFrame2Rtmp p;
        p.SetChunkSize(chunk);
        p.Continue(960, 0);
        uint64_t ts = 960;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes& frame = frames[i];
            ASSERT_EQ(p.PutFrame(frame.data(), static_cast<uint32_t>(frame.size()), ts += 40, 'P', 0, 0,
                                 FlvVideoCodec::h264),
                      0);
            const auto groups = drain(p);
            ASSERT_EQ(groups.size(), 1u);
            // Two separate searches for the units must agree: the tag writer cuts the frame for
            // the expected message, while the packer found its units during the copy.
            EXPECT_EQ(groups[0].bytes, expectedInterMessage(cut(frame), 40, chunk));
        }
    }
}

// ------------------------------------------------------------ transformat

TEST(OX2RtmpTransformat, Options)
{
    // The arguments are the source and target types, the same pair 0 and 10 that
    // FactoriesReachThem asks the factory for.
    COX2RtmpTransformat t(0, 10);
    const int32_t negative = -5;
    const uint8_t one = 1;
    const int32_t four = 4;
    // A negative packet size is accepted without an error.
    EXPECT_EQ(t.setOption("PKTSIZE", &negative, 4), 0);
    // The two switches take a value of exactly one byte, so the 4-byte integer is refused,
    // whatever it holds.
    EXPECT_EQ(t.setOption("absoluteTs", &four, 4), -1);
    EXPECT_EQ(t.setOption("absoluteTs", &one, 1), 0);
    EXPECT_EQ(t.setOption("useERtmp", &four, 4), -1);
    EXPECT_EQ(t.setOption("useERtmp", &one, 1), 0);
    // An unknown option name counts as success, so a host can offer options meant for others. Only
    // a missing name is an error.
    EXPECT_EQ(t.setOption("other", &one, 1), 0);
    EXPECT_EQ(t.setOption(nullptr, &one, 1), -1);
    Corsa::TransformatParameterEx bad;
    bad.text = "not an sdp";
    EXPECT_EQ(t.setParameter(&bad), -1);
}

TEST(OX2RtmpTransformat, FramesAndGroups)
{
    COX2RtmpTransformat t(0, 10);
    Corsa::TransformatParameterEx param;
    param.text = h264AacSdp();
    ASSERT_EQ(t.setParameter(&param), 0);
    auto key = privateFrame(annexB({fakeSps, fakePps, slice(0x65, 20)}), 'I', Corsa::OXVideoEncode::h264, 0);
    // A result of 1 means that output is ready. It has to be collected with getPacket until that
    // returns -1; before then another putPacket is refused, as the next line shows.
    ASSERT_EQ(t.putPacket(0, key), 1);
    EXPECT_EQ(t.putPacket(0, key), -1) << "still has frame not transformat complete";
    Corsa::CMediaFrame out;
    ASSERT_EQ(t.getPacket(0, out), 0);
    // The group's kind reaches the receiver as the data type: 2 for the sequence header and 3 for
    // media, the same values the adapter's state table works with.
    EXPECT_EQ(out.getDataType(), 2);
    ASSERT_EQ(t.getPacket(0, out), 0);
    EXPECT_EQ(out.getDataType(), 3);
    EXPECT_EQ(t.getPacket(0, out), -1);

    // A frame without a private header.
    Corsa::CMediaFrame raw(32);
    raw.setSize(32);
    // The zeroed buffer carries no private header to read, so the frame is refused even though its
    // type is a valid 'P'.
    std::memset(raw.getBuffer(), 0, 32);
    raw.setType('P');
    EXPECT_EQ(t.putPacket(0, raw), -1);

    // A switch to H.265 stops the video for good.
    auto h265 = privateFrame(annexB({slice(0x26, 20)}), 'I', Corsa::OXVideoEncode::h265, 40);
    EXPECT_EQ(t.putPacket(0, h265), -1);
    // The frame names no codec, so it cannot be refused for a wrong one. It fails because the
    // switch before it has already stopped the video.
    auto inter = privateFrame(annexB({slice(0x41, 20)}), 'P', -1, 80);
    EXPECT_EQ(t.putPacket(0, inter), -1);
    // Audio other than AAC and G.711 A-law is refused.
    auto mulaw = privateFrame(Bytes(160, 0xFF), 'A', Corsa::OXAudioEncode::g711u, 0);
    EXPECT_EQ(t.putPacket(1, mulaw), -1);
}

TEST(OX2RtmpTransformat, ARefusedKeyFrameKeepsThePendingStart)
{
    COX2RtmpTransformat t(0, 10);
    Corsa::TransformatParameterEx param;
    param.text = h264AacSdp();
    ASSERT_EQ(t.setParameter(&param), 0);
    // The first refusal is for the codec, MPEG-4 where the description says H.264. Neither this
    // one nor the next may use up the pending start, or the good key frame would go out without
    // its sequence header.
    auto wrong = privateFrame(annexB({slice(0x65, 20)}), 'I', Corsa::OXVideoEncode::mpeg4, 0);
    EXPECT_EQ(t.putPacket(0, wrong), -1);
    // Refused while packing: a key frame without its parameter sets.
    auto unpackable = privateFrame(annexB({slice(0x65, 20)}), 'I', Corsa::OXVideoEncode::h264, 20);
    EXPECT_EQ(t.putPacket(0, unpackable), -1);
    // getPacket takes its frame by reference, and the dereferenced pointer gives it an object that
    // lives until the end of the statement.
    EXPECT_EQ(t.getPacket(0, *std::make_unique<Corsa::CMediaFrame>()), -1) << "nothing of the refused frame";
    auto key = privateFrame(annexB({fakeSps, fakePps, slice(0x65, 20)}), 'I', Corsa::OXVideoEncode::h264, 40);
    ASSERT_EQ(t.putPacket(0, key), 1);
    Corsa::CMediaFrame out;
    ASSERT_EQ(t.getPacket(0, out), 0);
    EXPECT_EQ(out.getDataType(), 2) << "the sequence header still goes first";
}

// ------------------------------------------------------------ parsers

namespace {

// Builds an 11-byte tag header and the body, without the previous-tag size that follows a tag in
// an FLV file. The time is stored as its low 24 bits first and its top 8 bits after them: 65540
// becomes 01 00 04 and then 00.
Bytes flvTag(uint8_t type, uint32_t ts, const Bytes& body)
{
    const uint32_t d = static_cast<uint32_t>(body.size());
    Bytes t;
    t.reserve(11 + body.size());
    t = {type, static_cast<uint8_t>(d >> 16), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d),
               static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
               static_cast<uint8_t>(ts >> 24), 0, 0, 0};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// After the 5 tag bytes comes the AVC record: version 1 and the three profile bytes of the SPS,
// 0xFF for 4-byte unit lengths, 0xE1 for one SPS. The high length bytes are fixed at 0, so both
// sets must stay shorter than 256 bytes.
Bytes avcSequenceHeader()
{
    Bytes body;
    body.reserve(16 + fakeSps.size() + fakePps.size());
    body = {0x17, 0, 0, 0, 0, 1, fakeSps[1], fakeSps[2], fakeSps[3], 0xFF, 0xE1, 0,
            static_cast<uint8_t>(fakeSps.size())};
    body.insert(body.end(), fakeSps.begin(), fakeSps.end());
    body.insert(body.end(), {1, 0, static_cast<uint8_t>(fakePps.size())});
    body.insert(body.end(), fakePps.begin(), fakePps.end());
    return body;
}

// Writes each unit behind a 4-byte length, which matches the length size announced in
// avcSequenceHeader. The caller's first byte sets frame type and codec, for instance 0x17 for an
// H.264 key frame.
Bytes videoBody(uint8_t first, std::initializer_list<Bytes> units)
{
    Bytes body = {first, 1, 0, 0, 0};
    for (const auto& u : units) {
        const uint32_t n = static_cast<uint32_t>(u.size());
        body.insert(body.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        body.insert(body.end(), u.begin(), u.end());
    }
    return body;
}

// The result has three cases in the tests below: 1 when a frame is ready, 0 when the tag was
// consumed without one, and -1 when it was refused.
int input(CFLVParser& p, const Bytes& tag) { return p.Input(tag.data(), static_cast<int>(tag.size())); }

} // namespace

TEST(FlvParserH26X, KeyFrameCarriesTheLatestParameterSets)
{
    CFLVParserH26X p;
    EXPECT_EQ(input(p, flvTag(9, 0, videoBody(0x17, {slice(0x65, 8)}))), -1) << "no sequence header yet";
    ASSERT_EQ(input(p, flvTag(9, 0, avcSequenceHeader())), 0);
    EXPECT_FALSE(p.GetFrame().valid());
    // Differs from the SPS of the sequence header in level and length, so the output shows which
    // of the two was used.
    const Bytes sps2 = {0x67, 0x4D, 0x40, 0x1F, 0x11};
    // The access unit delimiter (0x09) and the SEI (0x06) must not come out. The expected payload
    // is the new SPS, the PPS and the slice, each behind a start code.
    ASSERT_EQ(input(p, flvTag(9, 40, videoBody(0x17, {{0x09, 0xF0}, sps2, fakePps, {0x06, 0x05, 0x01, 0x00, 0x80},
                                                     slice(0x65, 8)}))),
              1);
    Corsa::CMediaFrame f = p.GetFrame();
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.getType(), 'I');
    Corsa::OXFrameHeader head;
    Corsa::COXFrame::ReadHeader(f.getBuffer(), f.size(), head);
    // The payload lies between the private header, whose length varies, and the 8 bytes that close
    // the frame.
    const Bytes payload(f.getBuffer() + head.headerLength(), f.getBuffer() + f.size() - 8);
    EXPECT_EQ(payload, annexB({sps2, fakePps, slice(0x65, 8)}));
    EXPECT_EQ(Corsa::COXFrame::GetFrameEnc(f.getBuffer(), static_cast<uint32_t>(f.size())), Corsa::OXVideoEncode::h264);

    // The tag says inter frame while the unit inside is an IDR slice, and this contradiction is
    // refused.
    EXPECT_EQ(input(p, flvTag(9, 80, videoBody(0x27, {slice(0x65, 8)}))), -1) << "invaild nalu data";
    // Frame type 5 in the high nibble is a command frame without picture data, so it is consumed
    // with no output rather than refused.
    Bytes five = flvTag(9, 80, {0x50, 0, 0, 0, 0});
    EXPECT_EQ(input(p, five), 0);
    EXPECT_EQ(input(p, flvTag(9, 80, {0x17, 0x02, 0, 0, 0})), 0) << "end of sequence";
    Bytes cut = flvTag(9, 80, videoBody(0x27, {slice(0x41, 8)}));
    // The last unit has 8 bytes, so the byte 9 from the end is the lowest byte of its length. The
    // length goes from 8 to 32 while only 8 bytes are left in the tag.
    cut[cut.size() - 9] = 0x20; // a unit longer than the tag
    EXPECT_EQ(input(p, cut), -1);
}

TEST(FlvParserH26X, H265SequenceHeaderFromTheWriter)
{
    // A Main-profile VPS/SPS/PPS as x265 writes them.
    const Bytes vps = RtmpTest::hex("40010c01ffff016000000300900000030000030078959809");
    const Bytes sps = RtmpTest::hex("420101016000000300900000030000030078a00502016965959a4932bc05a80808082000000300200000030321");
    const Bytes pps = RtmpTest::hex("4401c172b46240");
    const Bytes key = annexB({vps, sps, pps, slice(0x26, 30)});
    Flv_Video_Packet packet;
    ASSERT_EQ(Video2FlvStream(key.data(), static_cast<uint32_t>(key.size()), &packet, 1, 'I', FlvVideoCodec::h265, 0), 0);
    // The standard record: 5 + 23 bytes, then arrays of type, count, length.
    EXPECT_EQ(packet.metasize, vps.size() + sps.size() + pps.size() + 43);
    EXPECT_EQ(packet.head[0], 0x1C);
    // The first array starts at offset 28, and its low six bits hold the unit type, 32 for a VPS.
    // The count takes bytes 29 and 30, so the length stands in 31 and 32.
    EXPECT_EQ(packet.head[28] & 0x3F, 32);
    EXPECT_EQ(packet.head[31] << 8 | packet.head[32], static_cast<int>(vps.size()));
    CFLVParserH26X p;
    FlvParameterSets sets;
    ASSERT_EQ(p.GetVPSSPSPPS(packet.head, static_cast<int>(packet.metasize), sets), 0);
    EXPECT_EQ(Bytes(sets.vps, sets.vps + sets.vps_len), vps);
    EXPECT_EQ(Bytes(sets.sps, sets.sps + sets.sps_len), sps);
    EXPECT_EQ(Bytes(sets.pps, sets.pps + sets.pps_len), pps);
    // The record that the writer made goes through the parser as a normal tag. The width of 640
    // can only come from decoding the SPS, which is why this test needs real parameter sets
    // instead of the fake ones.
    ASSERT_EQ(input(p, flvTag(9, 0, Bytes(packet.head, packet.head + packet.metasize))), 0);
    EXPECT_EQ(p.codecKind(), FlvParserVideo::h265);
    EXPECT_EQ(p.width(), 640u);
    // A CRA key frame still comes out, with its parameter sets in front.
    ASSERT_EQ(input(p, flvTag(9, 0, videoBody(0x1C, {slice(0x2A, 30)}))), 1);
    EXPECT_TRUE(p.GetFrame().valid());
    // Every prefix of the record is refused without reading past it.
    for (uint32_t n = 0; n < packet.metasize; ++n) {
        // Each prefix gets a buffer of its own size instead of a pointer into the full record, so
        // a read past n would leave the allocation.
        Bytes part(packet.head, packet.head + n);
        EXPECT_EQ(p.GetVPSSPSPPS(part.data(), static_cast<int>(n), sets), -1) << n;
    }
}

TEST(FlvParserAAC, SequenceHeaderAndRawFrames)
{
    CFLVParserAAC p;
    // 0x1210 is 00010 0100 0010 000: AAC LC, 44100 Hz, two channels. The tag only sets up the
    // parser, hence the result 0. The ADTS header checked below is made from these values.
    ASSERT_EQ(input(p, flvTag(8, 0, {0xAF, 0x00, 0x12, 0x10})), 0);
    Bytes raw = {0xAF, 0x01};
    // The body is 200 bytes, two of them tag bytes, so 198 bytes of AAC remain. With a 7-byte ADTS
    // header the frame has 205.
    raw.resize(200, 0x77);
    ASSERT_EQ(input(p, flvTag(8, 23, raw)), 1);
    Corsa::CMediaFrame f = p.GetFrame();
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.getType(), 'A');
    Corsa::OXFrameHeader head;
    Corsa::COXFrame::ReadHeader(f.getBuffer(), f.size(), head);
    const uint8_t* a = f.getBuffer() + head.headerLength();
    ASSERT_EQ(f.size() - head.headerLength() - 8, 205u);
    EXPECT_EQ(Bytes(a, a + 3), (Bytes{0xFF, 0xF1, 0x50}));
    EXPECT_EQ(a[3] >> 6, 2);
    // The ADTS frame length has 13 bits, spread over two bits of byte 3, all of byte 4 and the top
    // three of byte 5. It counts the header too.
    EXPECT_EQ(((a[3] & 3) << 11) | (a[4] << 3) | (a[5] >> 5), 205);
    Corsa::AdtsHeader adts;
    ASSERT_TRUE(Corsa::parseAdtsHeader(std::span<const uint8_t>(a, 205), adts));
    EXPECT_EQ(adts.config.sampleRate, 44100);
    EXPECT_EQ(adts.config.channels, 2);

    // Six channels: bit 2 in byte 2, bits 1-0 in byte 3.
    CFLVParserAAC six;
    ASSERT_EQ(input(six, flvTag(8, 0, {0xAF, 0x00, 0x11, 0xB0})), 0);
    ASSERT_EQ(input(six, flvTag(8, 0, {0xAF, 0x01, 0x21})), 1);
    Corsa::CMediaFrame s = six.GetFrame();
    Corsa::COXFrame::ReadHeader(s.getBuffer(), s.size(), head);
    const uint8_t* b = s.getBuffer() + head.headerLength();
    EXPECT_EQ(((b[2] & 1) << 2) | (b[3] >> 6), 6);

    // Refused: a short configuration, a raw frame ADTS cannot say.
    CFLVParserAAC shortCfg;
    EXPECT_EQ(input(shortCfg, flvTag(8, 0, {0xAF, 0x00, 0x12})), -1);
    Bytes huge = {0xAF, 0x01};
    // 8198 bytes of data and the 7-byte header make 8205, more than the 8191 that the 13-bit
    // length can hold.
    huge.resize(8200, 0);
    EXPECT_EQ(input(p, flvTag(8, 0, huge)), -1);
}

TEST(FlvParserAAC, CodecIsLatchedAndClockWraps)
{
    CFLVParserAAC other;
    // MP3 is dropped (consumed, no frame), frame after frame, and latches nothing.
    EXPECT_EQ(input(other, flvTag(8, 0, {0x2F, 0x01, 0x00})), 0);
    EXPECT_EQ(input(other, flvTag(8, 0, {0x2F, 0x01, 0x00})), 0);
    EXPECT_FALSE(other.GetFrame().valid());
    // The two MP3 tags before this have not fixed the codec, so A-law can still be taken.
    EXPECT_EQ(input(other, flvTag(8, 0, {0x70, 0x01, 0x02})), 1) << "the first codec understood is latched";
    // To an AAC parser this would be a configuration, with the result 0. The result 1 shows that
    // the bytes are handled as more data of the latched codec.
    EXPECT_EQ(input(other, flvTag(8, 0, {0xAF, 0x00, 0x12, 0x10})), 1) << "and kept";

    CFLVParserAAC alaw;
    EXPECT_EQ(input(alaw, flvTag(18, 0, {0x02, 0x00, 0x01})), 0) << "script data is ignored";
    ASSERT_EQ(input(alaw, flvTag(8, 65500, {0x70, 1, 2, 3})), 1);
    const uint64_t first = alaw.GetFrame().getPts();
    // The tag times 65500 and 65540 lie on both sides of 65536, where a 16-bit clock starts again.
    // The output must still move on by 40.
    ASSERT_EQ(input(alaw, flvTag(8, 65536 + 4, {0x70, 1, 2, 3})), 1);
    Corsa::CMediaFrame second = alaw.GetFrame();
    EXPECT_EQ(second.getPts() - first, 40u);
    EXPECT_EQ(Corsa::COXFrame::GetFrameEnc(second.getBuffer(), static_cast<uint32_t>(second.size())),
              Corsa::OXAudioEncode::g711a);
}

TEST(FlvParserH26X, SeiAssistRecordSizeCheck)
{
    CFLVParserH26X p;
    ASSERT_EQ(input(p, flvTag(9, 0, avcSequenceHeader())), 0);
    const uint8_t uuid[16] = {0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7,
                              0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xAA, 0xAA};
    // The size in the SEI counts the 16 identifier bytes, so 73 leaves 57 for the record. One byte
    // less, with the same identifier, must leave the type untouched.
    for (int size : {72, 73}) {
        Bytes sei = {0x06, 0x05, static_cast<uint8_t>(size)};
        sei.insert(sei.end(), uuid, uuid + 16);
        sei.resize(3 + static_cast<size_t>(size), 0x01);
        // The closing 0x80 is the stop bit behind the message and is not part of the announced
        // size.
        sei.push_back(0x80);
        uint8_t type = CFLVParserH26X::noAssist;
        p.ParserSEI(sei.data(), static_cast<int>(sei.size()), type);
        EXPECT_EQ(type, size == 73 ? 'G' : CFLVParserH26X::noAssist) << size;
    }
    // Runs of 0xFF that reach the end are no message.
    const Bytes runs = {0x06, 0xFF, 0xFF, 0xFF};
    uint8_t type = CFLVParserH26X::noAssist;
    p.ParserSEI(runs.data(), static_cast<int>(runs.size()), type);
    EXPECT_EQ(type, CFLVParserH26X::noAssist);
    // An inter frame of an SEI and a dropped slice: only the 'G' frame comes out.
    CFLVParserH26X q;
    ASSERT_EQ(input(q, flvTag(9, 0, avcSequenceHeader())), 0);
    Bytes sei = {0x06, 0x05, 73};
    sei.insert(sei.end(), uuid, uuid + 16);
    sei.resize(3 + 73, 0x01);
    sei.push_back(0x80);
    // The low five bits of 0x25 give type 5, an IDR slice in an inter tag. The earlier test gets
    // -1 for such a tag with the slice 0x65 alone; here the SEI still yields a frame, of type 'G'.
    ASSERT_EQ(input(q, flvTag(9, 0, videoBody(0x27, {sei, slice(0x25, 8)}))), 1);
    Corsa::CMediaFrame g = q.GetFrame();
    ASSERT_TRUE(g.valid());
    EXPECT_EQ(g.getType(), 'G');
}

TEST(Flv2OXTransformat, IndexesAndOrder)
{
    CFlv2OXTransformat t(11, 0);
    Corsa::CMediaFrame tag(16);
    const Bytes cfg = flvTag(8, 0, {0xAF, 0x00, 0x12, 0x10});
    tag.append(cfg.data(), cfg.size());
    EXPECT_EQ(t.putPacket(1, tag), -1) << "before setParameter";
    // This transformat needs no description, so a null parameter is accepted, but the call itself
    // must come before the first putPacket.
    ASSERT_EQ(t.setParameter(nullptr), 0);
    // Indexes run below 8, so 8 and -1 are out of range. Index 2 is in range but refuses this
    // audio tag, while 5 takes it.
    EXPECT_EQ(t.putPacket(8, tag), -1);
    EXPECT_EQ(t.putPacket(-1, tag), -1);
    EXPECT_EQ(t.putPacket(2, tag), -1);
    // The configuration is consumed without a frame, so getPacket has nothing to give. It is kept
    // for the index, and the raw frame sent to index 5 afterwards needs it.
    EXPECT_EQ(t.putPacket(5, tag), 0);
    Corsa::CMediaFrame out;
    EXPECT_EQ(t.getPacket(5, out), -1);
    Bytes raw = {0xAF, 0x01, 1, 2, 3};
    Corsa::CMediaFrame rawTag(32);
    const Bytes r = flvTag(8, 0, raw);
    rawTag.append(r.data(), r.size());
    EXPECT_EQ(t.putPacket(5, rawTag), 1);
    EXPECT_EQ(t.getPacket(5, out), 0);
    Corsa::CMediaFrame invalid;
    EXPECT_EQ(t.putPacket(0, invalid), -1);
}

// ------------------------------------------------------------ adapter

namespace {

// Every byte holds its own index, so a test can see from the values where bytes were cut out. The
// first byte is then replaced by a basic header; the default 0x15 is format 0 on chunk stream 21.
Corsa::CMediaFrame chunkPacket(int frameType, int dataType, uint8_t first = 0x15, size_t size = 40)
{
    Corsa::CMediaFrame f(size);
    f.setSize(size);
    for (size_t i = 0; i < size; ++i)
        f.getBuffer()[i] = static_cast<uint8_t>(i);
    f.getBuffer()[0] = first;
    f.setType(frameType);
    f.setDataType(dataType);
    f.setPts(1234);
    return f;
}

} // namespace

TEST(RtmpMediaAdapter, StateTable)
{
    CRtmpMediaAdapter a;
    Corsa::CMediaFrame out;
    // Audio and video each have their own state. A stream refuses media until its header (type 2)
    // has passed, and a further header is swallowed with -1. The audio in step 6 is refused
    // although video already streams, and an unknown type such as 7 is refused as well.
    struct Step {
        int type, dataType, result;
    } steps[] = {{'P', 3, -1}, {'I', 2, 1}, {'I', 2, -1}, {'I', 3, 1}, {'P', 3, 1},
                 {'I', 2, -1}, {'A', 3, -1}, {'A', 2, 1}, {'A', 3, 1}, {'I', 3, 1}, {'P', 7, -1}};
    // Media of a streaming medium only may be written without the adapter:
    // the same bytes, the same state after.
    const uint32_t videoPasses[] = {0, 0, 0, 8, 8, 0, 0, 0, 0, 8, 8};
    // Each value is a bit mask over data types, read after the step: 8 is 1 << 3, media only.
    // Video falls back to 0 when step 5 swallows a header, because the next media message has to
    // be changed, and returns to 8 after step 9.
    const uint32_t audioPasses[] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8};
    int i = 0;
    for (const auto& s : steps) {
        auto f = chunkPacket(s.type, s.dataType);
        const bool video = s.type != 'A';
        // The mask is read before put, since it promises something about the next packet: if its
        // bit is set, put must accept the packet, hand on the same buffer and leave the mask as it
        // was.
        const uint32_t passedBefore = a.passesUnchanged(video);
        EXPECT_EQ(a.put(0, f), s.result) << "step " << i;
        EXPECT_EQ(a.passesUnchanged(true), videoPasses[i]) << "step " << i;
        EXPECT_EQ(a.passesUnchanged(false), audioPasses[i]) << "step " << i;
        if ((passedBefore >> s.dataType & 1u) != 0) {
            EXPECT_EQ(a.passesUnchanged(video), passedBefore) << "step " << i;
            ASSERT_EQ(s.result, 1);
        }
        if (s.result == 1) {
            ASSERT_EQ(a.get(0, out), 1);
            if ((passedBefore >> s.dataType & 1u) != 0) {
                EXPECT_TRUE(out.sharesWith(f)) << "step " << i;
            }
            // The media message after a swallowed header loses its stream id.
            const bool shortened = i == 9;
            EXPECT_EQ(out.size(), shortened ? 36u : 40u) << i;
            if (shortened) {
                // 0x15 with the format bit 0x40 is 0x55, format 1 on the same chunk stream. Bytes
                // 8 to 11, the stream id, are gone: byte 7 still holds 7, byte 8 now holds 12, and
                // the size falls from 40 to 36.
                EXPECT_EQ(out.getBuffer()[0], 0x55);
                EXPECT_EQ(out.getBuffer()[7], 7);
                EXPECT_EQ(out.getBuffer()[8], 12);
                EXPECT_EQ(out.getPts(), 1234u);
            }
        }
        // After every step the adapter must be empty: an accepted packet can be fetched once, and
        // a refused one leaves nothing behind.
        EXPECT_EQ(a.get(0, out), -1);
        ++i;
    }
    auto f = chunkPacket('I', 3);
    EXPECT_EQ(a.put(8, f), -1);
}

TEST(RtmpMediaAdapter, ShorteningNeedsAFormat0Header)
{
    // Two packets that cannot be shortened: 0x54 is already format 1 and has no stream id to
    // remove, and 12 bytes are a bare format 0 header without any body.
    for (auto [first, size] : {std::pair<uint8_t, size_t>{0x54, 40}, {0x15, 12}}) {
        CRtmpMediaAdapter a;
        Corsa::CMediaFrame out;
        auto h = chunkPacket('I', 2), m = chunkPacket('I', 3);
        ASSERT_EQ(a.put(0, h), 1);
        ASSERT_EQ(a.put(0, m), 1);
        // The repeated header is swallowed and leaves the adapter waiting to shorten the next
        // media message, which is the state the odd packet has to meet.
        ASSERT_EQ(a.put(0, h), -1);
        auto odd = chunkPacket('I', 3, first, size);
        EXPECT_EQ(a.put(0, odd), -1);
        // The refused packet also ends the wait: the adapter is back in streaming, and the next
        // media message passes whole with its 40 bytes.
        EXPECT_EQ(a.videoState(), RtmpAdapterState::streaming);
        EXPECT_EQ(a.put(0, m), 1);
        ASSERT_EQ(a.get(0, out), 1);
        EXPECT_EQ(out.size(), 40u);
    }
}

// ------------------------------------------------------------ components

TEST(RtmpStreamComponents, FactoriesReachThem)
{
    // Both registrations come before the first request to a factory, as the objects created below
    // are the ones they make known.
    registerRtmpSteamComponent();
    registerFlvSteamSrcComponent();
    Corsa::ITransformat* out = CTransformatFactory::createTransformat(0, 10);
    ASSERT_NE(out, nullptr);
    // The factory returns only the interface, so the cast is what proves that the intended class
    // stands behind the pair of types.
    EXPECT_NE(dynamic_cast<COX2RtmpTransformat*>(out), nullptr);
    // Transformats are given back through their own destroy(), while the adapter below goes back
    // to the factory that made it. Neither is deleted directly.
    out->destroy();
    Corsa::ITransformat* in = CTransformatFactory::createTransformat(11, 0);
    ASSERT_NE(in, nullptr);
    EXPECT_NE(dynamic_cast<CFlv2OXTransformat*>(in), nullptr);
    in->destroy();
    Corsa::IMediaAdapter* adapter =
        CMediaAdapterFactory::instance().createMediaAdapter("rtmp://host/live/a", CMediaAdapterFactory::typeProtocol);
    ASSERT_NE(adapter, nullptr);
    EXPECT_NE(dynamic_cast<CRtmpMediaAdapter*>(adapter), nullptr);
    CMediaAdapterFactory::instance().destoryMediaAdapter(adapter);
}
