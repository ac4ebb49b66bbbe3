/*
 * Checks how the separator cuts a client's byte stream into RTSP messages and '$' media packets.
 * Most of the cases live in one table: each row gives the wire bytes, the cuts expected from them
 * and the control event, if any, that the owner must be told about. The parameterised test runs
 * the whole table through feed at several read sizes, so the result must not depend on where a
 * read ends. The tests after it cover what a row cannot express, such as changing the mode in the
 * middle of a frame.
 */
#include "WebSocketTestFrames.h"

#include <gtest/gtest.h>

#include <optional>

using namespace WebSocketTest;
using Ostrel::Flumen::CRtspOxWebSocketSeparator;
using Ostrel::Flumen::CWebSocketSeparator;

namespace {

const std::string options = "OPTIONS rtsp://host/ch1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
// The declared length of 10 matches the body "0123456789" that one row appends, so header and body
// must come out as a single message.
const std::string setParameter = "SET_PARAMETER rtsp://host/ch1 RTSP/1.0\r\nCSeq: 5\r\ncontent-length: 10\r\n\r\n";

// Tag -1 marks an RTSP message, while a media packet has its channel as the tag. Data type 6 and
// operation id 0 are what the separator reports when the packet itself names none.
struct Expected {
    int tag;
    Bytes bytes;
    int dataType = 6;
    uint32_t operId = 0;
};

struct FramingCase {
    const char* name;
    bool fourByte;
    Bytes wire;
    std::vector<Expected> cuts; // what comes out before any failure
    // Independent of the control event: a row may fail without naming one, and then the log is
    // left unchecked.
    bool fails = false;
    std::optional<int> controlEvent; // the last control event, if any
    Bytes controlPayload;
};

// Close codes travel high byte first: 1002 becomes 0x03, 0xEA and 1009 becomes 0x03, 0xF1.
Bytes closeCode(uint16_t code) { return {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)}; }

