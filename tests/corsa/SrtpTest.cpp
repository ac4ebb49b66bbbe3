// SRTP: libsrtp's protected packets are compared with an SRTP computed here
// from RFC 3711's definitions (key derivation, AES-CM, HMAC-SHA1), which is
// itself checked against the RFC's appendix B test vectors.
#include "support/MissingPeer.h"
#include "Corsa/Codec/Base64.h"
#include "Corsa/Crypto/Srtp.h"
#include "Corsa/Crypto/SrtpComponent.h"
#include "Corsa/SrtpKeyConfig.h"

#include "Component/Component.h"
#include "Fundus/Error.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <srtp2/srtp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Corsa::CSrtpSession;

// Two digits make a byte, so "E1F9" gives E1 F9; a single digit left at the end is dropped.
Bytes fromHex(const std::string& h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// AES-128 in counter mode from a 16-byte initial counter block.
Bytes aesCm(const Bytes& key, const Bytes& iv, size_t n)
{
    // Encrypting zeros in place yields the bare keystream, which callers XOR onto the data
    // themselves. Counter mode needs no padding, so there is no final call, and a shorter n gives
    // a prefix of a longer result.
    Bytes out(n, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &len, out.data(), int(n));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// RFC 3711 4.3.1 with key derivation rate 0: x = label at byte 7 XOR master salt, IV = x * 2^16.
Bytes deriveSessionKey(const Bytes& masterKey, const Bytes& masterSalt, uint8_t label, size_t n)
{
    Bytes iv(16, 0);
    // Placing the 14 salt bytes at the front is the multiplication by 2^16: the last two bytes
    // stay zero and serve as the block counter. The 20-byte authentication key needs it, as it
    // takes more than one AES block.
    std::memcpy(iv.data(), masterSalt.data(), 14);
    iv[7] ^= label;
    return aesCm(masterKey, iv, n);
}

// Expected SRTP packet of AES_CM_128_HMAC_SHA1_<tagLen*8> (RFC 3711 3.3, 4.1.1, 4.2).
Bytes referenceSrtp(const Bytes& masterKey, const Bytes& masterSalt, const Bytes& rtp, uint32_t roc, size_t tagLen)
{
    const Bytes ke = deriveSessionKey(masterKey, masterSalt, 0x00, 16);
    const Bytes ka = deriveSessionKey(masterKey, masterSalt, 0x01, 20);
    const Bytes ks = deriveSessionKey(masterKey, masterSalt, 0x02, 14);
    // The 48-bit packet index: counter 3 and sequence number 7 give 0x30007.
    const uint64_t index = (uint64_t(roc) << 16) | uint64_t(rtp[2] << 8 | rtp[3]);
    Bytes iv(16, 0);
    std::memcpy(iv.data(), ks.data(), 14);
    // The SSRC goes into bytes 4 to 7 and the index, high byte first, into bytes 8 to 13. For
    // 0x30007 those are 00 00 00 03 00 07. Bytes 14 and 15 stay zero for the block counter.
    for (int i = 0; i < 4; ++i)
        iv[4 + i] ^= rtp[8 + i];
    for (int i = 0; i < 6; ++i)
        iv[8 + i] ^= uint8_t(index >> (8 * (5 - i)));
    // The header stays readable, so encryption starts behind it. With first byte 0x92 there are
    // two CSRCs, 12 + 8 = 20, and a one-word extension adds 4 + 4, which makes 28.
    size_t header = 12 + 4 * (rtp[0] & 0x0F);
    if (rtp[0] & 0x10)
        header += 4 + 4 * size_t(rtp[header + 2] << 8 | rtp[header + 3]);
    Bytes out = rtp;
    const Bytes stream = aesCm(ke, iv, rtp.size() - header);
    for (size_t i = header; i < out.size(); ++i)
        out[i] ^= stream[i - header];
    // The rollover counter is authenticated but not sent. A receiver with another counter
    // therefore fails on the tag.
    Bytes authed = out;
    for (int i = 3; i >= 0; --i)
        authed.push_back(uint8_t(roc >> (8 * i)));
    unsigned char mac[20];
    unsigned macLen = 0;
    HMAC(EVP_sha1(), ka.data(), int(ka.size()), authed.data(), authed.size(), mac, &macLen);
    // The tag is the front part of the 20-byte HMAC, 10 or 4 bytes long.
    out.insert(out.end(), mac, mac + tagLen);
    return out;
}

// Expected SRTCP packet (RFC 3711 3.4): encrypted behind the first 8 bytes,
// then the E flag with the 31-bit index, then the 80-bit tag over all of it.
Bytes referenceSrtcp(const Bytes& masterKey, const Bytes& masterSalt, const Bytes& rtcp, uint32_t index)
{
    const Bytes ke = deriveSessionKey(masterKey, masterSalt, 0x03, 16);
    const Bytes ka = deriveSessionKey(masterKey, masterSalt, 0x04, 20);
    const Bytes ks = deriveSessionKey(masterKey, masterSalt, 0x05, 14);
    Bytes iv(16, 0);
    std::memcpy(iv.data(), ks.data(), 14);
    // In RTCP the sender's SSRC is at bytes 4 to 7, not 8 to 11 as in RTP.
    for (int i = 0; i < 4; ++i)
        iv[4 + i] ^= rtcp[4 + i];
    // The 31-bit index fills bytes 10 to 13, so it ends at the same place as the RTP index does.
    for (int i = 0; i < 4; ++i)
        iv[10 + i] ^= uint8_t(index >> (8 * (3 - i)));
    Bytes out = rtcp;
    const Bytes stream = aesCm(ke, iv, rtcp.size() - 8);
    for (size_t i = 8; i < out.size(); ++i)
        out[i] ^= stream[i - 8];
    // The top bit says that the packet is encrypted: index 1 is sent as 80 00 00 01. The word is
    // appended before the HMAC, so the tag covers it.
    const uint32_t word = 0x80000000u | index;
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(word >> (8 * i)));
    unsigned char mac[20];
    unsigned macLen = 0;
    HMAC(EVP_sha1(), ka.data(), int(ka.size()), out.data(), out.size(), mac, &macLen);
    out.insert(out.end(), mac, mac + 10);
    return out;
}

// The master key of the RFC's key derivation example, 16 bytes, with its 14-byte salt below. Using
// them throughout means that the derived keys are the ones checked against appendix B.
const Bytes kMasterKey = fromHex("E1D1A04BBDFB00F95C07463AF37BB78B");
const Bytes kMasterSalt = fromHex("0EC675AD498AFEEBB6960B3AABE6");

// Key first, salt behind it, 30 bytes in all. This is the layout in which the session, the key
// record, ffmpeg and GStreamer are given the key here.
Bytes keyAndSalt()
{
    Bytes k = kMasterKey;
    k.insert(k.end(), kMasterSalt.begin(), kMasterSalt.end());
    return k;
}

// A plain 12-byte header: version 2 without CSRC or extension, payload type 96 without marker, a
// fixed timestamp, then a payload pattern. The packet is 12 + payload bytes long.
Bytes rtpPacket(uint16_t seq, uint32_t ssrc, size_t payload)
{
    Bytes p = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0x10, 0x00,
               uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    for (size_t i = 0; i < payload; ++i)
        p.push_back(uint8_t(i * 13 + 5));
    return p;
}

// Every comparison with the reference rests on this test: if it fails, mismatches in the others
// say nothing about CSrtpSession. The 48 bytes of keystream span three blocks, so the counting is
// checked too.
TEST(SrtpTest, ReferenceMatchesRfc3711AppendixB)
{
    // B.2: AES-CM keystream.
    EXPECT_EQ(aesCm(fromHex("2B7E151628AED2A6ABF7158809CF4F3C"), fromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), 48),
              fromHex("E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB41E95B3BB0A2E8DD477901E4FCA894C0"));
    // B.3: key derivation.
    EXPECT_EQ(deriveSessionKey(kMasterKey, kMasterSalt, 0, 16), fromHex("C68F6A88ABBDE30D49907B1B13300BA6"));
    EXPECT_EQ(deriveSessionKey(kMasterKey, kMasterSalt, 2, 14), fromHex("30B2A1B3BB5D65E6AEDD841258F6"));
    const Bytes auth = deriveSessionKey(kMasterKey, kMasterSalt, 1, 20);
    // Compares the first 16 of the 20 bytes with the start of the RFC's longer key; the keystream
    // does not depend on how much is asked for.
    EXPECT_EQ(Bytes(auth.begin(), auth.begin() + 16), fromHex("CEBE321F6FF7716B6FD4AB49AF256A15"));
}

