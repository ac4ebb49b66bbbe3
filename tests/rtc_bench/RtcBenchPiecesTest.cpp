// The load client's own protocol pieces: what it sends must pass the
// server's checks, and what it reads from janus must survive the HTTP
// framing janus uses.

#include "Corsa/Crypto/Srtp.h"
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"
#include "rtc/DtlsSrtpClient.h"
#include "rtc/Signalling.h"
#include "rtc/StunCheck.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using Ostrel::Flumen::CRtcStunPacket;

// Runs the bench's builders and parsers on bytes in memory, with no socket opened. The STUN and
// SRTP receive cases pair a Bench function with the server's own class, so a mistake made only in
// Bench shows up as a refused message; the key split, janus and SDP cases compare with fixed
// values. The tests share no state. Inside the SRTP receive test the order of packets matters,
// because sender and receiver both follow the sequence number from one packet to the next.
TEST(RtcBenchStun, OurCheckPassesTheServersIntegrityAndFingerprint)
{
    std::string transaction;
    // The call fills `transaction`; the last line compares it with what the server's decoder read
    // from the bytes.
    const std::string check = Bench::stunBindingRequest("srv1:view", "server-password-0123456789", 42, transaction);
    CRtcStunPacket packet;
    ASSERT_EQ(packet.decode(check.data(), static_cast<int>(check.size())), 0);
    EXPECT_TRUE(packet.is_binding_request());
    EXPECT_EQ(packet.get_username(), "srv1:view");
    EXPECT_TRUE(packet.get_use_candidate());
    EXPECT_TRUE(packet.get_ice_controlling());
    EXPECT_TRUE(packet.verify_integrity("server-password-0123456789"));
    // Without a wrong password that must fail, a verify_integrity that accepts everything would
    // pass this test.
    EXPECT_FALSE(packet.verify_integrity("another-password"));
    EXPECT_TRUE(packet.verify_fingerprint());
    EXPECT_EQ(packet.get_transaction_id(), transaction);
}

TEST(RtcBenchStun, OurAnswerToAServersCheckPassesItsChecks)
{
    std::string transaction;
    Vimen::Stun::Message check;
    // The bench's own request stands in for the server's check here; its decoded form is what the
    // answer is built from, so the transaction id must survive request, decode and answer.
    ASSERT_TRUE(Vimen::Stun::decode(Bench::stunBindingRequest("view:srv1", "viewer-pass", 7, transaction), check,
                                    nullptr));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(40123);
    inet_pton(AF_INET, "10.1.2.3", &from.sin_addr);
    sockaddr_storage any{};
    std::memcpy(&any, &from, sizeof(from));
    const std::string answer = Bench::stunBindingSuccess(check, any, "viewer-pass");
    CRtcStunPacket packet;
    ASSERT_EQ(packet.decode(answer.data(), static_cast<int>(answer.size())), 0);
    EXPECT_TRUE(packet.is_binding_response());
    EXPECT_TRUE(packet.verify_integrity("viewer-pass"));
    EXPECT_TRUE(packet.verify_fingerprint());
    EXPECT_EQ(packet.get_transaction_id(), transaction);
}

TEST(RtcBenchSrtp, ExporterBlockSplitsIntoClientAndServerKeys)
{
    uint8_t block[60];
    // Each byte holds its own offset, so an expected value below is simply the place in the block
    // it must come from.
    std::iota(block, block + 60, 0);
    // client key 0..15, server key 16..31, client salt 32..45, server salt 46..59
    const Bench::SrtpKeys client = Bench::splitSrtpKeys(block, true);
    // With the flag false the same block is read from the other end: what one side sends with, the
    // other receives with.
    const Bench::SrtpKeys server = Bench::splitSrtpKeys(block, false);
    ASSERT_EQ(client.remote.size(), 30u);
    EXPECT_EQ(client.local.front(), 0);
    // Each half is 16 key bytes followed by 14 salt bytes, so index 16 is the first salt byte.
    EXPECT_EQ(client.local[16], 32);
    EXPECT_EQ(client.remote.front(), 16);
    EXPECT_EQ(client.remote[16], 46);
    EXPECT_EQ(client.remote.back(), 59);
    EXPECT_EQ(server.local, client.remote);
    EXPECT_EQ(server.remote, client.local);
}

