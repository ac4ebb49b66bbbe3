// The STUN wire code of our peer-to-peer components: the RFC 5769 vectors
// (integrity, fingerprint, XOR-MAPPED-ADDRESS, the tie-breaker), what a
// damaged message does, and our own messages read back.
#include "StunWire.h"
#include "Vimen/IceRecords.h"
#include "support/StunVectors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

using namespace Vimen;
using TestSupport::StunBytes;

namespace {

// Copies by iterator range, so zero bytes inside a message are kept; a conversion through a C
// string would stop at the first one.
std::string str(const StunBytes& b)
{
    return std::string(b.begin(), b.end());
}

TEST(VimenStun, Rfc5769VectorsDecodeWithTheirPassword)
{
    const std::string key = TestSupport::kVectorPassword;
    Stun::Message request;
    // Passing a key makes decode() check the MESSAGE-INTEGRITY as well as parse, so success here
    // covers both.
    ASSERT_TRUE(Stun::decode(str(TestSupport::kRequest), request, &key));
    EXPECT_EQ(request.type, Stun::bindingRequest);
    // find() gives null for an absent attribute. ASSERT ends the test there, before the next line
    // dereferences the pointer.
    ASSERT_NE(request.find(Stun::attrUsername), nullptr);
    EXPECT_EQ(*request.find(Stun::attrUsername), "evtj:h6vY");
    ASSERT_NE(request.find(Stun::attrControlled), nullptr);
    EXPECT_EQ(Stun::readTieBreaker(*request.find(Stun::attrControlled)), 0x932ff9b151263b36ull);
    // A request names one ICE role, controlled or controlling, so the other attribute has to be
    // absent.
    EXPECT_EQ(request.find(Stun::attrControlling), nullptr);

    const struct {
        const StunBytes* bytes;
        const char* ip;
    } responses[] = {{&TestSupport::kResponseV4, "192.0.2.1"},
                     {&TestSupport::kResponseV6, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const auto& r : responses) {
        SCOPED_TRACE(r.ip);
        Stun::Message response;
        ASSERT_TRUE(Stun::decode(str(*r.bytes), response, &key));
        EXPECT_EQ(response.type, Stun::bindingSuccess);
        ASSERT_NE(response.find(Stun::attrXorMapped), nullptr);
        std::string ip;
        int port = 0;
        ASSERT_TRUE(Stun::readXorAddress(*response.find(Stun::attrXorMapped), response.transactionId, ip, port));
        EXPECT_EQ(ip, r.ip);
        // The port travels XORed with the top half of the magic cookie: 32853 is 0x8055, and with
        // 0x2112 it becomes 0xA147 on the wire. Reading it back undoes that for both families.
        EXPECT_EQ(port, 32853);
    }
}

TEST(VimenStun, DamagedOrForeignMessagesAreRefused)
{
    const std::string key = TestSupport::kVectorPassword;
    const std::string good = str(TestSupport::kRequest);
    // Each case starts from its own bytes or, where it has none, from the good request, and then
    // has the byte at "at" flipped unless that is npos. The last column gives the outcome when
    // decode() gets no key.
    const struct {
        const char* what;
        size_t at; // byte flipped, or npos
        std::string bytes;
        bool refusedWithoutKey; // the fingerprint alone catches it
    } cases[] = {
        {"a byte of USERNAME", 64, "", true},
        {"a byte of MESSAGE-INTEGRITY", 80, "", true},
        {"a byte of FINGERPRINT", 104, "", true},
        {"the magic cookie", 5, "", true},
        {"cut short", std::string::npos, good.substr(0, 60), true},
        {"a length beyond the bytes", std::string::npos, good + std::string(4, '\0'), true},
        {"first bits not zero (not STUN)", 0, "", true},
        {"another password", std::string::npos, good, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.bytes.empty() ? good : c.bytes;
        // At offset 0 the two top bits are set, which STUN keeps at zero: the first byte of a
        // binding request goes from 0x00 to 0xC0. Elsewhere flipping the lowest bit is enough.
        if (c.at != std::string::npos) bytes[c.at] = static_cast<char>(bytes[c.at] ^ (c.at == 0 ? 0xC0 : 0x01));
        Stun::Message out;
        const std::string other = "not the password";
        // Both branches are named const strings, so the reference binds to one of them directly
        // and no temporary is made.
        const std::string& usedKey = std::string(c.what) == "another password" ? other : key;
        EXPECT_FALSE(Stun::decode(bytes, out, &usedKey));
        // The fingerprint is computed without the password, so the message with the wrong password
        // still decodes when no key is given. Every other case must fail here too.
        EXPECT_EQ(Stun::decode(bytes, out, nullptr), !c.refusedWithoutKey);
    }
}

TEST(VimenStun, OurChecksAndRefusalsReadBack)
{
    const std::string key = "peerpassword0123456789";
    Stun::Message check;
    check.type = Stun::bindingRequest;
    check.transactionId = Stun::newTransactionId();
    ASSERT_EQ(check.transactionId.size(), 12u);
    // Values that contain zero bytes are built with an explicit length. Without it the priority
    // would end at its second byte and be one byte long instead of four.
    check.attributes = {{Stun::attrUsername, "peer:ours"},
                        {Stun::attrPriority, std::string("\x6e\x00\x01\xff", 4)},
                        {Stun::attrControlling, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
                        {Stun::attrUseCandidate, ""}};
    const std::string bytes = Stun::encode(check, &key);
    // Attributes are padded to four bytes: the nine bytes of "peer:ours" take up twelve. The
    // comparison of the user name below shows that the padding is not read back as part of the
    // value.
    EXPECT_EQ(bytes.size() % 4, 0u);
    Stun::Message back;
    ASSERT_TRUE(Stun::decode(bytes, back, &key));
    EXPECT_EQ(back.transactionId, check.transactionId);
    EXPECT_EQ(*back.find(Stun::attrUsername), "peer:ours");
    EXPECT_EQ(Stun::readTieBreaker(*back.find(Stun::attrControlling)), 0x0102030405060708ull);
    // This attribute has no value, so its presence is the whole message and only the pointer is
    // tested.
    EXPECT_NE(back.find(Stun::attrUseCandidate), nullptr);
    // Attributes begin after the 20-byte header, so a real offset is never smaller. A message
    // without MESSAGE-INTEGRITY reports -1, as checked below.
    EXPECT_GE(back.integrityOffset, 20);
    // The list above held no fingerprint, so encode() has added it by itself.
    ASSERT_NE(back.find(Stun::attrFingerprint), nullptr);

    // Without a key a message has no MESSAGE-INTEGRITY, and a key then
    // refuses it.
    Stun::Message plain = check;
    plain.attributes.clear();
    Stun::Message readPlain;
    ASSERT_TRUE(Stun::decode(Stun::encode(plain, nullptr), readPlain, nullptr));
    EXPECT_EQ(readPlain.integrityOffset, -1);
    EXPECT_FALSE(Stun::decode(Stun::encode(plain, nullptr), readPlain, &key));

    Stun::Message refusal;
    refusal.type = Stun::bindingError;
    refusal.transactionId = check.transactionId;
    refusal.attributes = {{Stun::attrErrorCode, Stun::errorCode(Stun::errorRoleConflict, "Role Conflict")}};
    ASSERT_TRUE(Stun::decode(Stun::encode(refusal, &key), back, &key));
    // The code is split over two bytes, hundreds and remainder: 4 * 100 + 87 = 487.
    EXPECT_EQ(Stun::readErrorCode(*back.find(Stun::attrErrorCode)), 487);
    // In turn: three bytes where four are needed, a hundreds digit of 2, which is no error class,
    // and a remainder of 0x64 = 100, which is past 99. The lengths are explicit because the values
    // begin with zero bytes.
    for (const std::string& bad : {std::string("\0\0\4", 3), std::string("\0\0\2\0", 4), std::string("\0\0\4\x64", 4)})
        EXPECT_EQ(Stun::readErrorCode(bad), -1);
    // A tie-breaker is eight bytes; anything shorter reads as 0 instead of running past the end.
    EXPECT_EQ(Stun::readTieBreaker("short"), 0u);
}

TEST(VimenStun, XorMappedAddressBothFamilies)
{
    const std::string tid = Stun::newTransactionId();
    // sockaddr_storage is large and aligned enough for either family, so both addresses can go
    // through the same table and the same call.
    sockaddr_storage v4{};
    auto& in = reinterpret_cast<sockaddr_in&>(v4);
    in.sin_family = AF_INET;
    in.sin_port = htons(50000);
    inet_pton(AF_INET, "203.0.113.7", &in.sin_addr);
    sockaddr_storage v6{};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(v6);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(3478);
    inet_pton(AF_INET6, "2001:db8::42", &in6.sin6_addr);
    const struct {
        const sockaddr_storage* addr;
        const char* ip;
        int port;
    } cases[] = {{&v4, "203.0.113.7", 50000}, {&v6, "2001:db8::42", 3478}};
    for (const auto& c : cases) {
        std::string ip;
        int port = 0;
        // Writing and reading must use the same transaction id: for IPv6 the last twelve address
        // bytes are XORed with it, while for IPv4 the magic cookie alone is used.
        ASSERT_TRUE(Stun::readXorAddress(Stun::xorAddress(*c.addr, tid), tid, ip, port));
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(port, c.port);
    }
    // In the two values below the second byte is the family, 1 for IPv4 and 2 for IPv6. Eight
    // bytes leave four for the address, where IPv6 needs sixteen.
    std::string ip;
    int port = 0;
    EXPECT_FALSE(Stun::readXorAddress(std::string("\0\3\0\0\0\0\0\0", 8), tid, ip, port)); // unknown family
    EXPECT_FALSE(Stun::readXorAddress(std::string("\0\2\0\0\0\0\0\0", 8), tid, ip, port)); // IPv6 cut short
}

// Peers read these numbers, so the test spells them out as literals: a constant changed in the
// header fails here even though our own encoder and decoder would still agree with each other.
TEST(VimenCodes, ValuesStayOnTheWire)
{
    EXPECT_EQ(Stun::bindingRequest, 0x0001);
    EXPECT_EQ(Stun::bindingSuccess, 0x0101);
    EXPECT_EQ(Stun::bindingError, 0x0111);
    EXPECT_EQ(Stun::attrUsername, 0x0006);
    EXPECT_EQ(Stun::attrIntegrity, 0x0008);
    EXPECT_EQ(Stun::attrErrorCode, 0x0009);
    EXPECT_EQ(Stun::attrXorMapped, 0x0020);
    EXPECT_EQ(Stun::attrPriority, 0x0024);
    EXPECT_EQ(Stun::attrUseCandidate, 0x0025);
    EXPECT_EQ(Stun::attrFingerprint, 0x8028);
    EXPECT_EQ(Stun::attrControlled, 0x8029);
    EXPECT_EQ(Stun::attrControlling, 0x802A);
    EXPECT_EQ(Stun::errorRoleConflict, 487);
    // The wrapper's name tables count the same way, for example 1 for "srflx" and 3 for "relay",
    // so renumbering here would shift the names there.
    EXPECT_EQ(CandidateType::host, 0);
    EXPECT_EQ(CandidateType::srflx, 1);
    EXPECT_EQ(CandidateType::prflx, 2);
    EXPECT_EQ(CandidateType::relay, 3);
    EXPECT_EQ(CandidateFamily::ipv4, 1);
    EXPECT_EQ(CandidateFamily::other, 2);
    EXPECT_EQ(CandidateTransport::udp, 0);
    EXPECT_EQ(CandidateTransport::tcp, 1);
}

} // namespace