// Encrypt type 1 goes with the 80-bit tag and type 2 with the 32-bit tag; tagLen is in bytes.
struct SuiteCase {
    int encryptType;
    size_t tagLen;
};

// Packet by packet and as one run under the outbound lock (a frame's
// packets to one viewer): the same bytes, and a refused packet in a run
// leaves the run's next packets as they would be alone.
TEST(SrtpTest, ProtectedPacketsMatchReference)
{
    for (const SuiteCase c : {SuiteCase{1, 10}, SuiteCase{2, 4}}) {
        for (const bool inRun : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.encryptType << (inRun ? " in one run" : " one by one"));
            CSrtpSession tx;
            const Bytes key = keyAndSalt();
            ASSERT_EQ(tx.setOutboundKey(c.encryptType, key.data(), key.size(), 0, 0), 0);
            // Made only for the second pass, and only after the key is installed. Being declared
            // after tx, it is destroyed first, so the run does not outlive its session.
            std::optional<CSrtpSession::RtpRun> run;
            if (inRun) run.emplace(tx);
            auto protect = [&](Bytes& buf, int& len) {
                return inRun ? run->protect(buf.data(), len, int(buf.size()))
                             : tx.protectRtp(buf.data(), len, int(buf.size()));
            };
            // A step of one and a gap, both without a wrap, so the rollover counter stays 0 for
            // the reference.
            for (uint16_t seq : {uint16_t(1), uint16_t(2), uint16_t(500)}) {
                const Bytes plain = rtpPacket(seq, 0xCAFEBABE, 37);
                Bytes buf = plain;
                // Protection works in place: the buffer needs room for the trailer behind the
                // packet, while len carries the plain length in and the protected length out.
                buf.resize(plain.size() + CSrtpSession::kMaxTrailer);
                int len = int(plain.size());
                ASSERT_EQ(protect(buf, len), 0);
                buf.resize(size_t(len));
                EXPECT_EQ(buf, referenceSrtp(kMasterKey, kMasterSalt, plain, 0, c.tagLen));
                // One byte less than an RTP header. It is refused between good packets, so the
                // next pass of the loop shows that the refusal did not disturb the sender's state.
                Bytes tooShort(11 + CSrtpSession::kMaxTrailer, 0x80);
                int shortLen = 11;
                EXPECT_EQ(protect(tooShort, shortLen), -1);
            }
        }
    }
    // No key: a run refuses as protectRtp does.
    CSrtpSession none;
    CSrtpSession::RtpRun run(none);
    Bytes buf = rtpPacket(1, 0xCAFEBABE, 37);
    int len = int(buf.size());
    buf.resize(buf.size() + CSrtpSession::kMaxTrailer);
    EXPECT_EQ(run.protect(buf.data(), len, int(buf.size())), -1);
}

