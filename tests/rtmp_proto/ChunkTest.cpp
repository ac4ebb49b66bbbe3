/*
 * Checks the RTMP chunk layer from both ends: CRtmpHeader on single headers, CRtmpSeparator
 * cutting a byte stream into messages, and the codecs that write and parse message bodies. Most
 * separator tests build wire bytes with writeHeader(), pattern() and concat(), pass the handshake,
 * then feed the bytes and examine the resulting cuts. Others check what the separator refuses and
 * how much memory it holds, alone or against a count shared between connections. Codec tests
 * compare bytes with literals or send them back through the separator, so writer and reader are
 * also tested against each other.
 */
#include "RtmpTestUtil.h"

#include "Rtmp/Protocol/RtmpHeader.h"
#include "Rtmp/Protocol/RtmpParser.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"

#include <Corsa/PrintLog.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Ostrel::Flumen;
using RtmpTest::Bytes;
using RtmpTest::Cut;
using RtmpTest::hex;

namespace {

// Returns the bytes CRtmpHeader::Write() produces, or nothing when it refuses. Write() lowers `r`
// by what it used, so room - r is the header's length. The default of 18 is the longest header: 3
// bytes of chunk stream id, 11 of fields and 4 of extended timestamp.
Bytes writeHeader(uint32_t id, uint8_t fmt, uint32_t ts, uint32_t len = 0, uint8_t type = 0, uint32_t msid = 0,
                  uint32_t room = 18)
{
    CRtmpHeader h;
    h.chunkStreamId = id;
    h.format = fmt;
    h.timestamp = ts;
    h.messageLength = len;
    h.messageType = type;
    h.messageStreamId = msid;
    Bytes out(room);
    uint8_t* c = out.data();
    uint32_t r = room;
    if (h.Write(c, r) != 0)
        return {};
    out.resize(room - r);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Makes misplaced chunks visible: the sequence repeats only every 256 bytes, so neighbouring
// 128-byte chunks differ. Byte 0 is 1, while byte 128 is 897 mod 256 = 129.
Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

} // namespace

// The numbers are written out as literals because peers depend on them; renumbering a constant
// must fail here. Frame tags are a separate numbering: video is tag 0 but message type 9.
TEST(RtmpCodes, WireNumbersAreFixed)
{
    EXPECT_EQ(RtmpHeaderFormat::HT_FULL, 0);
    EXPECT_EQ(RtmpHeaderFormat::HT_CONTINUATION, 3);
    const std::pair<uint8_t, int> types[] = {{RtmpMessageType::setChunkSize, 1}, {RtmpMessageType::acknowledgement, 3},
                                             {RtmpMessageType::userControl, 4},  {RtmpMessageType::windowAckSize, 5},
                                             {RtmpMessageType::setPeerBandwidth, 6}, {RtmpMessageType::audio, 8},
                                             {RtmpMessageType::video, 9},        {RtmpMessageType::flexStreamSend, 15},
                                             {RtmpMessageType::flexMessage, 17}, {RtmpMessageType::notify, 18},
                                             {RtmpMessageType::invoke, 20},      {RtmpMessageType::aggregate, 22}};
    for (auto [type, number] : types)
        EXPECT_EQ(type, number);
    EXPECT_EQ(RtmpUserControl::pingRequest, 6);
    EXPECT_EQ(RtmpUserControl::bufferReady, 32);
    EXPECT_EQ(RtmpFrameTag::video, 0);
    EXPECT_EQ(RtmpFrameTag::audio, 2);
}

TEST(RtmpHeader, WriteForms)
{
    // The id decides the length of the basic header. Up to 63 it fits the first byte; from 64 to
    // 318 a second byte holds id - 64, so 318 gives FE; from 319 two bytes hold it, low byte
    // first, so 319 gives FF 00. The last id accepted is 65598.
    EXPECT_EQ(writeHeader(63, 3, 0).size(), 1u);
    EXPECT_EQ(writeHeader(64, 3, 0), hex("C0 00"));
    EXPECT_EQ(writeHeader(318, 3, 0), hex("C0 FE"));
    EXPECT_EQ(writeHeader(319, 3, 0), hex("C1 FF 00"));
    EXPECT_EQ(writeHeader(65598, 3, 0).size(), 3u);
    EXPECT_TRUE(writeHeader(65599, 3, 0).empty());
    // Even a continuation header, which has no fields of its own, carries the four timestamp bytes
    // once the value no longer fits 24 bits.
    EXPECT_EQ(writeHeader(3, 3, 0x1000000), hex("C3 01000000"));
    // This header would need one byte, yet it is refused: Write() wants room for the longest form
    // before it writes anything.
    EXPECT_TRUE(writeHeader(3, 3, 0, 0, 0, 0, 17).empty());
    // Timestamp and length are big-endian in three bytes each, while the message stream id is
    // little-endian, hence 01000000 for 1.
    EXPECT_EQ(writeHeader(4, 0, 5, 0x102, 20, 1), hex("04 000005 000102 14 01000000"));
    // FFFFFF in the timestamp field announces that the real value follows behind the other fields.
    EXPECT_EQ(writeHeader(4, 0, 0x12345678, 3, 9, 1), hex("04 FFFFFF 000003 09 01000000 12345678"));
}

TEST(RtmpHeader, ReadExtendedAndContinuation)
{
    Bytes full = hex("FFFFFF 000010 09 01000000 01020304");
    CRtmpHeader h;
    const uint8_t* c = full.data();
    // The header needs 11 + 4 = 15 bytes. With 14 the call still returns 0, but readCompleted
    // stays false and neither pointer nor count moves, so the same bytes can be offered again when
    // more have come.
    uint32_t r = 14;
    ASSERT_EQ(h.Read(4, 0, c, r), 0);
    EXPECT_FALSE(h.readCompleted);
    EXPECT_EQ(r, 14u);
    r = 15;
    ASSERT_EQ(h.Read(4, 0, c, r), 0);
    EXPECT_TRUE(h.readCompleted);
    EXPECT_EQ(h.timestamp, 0x01020304u);
    EXPECT_EQ(r, 0u);
    Bytes four = hex("AABBCCDD");
    c = four.data();
    r = 4;
    // The header remembers that its timestamp was extended, so a continuation consumes four bytes.
    // They are skipped, not adopted: the timestamp stays 0x01020304.
    ASSERT_EQ(h.Read(4, 3, c, r), 0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(h.timestamp, 0x01020304u);

    CRtmpHeader plain;
    Bytes small = hex("000001 000010 09 01000000");
    c = small.data();
    r = 11;
    plain.Read(4, 0, c, r);
    r = 4;
    c = four.data();
    // After a header with an ordinary timestamp the same four bytes belong to the body, so a
    // continuation must leave them alone.
    plain.Read(4, 3, c, r);
    EXPECT_EQ(r, 4u);

    Variant v = plain.ToVariant();
    CRtmpHeader back;
    EXPECT_EQ(back.GetFromVariant(v), 0);
    EXPECT_EQ(back.messageLength, 16u);
    // A field of the wrong type, a number where a boolean belongs, makes the conversion fail.
    v["isAbsolute"] = 1.0;
    EXPECT_EQ(back.GetFromVariant(v), -1);
}

TEST(RtmpSeparator, HandshakeBlocksInPieces)
{
    CRtmpSeparator sep;
    std::vector<Cut> cuts;
    // One byte short of the first block, so nothing may be cut yet. The next 1537 bytes complete
    // it and supply the whole second block: 1536 + 1537 = 1537 + 1536.
    ASSERT_TRUE(RtmpTest::feed(sep, Bytes(1536, 1), 0, cuts));
    EXPECT_TRUE(cuts.empty());
    ASSERT_TRUE(RtmpTest::feed(sep, Bytes(1537, 2), 100, cuts));
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].bytes.size(), 1537u);
    EXPECT_EQ(cuts[1].bytes.size(), 1536u);
    EXPECT_EQ(sep.handshakeStatus(), CRtmpSeparator::chunks);
    int room = 0;
    sep.getBuffer(room);
    EXPECT_EQ(room, 128);
}

