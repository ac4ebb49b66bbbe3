#include "RtmpTestUtil.h"

#include "Rtmp/Protocol/RtmpHandshakeKeys.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/Utils/DHWrapper.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Ostrel::Flumen;
using RtmpTest::Bytes;
using RtmpTest::hex;

namespace {

Bytes digestOf(const uint8_t* block, uint32_t offset, const uint8_t* key, uint32_t keyLength)
{
    Bytes out(32);
    CRtmpParser::blockDigest(block, offset, key, keyLength, out.data());
    return out;
}

Bytes hmac(const uint8_t* data, uint32_t n, const uint8_t* key, uint32_t keyLength)
{
    Bytes out(32);
    HMACsha256(data, n, key, keyLength, out.data());
    return out;
}

// A digest-handshake C0+C1 in the given scheme, built like a player does.
Bytes clientHello(uint8_t scheme, bool goodDigest = true)
{
    Bytes c(1537);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<uint8_t>(i * 31 + 5);
    c[0] = 3;
    uint8_t* b = c.data() + 1;
    std::memcpy(b + 4, rtmpClientVersion, 4);
    DHWrapper dh;
    EXPECT_TRUE(dh.Initialize());
    uint32_t key = scheme ? CRtmpParser::getkeyoffset_key2digest(b) : CRtmpParser::getkeyoffset_digest2key(b);
    dh.CopyPublicKey(b + key, 128);
    uint32_t d = scheme ? CRtmpParser::getdigestoffset_key2digest(b) : CRtmpParser::getdigestoffset_digest2key(b);
    CRtmpParser::blockDigest(b, d, rtmpClientKey, rtmpClientKeyTextLength, b + d);
    if (!goodDigest)
        b[d] ^= 1;
    return c;
}

} // namespace

TEST(RtmpHandshake, OffsetsOfBothSchemes)
{
    Bytes block(1536, 0);
    block[8] = 200;
    block[9] = 200;
    block[10] = 200;
    block[11] = 128; // 728
    block[1532] = 200;
    block[1533] = 200;
    block[1534] = 200;
    block[1535] = 31; // 631
    EXPECT_EQ(CRtmpParser::getdigestoffset_digest2key(block.data()), 12u);
    EXPECT_EQ(CRtmpParser::getkeyoffset_digest2key(block.data()), 1403u);
    block[772] = 1;
    block[768] = 2;
    EXPECT_EQ(CRtmpParser::getdigestoffset_key2digest(block.data()), 777u);
    EXPECT_EQ(CRtmpParser::getkeyoffset_key2digest(block.data()), 10u);
    EXPECT_EQ(rtmpClientKeyLength, 62u);
    EXPECT_EQ(rtmpServerKeyLength, 68u);
    EXPECT_EQ(std::memcmp(rtmpClientKey + 30, rtmpServerKey + 36, 32), 0);
}

TEST(RtmpHandshake, ServerSimpleForVersionZero)
{
    Bytes c(1537, 0x5A);
    c[0] = 3;
    std::memset(c.data() + 5, 0, 4);
    CRtmpRspParser server;
    Corsa::CMediaFrame out;
    ASSERT_EQ(server.performhandshake(c.data(), 1537, out), 0);
    ASSERT_EQ(out.size(), 3073u);
    const uint8_t* s1 = out.getBuffer() + 1;
    EXPECT_EQ(Bytes(s1 + 4, s1 + 8), hex("00000000"));
    EXPECT_NE(std::string(s1, s1 + 1536).find("rtmpserver1.0"), std::string::npos);
    EXPECT_EQ(std::memcmp(s1 + 1536, c.data() + 1, 1536), 0);
    EXPECT_EQ(server.handshakeState(), RtmpHandshakeState::answerSent);

    Corsa::CMediaFrame none;
    Bytes c2(1536, 9);
    EXPECT_EQ(server.performhandshake(c2.data(), 1535, none), -1);
    EXPECT_EQ(server.performhandshake(c2.data(), 1536, none), 0);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(server.handshakeState(), RtmpHandshakeState::done);
    EXPECT_EQ(server.performhandshake(c.data(), 1537, out), -1);
}

TEST(RtmpHandshake, ServerDigestAnswerInBothSchemes)
{
    for (uint8_t scheme : {0, 1}) {
        Bytes c = clientHello(scheme);
        CRtmpRspParser server;
        Corsa::CMediaFrame out;
        ASSERT_EQ(server.performhandshake(c.data(), 1537, out), 0);
        EXPECT_EQ(server.digestScheme(), scheme);
        const uint8_t* s1 = out.getBuffer() + 1;
        const uint8_t* s2 = s1 + 1536;
        uint32_t ds = 0;
        server.getdigestoffset(s1, ds, scheme);
        EXPECT_EQ(digestOf(s1, ds, rtmpServerKey, rtmpServerKeyTextLength), Bytes(s1 + ds, s1 + ds + 32));
        uint32_t dc = 0;
        server.getdigestoffset(c.data() + 1, dc, scheme);
        Bytes challenge = hmac(c.data() + 1 + dc, 32, rtmpServerKey, rtmpServerKeyLength);
        EXPECT_EQ(hmac(s2, 1504, challenge.data(), 32), Bytes(s2 + 1504, s2 + 1536)) << int(scheme);
        EXPECT_EQ(Bytes(s1 + 4, s1 + 8), hex("00000000"));
    }
}