// Joining a stream whose sequence number has already wrapped three times: the packet shows only
// sequence number 7, and the counter has to come from the key record.
TEST(SrtpTest, RolloverCounterFromKeyRecordIsUsed)
{
    CSrtpSession tx;
    const Bytes key = keyAndSalt();
    ASSERT_EQ(tx.setOutboundKey(1, key.data(), key.size(), 0x11223344, 3), 0);
    const Bytes plain = rtpPacket(7, 0x11223344, 20);
    Bytes buf = plain;
    buf.resize(plain.size() + CSrtpSession::kMaxTrailer);
    int len = int(plain.size());
    ASSERT_EQ(tx.protectRtp(buf.data(), len, int(buf.size())), 0);
    buf.resize(size_t(len));
    EXPECT_EQ(buf, referenceSrtp(kMasterKey, kMasterSalt, plain, 3, 10));
    uint32_t roc = 0;
    EXPECT_EQ(tx.getOutboundRoc(0x11223344, roc), 0);
    EXPECT_EQ(roc, 3u);

    // The receiver needs the same counter. Starting from 0 it would authenticate with the wrong
    // value and refuse the packet.
    CSrtpSession rx;
    ASSERT_EQ(rx.setInboundKey(1, key.data(), key.size(), 0x11223344, 3), 0);
    EXPECT_EQ(rx.unprotectRtp(buf.data(), len), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);
}