TEST(RtmpSeparator, ReassemblesChunksAtEveryByteSplit)
{
    // 300-byte command: 128 + 128 + 44 behind one full and two 1-byte headers,
    // interleaved with a video message on chunk stream 4.
    Bytes cmd = pattern(300);
    Bytes vid = pattern(200);
    Bytes wire = concat({writeHeader(3, 0, 7, 300, 20, 0), Bytes(cmd.begin(), cmd.begin() + 128),
                         writeHeader(4, 0, 40, 200, 9, 1), Bytes(vid.begin(), vid.begin() + 128),
                         writeHeader(3, 3, 0), Bytes(cmd.begin() + 128, cmd.begin() + 256),
                         writeHeader(4, 3, 0), Bytes(vid.begin() + 128, vid.end()), writeHeader(3, 3, 0),
                         Bytes(cmd.begin() + 256, cmd.end())});
    for (size_t step : {size_t(0), size_t(1), size_t(7)}) {
        CRtmpSeparator sep;
        RtmpTest::skipHandshake(sep);
        std::vector<Cut> cuts;
        ASSERT_TRUE(RtmpTest::feed(sep, wire, step, cuts));
        ASSERT_EQ(cuts.size(), 2u) << step;
        // Units come out in the order they are completed. The command began first, but the video's
        // last chunk arrives before the command's.
        EXPECT_EQ(cuts[0].tag, RtmpFrameTag::video);
        // Media comes out as an FLV tag, 11 header bytes in front of the 200 of the body. In that
        // header 0000C8 is the size 200 and 000028 the timestamp 40.
        EXPECT_EQ(cuts[0].bytes.size(), 211u);
        EXPECT_EQ(Bytes(cuts[0].bytes.begin(), cuts[0].bytes.begin() + 11), hex("09 0000C8 000028 00 000000"));
        EXPECT_EQ(Bytes(cuts[0].bytes.begin() + 11, cuts[0].bytes.end()), vid);
        EXPECT_EQ(cuts[1].tag, RtmpFrameTag::other);
        // The last chunk of the command had a continuation header, yet the reported head is that
        // of the first chunk with all its fields.
        EXPECT_EQ(cuts[1].head.format, 0);
        EXPECT_EQ(cuts[1].head.chunkStreamId, 3u);
        EXPECT_EQ(cuts[1].head.timestamp, 7u);
        EXPECT_EQ(cuts[1].head.messageType, 20);
        EXPECT_EQ(cuts[1].bytes, cmd);
    }
}