TEST(RtmpHandshake, ServerFallsBackOrRefuses)
{
    Bytes wrong = clientHello(0, false);
    CRtmpRspParser a;
    Corsa::CMediaFrame out;
    ASSERT_EQ(a.performhandshake(wrong.data(), 1537, out), 0);
    EXPECT_EQ(std::memcmp(out.getBuffer() + 1537, wrong.data() + 1, 1536), 0); // simple: S2 echoes C1

    // Right digest, but a peer key OpenSSL refuses: no fall-back.
    Bytes c = clientHello(0);
    uint8_t* b = c.data() + 1;
    uint32_t key = CRtmpParser::getkeyoffset_digest2key(b);
    std::memset(b + key, 0, 128);
    b[key + 127] = 1;
    uint32_t d = CRtmpParser::getdigestoffset_digest2key(b);
    CRtmpParser::blockDigest(b, d, rtmpClientKey, rtmpClientKeyTextLength, b + d);
    CRtmpRspParser refused;
    EXPECT_EQ(refused.performhandshake(c.data(), 1537, out), -1);
    EXPECT_EQ(refused.handshakeState(), RtmpHandshakeState::start);

    for (uint8_t version : {6, 4}) {
        Bytes v = clientHello(0);
        v[0] = version;
        CRtmpRspParser s;
        EXPECT_EQ(s.performhandshake(v.data(), 1537, out), -1);
        EXPECT_EQ(s.handshakeState(), RtmpHandshakeState::start);
    }
    Bytes longer = clientHello(0);
    longer.push_back(0);
    CRtmpRspParser s;
    EXPECT_EQ(s.performhandshake(longer.data(), 1538, out), -1);
    EXPECT_EQ(s.performhandshake(longer.data(), 1536, out), -1);
}

TEST(RtmpHandshake, ClientBlocks)
{
    CRtmpReqParser client;
    Corsa::CMediaFrame c0c1;
    ASSERT_EQ(client.performhandshake(nullptr, 0, c0c1), 0);
    ASSERT_EQ(c0c1.size(), 1537u);
    const uint8_t* c1 = c0c1.getBuffer() + 1;
    EXPECT_EQ(c0c1.getBuffer()[0], 3);
    EXPECT_EQ(Bytes(c1, c1 + 8), hex("00000000 09007C02"));
    uint32_t d = CRtmpParser::getdigestoffset_digest2key(c1);
    EXPECT_EQ(digestOf(c1, d, rtmpClientKey, rtmpClientKeyTextLength), Bytes(c1 + d, c1 + d + 32));

    // Our own server answers it with a digest answer; C2 is signed with the
    // key derived from S1's digest.
    CRtmpRspParser server;
    Corsa::CMediaFrame answer;
    ASSERT_EQ(server.performhandshake(c0c1.getBuffer(), 1537, answer), 0);
    Corsa::CMediaFrame c2;
    ASSERT_EQ(client.performhandshake(answer.getBuffer(), 1537, c2), 0);
    EXPECT_EQ(client.handshakeState(), RtmpHandshakeState::done);
    const uint8_t* s1 = answer.getBuffer() + 1;
    uint32_t ds = CRtmpParser::getdigestoffset_digest2key(s1);
    Bytes challenge = hmac(s1 + ds, 32, rtmpClientKey, rtmpClientKeyLength);
    EXPECT_EQ(hmac(c2.getBuffer(), 1504, challenge.data(), 32), Bytes(c2.getBuffer() + 1504, c2.getBuffer() + 1536));

    CRtmpReqParser easy;
    uint8_t off = 0;
    EXPECT_EQ(easy.setOption(5, nullptr, 1), -1);
    EXPECT_EQ(easy.setOption(5, &off, 1), 0);
    Corsa::CMediaFrame first, second;
    easy.performhandshake(nullptr, 0, first);
    EXPECT_EQ(easy.performhandshake(answer.getBuffer(), 1536, second), -1);
    ASSERT_EQ(easy.performhandshake(answer.getBuffer(), 1537, second), 0);
    EXPECT_EQ(std::memcmp(second.getBuffer(), s1, 1536), 0);

    // An S1 whose key field is refused fails the signed C2.
    CRtmpReqParser strict;
    strict.performhandshake(nullptr, 0, first);
    Bytes bad(answer.getBuffer(), answer.getBuffer() + 1537);
    uint32_t k = CRtmpParser::getkeyoffset_digest2key(bad.data() + 1);
    std::memset(bad.data() + 1 + k, 0, 128);
    EXPECT_EQ(strict.performhandshake(bad.data(), 1537, second), -1);
    EXPECT_EQ(strict.handshakeState(), RtmpHandshakeState::firstBlockSent);
}