std::vector<FramingCase> framingCases()
{
    const Bytes rtp2000 = filled(2000);
    // With its six-byte '$' header this makes a 70006-byte payload, which is too long for the
    // 16-bit form and needs four-byte mode for the inner length.
    const Bytes big = filled(70000, 3);
    // One row splits this packet after three bytes, inside its '$' header: the high length byte
    // ends the first frame and the low one opens the second. The inner length can therefore be
    // read only after both frames are joined.
    const Bytes packet = dollar16(0, rtp2000);
    // These two lengths are only declared, with no payload behind them, so the separator has to
    // refuse them from the frame header alone. 100000 is too much for two-byte mode and gives
    // 1009. A set top bit is a protocol error and gives 1002.
    const uint64_t hugeLength = 100000;
    const uint64_t signedLength = 0x8000000000000001ull;
    FrameSpec textFrame{0x1};
    FrameSpec first{0x1, false};
    FrameSpec middle{0x0, false};
    // Used both to finish a fragmented message and, on its own, as a continuation that has nothing
    // to continue.
    FrameSpec last{0x0, true};
    FrameSpec unmasked{0x2, true, false};
    // An rsv value of 4 sets the highest of the three reserved bits, so the first byte becomes
    // 0xC2.
    FrameSpec rsv{0x2, true, true, 4};
    FrameSpec ping{0x9};
    FrameSpec close{0x8};
    FrameSpec pong{0xA};
    // Control frames may neither be split nor carry more than 125 bytes. The rows test the two
    // rules separately, the second with a 126-byte ping.
    FrameSpec fragmentedPing{0x9, false};
    FrameSpec reserved{0x3};
    // Longer length forms than needed are accepted: this one wraps a 14-byte packet and the next a
    // 24-byte one.
    FrameSpec wide{0x2, true, true, 0, 16};
    FrameSpec widest{0x2, true, true, 0, 64};
    const Bytes body = text("0123456789");
    // Broken WebSocket framing must fail and also report a close code. Bad content inside a sound
    // frame mostly just fails, but a second message in one frame reports 1002 and a content-length
    // beyond the buffer reports 1009. In the row where the extension is longer than its packet,
    // the total of 9 leaves 9 - 6 = 3 bytes for an extension of 4. After a close frame, the
    // request that follows must not be cut.
    return {
        {"short text frame", false, clientFrame(text(options), textFrame), {{-1, text(options)}}},
        {"lower-case method", false, clientFrame(text("options * RTSP/1.0\r\nCSeq: 2\r\n\r\n")),
         {{-1, text("options * RTSP/1.0\r\nCSeq: 2\r\n\r\n")}}},
        {"body after lower-case content-length", false, clientFrame(text(setParameter) + body),
         {{-1, text(setParameter) + body}}},
        {"16-bit length media", false, clientFrame(dollar16(0, rtp2000)), {{0, rtp2000}}},
        {"16-bit form for a short payload", false, clientFrame(dollar16(3, filled(10)), wide), {{3, filled(10)}}},
        {"64-bit length private packet", true, clientFrame(dollar32(2, big)), {{2, big}}},
        {"64-bit form for a short payload", false, clientFrame(dollar16(1, filled(20)), widest), {{1, filled(20)}}},
        {"channel 255 stays media", true, clientFrame(dollarExtended(0xFF, 2, {}, filled(8))), {{255, filled(8)}}},
        {"extension kind 0 carries the data type", true,
         clientFrame(dollarExtended(4, 0, be32(77), filled(30))), {{4, filled(30), 77, 0}}},
        {"extension kind 1 carries the operation id", true,
         clientFrame(dollarExtended(4, 1, be32(0x01020304), filled(5))), {{4, filled(5), 6, 0x01020304}}},
        {"fragmented message", false,
         clientFrame(text(options.substr(0, 5)), first) + clientFrame(text(options.substr(5, 9)), middle) +
             clientFrame(text(options.substr(14)), last),
         {{-1, text(options)}}},
        {"fragmented media packet", false,
         clientFrame(Bytes(packet.begin(), packet.begin() + 3), FrameSpec{0x2, false}) +
             clientFrame(Bytes(packet.begin() + 3, packet.end()), last),
         {{0, rtp2000}}},
        {"ping between fragments", false,
         clientFrame(text(options.substr(0, 10)), first) + clientFrame(text("hi"), ping) +
             clientFrame(text(options.substr(10)), last),
         {{-1, text(options)}}, false, CWebSocketSeparator::controlPing, text("hi")},
        {"pong is ignored", false, clientFrame(text("x"), pong) + clientFrame(text(options)), {{-1, text(options)}}},
        {"empty frame between packets", false,
         clientFrame(dollar16(0, filled(4))) + clientFrame({}) + clientFrame(dollar16(1, filled(6))),
         {{0, filled(4)}, {1, filled(6)}}},
        {"close ends reading", false, clientFrame(text(options)) + clientFrame(closeCode(1000), close) +
             clientFrame(text(options)),
         {{-1, text(options)}}, false, CWebSocketSeparator::controlClose, closeCode(1000)},
        {"unmasked frame", false, clientFrame(text(options), unmasked), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"rsv bit without extension", false, clientFrame(text(options), rsv), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"reserved opcode", false, clientFrame(text(options), reserved), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"continuation without a first frame", false, clientFrame(text(options), last), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"new message inside a fragmented one", false,
         clientFrame(text(options.substr(0, 5)), first) + clientFrame(text(options.substr(5))), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"fragmented control frame", false, clientFrame(text("x"), fragmentedPing), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"control frame longer than 125", false, clientFrame(filled(126), ping), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"oversize frame in two-byte mode", false, clientFrame({}, {}, &hugeLength), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1009)},
        {"64-bit length with the top bit", false, clientFrame({}, {}, &signedLength), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"two messages in one frame", false, clientFrame(text(options) + text(options)), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1002)},
        {"media packet not ending its frame", false, clientFrame(dollar16(0, filled(4)) + Bytes{'$'}), {}, true},
        {"zero-length media packet", false, clientFrame(dollar16(0, {})), {}, true},
        {"extension longer than its packet", true, clientFrame(dollarExtended(1, 0, be32(5), filled(4), 9)), {},
         true},
        {"extension above the limit", true, clientFrame(dollarExtended(1, 2, filled(1025), filled(4))), {}, true},
        {"not an rtsp message", false, clientFrame(text("HELLO world\r\n\r\n")), {}, true},
        {"content-length beyond the buffer", false,
         clientFrame(text("ANNOUNCE rtsp://h/ RTSP/1.0\r\nContent-Length: 999999\r\n\r\n")), {}, true,
         CWebSocketSeparator::controlFailure, closeCode(1009)},
        {"header that never ends", false, clientFrame(text("DESCRIBE rtsp://h/ RTSP/1.0\r\nX: " + std::string(5000, 'a'))),
         {}, true},
    };
}

class WebSocketFraming : public ::testing::TestWithParam<size_t> {};