// The sender's rollover counter across a wrap of the sequence number, a
// retransmission from before the wrap (it keeps the counter it was first
// sent with), and headers with CSRCs and an extension: each packet as the
// reference makes it, and libsrtp's receiver takes every one.
TEST(SrtpTest, SenderIndexAcrossWrapAndLongHeaders)
{
    struct Step {
        uint16_t seq;
        uint32_t roc; // expected in the packet's index
        bool longHeader;
        bool resent; // the receiver has it already (its replay check refuses it)
    };
    // After 0 and 1, the number 65535 is more than half the range ahead, so it is read as late and
    // keeps counter 0. The steps over 20000 and 40000 each advance by less than 32768, so the
    // second 65535 counts as new with counter 1, and 3 then wraps to 2.
    const Step steps[] = {{65534, 0, false, false}, {65535, 0, true, false}, {0, 1, false, false},
                          {1, 1, true, false},      {65535, 0, false, true}, {2, 1, false, false},
                          {20000, 1, false, false}, {40000, 1, false, false}, {65535, 1, false, false},
                          {3, 2, false, false}};
    const Bytes key = keyAndSalt();
    CSrtpSession tx, rx;
    ASSERT_EQ(tx.setOutboundKey(1, key.data(), key.size(), 0, 0), 0);
    ASSERT_EQ(rx.setInboundKey(1, key.data(), key.size(), 0, 0), 0);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.seq);
        Bytes plain = rtpPacket(s.seq, 0x0A0B0C0D, 50);
        if (s.longHeader) {
            // Two CSRCs and a one-word extension between header and payload.
            plain[0] = 0x92;
            // Eight bytes of CSRCs, the extension's profile and its length of 1, then one word of
            // data. Together with first byte 0x92 this makes the header 28 bytes long; encrypting
            // from byte 12 would not match the reference.
            const Bytes more = {1, 2, 3, 4, 5, 6, 7, 8, 0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0, 0};
            plain.insert(plain.begin() + 12, more.begin(), more.end());
        }
        Bytes buf = plain;
        buf.resize(plain.size() + CSrtpSession::kMaxTrailer);
        int len = int(plain.size());
        ASSERT_EQ(tx.protectRtp(buf.data(), len, int(buf.size())), 0);
        buf.resize(size_t(len));
        EXPECT_EQ(buf, referenceSrtp(kMasterKey, kMasterSalt, plain, s.roc, 10));
        // The bytes were already compared with the reference; only the receiver's part is left
        // out, as its replay check would refuse the packet.
        if (s.resent) continue;
        EXPECT_EQ(rx.unprotectRtp(buf.data(), len), 0);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);
    }
    uint32_t roc = 0;
    EXPECT_EQ(tx.getOutboundRoc(0x0A0B0C0D, roc), 0);
    // Two wraps were sent. The late packet in between must not have set the counter back.
    EXPECT_EQ(roc, 2u);

    // A header that runs past the packet is refused.
    Bytes bad = rtpPacket(9, 0x0A0B0C0D, 2);
    bad[0] = 0x90; // an extension the packet has no room for
    bad.resize(bad.size() + CSrtpSession::kMaxTrailer);
    // The extension's own header would take bytes 12 to 15, but the packet ends after 14. The
    // buffer has room for the trailer, so the header is what gets refused.
    int badLen = 14;
    EXPECT_EQ(tx.protectRtp(bad.data(), badLen, int(bad.size())), -1);
}

TEST(SrtpTest, RoundTripAndRefusals)
{
    const Bytes key = keyAndSalt();
    CSrtpSession a, b;
    ASSERT_EQ(a.setOutboundKey(1, key.data(), key.size(), 0, 0), 0);
    ASSERT_EQ(b.setInboundKey(1, key.data(), key.size(), 0, 0), 0);

    const Bytes plain = rtpPacket(100, 0x01020304, 200);
    Bytes buf = plain;
    buf.resize(plain.size() + CSrtpSession::kMaxTrailer);
    int len = int(plain.size());
    ASSERT_EQ(a.protectRtp(buf.data(), len, int(buf.size())), 0);
    // Unprotecting overwrites its buffer, so each attempt below starts from a copy of this packet.
    Bytes wire(buf.begin(), buf.begin() + len);

    // Flips one bit of the payload. The altered packet comes before the intact one on purpose: a
    // failed tag must not mark sequence number 100 as seen, or the intact packet would be refused
    // as a replay.
    Bytes tampered = wire;
    tampered[20] ^= 1;
    int tlen = int(tampered.size());
    EXPECT_EQ(b.unprotectRtp(tampered.data(), tlen), -1);

    Bytes rx = wire;
    int rlen = int(rx.size());
    ASSERT_EQ(b.unprotectRtp(rx.data(), rlen), 0);
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + rlen), plain);
    // A replayed packet is refused.
    rx = wire;
    rlen = int(rx.size());
    EXPECT_EQ(b.unprotectRtp(rx.data(), rlen), -1);

    // RTCP (a receiver report) both ways.
    const Bytes rtcp = {0x80, 0xC9, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
    Bytes rb = rtcp;
    rb.resize(rtcp.size() + CSrtpSession::kMaxTrailer);
    int clen = int(rtcp.size());
    ASSERT_EQ(a.protectRtcp(rb.data(), clen, int(rb.size())), 0);
    EXPECT_GT(clen, int(rtcp.size()));
    ASSERT_EQ(b.unprotectRtcp(rb.data(), clen), 0);
    EXPECT_EQ(Bytes(rb.begin(), rb.begin() + clen), rtcp);

    // No room for the tag, no key, a short key, a short packet.
    len = int(plain.size());
    buf = plain;
    // The capacity equals the plain length, so the tag has no place.
    EXPECT_EQ(a.protectRtp(buf.data(), len, int(buf.size())), -1);
    // b was given only an inbound key, and that must not serve for sending.
    EXPECT_EQ(b.protectRtp(buf.data(), len, int(buf.size()) + 200), -1);
    // One byte short of key plus salt. The failed call also drops the key installed before, so a
    // session does not go on sending with an old key after a refused change.
    EXPECT_EQ(a.setOutboundKey(1, key.data(), 29, 0, 0), -1);
    EXPECT_FALSE(a.hasOutboundKey());
    int shortLen = 5;
    EXPECT_EQ(b.unprotectRtp(rx.data(), shortLen), -1);
    // Encrypt type 0 means no protection installed.
    EXPECT_EQ(a.setOutboundKey(0, nullptr, 0, 0, 0), 0);
    EXPECT_FALSE(a.hasOutboundKey());
}