// TCP hands over a header in as many reads as it likes: the rest comes with
// the next one, which is nothing for the operator's console.
TEST(RtmpSeparator, HeaderSplitAcrossReadsLogsNoWarning)
{
    Bytes cmd = pattern(100);
    // One message each behind a full header, one without the stream id and one with only a
    // timestamp delta, so byte-wise feeding leaves each of these forms incomplete several times.
    Bytes wire = concat({writeHeader(3, 0, 7, 100, 20, 0), cmd, writeHeader(3, 1, 5, 100, 20),
                         cmd, writeHeader(3, 2, 5), cmd});
    const int level = Corsa::CPrintLog::getLevel();
    Corsa::CPrintLog::setLevel(Corsa::logWarn);
    testing::internal::CaptureStderr();
    CRtmpSeparator sep;
    RtmpTest::skipHandshake(sep);
    std::vector<Cut> cuts;
    const bool fed = RtmpTest::feed(sep, wire, 1, cuts);
    const std::string logged = testing::internal::GetCapturedStderr();
    // The capture is ended and the level restored before the first assertion, since a failing
    // ASSERT leaves the function and would carry both into later tests.
    Corsa::CPrintLog::setLevel(level);
    ASSERT_TRUE(fed);
    EXPECT_EQ(cuts.size(), 3u);
    EXPECT_EQ(logged, "");
}

TEST(RtmpSeparator, ExtendedTimestampOnContinuationChunks)
{
    Bytes body = pattern(300);
    // Each continuation repeats the four timestamp bytes. Were they taken for body, the data from
    // byte 128 on would be shifted.
    Bytes wire = concat({writeHeader(6, 0, 0x01234567, 300, 8, 1), Bytes(body.begin(), body.begin() + 128),
                         writeHeader(6, 3, 0x01234567), Bytes(body.begin() + 128, body.begin() + 256),
                         writeHeader(6, 3, 0x01234567), Bytes(body.begin() + 256, body.end()),
                         writeHeader(6, 0, 0, 0, 9, 1)});
    std::vector<Cut> cuts = RtmpTest::dechunk(wire);
    ASSERT_EQ(cuts.size(), 1u); // the empty video message yields nothing
    EXPECT_EQ(cuts[0].tag, RtmpFrameTag::audio);
    // An FLV tag stores the low 24 bits first and the high byte after them, so 0x01234567 becomes
    // 23 45 67 01.
    EXPECT_EQ(Bytes(cuts[0].bytes.begin() + 4, cuts[0].bytes.begin() + 8), hex("234567 01"));
    EXPECT_EQ(Bytes(cuts[0].bytes.begin() + 11, cuts[0].bytes.end()), body);
}

TEST(RtmpSeparator, AggregateMessage)
{
    // Builds one entry of an aggregate: an FLV tag header, the data, and the entry's length of 11
    // + data size as a trailing big-endian number, 71 for 60 bytes of data.
    auto sub = [](uint8_t type, uint32_t ts, const Bytes& data) {
        Bytes tag = hex("00 000000 000000 00 000000");
        tag[0] = type;
        tag[1] = static_cast<uint8_t>(data.size() >> 16);
        tag[2] = static_cast<uint8_t>(data.size() >> 8);
        tag[3] = static_cast<uint8_t>(data.size());
        tag[4] = static_cast<uint8_t>(ts >> 16);
        tag[5] = static_cast<uint8_t>(ts >> 8);
        tag[6] = static_cast<uint8_t>(ts);
        tag.insert(tag.end(), data.begin(), data.end());
        uint32_t size = static_cast<uint32_t>(11 + data.size());
        tag.insert(tag.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
        return tag;
    };
    Bytes body = concat({sub(9, 1000, pattern(60)), sub(8, 1020, pattern(5)), sub(9, 1040, pattern(100))});
    Bytes wire = writeHeader(5, 0, 5000, static_cast<uint32_t>(body.size()), 22, 1);
    // The entries take 75 + 20 + 115 = 210 bytes, so the body travels as 128 + 82 with a boundary
    // inside the third entry. C5 is the continuation header of chunk stream 5.
    for (size_t at = 0; at < body.size(); at += 128) {
        if (at)
            wire.push_back(0xC5);
        wire.insert(wire.end(), body.begin() + static_cast<long>(at),
                    body.begin() + static_cast<long>(std::min(body.size(), at + 128)));
    }
    std::vector<Cut> cuts = RtmpTest::dechunk(wire);
    ASSERT_EQ(cuts.size(), 3u);
    // The first entry's time is moved to that of the aggregate message and the others keep their
    // distance from it: 1000, 1020 and 1040 become 5000, 5020 and 5040.
    const uint32_t stamps[] = {5000, 5020, 5040};
    const size_t sizes[] = {71, 16, 111};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cuts[i].bytes.size(), sizes[i]);
        const uint8_t* t = cuts[i].bytes.data();
        EXPECT_EQ((uint32_t(t[4]) << 16 | uint32_t(t[5]) << 8 | t[6]), stamps[i]);
    }
    EXPECT_EQ(cuts[1].tag, RtmpFrameTag::audio);
}

