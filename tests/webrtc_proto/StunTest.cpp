// STUN codec and ICE-lite responder: the RFC 5769 test vectors, the wire
// layout of our responses and the refusals of the responder.
#include "StunRequest.h"
#include "support/StunVectors.h"
#include "WebRtc/Protocol/Stun/RtcBuffer.h"
#include "WebRtc/Protocol/Stun/RtcStun.h"
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

using Bytes = TestSupport::StunBytes;
using TestSupport::kRequest;
using TestSupport::kResponseV4;
using TestSupport::kResponseV6;
using TestSupport::kVectorPassword;

std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The transaction ID carried by the test vectors. Encoding needs the same one, because it is part
// of the mask for IPv6 addresses.
const Bytes kTid = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// Keeps a copy of each answer the responder sends. The value in result is handed back as the
// outcome of the send, so a test can play a failing socket.
struct Sink : IRtcStunCallback {
    std::vector<std::string> sent;
    int result = 1;
    int on_stun_send(const char* data, unsigned len) override
    {
        sent.emplace_back(data, len);
        return result;
    }
};

std::string makeRequest(const std::string& user, const std::string& password, bool withIntegrity = true)
{
    return makeStunRequest(user, password, withIntegrity);
}

} // namespace

TEST(StunVectors, RequestDecodesAndVerifies)
{
    CRtcStunPacket p;
    ASSERT_EQ(p.decode(reinterpret_cast<const char*>(kRequest.data()), static_cast<int>(kRequest.size())), 0);
    EXPECT_TRUE(p.is_binding_request());
    EXPECT_EQ(p.get_username(), "evtj:h6vY");
    EXPECT_EQ(p.get_receiver_ufrag(), "evtj");
    EXPECT_EQ(p.get_sender_ufrag(), "h6vY");
    EXPECT_EQ(p.get_transaction_id(), str(kTid));
    EXPECT_TRUE(p.get_ice_controlled());
    EXPECT_FALSE(p.get_ice_controlling());
    EXPECT_TRUE(p.verify_integrity(kVectorPassword));
    EXPECT_FALSE(p.verify_integrity("wrong"));
    EXPECT_TRUE(p.verify_fingerprint());

    // A changed value byte does not stop decode, which still returns 0. Only the two verify calls
    // notice it, so a caller that needs authenticity has to make them itself.
    Bytes flipped = kRequest;
    flipped[30] ^= 1; // inside SOFTWARE: both checks must notice
    ASSERT_EQ(p.decode(reinterpret_cast<const char*>(flipped.data()), static_cast<int>(flipped.size())), 0);
    EXPECT_FALSE(p.verify_integrity(kVectorPassword));
    EXPECT_FALSE(p.verify_fingerprint());
}

TEST(StunVectors, ResponsesVerifyAndOurAddressAttributeMatches)
{
    struct Case {
        const Bytes* bytes;
        uint8_t family;
        Bytes expectedAttr;
    };
    const unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78,
                                  0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // The address attribute starts at byte 36: 20 bytes of header, then SOFTWARE with 4 + 12
    // padded bytes. It takes 4 + 8 = 12 bytes for IPv4 and 4 + 20 = 24 for IPv6.
    const Case cases[] = {
        {&kResponseV4, RtcStunFamily::ipv4, Bytes(kResponseV4.begin() + 36, kResponseV4.begin() + 48)},
        {&kResponseV6, RtcStunFamily::ipv6, Bytes(kResponseV6.begin() + 36, kResponseV6.begin() + 60)},
    };
    for (const Case& c : cases) {
        CRtcStunPacket in;
        ASSERT_EQ(in.decode(reinterpret_cast<const char*>(c.bytes->data()), static_cast<int>(c.bytes->size())), 0);
        EXPECT_TRUE(in.is_binding_response());
        EXPECT_TRUE(in.verify_integrity(kVectorPassword));
        EXPECT_TRUE(in.verify_fingerprint());

        CRtcStunPacket out;
        // Set before encoding, since the last 12 bytes of an IPv6 address are XORed with the
        // transaction ID.
        out.set_transaction_id(str(kTid));
        if (c.family == RtcStunFamily::ipv4)
            out.set_mapped_address(0xC0000201);
        else
            out.set_mapped_address_v6(v6);
        // On the wire the port is XORed with the top half of the magic cookie: 32853 is 0x8055,
        // and 0x8055 ^ 0x2112 = 0xA147.
        out.set_mapped_port(32853);
        EXPECT_EQ(out.encode_mapped_address(), str(c.expectedAttr)) << int(c.family);
    }
}