// Outbound RTCP is our own sender's: each packet is the reference's and
// libsrtp's own protection byte for byte (both suites: RTCP keeps the 80-bit
// tag; each SSRC counts its own index), and libsrtp's receiver takes every one.
TEST(SrtpTest, ProtectedRtcpMatchesReferenceAndLibsrtp)
{
    const Bytes key = keyAndSalt();
    // A bare receiver report, a sender report with a source description
    // (compound), and a goodbye.
    const Bytes rr = {0x80, 0xC9, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
    // The sender report has length 6, which is 28 bytes, and the description has length 3, which
    // is 16. The compound packet of 44 bytes is protected as one, under the SSRC of its first
    // part.
    const Bytes srSdes = {0x80, 0xC8, 0x00, 0x06, 0xCA, 0xFE, 0xBA, 0xBE, 0xE9, 0x1F, 0x00, 0x00, 0x12, 0x34,
                          0x56, 0x78, 0x00, 0x01, 0x5F, 0x90, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0xA4, 0x10,
                          0x81, 0xCA, 0x00, 0x03, 0xCA, 0xFE, 0xBA, 0xBE, 0x01, 0x05, 'f', 'l', 'u', 'm', 'e', 0x00};
    const Bytes bye = {0x81, 0xCB, 0x00, 0x01, 0xCA, 0xFE, 0xBA, 0xBE};
    for (const int encryptType : {1, 2}) {
        SCOPED_TRACE(encryptType);
        CSrtpSession tx, rx;
        ASSERT_EQ(tx.setOutboundKey(encryptType, key.data(), key.size(), 0, 0), 0);
        // (The receiver's key has started libsrtp.)
        ASSERT_EQ(rx.setInboundKey(encryptType, key.data(), key.size(), 0, 0), 0);
        // A copy, because the policy's key pointer is not const.
        Bytes master = key;
        srtp_policy_t policy;
        // The policy is one link of a list that libsrtp follows; zeroing it also ends the list
        // here.
        std::memset(&policy, 0, sizeof policy);
        // The RTP part has to be filled in, but no RTP goes through this session. The 80-bit RTCP
        // policy below holds for both encrypt types.
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        // One policy for every outgoing SSRC, so the two SSRCs used below need no setup of their
        // own.
        policy.ssrc.type = ssrc_any_outbound;
        policy.key = master.data();
        policy.window_size = 128;
        srtp_t theirs = nullptr;
        ASSERT_EQ(srtp_create(&theirs, &policy), srtp_err_status_ok);
        struct Sent {
            const Bytes* plain;
            uint32_t index; // of its SSRC
        };
        // The receiver reports have one SSRC, the sender reports and the goodbye another.
        // Interleaving them shows the two counts running apart: 1 and 2 for the first, 1, 2 and 3
        // for the second. The first packet of an SSRC has index 1.
        for (const Sent& sent : {Sent{&rr, 1}, Sent{&srSdes, 1}, Sent{&bye, 2}, Sent{&srSdes, 3}, Sent{&rr, 2}}) {
            const Bytes* plain = sent.plain;
            SCOPED_TRACE(sent.index);
            Bytes ours = *plain;
            ours.resize(plain->size() + CSrtpSession::kMaxTrailer);
            int len = int(plain->size());
            ASSERT_EQ(tx.protectRtcp(ours.data(), len, int(ours.size())), 0);
            ours.resize(size_t(len));
            EXPECT_EQ(ours, referenceSrtcp(kMasterKey, kMasterSalt, *plain, sent.index));
            Bytes libs = *plain;
            libs.resize(plain->size() + SRTP_MAX_TRAILER_LEN);
            int libLen = int(plain->size());
            ASSERT_EQ(srtp_protect_rtcp(theirs, libs.data(), &libLen), srtp_err_status_ok);
            libs.resize(size_t(libLen));
            EXPECT_EQ(ours, libs);
            ASSERT_EQ(rx.unprotectRtcp(ours.data(), len), 0);
            EXPECT_EQ(Bytes(ours.begin(), ours.begin() + len), *plain);
        }
        srtp_dealloc(theirs);

        // Shorter than a header and SSRC, or no room for index and tag.
        Bytes small = rr;
        small.resize(64);
        // The SSRC ends at byte 8, so 7 bytes cannot hold it.
        int shortLen = 7;
        EXPECT_EQ(tx.protectRtcp(small.data(), shortLen, int(small.size())), -1);
        int fullLen = int(rr.size());
        // The 8-byte report needs 4 + 10 more, 22 in all; the capacity given is 21. The memory
        // behind it is larger, so only the stated capacity can cause the refusal.
        EXPECT_EQ(tx.protectRtcp(small.data(), fullLen, int(rr.size()) + 13), -1);
    }
}

// Zeroes the whole record first, then stores the 30 bytes of key and salt with their length. The
// ssrc and roc say where the stream starts.
Corsa::SrtpKeyConfig keyRecord(int encryptType, uint32_t ssrc, uint32_t roc)
{
    Corsa::SrtpKeyConfig c{};
    c.encryptType = encryptType;
    const Bytes k = keyAndSalt();
    std::memcpy(c.key, k.data(), k.size());
    c.keyLen = int(k.size());
    c.ssrc = ssrc;
    c.roc = roc;
    return c;
}

TEST(SrtpTest, KeyRecordsInstallBothDirections)
{
    // Both sessions get one record for both directions, so what either of them sends the other can
    // read.
    CSrtpSession a, b;
    const Corsa::SrtpKeyConfig rec = keyRecord(2, 0x5151, 0);
    ASSERT_EQ(a.setKeys(rec, rec), 0);
    ASSERT_EQ(b.setKeys(rec, rec), 0);
    const Bytes plain = rtpPacket(9, 0x5151, 50);
    Bytes buf = plain;
    buf.resize(plain.size() + CSrtpSession::kMaxTrailer);
    int len = int(plain.size());
    ASSERT_EQ(a.protectRtp(buf.data(), len, int(buf.size())), 0);
    EXPECT_EQ(size_t(len), plain.size() + 4);  // the 32-bit tag of encrypt type 2
    ASSERT_EQ(b.unprotectRtp(buf.data(), len), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);

    Corsa::SrtpKeyConfig bad = rec;
    // Only the inbound record is bad, yet afterwards neither direction has a key: a session is not
    // left half keyed.
    bad.keyLen = 129;
    EXPECT_EQ(a.setKeys(rec, bad), -1);
    EXPECT_FALSE(a.hasOutboundKey());
    EXPECT_FALSE(a.hasInboundKey());
}

TEST(SrtpTest, ComponentIsRegisteredAndProtects)
{
    Corsa::initCorsaSrtpComponent();
    // A second call must do no harm.
    Corsa::initCorsaSrtpComponent();  // once-guarded
    auto tx = Component::createComponentObject<Corsa::ISrtpProtector>(nullptr, Component::ClassID::local);
    auto rx = Component::createComponentObject<Corsa::ISrtpProtector>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(rx);
    // The record names SSRC 0 while the packet below has 0x777, so 0 does not tie the key to one
    // stream.
    const Corsa::SrtpKeyConfig rec = keyRecord(1, 0, 0);
    ASSERT_EQ(tx->setKeys(rec, rec), 0);
    ASSERT_EQ(rx->setKeys(rec, rec), 0);
    const Bytes plain = rtpPacket(1, 0x777, 16);
    Bytes buf = plain;
    buf.resize(plain.size() + CSrtpSession::kMaxTrailer);
    int len = int(plain.size());
    ASSERT_EQ(tx->protectRtp(buf.data(), len, int(buf.size())), 0);
    ASSERT_EQ(rx->unprotectRtp(buf.data(), len), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);

    // The interface's own bodies are reserved operations.
    struct Bare : Corsa::ISrtpProtector {
        void destroy() override {}
        Fundus::CVersion getVersion() override { return {}; }
    } bare;
    // Cleared first, so the errReserved found below must come from this call.
    Fundus::setLastError(0);
    EXPECT_EQ(bare.setKeys(rec, rec), -1);
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
}

// A folder of its own for one test: ctest runs tests in parallel processes
// whose addresses may well be equal, so names come from the test and a random draw.
std::filesystem::path uniqueTempDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("flumen_" + name + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Receives what ffmpeg sends as SRTP (a UDP socket on port 0, then ffmpeg
// started towards it) and writes each datagram with a 16-bit length.
const char* kCaptureScript = R"PY(
import socket, subprocess, sys, struct, time
out, params = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(0.3)
port = s.getsockname()[1]
cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.4",
       "-ar", "8000", "-ac", "1", "-c:a", "pcm_mulaw", "-f", "rtp", "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80",
       "-srtp_out_params", params, "srtp://127.0.0.1:%d" % port]
p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
packets = []
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    try:
        packets.append(s.recv(2048))
    except socket.timeout:
        if p.poll() is not None:
            break
p.kill()
p.wait()
with open(out, "wb") as f:
    for d in packets:
        f.write(struct.pack(">H", len(d)) + d)
sys.exit(0 if packets else 1)
)PY";

// Checks the receiving side against a foreign sender. A Python script captures the datagrams into
// a file, and the packets are unprotected afterwards, in the order in which they arrived.
TEST(SrtpTest, UnprotectsWhatFfmpegSends)
{
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0 ||
        std::system("/usr/bin/python3 -c pass >/dev/null 2>&1") != 0)
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg or /usr/bin/python3 not installed";
    namespace fs = std::filesystem;
    const fs::path dir = uniqueTempDir();
    const fs::path script = dir / "capture.py", capture = dir / "capture.bin";
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before Python starts.
    std::ofstream(script) << kCaptureScript;
    const Bytes key = keyAndSalt();
    const std::string cmd = "/usr/bin/python3 " + script.string() + " " + capture.string() + " " +
                            Corsa::base64Encode(key) + " 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(capture, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(f)), {});
    // Removed before the result is checked, because a failed ASSERT leaves the test at once. The
    // captured bytes are already in memory.
    fs::remove_all(dir);
    ASSERT_EQ(rc, 0) << "no packets captured";

    CSrtpSession rx;
    // ffmpeg picks its own SSRC, so the key is not tied to one.
    ASSERT_EQ(rx.setInboundKey(1, key.data(), key.size(), 0, 0), 0);
    size_t at = 0, packets = 0;
    int lastSeq = -1;
    while (at + 2 <= data.size()) {
        const size_t n = size_t(data[at] << 8 | data[at + 1]);
        // A length that runs past the end means a broken capture file, not an SRTP fault, and
        // stops the test before the copy reads too far.
        ASSERT_LE(at + 2 + n, data.size());
        Bytes pkt(data.begin() + long(at + 2), data.begin() + long(at + 2 + n));
        at += 2 + n;
        // The mask removes the marker bit, and payload type 0 is PCMU. An RTCP sender report has
        // 0xC8 there, which leaves 72 and is passed over.
        if (pkt.size() < 12 || (pkt[1] & 0x7F) != 0)
            continue;  // only the PCMU RTP packets come to this port
        int len = int(pkt.size());
        ASSERT_EQ(rx.unprotectRtp(pkt.data(), len), 0) << "packet " << packets;
        EXPECT_EQ(len, int(n) - 10);  // the 80-bit tag is gone
        const int seq = pkt[2] << 8 | pkt[3];
        if (lastSeq >= 0) {
            // After 65535 comes 0, since the sender may start at a number close to the wrap.
            EXPECT_EQ(seq, (lastSeq + 1) & 0xFFFF);
        }
        lastSeq = seq;
        ++packets;
    }
    // Without this, a capture in which no packet passed the filter would count as a success.
    EXPECT_GE(packets, 5u);
}