// The viewer's receive side takes what the server's sender protects: the
// counter across a wrap, headers with CSRCs and an extension; a packet with
// a bit changed, a short one and one of another key are refused.
TEST(RtcBenchSrtp, ReceiveTakesWhatTheServersSenderProtects)
{
    uint8_t master[30];
    std::iota(master, master + 30, 7);
    Corsa::CSrtpSession tx;
    ASSERT_EQ(tx.setOutboundKey(1, master, sizeof master, 0, 0), 0);
    Bench::SrtpReceive rx;
    ASSERT_TRUE(rx.init(master));
    struct Step {
        uint16_t seq;
        bool longHeader;
    };
    // Only 16 bits of the counter travel in the header. At the step from 65535 to 0 the receiver
    // has to advance its rollover count by itself, or the packet with number 0 would fail
    // authentication.
    for (const Step s : {Step{65533, false}, Step{65534, true}, Step{65535, false}, Step{0, true}, Step{1, false}}) {
        SCOPED_TRACE(s.seq);
        std::vector<uint8_t> plain = {0x80, 0x66, uint8_t(s.seq >> 8), uint8_t(s.seq), 0, 1, 2, 3, 9, 8, 7, 6};
        if (s.longHeader) {
            // 0x91 sets the extension bit and a CSRC count of one. The 12 bytes added are the
            // CSRC, the extension header with a length of one word, and that word, so the header
            // grows from 12 to 24 bytes.
            plain[0] = 0x91;
            const uint8_t more[] = {1, 2, 3, 4, 0xBE, 0xDE, 0, 1, 0x10, 0x55, 0, 0};
            plain.insert(plain.end(), more, more + sizeof more);
        }
        for (int i = 0; i < 300; ++i) plain.push_back(uint8_t(i * 7));
        std::vector<uint8_t> wire = plain;
        // The packet is protected in place and `len` grows with it, so the buffer needs room for
        // the trailer first: 312 plain bytes become 322.
        wire.resize(plain.size() + Corsa::CSrtpSession::kMaxTrailer);
        int len = int(plain.size());
        ASSERT_EQ(tx.protectRtp(wire.data(), len, int(wire.size())), 0);
        wire.resize(size_t(len));
        std::vector<uint8_t> tampered = wire;
        tampered[plain.size() - 1] ^= 1;
        // The damaged copy goes in before the genuine packet of the same number: a refusal must
        // not move the receiver's state, or the next line would fail.
        EXPECT_EQ(rx.unprotect(tampered.data(), tampered.size()), -1);
        ASSERT_EQ(rx.unprotect(wire.data(), wire.size()), int(plain.size()));
        // Decryption is in place too; the last 10 bytes are the authentication tag and are left
        // out of the comparison.
        EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + len - 10), plain);
    }
    // 15 bytes hold the 12-byte header but not the 10-byte tag as well.
    uint8_t shortPacket[15] = {0x80};
    EXPECT_EQ(rx.unprotect(shortPacket, sizeof shortPacket), -1);
    master[0] ^= 1;
    Bench::SrtpReceive other;
    ASSERT_TRUE(other.init(master));
    std::vector<uint8_t> wire = {0x80, 0x66, 0, 9, 0, 1, 2, 3, 9, 8, 7, 6, 1, 2, 3};
    wire.resize(wire.size() + Corsa::CSrtpSession::kMaxTrailer);
    int len = 15;
    ASSERT_EQ(tx.protectRtp(wire.data(), len, int(wire.size())), 0);
    EXPECT_EQ(other.unprotect(wire.data(), size_t(len)), -1);
}

TEST(RtcBenchJanus, RepliesAreReadThroughChunksAndEventLists)
{
    // Chunk sizes are hexadecimal and count the data alone: the 6 includes the space before
    // "world", and the 0 ends the body.
    EXPECT_EQ(Bench::dechunk("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"), "hello world");
    EXPECT_EQ(Bench::dechunk("zz\r\nhello"), ""); // no size: nothing
    EXPECT_EQ(Bench::dechunk("9\r\nshort"), "");  // cut short: nothing of it
    // The id needs more than 32 bits; 0 is the answer for an error reply or unreadable text.
    EXPECT_EQ(Bench::janusNewId(R"({"janus":"success","data":{"id":6974119831766932}})"), 6974119831766932u);
    EXPECT_EQ(Bench::janusNewId(R"({"janus":"error","error":{"code":403}})"), 0u);
    EXPECT_EQ(Bench::janusNewId("not json"), 0u);
    // In the raw string \r\n is a JSON escape, so the expected SDP has a real CR LF. The "ack" in
    // front must be passed over.
    const char* offer = R"([{"janus":"ack"},{"janus":"event","jsep":{"type":"offer","sdp":"v=0\r\n"}}])";
    EXPECT_EQ(Bench::janusOfferSdp(offer), "v=0\r\n");
    EXPECT_EQ(Bench::janusOfferSdp(R"({"janus":"event","jsep":{"type":"offer","sdp":"v=0"}})"), "v=0");
    EXPECT_EQ(Bench::janusOfferSdp(R"({"janus":"keepalive"})"), "");
    EXPECT_EQ(Bench::janusOfferSdp("[1,2]"), "");
}

TEST(RtcBenchSdp, VideoSectionAndCandidateOfAnOffer)
{
    // The audio section has its own mid and an fmtp for payload 96, so a search not limited to the
    // video section would return "a" or "wrong".
    const std::string sdp = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=fmtp:96 wrong\r\n"
                            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:v\r\na=ice-ufrag:abcd\r\n"
                            "a=fmtp:96 profile-level-id=640028;packetization-mode=1\r\n"
                            "a=candidate:1 1 udp 2015363327 ::1 5000 typ host\r\n"
                            "a=candidate:2 1 udp 2015363327 192.168.1.5 47000 typ host\r\n";
    Bench::VideoOffer video;
    ASSERT_TRUE(Bench::sdpVideoOffer(sdp, video));
    EXPECT_EQ(video.mid, "v");
    EXPECT_EQ(video.payload, "96");
    EXPECT_EQ(video.fmtp, "profile-level-id=640028;packetization-mode=1");
    Bench::UdpCandidate candidate;
    // The IPv6 candidate comes first and is passed over for the IPv4 one.
    ASSERT_TRUE(Bench::sdpUdpCandidate(sdp, candidate));
    EXPECT_EQ(candidate.address, "192.168.1.5");
    EXPECT_EQ(candidate.port, 47000);
    EXPECT_EQ(Bench::sdpAttribute(sdp, "ice-ufrag"), "abcd");
    EXPECT_FALSE(Bench::sdpVideoOffer("v=0\r\nm=audio 9 RTP/AVP 0\r\n", video));
}