TEST(StunDecode, Refusals)
{
    CRtcStunPacket p;
    // One byte less than the fixed 20-byte header.
    const std::string shortOne(19, '\0');
    EXPECT_EQ(p.decode(shortOne.data(), 19), -1);

    // Length field 8 while 12 attribute bytes follow.
    std::string bad = makeRequest("a:b", "pw", false);
    // The request is already 20 + 8 + 4 = 32 bytes, so this changes nothing and only pins the size
    // the case relies on.
    bad.resize(32);
    bad[2] = 0;
    bad[3] = 8;
    EXPECT_EQ(p.decode(bad.data(), static_cast<int>(bad.size())), -1);

    // An attribute longer than what is left.
    std::string overrun = std::string("\x00\x01\x00\x08\x21\x12\xa4\x42", 8) + "abcdefghijkl" +
                          std::string("\x00\x06\x00\x10xxxx", 8);
    // The header length of 8 agrees with the bytes that follow, but the attribute claims 16 value
    // bytes where 4 are left. The bound on the attribute itself has to refuse it.
    EXPECT_EQ(p.decode(overrun.data(), static_cast<int>(overrun.size())), -1);

    // A bare 20-byte request decodes.
    const std::string bare = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "abcdefghijkl";
    EXPECT_EQ(p.decode(bare.data(), 20), 0);
    // A missing USERNAME reads as an empty string and is no decoding error.
    EXPECT_EQ(p.get_username(), "");
    EXPECT_FALSE(p.has_message_integrity());
}

TEST(StunDecode, UsernameSplitsAtFirstColonAndPadsOnTheWire)
{
    CRtcStunPacket p;
    const std::string msg = makeRequest("x:y:z", "pw");
    ASSERT_EQ(p.decode(msg.data(), static_cast<int>(msg.size())), 0);
    EXPECT_EQ(p.get_receiver_ufrag(), "x");
    EXPECT_EQ(p.get_sender_ufrag(), "y:z");
    EXPECT_TRUE(p.get_use_candidate());

    CRtcStunPacket five;
    // Encoding writes the sender's part first, giving "ab:cd", while decoding calls the part
    // before the colon the receiver's. The length field says 5 although the attribute takes 4 + 5
    // + 3 = 12 bytes.
    five.set_sender_ufrag("ab");
    five.set_receiver_ufrag("cd");
    EXPECT_EQ(five.encode_username(), std::string("\x00\x06\x00\x05" "ab:cd\0\0\0", 12));
}

TEST(StunHmac, DigestSizesAndUnknownName)
{
    const struct {
        const char* algo;
        unsigned size;
    } cases[] = {{"sha1", 20}, {"sha256", 32}, {"sha384", 48}, {"sha512", 64}, {"md5", 16}, {"sha224", 28}};
    for (const auto& c : cases) {
        // Large enough for the longest digest in the table, the 64 bytes of sha512.
        char out[64];
        unsigned len = 0;
        EXPECT_EQ(CRtcStunPacket::hmac_encode(c.algo, "k", 1, "d", 1, out, &len), 0) << c.algo;
        EXPECT_EQ(len, c.size) << c.algo;
    }
    char out[64];
    unsigned len = 0;
    EXPECT_EQ(CRtcStunPacket::hmac_encode("sha3", "k", 1, "d", 1, out, &len), -1);
    // The standard check value of CRC-32 for the digits 1 to 9. It pins the polynomial, bit order
    // and final inversion that FINGERPRINT depends on.
    EXPECT_EQ(CRtcStunPacket::crc32("123456789", 9), 0xCBF43926u);
}