TEST(RtmpSeparator, HostileInput)
{
    {
        CRtmpSeparator sep;
        RtmpTest::skipHandshake(sep);
        std::vector<Cut> cuts;
        // A first byte whose low six bits are 1 selects the three-byte form, which the separator
        // refuses although CRtmpHeader can write it.
        EXPECT_FALSE(RtmpTest::feed(sep, hex("01 00"), 0, cuts)); // 3-byte basic header
    }
    {
        // A 2-byte basic header reaches 319 at most, and works.
        Bytes wire = concat({hex("00 FF"), hex("000000 000001 14 00000000 05")});
        std::vector<Cut> cuts = RtmpTest::dechunk(wire);
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].head.chunkStreamId, 319u);
    }
    {
        // A new header in the middle of a message, with a larger length:
        // the partial message goes, the new one is cut whole.
        Bytes wire = concat({writeHeader(3, 0, 0, 200, 20, 0), pattern(128), writeHeader(3, 1, 0, 5000, 20),
                             pattern(128)});
        CRtmpSeparator sep;
        RtmpTest::skipHandshake(sep);
        std::vector<Cut> cuts;
        ASSERT_TRUE(RtmpTest::feed(sep, wire, 0, cuts));
        // The first 128 bytes came with the new header. Thirty-nine full chunks make 4992 bytes,
        // so the last piece is 8 bytes long.
        for (uint32_t sent = 128; sent < 5000; sent += 128) {
            Bytes more = concat({hex("C3"), pattern(std::min<uint32_t>(128, 5000 - sent))});
            ASSERT_TRUE(RtmpTest::feed(sep, more, 0, cuts));
        }
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].bytes.size(), 5000u);
    }
    {
        // A chunk size the receive buffer can never hold fails the stream.
        CRtmpSeparator sep;
        RtmpTest::skipHandshake(sep);
        sep.SetChunkSize(1000000);
        EXPECT_EQ(sep.receiveBufferCapacity(), 262144u);
        std::vector<Cut> cuts;
        // The 12 header bytes and 262132 body bytes fill the buffer of 262144 exactly, still far
        // short of one chunk of 1000000.
        Bytes wire = concat({writeHeader(3, 0, 0, 0x800000, 9, 1), pattern(262144 - 12)});
        EXPECT_FALSE(RtmpTest::feed(sep, wire, 0, cuts));
    }
    {
        // Large messages started on many chunk streams stop at the budget:
        // one at the media cap is held, the next is one too many.
        CRtmpSeparator sep;
        RtmpTest::skipHandshake(sep);
        std::vector<Cut> cuts;
        uint32_t id = 3;
        bool failed = false;
        for (; id < 63 && !failed; ++id)
            failed = !RtmpTest::feed(
                sep, concat({writeHeader(id, 0, 0, RtmpMessageLimits::defaultMediaBytes, 9, 1), pattern(128)}), 0, cuts);
        EXPECT_TRUE(failed);
        // The loop's increment runs once more after the failure. Chunk stream 3 was accepted and 4
        // refused, which leaves the id at 5.
        EXPECT_EQ(id, 5u) << "the second message";
        EXPECT_LE(sep.heldBytes(), RtmpMessageLimits().perConnection());
    }
}

