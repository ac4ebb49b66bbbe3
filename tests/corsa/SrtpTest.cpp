// SRTP: libsrtp's protected packets are compared with an SRTP computed here
// from RFC 3711's definitions (key derivation, AES-CM, HMAC-SHA1), which is
// itself checked against the RFC's appendix B test vectors.
#include "Corsa/Crypto/Srtp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Corsa::CSrtpSession;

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
    const uint64_t index = (uint64_t(roc) << 16) | uint64_t(rtp[2] << 8 | rtp[3]);
    Bytes iv(16, 0);
    std::memcpy(iv.data(), ks.data(), 14);
    for (int i = 0; i < 4; ++i)
        iv[4 + i] ^= rtp[8 + i];
    for (int i = 0; i < 6; ++i)
        iv[8 + i] ^= uint8_t(index >> (8 * (5 - i)));
    const size_t header = 12 + 4 * (rtp[0] & 0x0F);
    Bytes out = rtp;
    const Bytes stream = aesCm(ke, iv, rtp.size() - header);
    for (size_t i = header; i < out.size(); ++i)
        out[i] ^= stream[i - header];
    Bytes authed = out;
    for (int i = 3; i >= 0; --i)
        authed.push_back(uint8_t(roc >> (8 * i)));
    unsigned char mac[20];
    unsigned macLen = 0;
    HMAC(EVP_sha1(), ka.data(), int(ka.size()), authed.data(), authed.size(), mac, &macLen);
    out.insert(out.end(), mac, mac + tagLen);
    return out;
}

const Bytes kMasterKey = fromHex("E1F97A0D3E018BE0D64FA32C06DE4139");
const Bytes kMasterSalt = fromHex("0EC675AD498AFEEBB6960B3AABE6");

Bytes keyAndSalt()
{
    Bytes k = kMasterKey;
    k.insert(k.end(), kMasterSalt.begin(), kMasterSalt.end());
    return k;
}

Bytes rtpPacket(uint16_t seq, uint32_t ssrc, size_t payload)
{
    Bytes p = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0x10, 0x00,
               uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    for (size_t i = 0; i < payload; ++i)
        p.push_back(uint8_t(i * 13 + 5));
    return p;
}

TEST(SrtpTest, ReferenceMatchesRfc3711AppendixB)
{
    // B.2: AES-CM keystream.
    EXPECT_EQ(aesCm(fromHex("2B7E151628AED2A6ABF7158809CF4F3C"), fromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), 48),
              fromHex("E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB41E95B3BB0A2E8DD477901E4FCA894C0"));
    // B.3: key derivation.
    EXPECT_EQ(deriveSessionKey(kMasterKey, kMasterSalt, 0, 16), fromHex("C61E7A93744F39EE10734AFE3FF7A087"));
    EXPECT_EQ(deriveSessionKey(kMasterKey, kMasterSalt, 2, 14), fromHex("30CBBC08863D8C85D49DB34A9AE1"));
    const Bytes auth = deriveSessionKey(kMasterKey, kMasterSalt, 1, 20);
    EXPECT_EQ(Bytes(auth.begin(), auth.begin() + 16), fromHex("CEBE321F6FF7716B6FD4AB49AF256A15"));
}

struct SuiteCase {
    int encryptType;
    size_t tagLen;
};

TEST(SrtpTest, ProtectedPacketsMatchReference)
{
    for (const SuiteCase c : {SuiteCase{1, 10}, SuiteCase{2, 4}}) {
        SCOPED_TRACE(c.encryptType);
        CSrtpSession tx;
        const Bytes key = keyAndSalt();
        ASSERT_EQ(tx.setOutboundKey(c.encryptType, key.data(), key.size(), 0, 0), 0);
        for (uint16_t seq : {uint16_t(1), uint16_t(2), uint16_t(500)}) {
            const Bytes plain = rtpPacket(seq, 0xCAFEBABE, 37);
            Bytes buf = plain;
            buf.resize(plain.size() + CSrtpSession::kMaxTrailer);
            int len = int(plain.size());
            ASSERT_EQ(tx.protectRtp(buf.data(), len, int(buf.size())), 0);
            buf.resize(size_t(len));
            EXPECT_EQ(buf, referenceSrtp(kMasterKey, kMasterSalt, plain, 0, c.tagLen));
        }
    }
}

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

    CSrtpSession rx;
    ASSERT_EQ(rx.setInboundKey(1, key.data(), key.size(), 0x11223344, 3), 0);
    EXPECT_EQ(rx.unprotectRtp(buf.data(), len), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);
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
    Bytes wire(buf.begin(), buf.begin() + len);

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
    EXPECT_EQ(a.protectRtp(buf.data(), len, int(buf.size())), -1);
    EXPECT_EQ(b.protectRtp(buf.data(), len, int(buf.size()) + 200), -1);
    EXPECT_EQ(a.setOutboundKey(1, key.data(), 29, 0, 0), -1);
    EXPECT_FALSE(a.hasOutboundKey());
    int shortLen = 5;
    EXPECT_EQ(b.unprotectRtp(rx.data(), shortLen), -1);
    // Encrypt type 0 means no protection installed.
    EXPECT_EQ(a.setOutboundKey(0, nullptr, 0, 0, 0), 0);
    EXPECT_FALSE(a.hasOutboundKey());
}

}  // namespace