TEST(StunResponder, AnswersOnlyTheSessionsSignedRequests)
{
    Sink sink;
    CRtcStun stun(&sink);
    stun.set_ice_info("loc1:rem1", "localpassword0123456789abcdefgh");
    const unsigned char peer[4] = {192, 168, 1, 2};
    stun.set_peer_address(peer, 4, 8080, RtcStunFamily::ipv4);

    const std::string good = makeRequest("loc1:rem1", "localpassword0123456789abcdefgh");
    ASSERT_EQ(stun.on_stun(good.data(), static_cast<int>(good.size())), 0);
    ASSERT_EQ(sink.sent.size(), 1u);
    // Refers into sink.sent, so it must not be used after another answer is stored, as the vector
    // may then move its elements.
    const std::string& resp = sink.sent[0];

    CRtcStunPacket r;
    ASSERT_EQ(r.decode(resp.data(), static_cast<int>(resp.size())), 0);
    EXPECT_TRUE(r.is_binding_response());
    EXPECT_EQ(r.get_username(), "loc1:rem1");
    EXPECT_EQ(r.get_transaction_id(), "abcdefghijkl");
    EXPECT_TRUE(r.verify_integrity("localpassword0123456789abcdefgh"));
    EXPECT_TRUE(r.verify_fingerprint());
    // USERNAME (4+12) then XOR-MAPPED-ADDRESS 00 01 3E 82 E1 BA A5 40.
    EXPECT_EQ(resp.substr(36, 12), std::string("\x00\x20\x00\x08\x00\x01\x3e\x82\xe1\xba\xa5\x40", 12));
    EXPECT_EQ((static_cast<uint8_t>(resp[2]) << 8 | static_cast<uint8_t>(resp[3])) + 20, int(resp.size()));

    // In turn: signed with another key, not signed at all, signed correctly but for another user
    // pair, and without any attributes.
    const std::string refused[] = {
        makeRequest("loc1:rem1", "another password"),
        makeRequest("loc1:rem1", "localpassword0123456789abcdefgh", false),
        makeRequest("loc1:other", "localpassword0123456789abcdefgh"),
        std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "abcdefghijkl",
    };
    for (const std::string& msg : refused)
        EXPECT_EQ(stun.on_stun(msg.data(), static_cast<int>(msg.size())), -1);
    // Refusals are silent: the count still stands at the one good answer, so no error response
    // went out.
    EXPECT_EQ(sink.sent.size(), 1u);

    // A valid request still fails when its answer cannot be sent, because on_stun passes the
    // failure on.
    sink.result = -1; // no socket
    EXPECT_EQ(stun.on_stun(good.data(), static_cast<int>(good.size())), -1);
}

TEST(StunResponder, Ipv6AndNoFamily)
{
    Sink sink;
    CRtcStun stun(&sink);
    stun.set_ice_info("a:b", "pw");
    const unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    stun.set_peer_address(v6, 16, 5000, RtcStunFamily::ipv6);
    const std::string req = makeRequest("a:b", "pw");
    ASSERT_EQ(stun.on_stun(req.data(), static_cast<int>(req.size())), 0);
    const std::string& resp = sink.sent.back();
    // USERNAME "a:b" padded = 8 bytes; then the 24-byte address attribute.
    ASSERT_GE(resp.size(), 52u);
    // Type 0x0020 with length 0x14, which is 20: family and port take 4 bytes, the address 16.
    EXPECT_EQ(resp.substr(28, 4), std::string("\x00\x20\x00\x14", 4));
    // The mask is the magic cookie followed by the transaction ID, 16 bytes in all. The first
    // address byte becomes 0x20 ^ 0x21 = 0x01. The address starts at 28 + 4 + 4 = 36.
    const std::string mask = std::string("\x21\x12\xa4\x42", 4) + "abcdefghijkl";
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<uint8_t>(resp[36 + i]), static_cast<uint8_t>(v6[i] ^ mask[i]));

    // Without a family the request is still answered, only the address attribute is left out: 20 +
    // 8 + 24 + 8 = 60 bytes.
    stun.set_peer_address(nullptr, 0, 0, RtcStunFamily::none);
    ASSERT_EQ(stun.on_stun(req.data(), static_cast<int>(req.size())), 0);
    // USERNAME, MESSAGE-INTEGRITY, FINGERPRINT only.
    EXPECT_EQ(sink.sent.back().size(), 20u + 8 + 24 + 8);
}

TEST(RtcBufferCursor, ReadsWritesAndBoundedSkip)
{
    char bytes[16] = {};
    CRtcBuffer b(bytes, sizeof(bytes));
    b.write_u16(0x0102);
    b.write_u24_le(0x030405);
    b.write_u32(0x06070809);
    EXPECT_EQ(b.pos(), 9);
    // A negative skip rewinds the cursor; reads and writes share the one position, 2 + 3 + 4 = 9
    // after the writes.
    b.skip(-9);
    EXPECT_EQ(b.read_u16(), 0x0102);
    EXPECT_EQ(b.read_u24_le(), 0x030405u);
    EXPECT_EQ(b.read_u32(), 0x06070809u);
    b.skip(100); // past the end: ignored
    EXPECT_EQ(b.pos(), 9);
    // 16 - 9 = 7 bytes are left, so 7 is the largest request that passes. A refused require or
    // skip leaves the position where it was.
    EXPECT_TRUE(b.require(7));
    EXPECT_FALSE(b.require(8));
    b.skip(7);
    EXPECT_TRUE(b.empty());
}