// A message longer than the cap of its type fails the stream when its
// header arrives, before a byte of it is kept; one at the cap is cut whole.
TEST(RtmpSeparator, MessagesOverTheCapOfTheirTypeFail)
{
    // Passed in through the limits, unlike the command cap, which is a constant of
    // RtmpMessageLimits. Data and flex messages fall under the command cap, aggregates under the
    // media cap.
    constexpr uint32_t mediaCap = 100000;
    const struct {
        const char* what;
        uint8_t type;
        uint32_t length;
        bool passes;
    } cases[] = {
        {"command at its cap", RtmpMessageType::invoke, RtmpMessageLimits::commandBytes, true},
        {"command over its cap", RtmpMessageType::invoke, RtmpMessageLimits::commandBytes + 1, false},
        {"data over the command cap", RtmpMessageType::notify, 0xFFFFFF, false},
        {"flex message over the command cap", RtmpMessageType::flexMessage, RtmpMessageLimits::commandBytes + 1,
         false},
        {"video at the media cap", RtmpMessageType::video, mediaCap, true},
        {"video over the media cap", RtmpMessageType::video, mediaCap + 1, false},
        {"audio over the media cap", RtmpMessageType::audio, mediaCap + 1, false},
        {"aggregate over the media cap", RtmpMessageType::aggregate, mediaCap + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRtmpSeparator sep;
        RtmpMessageLimits limits;
        limits.mediaBytes = mediaCap;
        // The limits are set before any bytes are fed; the null count means this connection shares
        // its budget with no other.
        sep.setLimits(limits, nullptr);
        RtmpTest::skipHandshake(sep);
        std::vector<Cut> cuts;
        // Only the header is fed, so a refusal here has to come from the claimed length. Nothing
        // may be counted as held at this point, not even for a message that passes.
        const bool headerTaken = RtmpTest::feed(sep, writeHeader(3, 0, 0, c.length, c.type, 1), 0, cuts);
        EXPECT_EQ(headerTaken, c.passes);
        EXPECT_EQ(sep.heldBytes(), 0u);
        if (!c.passes) continue;
        Bytes body;
        // The first piece has no continuation header in front because the full header was already
        // fed above.
        for (uint32_t sent = 0; sent < c.length; sent += 128) {
            if (sent) body.push_back(0xC3);
            const Bytes piece = pattern(std::min<uint32_t>(128, c.length - sent));
            body.insert(body.end(), piece.begin(), piece.end());
        }
        ASSERT_TRUE(RtmpTest::feed(sep, body, 0, cuts));
        ASSERT_EQ(cuts.size(), 1u);
        // Only the video case gains the 11 bytes of an FLV tag header; a command is handed out as
        // its bare body.
        EXPECT_EQ(cuts[0].bytes.size(), c.length + (c.type == RtmpMessageType::video ? 11u : 0u));
        EXPECT_EQ(sep.heldBytes(), 0u) << "a whole message is no longer held";
    }
}

// Connections of one server share its count: those not yet streaming hold
// half of it at most, a started stream may use the rest, and what a
// separator held is given back when it goes.
TEST(RtmpSeparator, HeldBytesStayWithinTheServersCount)
{
    constexpr uint32_t length = 100000;
    // What a started message is charged: its full length plus the FLV tag header, 100011 bytes,
    // although only 128 bytes of the body have arrived.
    constexpr uint64_t each = length + 11;
    auto shared = std::make_shared<CRtmpHeldBytes>();
    // The limit is 400054, so half is 200027. Two messages take 200022 and fit; a third would
    // bring 300033. The spare 10 bytes are too few to let another message in.
    shared->setLimit(4 * each + 10);
    RtmpMessageLimits limits;
    limits.mediaBytes = length;
    auto start = [&](CRtmpSeparator& sep) {
        std::vector<Cut> cuts;
        return RtmpTest::feed(sep, concat({writeHeader(4, 0, 0, length, 9, 1), pattern(128)}), 0, cuts);
    };
    std::vector<std::unique_ptr<CRtmpSeparator>> seps;
    for (int i = 0; i < 4; ++i) {
        seps.push_back(std::make_unique<CRtmpSeparator>());
        seps.back()->setLimits(limits, shared);
        RtmpTest::skipHandshake(*seps.back());
    }
    EXPECT_TRUE(start(*seps[0]));
    EXPECT_TRUE(start(*seps[1]));
    EXPECT_FALSE(start(*seps[2])) << "a third over the half for connections not streaming";
    EXPECT_EQ(shared->held(), 2 * each);
    // Marked before its message starts, so that its bytes are charged outside the half kept for
    // connections not yet streaming.
    seps[3]->streamStarted();
    EXPECT_TRUE(start(*seps[3])) << "a stream takes from the other half";
    // Moves bytes already held out of that half. The total stays at three messages, but only the
    // second connection still counts there, so `late` brings it to 200022 again.
    seps[0]->streamStarted();
    EXPECT_EQ(shared->held(), 3 * each);
    CRtmpSeparator late;
    late.setLimits(limits, shared);
    RtmpTest::skipHandshake(late);
    EXPECT_TRUE(start(late)) << "the first's bytes left the half for connections not streaming";
    EXPECT_EQ(shared->held(), 4 * each);
    EXPECT_EQ(shared->peak(), 4 * each);
    // Destroying the separators returns the bytes of their unfinished messages; `late` is still
    // alive and keeps its own share.
    seps.clear();
    EXPECT_EQ(shared->held(), each);
}

// A message's storage follows the bytes that came, not the length its
// header claims: a peer's header alone commits no memory, and a large
// message still comes out whole.
TEST(RtmpSeparator, MessageStorageFollowsTheBytesReceived)
{
    const uint32_t length = 300000;
    const Bytes body = pattern(length);
    CRtmpSeparator sep;
    RtmpTest::skipHandshake(sep);
    std::vector<Cut> cuts;
    ASSERT_TRUE(RtmpTest::feed(sep, concat({writeHeader(3, 0, 0, length, 9, 1), Bytes(body.begin(), body.begin() + 128)}),
                               0, cuts));
    // After the first chunk the storage may not exceed the initial size, although the header
    // announced 300000 bytes.
    EXPECT_LE(sep.assemblyStorage(), CRtmpSeparator::firstAssemblyBytes);
    for (uint32_t sent = 128; sent < length; sent += 128) {
        const uint32_t n = std::min<uint32_t>(128, length - sent);
        ASSERT_TRUE(RtmpTest::feed(sep, concat({hex("C3"), Bytes(body.begin() + sent, body.begin() + sent + n)}), 0,
                                   cuts));
        // Storage may grow to twice what has arrived, FLV header included: after 12800 bytes at
        // most 2 * 12811 = 25622, unless the initial size is larger. The last chunk is left out
        // because the message is then handed over and the storage drops to zero.
        if (sent + n < length) {
            EXPECT_LE(sep.assemblyStorage(),
                      std::max<size_t>(CRtmpSeparator::firstAssemblyBytes, 2 * (sent + n + CRtmpSeparator::flvTagHeaderSize)))
                << sent;
        }
    }
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(sep.assemblyStorage(), 0u);
    EXPECT_EQ(Bytes(cuts[0].bytes.begin() + 11, cuts[0].bytes.end()), body);
}

TEST(RtmpSeparator, ChunkSizeGrowsTheBuffer)
{
    CRtmpSeparator sep;
    sep.SetChunkSize(100000);
    EXPECT_GE(sep.receiveBufferCapacity(), 131072u);
    sep.SetChunkSize(1000000);
    // The buffer stops growing at 262144, but the announced chunk size is kept as it was given.
    // Such a setting alone is no error; HostileInput shows the stream failing once a chunk cannot
    // fit.
    EXPECT_EQ(sep.receiveBufferCapacity(), 262144u);
    EXPECT_EQ(sep.inboundChunkSize(), 1000000u);
}

// A connection that sends only commands (a player) holds no receive buffer
// or frame table between reads; one that sends media keeps its buffer; a
// chunk larger than the first buffer still arrives whole as it grows.
TEST(RtmpSeparator, ReceiveMemoryFollowsWhatThePeerSends)
{
    struct Case {
        const char* name;
        uint32_t chunkSize;
        uint8_t type;
        uint32_t length;
        // Whether the receive buffer is expected to survive releaseWhenIdle() after the message
        // has been cut.
        bool keepsBuffer;
    };
    const Case cases[] = {
        {"command", 128, RtmpMessageType::invoke, 300, false},
        {"acknowledgement", 128, RtmpMessageType::acknowledgement, 4, false},
        {"large command chunk", 20000, RtmpMessageType::invoke, 9000, false},
        {"video", 128, RtmpMessageType::video, 5000, true},
        {"large video chunk", 60000, RtmpMessageType::video, 50000, true},
    };
    for (const Case& c : cases) {
        CRtmpSeparator sep;
        RtmpTest::skipHandshake(sep);
        sep.releaseWhenIdle();
        EXPECT_EQ(sep.heldMemory(), 0u) << c.name << ": after the handshake";
        if (c.chunkSize != 128)
            sep.SetChunkSize(c.chunkSize);
        // Released once more because a new chunk size can make the buffer grow; the message then
        // starts from released memory.
        sep.releaseWhenIdle();
        Bytes body = pattern(c.length);
        if (c.type == RtmpMessageType::video)
            body[0] = 0x17;
        // Video goes on chunk stream 6 and everything else on 3, which the continuation bytes C6
        // and C3 below have to match.
        Bytes wire = writeHeader(c.type == RtmpMessageType::video ? 6 : 3, 0, 0, c.length, c.type, 1);
        for (uint32_t at = 0; at < c.length; at += c.chunkSize) {
            if (at)
                wire.push_back(c.type == RtmpMessageType::video ? 0xC6 : 0xC3);
            // With a chunk size of 20000 the 9000-byte command is a single chunk; with 128 the
            // 300-byte one is split into 128, 128 and 44.
            const uint32_t n = std::min(c.chunkSize, c.length - at);
            wire.insert(wire.end(), body.begin() + at, body.begin() + at + n);
        }
        std::vector<Cut> cuts;
        ASSERT_TRUE(RtmpTest::feed(sep, wire, 0, cuts)) << c.name;
        ASSERT_EQ(cuts.size(), 1u) << c.name;
        const size_t head = c.type == RtmpMessageType::video ? CRtmpSeparator::flvTagHeaderSize : 0;
        EXPECT_EQ(Bytes(cuts[0].bytes.begin() + static_cast<long>(head), cuts[0].bytes.end()), body) << c.name;
        sep.releaseWhenIdle();
        // A capacity of zero means the buffer is gone, not merely empty.
        EXPECT_EQ(sep.receiveBufferCapacity() > 0, c.keepsBuffer) << c.name;
        if (!c.keepsBuffer) {
            EXPECT_EQ(sep.heldMemory(), 0u) << c.name;
        }
    }
}

TEST(RtmpCodec, ControlMessagesAndFormats)
{
    CRtmpReqParser codec;
    RtmpOutChannel channels[320];
    Corsa::CMediaFrame frame(4096);
    // Writing the announcement also switches the codec itself to the new size, so messages written
    // after it are already cut at 4096.
    ASSERT_EQ(codec.get_chunksize(channels, 320, frame, 4096), 0);
    EXPECT_EQ(RtmpTest::frameBytes(frame), hex("02 000000 000004 01 00000000 00001000"));
    EXPECT_EQ(codec.outboundChunkSize(), 4096u);
    frame.clear();
    ASSERT_EQ(codec.get_winnacksize(channels, 320, frame), 0);
    Bytes ack = RtmpTest::frameBytes(frame);
    // 002625A0 is 2500000, the window the codec announces.
    EXPECT_EQ(Bytes(ack.end() - 4, ack.end()), hex("002625A0"));
    frame.clear();
    ASSERT_EQ(codec.get_pong(channels, 320, frame, 0xA1B2C3D4), 0);
    Bytes pong = RtmpTest::frameBytes(frame);
    // The answer carries event 7 and returns the ping's four bytes unchanged.
    EXPECT_EQ(Bytes(pong.end() - 6, pong.end()), hex("0007 A1B2C3D4"));

    // The message is only 12 + 4 = 16 bytes long, but a header is not written into less than 18
    // bytes of room, so 17 fails and 18 leaves 2 unused.
    Corsa::CMediaFrame small(17);
    RtmpOutChannel fresh[320];
    EXPECT_EQ(codec.get_chunksize(fresh, 320, small, 128), -1);
    Corsa::CMediaFrame exact(18);
    EXPECT_EQ(codec.get_chunksize(fresh, 320, exact, 128), 0);
    EXPECT_EQ(exact.size(), 16u);

    // Header compression on a fresh chunk stream 3.
    CRtmpReqParser client;
    // Holds the last header sent on each chunk stream, which decides how short the next one may
    // be. The top two bits of the first byte show the form: full for the first message, 1 when the
    // length changes, 3 when nothing does.
    RtmpOutChannel out[320];
    Variant argsA;
    argsA.PushToArray(Variant(std::string("aaaa")));
    Variant argsB;
    argsB.PushToArray(Variant(std::string("bbbbbbbb")));
    Corsa::CMediaFrame f(4096);
    ASSERT_EQ(client.get_invoke_result(out, 320, f, 3, 0, 0, false, 1, argsA), 0);
    EXPECT_EQ(f.getBuffer()[0] >> 6, 0);
    f.clear();
    ASSERT_EQ(client.get_invoke_result(out, 320, f, 3, 0, 0, false, 1, argsB), 0);
    EXPECT_EQ(f.getBuffer()[0] >> 6, 1);
    f.clear();
    ASSERT_EQ(client.get_invoke_result(out, 320, f, 3, 0, 0, false, 1, argsB), 0);
    EXPECT_EQ(f.getBuffer()[0] >> 6, 3);

    Variant msg;
    uint8_t buf[64];
    uint32_t room = sizeof buf;
    msg["header"] = CRtmpHeader().ToVariant();
    msg["header"]["messageType"] = static_cast<uint8_t>(9);
    // serialize() refuses a message of type 9, even though its header and the room are in order.
    EXPECT_EQ(client.serialize(9, out[5], buf, room, msg, 128), -1);
}

TEST(RtmpCodec, ChunkingAt128And4096WithExtendedTimestamps)
{
    for (uint32_t chunk : {128u, 4096u}) {
        CRtmpReqParser codec;
        RtmpOutChannel channels[320];
        Variant meta;
        // The 3900 characters need more than thirty chunks at 128 bytes, enough to check the
        // repeated headers.
        meta["title"] = std::string(5000, 't').substr(0, 3900);
        Corsa::CMediaFrame frame(8192);
        if (chunk != 128) {
            // The frame is thrown away; the call is made for its effect on the codec's outbound
            // chunk size. dechunk() is told the same size further down.
            Corsa::CMediaFrame announce(64);
            codec.get_chunksize(channels, 320, announce, chunk);
        }
        ASSERT_EQ(codec.get_notify_onmetadata(channels, 320, frame, 4, 1, 0x1000000, false, meta), 0);
        Bytes wire = RtmpTest::frameBytes(frame);
        // Full header with the extended timestamp, then continuation
        // headers that each repeat it.
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), hex("04 FFFFFF"));
        EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 16), hex("01000000"));
        std::vector<Cut> cuts = RtmpTest::dechunk(wire, chunk);
        ASSERT_EQ(cuts.size(), 1u);
        const uint32_t body = cuts[0].head.messageLength;
        // Rounds up, so a remainder counts as a chunk. The full header takes 1 + 11 + 4 = 16 bytes
        // and each continuation 1 + 4 = 5.
        const uint32_t chunks = (body + chunk - 1) / chunk;
        EXPECT_EQ(wire.size(), 16 + body + (chunks - 1) * 5) << chunk;
        if (chunk == 128) {
            EXPECT_EQ(Bytes(wire.begin() + 16 + 128, wire.begin() + 16 + 133), hex("C4 01000000"));
        }
        EXPECT_EQ(cuts[0].head.timestamp, 0x1000000u);
    }
}