TEST_P(WebSocketFraming, EveryCaseCutsTheSameWhateverTheReadSizes)
{
    for (const FramingCase& c : framingCases()) {
        SCOPED_TRACE(c.name);
        // Each row gets its own separator and log, so a failure or a half-joined message cannot
        // spill into the next row.
        CRtspOxWebSocketSeparator separator(c.fourByte);
        ControlLog log;
        // Set before the first byte is fed, because the events are raised while bytes are being
        // separated.
        separator.setControlProc(CWebSocketSeparator::ControlProc(&ControlLog::onControl, &log));
        std::vector<Cut> cuts;
        const int result = feed(separator, c.wire, GetParam(), cuts);
        EXPECT_EQ(result < 0, c.fails);
        // Guards the indexing below. Packets cut before a failure would still be counted here,
        // since feed keeps what it collected earlier.
        ASSERT_EQ(cuts.size(), c.cuts.size());
        for (size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_EQ(cuts[i].tag, c.cuts[i].tag);
            EXPECT_EQ(cuts[i].bytes, c.cuts[i].bytes);
            EXPECT_EQ(cuts[i].dataType, c.cuts[i].dataType);
            EXPECT_EQ(cuts[i].operId, c.cuts[i].operId);
        }
        if (c.controlEvent) {
            ASSERT_FALSE(log.events.empty());
            // Only the last event is compared, so a row does not have to list earlier ones.
            EXPECT_EQ(log.events.back().event, *c.controlEvent);
            EXPECT_EQ(log.events.back().payload, c.controlPayload);
        } else if (!c.fails) {
            // A row that neither fails nor names an event must leave the log empty. This is how
            // the ignored pong is verified.
            EXPECT_TRUE(log.events.empty());
        }
    }
}

// Reads of 1 byte split every header at every place, and 7 drifts across the boundaries. The
// largest size is cut down by feed to the room the separator offers.
INSTANTIATE_TEST_SUITE_P(ReadSizes, WebSocketFraming, ::testing::Values(size_t{1}, size_t{7}, size_t{1 << 20}));

TEST(WebSocketSeparator, MessagesCarryATerminatingZero)
{
    CRtspOxWebSocketSeparator separator;
    const Bytes wire = clientFrame(text(options));
    int room = 0;
    uint8_t* space = separator.getBuffer(room);
    ASSERT_NE(space, nullptr);
    std::memcpy(space, wire.data(), wire.size());
    ASSERT_EQ(separator.separate(static_cast<unsigned>(wire.size())), 1);
    int count = 0;
    auto* frames = separator.getFrames(count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(frames[0].length, static_cast<int>(options.size()));
    // Reads one byte past the reported length. The zero lets message text be parsed as a C string,
    // and it must not be counted in the length.
    EXPECT_EQ(frames[0].frame.getBuffer()[options.size()], 0);
}

TEST(WebSocketSeparator, FourByteModeSwitchKeepsAPartlyReceivedFrame)
{
    // The switch happens while a SETUP is handled; bytes of the next frame
    // may already be held.
    CRtspOxWebSocketSeparator separator;
    const Bytes packet = clientFrame(dollar32(2, filled(300)));
    std::vector<Cut> cuts;
    // The payload is 306 bytes, so the frame header takes four bytes and the mask key four more.
    // Five bytes therefore end inside the key, before any of the '$' packet is visible.
    ASSERT_EQ(feed(separator, Bytes(packet.begin(), packet.begin() + 5), 64, cuts), 0);
    // The length bytes of this packet are 0, 0, 1, 0x2C. Read in two-byte mode they would give a
    // zero length, which is refused, so the new mode has to apply to the frame already begun.
    separator.setFourByteMode(true);
    ASSERT_EQ(feed(separator, Bytes(packet.begin() + 5, packet.end()), 64, cuts), 0);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].tag, 2);
    EXPECT_EQ(cuts[0].bytes, filled(300));
}

TEST(WebSocketSeparator, PrivatePacketAboveTheLimitIsRefusedBeforeAllocation)
{
    CRtspOxWebSocketSeparator separator(true);
    separator.setMaxPacketSize(1000);
    ControlLog log;
    separator.setControlProc(CWebSocketSeparator::ControlProc(&ControlLog::onControl, &log));
    // Only the header arrives: the declared length alone must be refused.
    const Bytes header = clientFrame(Bytes{'$', 1} + be32(0xFFFFFFF0u) + filled(10));
    std::vector<Cut> cuts;
    EXPECT_EQ(feed(separator, header, 1 << 20, cuts), -1);
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back().payload, closeCode(1009));
}

TEST(WebSocketSeparator, MoreThanATableOfPacketsWaitsForTheNextCall)
{
    CRtspOxWebSocketSeparator separator;
    Bytes wire;
    // Each frame takes 13 bytes: two of header, four of mask key and seven of packet. All 40 can
    // thus arrive in one read, and feed has to call separate again with 0 new bytes to get those
    // that did not fit the first table.
    for (int i = 0; i < 40; ++i) {
        wire = wire + clientFrame(dollar16(static_cast<uint8_t>(i), filled(3)));
    }
    std::vector<Cut> cuts;
    ASSERT_EQ(feed(separator, wire, 1 << 20, cuts), 0);
    ASSERT_EQ(cuts.size(), 40u);
    EXPECT_EQ(cuts[39].tag, 39);
}

} // namespace