// GStreamer's srtpdec and srtpenc over files of RFC 4571 framed packets
// (16-bit length + packet), so no socket is involved.
bool haveGstreamerSrtp()
{
    return std::system("gst-inspect-1.0 srtpdec >/dev/null 2>&1") == 0 &&
           std::system("gst-inspect-1.0 srtpenc >/dev/null 2>&1") == 0 &&
           std::system("gst-inspect-1.0 rtpstreamdepay >/dev/null 2>&1") == 0;
}

// The length is two bytes, high byte first: a plain packet of 172 bytes is written as 00 AC and
// the packet. A packet must be shorter than 65536 bytes.
void writeFramed(const std::filesystem::path& path, const std::vector<Bytes>& packets)
{
    std::ofstream f(path, std::ios::binary);
    for (const Bytes& p : packets) {
        const char len[2] = {char(p.size() >> 8), char(p.size() & 0xFF)};
        f.write(len, 2);
        f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
}

// A record cut off at the end of the file is dropped without an error, so callers compare the
// packets or their number with what they expect.
std::vector<Bytes> readFramed(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(f)), {});
    std::vector<Bytes> packets;
    for (size_t at = 0; at + 2 <= data.size();) {
        const size_t n = size_t(data[at] << 8 | data[at + 1]);
        if (at + 2 + n > data.size())
            break;
        packets.emplace_back(data.begin() + long(at + 2), data.begin() + long(at + 2 + n));
        at += 2 + n;
    }
    return packets;
}