TEST(RtmpCodec, ParsesBodies)
{
    CRtmpRspParser server;
    CRtmpReqParser client;
    Variant m;
    // Event 3 with only four bytes behind its number is refused, as the buffer length that follows
    // the stream id is absent.
    EXPECT_EQ(server.parseRequest(4, hex("0003 00000001").data(), 6, m), -1);
    Bytes e7 = hex("0007 00000001");
    EXPECT_EQ(server.parseRequest(4, e7.data(), 6, m), -1);
    Variant m2;
    Bytes e2 = hex("0002 00000001");
    ASSERT_EQ(server.parseRequest(4, e2.data(), 6, m2), 0);
    // An event number without a name is no error: it decodes with its number in the text.
    EXPECT_EQ(static_cast<std::string>(m2["usrCtrl"]["typeString"]), "#unknownUCT(2)");
    Variant ping;
    Bytes e6 = hex("0006 01020304");
    ASSERT_EQ(client.parseResponse(4, e6.data(), 6, ping), 0);
    EXPECT_EQ(static_cast<unsigned int>(ping["usrCtrl"]["ping"]), 0x01020304u);

    // A window of 2500000 followed by the limit type. The client's parser accepts this message
    // while the server's refuses it, so which types are valid depends on the direction.
    Bytes bw = hex("002625A0 02");
    Variant pb;
    EXPECT_EQ(client.parseResponse(6, bw.data(), 5, pb), 0);
    EXPECT_EQ(static_cast<unsigned int>(pb["peerBw"]["value"]), 2500000u);
    EXPECT_EQ(server.parseRequest(6, bw.data(), 5, pb), -1);
    EXPECT_EQ(client.parseResponse(15, bw.data(), 5, pb), -1);
    EXPECT_EQ(client.parseResponse(0, bw.data(), 5, pb), -1);

    // An AMF0 command: marker 02 and length 7 for the name "connect", marker 00 with the double
    // 1.0 as transaction number, and 05 for null.
    Bytes cmd = hex("02 0007 636f6e6e656374 00 3FF0000000000000 05");
    Variant amf0;
    ASSERT_EQ(server.parseRequest(20, cmd.data(), static_cast<uint32_t>(cmd.size()), amf0), 0);
    // Message type 17 is the same command behind one extra byte. After the isFlex mark is set
    // back, both have to decode to identical text.
    Bytes flex = concat({hex("00"), cmd});
    Variant amf3;
    ASSERT_EQ(server.parseRequest(17, flex.data(), static_cast<uint32_t>(flex.size()), amf3), 0);
    EXPECT_EQ(static_cast<std::string>(amf3["invoke"]["functionName"]), "connect");
    amf3["invoke"]["isFlex"] = false;
    EXPECT_EQ(amf3.ToString(), amf0.ToString());

    Variant empty;
    uint8_t none = 0;
    // An empty body is valid as long as the pointer is not null; a null pointer is refused even
    // with length 0.
    EXPECT_EQ(server.parseRequest(18, &none, 0, empty), 0);
    EXPECT_EQ(server.parseRequest(18, nullptr, 0, empty), -1);
}

TEST(RtmpCodec, ParametersKeepNumericOrder)
{
    CRtmpReqParser codec;
    RtmpOutChannel channels[320];
    Variant args;
    // Twelve values, because the order would first go wrong beyond ten: sorted as text, "10" and
    // "11" come before "2".
    for (int i = 0; i < 12; ++i)
        args.PushToArray(Variant(static_cast<double>(i)));
    Corsa::CMediaFrame frame(4096);
    ASSERT_EQ(codec.get_invoke_result(channels, 320, frame, 3, 0, 0, false, 1, args), 0);
    std::vector<Cut> cuts = RtmpTest::dechunk(RtmpTest::frameBytes(frame));
    ASSERT_EQ(cuts.size(), 1u);
    Variant back;
    CRtmpRspParser server;
    ASSERT_EQ(server.parseRequest(20, cuts[0].bytes.data(), static_cast<uint32_t>(cuts[0].bytes.size()), back), 0);
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(static_cast<double>(back["invoke"]["parameters"][i]), static_cast<double>(i));
}