// The inverse of fromHex, in lower case: 30 bytes of key and salt become the 60 digits that the
// pipelines take.
std::string hexOf(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

class SrtpGstreamerTest : public ::testing::Test {
protected:
    // When the elements are missing, dir stays empty and the test body does not run.
    void SetUp() override
    {
        if (!haveGstreamerSrtp())
            FLUMEN_SKIP_OR_FAIL() << "GStreamer SRTP elements not installed";
        dir = uniqueTempDir();
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp gave up, and then there is no folder to remove.
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

// Packets across a sequence wrap, so the rollover counter must agree too.
std::vector<Bytes> wrappingPackets(uint32_t ssrc)
{
    std::vector<Bytes> packets;
    for (int i = 0; i < 12; ++i)
        packets.push_back(rtpPacket(uint16_t(65530 + i), ssrc, 160));
    return packets;
}

// Here the foreign side is the receiver: srtpdec must accept our tags and give back the plain
// packets.
TEST_F(SrtpGstreamerTest, GstreamerDecryptsOurPackets)
{
    const Bytes key = keyAndSalt();
    const uint32_t ssrc = 0x0BADCAFE;
    for (const SuiteCase c : {SuiteCase{1, 10}, SuiteCase{2, 4}}) {
        SCOPED_TRACE(c.encryptType);
        CSrtpSession tx;
        ASSERT_EQ(tx.setOutboundKey(c.encryptType, key.data(), key.size(), ssrc, 0), 0);
        const std::vector<Bytes> plain = wrappingPackets(ssrc);
        std::vector<Bytes> wire;
        for (const Bytes& p : plain) {
            Bytes buf = p;
            buf.resize(p.size() + CSrtpSession::kMaxTrailer);
            int len = int(p.size());
            ASSERT_EQ(tx.protectRtp(buf.data(), len, int(buf.size())), 0);
            buf.resize(size_t(len));
            wire.push_back(buf);
        }
        writeFramed(dir / "srtp.bin", wire);
        const std::string auth = c.encryptType == 1 ? "hmac-sha1-80" : "hmac-sha1-32";
        // srtpdec takes key, SSRC and suite from the stream's caps, so they must match the session
        // above; payload 96 is what rtpPacket writes. The RTCP authentication stays at 80 bits for
        // both suites. rtpstreampay frames the output again so that readFramed can take it apart,
        // and the timeout keeps a stuck pipeline from blocking the run.
        const std::string cmd =
            "timeout 60 gst-launch-1.0 -q filesrc location=" + (dir / "srtp.bin").string() +
            " ! 'application/x-srtp-stream,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)PCMU,"
            "payload=(int)96,ssrc=(uint)" + std::to_string(ssrc) + ",srtp-key=(buffer)" + hexOf(key) +
            ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)" + auth +
            ",srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80' ! rtpstreamdepay ! srtpdec"
            " ! rtpstreampay ! filesink location=" + (dir / "rtp.bin").string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // Compares the whole list, so a lost, refused or reordered packet fails as well as a wrong
        // byte.
        EXPECT_EQ(readFramed(dir / "rtp.bin"), plain);
    }
}

// The opposite direction: srtpenc protects the plain packets, and our session must follow its
// rollover counter over the wrap on its own, having been told only to start at 0.
TEST_F(SrtpGstreamerTest, WeDecryptGstreamersPackets)
{
    const Bytes key = keyAndSalt();
    const std::vector<Bytes> plain = wrappingPackets(0x600DF00D);
    writeFramed(dir / "rtp.bin", plain);
    // The encoder gets its key as an element property, and its pads are named because srtpenc
    // creates them on request.
    const std::string cmd =
        "timeout 60 gst-launch-1.0 -q filesrc location=" + (dir / "rtp.bin").string() +
        " ! 'application/x-rtp-stream,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)PCMU,"
        "payload=(int)96' ! rtpstreamdepay ! e.rtp_sink_0 srtpenc name=e key=" + hexOf(key) +
        " rtp-cipher=aes-128-icm rtp-auth=hmac-sha1-80 e.rtp_src_0 ! rtpstreampay ! filesink location=" +
        (dir / "srtp.bin").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<Bytes> wire = readFramed(dir / "srtp.bin");
    // A pipeline that dropped packets stops here; below, index i must mean the same packet in both
    // lists.
    ASSERT_EQ(wire.size(), plain.size());
    CSrtpSession rx;
    ASSERT_EQ(rx.setInboundKey(1, key.data(), key.size(), 0, 0), 0);
    for (size_t i = 0; i < wire.size(); ++i) {
        // unprotectRtp needs memory that it may write to, and wire is const.
        Bytes p = wire[i];
        int len = int(p.size());
        ASSERT_EQ(rx.unprotectRtp(p.data(), len), 0) << i;
        EXPECT_EQ(Bytes(p.begin(), p.begin() + len), plain[i]) << i;
    }
}

}  // namespace
