// MIKEY: messages are taken apart here by the RFC 3830 layouts (header, T,
// RAND, SP, KEMAC with its key data sub-payload), the KEMAC is decrypted and
// its MAC checked with keys derived by a reference PRF written from the RFC,
// and damaged messages must be refused.
#include "Corsa/Codec/Base64.h"
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Crypto/Mikey.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Corsa::CMikey;

// Reads two digits per byte, so "0a1f" gives 10 and 31. A single digit left at the end is dropped,
// and a pair such as "zz" makes std::stoi throw.
Bytes fromHex(const std::string& h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes hmacSha1(const Bytes& key, const Bytes& data)
{
    unsigned char mac[20];
    unsigned len = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), mac, &len);
    return Bytes(mac, mac + 20);
}

// RFC 3830 4.1.2.
Bytes referencePrf(const Bytes& inkey, const Bytes& label, size_t outLen)
{
    // Rounds up to whole 20-byte blocks: 46 bytes need 3 blocks, 60 bytes, which are cut to 46 at
    // the end.
    const size_t m = (outLen + 19) / 20;
    Bytes result(m * 20, 0);
    // The input key is used in pieces of up to 32 bytes, so 40 bytes give pieces of 32 and 8. The
    // maximum with 1 lets an empty key still run one turn.
    for (size_t at = 0; at < std::max<size_t>(inkey.size(), 1); at += 32) {
        const Bytes s(inkey.begin() + long(at), inkey.begin() + long(std::min(at + 32, inkey.size())));
        Bytes a = label;
        for (size_t i = 0; i < m; ++i) {
            // The chain starts from the label and is hashed again for every block; the output
            // block is a second HMAC over the chain value followed by the label.
            a = hmacSha1(s, a);
            Bytes in = a;
            in.insert(in.end(), label.begin(), label.end());
            const Bytes block = hmacSha1(s, in);
            // XOR onto the zeroed result mixes the pieces, so each piece of a long key affects the
            // whole output.
            for (size_t j = 0; j < 20; ++j)
                result[i * 20 + j] ^= block[j];
        }
    }
    result.resize(outLen);
    return result;
}

// Lays out the PRF label: constant, CS ID, CSB ID, then RAND, numbers with the high byte first.
// Constant 0x2AD01C64, CS 1 and CSB 0x11223344 give 2A D0 1C 64 01 11 22 33 44 before the RAND.
Bytes label(uint32_t constant, uint8_t csId, uint32_t csb, const Bytes& rand)
{
    Bytes l(9 + rand.size());
    for (int i = 0; i < 4; ++i) {
        l[i] = uint8_t(constant >> (24 - 8 * i));
        l[5 + i] = uint8_t(csb >> (24 - 8 * i));
    }
    l[4] = csId;
    std::copy(rand.begin(), rand.end(), l.begin() + 9);
    return l;
}

// Counter mode is its own inverse, so this one function both encrypts and decrypts. It works in
// place on its own copy of data, and the length does not change.
Bytes aesCtr(const Bytes& key, const uint8_t iv[16], Bytes data)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv);
    EVP_EncryptUpdate(ctx, data.data(), &len, data.data(), int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return data;
}

// Reads big-endian fields and moves on past each one. It holds a reference, so the bytes must
// outlive the cursor. The number reads use at, which throws past the end.
struct Cursor {
    const Bytes& b;
    size_t pos = 0;
    uint8_t u8() { return b.at(pos++); }
    uint16_t u16() { uint16_t v = uint16_t(b.at(pos) << 8 | b.at(pos + 1)); pos += 2; return v; }
    // The high half is read in a statement of its own, because the order of two reads within one
    // expression would not be fixed.
    uint32_t u32() { uint32_t v = uint32_t(u16()) << 16; return v | u16(); }
    uint64_t u64() { uint64_t v = uint64_t(u32()) << 32; return v | u32(); }
    Bytes take(size_t n) { Bytes r(b.begin() + long(pos), b.begin() + long(pos + n)); pos += n; return r; }
};

// len goes in as the room available and comes back as the text length without the terminator. The
// checks are EXPECTs because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string createInit(CMikey& mikey)
{
    char text[2048];
    int len = sizeof(text);
    EXPECT_EQ(mikey.initiatorCreateMessage(text, len), 0);
    EXPECT_EQ(int(std::strlen(text)), len);
    return std::string(text, size_t(len));
}

Bytes decode(const std::string& text)
{
    Bytes b;
    EXPECT_TRUE(Corsa::base64Decode(text, b));
    return b;
}

const std::string kPsk = "pre-shared secret";

// Later tests take their expected keys from referencePrf, so it is checked against fixed vectors
// itself. The 16-byte key needs one piece and one block; the 40-byte key covers two pieces and a
// cut third block.
TEST(MikeyTest, ReferencePrfMatchesIndependentVectors)
{
    const Bytes l = label(0x2AD01C64, 1, 0x11223344, fromHex("000102030405060708090a0b0c0d0e0f"));
    Bytes key16, key40;
    for (int i = 0; i < 16; ++i)
        key16.push_back(uint8_t(0x40 + i));
    for (int i = 0; i < 40; ++i)
        key40.push_back(uint8_t(0x40 + i));
    EXPECT_EQ(referencePrf(key16, l, 16), fromHex("80c57f5de769dc139c7afa935625bb47"));
    EXPECT_EQ(referencePrf(key40, l, 46),
              fromHex("a017768435553e0e5eeaddde8d22a039c2d51b46c9b6263641d0257e7fbaf94fbbe99359e57b7faae4229dc86616"));
}

TEST(MikeyTest, InitiatorMessageFollowsRfc3830Layout)
{
    CMikey mikey;
    ASSERT_EQ(mikey.setMikeyConfig(0, kPsk.data(), int(kPsk.size())), 0);
    ASSERT_EQ(mikey.addSender(0xAABBCCDD, 0), 0);
    ASSERT_EQ(mikey.addSender(0x01020304, 7), 0);
    // 16 bytes of key and 14 of salt. The bytes all differ, so a shifted or swapped part shows up.
    Bytes master(30);
    for (int i = 0; i < 30; ++i)
        master[size_t(i)] = uint8_t(0xC0 + i);
    ASSERT_EQ(mikey.setSrtpInputKey(master.data(), 30), 0);
    const Bytes msg = decode(createInit(mikey));

    // The reads follow the message order and each one moves the cursor, so removing or reordering
    // a check shifts every field after it.
    Cursor c{msg};
    EXPECT_EQ(c.u8(), 1);        // version
    EXPECT_EQ(c.u8(), 0);        // data type: pre-shared key
    EXPECT_EQ(c.u8(), 5);        // next: T
    // The top bit is the flag that asks for a verification message; it is masked out because
    // either setting is acceptable here.
    EXPECT_EQ(c.u8() & 0x7F, 0); // PRF MIKEY-1
    // Chosen by the initiator, so it is kept: the labels and the IV below need it.
    const uint32_t csb = c.u32();
    EXPECT_EQ(c.u8(), 2);        // #CS
    EXPECT_EQ(c.u8(), 0);        // CS ID map type SRTP-ID
    // Each map entry takes 9 bytes: policy number, SSRC and ROC, in the order the senders were
    // added.
    EXPECT_EQ(c.u8(), 0);
    EXPECT_EQ(c.u32(), 0xAABBCCDDu);
    EXPECT_EQ(c.u32(), 0u);
    EXPECT_EQ(c.u8(), 0);
    EXPECT_EQ(c.u32(), 0x01020304u);
    EXPECT_EQ(c.u32(), 7u);
    // T
    EXPECT_EQ(c.u8(), 11);       // next: RAND
    EXPECT_EQ(c.u8(), 0);        // NTP-UTC
    // The raw timestamp bytes are needed again for the IV, so their place is remembered.
    const size_t tsAt = c.pos;
    const uint64_t ts = c.u64();
    EXPECT_GT(ts >> 32, 3900000000ull);  // after 2023 in NTP seconds
    // RAND
    EXPECT_EQ(c.u8(), 10);       // next: SP
    const uint8_t randLen = c.u8();
    // RFC 3830 asks for a RAND of at least 16 bytes; the actual length is read from the message.
    ASSERT_GE(randLen, 16);
    const Bytes rand = c.take(randLen);
    // SP
    EXPECT_EQ(c.u8(), 1);        // next: KEMAC
    EXPECT_EQ(c.u8(), 0);        // policy no
    EXPECT_EQ(c.u8(), 0);        // SRTP
    const uint16_t paramLen = c.u16();
    const size_t paramsEnd = c.pos + paramLen;
    bool sawEncrAlg = false;
    // Parameters are type, length and value. Types other than 0 are stepped over by their length,
    // so further parameters or another order do not fail the test.
    while (c.pos < paramsEnd) {
        const uint8_t type = c.u8();
        const Bytes value = c.take(c.u8());
        if (type == 0) {
            sawEncrAlg = true;
            EXPECT_EQ(value, Bytes{1});  // AES-CM
        }
    }
    // A parameter whose length ran beyond the payload would leave the cursor past this point.
    EXPECT_EQ(c.pos, paramsEnd);
    EXPECT_TRUE(sawEncrAlg);
    // KEMAC
    EXPECT_EQ(c.u8(), 0);        // last payload
    EXPECT_EQ(c.u8(), 1);        // AES-CM-128
    const Bytes encrypted = c.take(c.u16());
    EXPECT_EQ(c.u8(), 1);        // HMAC-SHA-1-160
    // The MAC covers everything before it, including the algorithm byte just read, so the position
    // is taken after that byte.
    const size_t macAt = c.pos;
    const Bytes mac = c.take(20);
    EXPECT_EQ(c.pos, msg.size());

    const Bytes psk(kPsk.begin(), kPsk.end());
    // 0xFF fills the CS ID place because these keys protect the message itself and belong to no
    // single crypto session.
    const Bytes authKey = referencePrf(psk, label(0x2D22AC75, 0xFF, csb, rand), 20);
    EXPECT_EQ(mac, hmacSha1(authKey, Bytes(msg.begin(), msg.begin() + long(macAt))));

    const Bytes encrKey = referencePrf(psk, label(0x150533E1, 0xFF, csb, rand), 16);
    const Bytes salt = referencePrf(psk, label(0x29B88916, 0xFF, csb, rand), 14);
    // The 14-byte salt is the base, with the CSB ID mixed into bytes 2 to 5 and the timestamp into
    // bytes 6 to 13. The last two bytes stay zero for the block counter.
    uint8_t iv[16] = {};
    std::memcpy(iv, salt.data(), 14);
    for (int i = 0; i < 4; ++i)
        iv[2 + i] ^= uint8_t(csb >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i)
        iv[6 + i] ^= msg[tsAt + size_t(i)];
    const Bytes keyData = aesCtr(encrKey, iv, encrypted);
    Cursor k{keyData};
    EXPECT_EQ(k.u8(), 0);          // last sub-payload
    // The high four bits give the key type, 1 for a TGK with salt, and the low four the key
    // validity, 0 for none.
    EXPECT_EQ(k.u8(), 0x10);       // TGK+SALT, KV NULL
    EXPECT_EQ(k.take(k.u16()), Bytes(master.begin(), master.begin() + 16));
    EXPECT_EQ(k.take(k.u16()), Bytes(master.begin() + 16, master.end()));
    EXPECT_EQ(k.pos, keyData.size());

    // The traffic key of the second sender (CS ID 2) is the RFC's TEK.
    unsigned char tek[128];
    // Room in tek on the way in, key length on the way out.
    int tekLen = sizeof(tek);
    ASSERT_EQ(mikey.generateTEK(0x01020304, tek, tekLen), 0);
    ASSERT_EQ(tekLen, 16);
    EXPECT_EQ(Bytes(tek, tek + 16),
              referencePrf(Bytes(master.begin(), master.begin() + 16), label(0x2AD01C64, 2, csb, rand), 16));
}

struct ExchangeCase {
    const char* name;
    std::string psk;
};

TEST(MikeyTest, ResponderDerivesTheInitiatorsKeys)
{
    // Runs the exchange once with a pre-shared key and once with length 0, which configures none.
    for (const ExchangeCase& c : {ExchangeCase{"psk", kPsk}, ExchangeCase{"no psk", ""}}) {
        SCOPED_TRACE(c.name);
        CMikey init;
        ASSERT_EQ(init.setMikeyConfig(0, c.psk.data(), int(c.psk.size())), 0);
        // The ROC is derived from the SSRC, so 0x300 carries 3, which getSender must report on the
        // other side.
        for (uint32_t ssrc : {0x100u, 0x200u, 0x300u})
            ASSERT_EQ(init.addSender(ssrc, ssrc / 0x100), 0);
        const std::string text = createInit(init);  // random master key and salt

        CMikey resp;
        ASSERT_EQ(resp.setMikeyConfig(0, c.psk.data(), int(c.psk.size())), 0);
        ASSERT_TRUE(resp.responderAuthenticate(text.c_str(), int(text.size()))) << resp.lastError();
        const std::string attribute = "mikey " + text;  // the whole key-mgmt value
        // The added 1 counts the terminating zero, which must be tolerated. It is also a second
        // message on the same object, so repeating the step must work.
        EXPECT_TRUE(resp.responderAuthenticate(attribute.c_str(), int(attribute.size() + 1)));

        unsigned char a[128], b[128];
        int la = sizeof(a), lb = sizeof(b);
        ASSERT_EQ(init.getSrtpInputKey(a, la), 0);
        ASSERT_EQ(resp.getSrtpInputKey(b, lb), 0);
        EXPECT_EQ(la, 30);
        EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
        int kvLen = 32;
        unsigned char kv[32];
        EXPECT_EQ(resp.getKvDataInfo(kv, kvLen), 0);
        EXPECT_EQ(kvLen, 0);
        uint32_t roc = 99;
        EXPECT_EQ(resp.getSender(0x300, roc), 0);
        EXPECT_EQ(roc, 3u);
        EXPECT_EQ(resp.getSender(0x999, roc), -1);
        // An SSRC that was not announced still yields a key, and both ends must arrive at the same
        // one.
        for (uint32_t ssrc : {0x100u, 0x200u, 0x300u, 0x12345u /* outside the map */}) {
            // Reset on every turn, since generateTEK overwrites the lengths with those of the
            // keys.
            la = lb = 64;
            ASSERT_EQ(init.generateTEK(ssrc, a, la), 0);
            ASSERT_EQ(resp.generateTEK(ssrc, b, lb), 0);
            EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb)) << ssrc;
        }
        la = lb = 64;
        init.generateTEK(0x100, a, la);
        init.generateTEK(0x200, b, lb);
        // The CS ID enters the derivation, so two senders under one master key get different
        // traffic keys.
        EXPECT_NE(Bytes(a, a + la), Bytes(b, b + lb));

        char answer[1024];
        int answerLen = sizeof(answer);
        ASSERT_EQ(resp.responderCreateMessage(answer, answerLen), 0);
        const Bytes r = decode(std::string(answer, size_t(answerLen)));
        ASSERT_GE(r.size(), 12u);
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(r[1], 1);  // PSK verification message
        EXPECT_EQ(r[2], 5);  // next: T
    }
}

TEST(MikeyTest, KeyProtectionMustMatchConfiguration)
{
    CMikey plain;
    ASSERT_EQ(plain.setMikeyConfig(0, nullptr, 0), 0);
    plain.addSender(1, 0);
    const std::string clearText = createInit(plain);
    const Bytes clearMsg = decode(clearText);
    // Without a pre-shared key the KEMAC uses NULL encryption and NULL MAC.
    ASSERT_GE(clearMsg.size(), 2u);
    // The final byte is the MAC algorithm; with 0 no MAC follows it.
    EXPECT_EQ(clearMsg.back(), 0);

    CMikey withPsk;
    withPsk.setMikeyConfig(0, kPsk.data(), int(kPsk.size()));
    // A responder that has a pre-shared key must refuse an unprotected message instead of falling
    // back to it.
    EXPECT_FALSE(withPsk.responderAuthenticate(clearText.c_str(), int(clearText.size())));
    EXPECT_FALSE(withPsk.lastError().empty());

    CMikey sender;
    sender.setMikeyConfig(0, kPsk.data(), int(kPsk.size()));
    // No sender is added, and the message can still be created.
    const std::string protectedText = createInit(sender);
    CMikey wrongPsk;
    wrongPsk.setMikeyConfig(0, "other", 5);
    EXPECT_FALSE(wrongPsk.responderAuthenticate(protectedText.c_str(), int(protectedText.size())));
    // Left unconfigured, so it stands for a responder without a pre-shared key.
    CMikey noPsk;
    EXPECT_FALSE(noPsk.responderAuthenticate(protectedText.c_str(), int(protectedText.size())));
    // A refused message leaves no key behind.
    unsigned char key[128];
    int len = sizeof(key);
    EXPECT_EQ(noPsk.getSrtpInputKey(key, len), -1);
    len = sizeof(key);
    EXPECT_EQ(noPsk.generateTEK(1, key, len), -1);
}

TEST(MikeyTest, DamagedMessagesAreRefused)
{
    CMikey init;
    init.setMikeyConfig(0, kPsk.data(), int(kPsk.size()));
    init.addSender(0x42, 0);
    const Bytes msg = decode(createInit(init));
    CMikey resp;
    resp.setMikeyConfig(0, kPsk.data(), int(kPsk.size()));
    // Every single-bit change is caught (the MAC covers the whole message).
    for (size_t i = 0; i < msg.size(); ++i) {
        Bytes bad = msg;
        // Flips the lowest bit of one byte per turn, on a fresh copy, so the changes do not add
        // up.
        bad[i] ^= 0x01;
        // Encoding the damaged bytes again keeps the text valid base64, so the refusal has to come
        // from the message check and not from the decoder.
        const std::string t = Corsa::base64Encode(bad);
        EXPECT_FALSE(resp.responderAuthenticate(t.c_str(), int(t.size()))) << "byte " << i;
    }
    // Every truncation, and bytes appended.
    for (size_t n = 0; n < msg.size(); ++n) {
        const std::string t = Corsa::base64Encode(std::span<const uint8_t>(msg.data(), n));
        EXPECT_FALSE(resp.responderAuthenticate(t.c_str(), int(t.size()))) << "length " << n;
    }
    Bytes longer = msg;
    longer.push_back(0);
    std::string t = Corsa::base64Encode(longer);
    EXPECT_FALSE(resp.responderAuthenticate(t.c_str(), int(t.size())));
    // Not base64, empty, oversized.
    EXPECT_FALSE(resp.responderAuthenticate("!!!!", 4));
    EXPECT_FALSE(resp.responderAuthenticate("", 0));
    EXPECT_FALSE(resp.responderAuthenticate(nullptr, 10));
    // Built from the limit, so the case stays oversized if the limit changes.
    const std::string huge(CMikey::kMaxMessageText + 4, 'A');
    EXPECT_FALSE(resp.responderAuthenticate(huge.c_str(), int(huge.size())));
    // The good message still passes afterwards.
    t = Corsa::base64Encode(msg);
    // The same object has just refused all the damaged messages, so a failed attempt must not
    // spoil it for a good one.
    EXPECT_TRUE(resp.responderAuthenticate(t.c_str(), int(t.size()))) << resp.lastError();
}

TEST(MikeyTest, ArgumentChecks)
{
    CMikey m;
    EXPECT_EQ(m.setMikeyConfig(3, "x", 1), -1);
    EXPECT_EQ(m.setMikeyConfig(0, nullptr, 4), -1);
    EXPECT_EQ(m.setSrtpInputKey("k", 0), -1);
    unsigned char big[200] = {};
    // The array has 200 bytes, so the refusal of 129 comes from the limit on the key length.
    EXPECT_EQ(m.setSrtpInputKey(big, 129), -1);
    char small[8];
    int len = sizeof(small);
    EXPECT_EQ(m.initiatorCreateMessage(small, len), -1);  // no room
    int respLen = 64;
    char resp[64];
    EXPECT_EQ(m.responderCreateMessage(resp, respLen), -1);  // nothing authenticated
    // A short key buffer is refused, not overrun.
    ASSERT_EQ(m.setSrtpInputKey(big, 30), 0);
    unsigned char key[16];
    len = sizeof(key);
    EXPECT_EQ(m.getSrtpInputKey(key, len), -1);
    uint32_t roc = 0;
    EXPECT_EQ(m.addSender(5, 1), 0);
    EXPECT_EQ(m.addSender(5, 2), 0);  // same SSRC: new ROC, no second entry
    EXPECT_EQ(m.getSender(5, roc), 0);
    EXPECT_EQ(roc, 2u);
}

// An I_MESSAGE written here byte by byte: HDR with one CS, T (NTP), RAND, an
// ID payload, a general extension and a KEMAC holding a TGK without salt and
// an SPI key validity; with a pre-shared key the KEMAC is encrypted and MACed
// with the reference derivation.
Bytes handBuiltInit(const Bytes& psk, const Bytes& tgk, const Bytes& spi, uint32_t csb, const Bytes& rand)
{
    // A fixed time with a zero fraction makes the message repeatable; the same value goes into the
    // IV below.
    const uint64_t ts = 0xE8F1A2B300000000ull;
    // Version 1, type 0, next payload T, then the CSB ID, one CS and its map entry: policy 0, SSRC
    // 0xDEADBEEF, ROC 9.
    Bytes m = {1, 0, 5, 0, uint8_t(csb >> 24), uint8_t(csb >> 16), uint8_t(csb >> 8), uint8_t(csb), 1, 0,
               0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 9};
    m.insert(m.end(), {11, 0});  // T: next RAND, NTP-UTC
    for (int i = 7; i >= 0; --i)
        m.push_back(uint8_t(ts >> (8 * i)));
    m.insert(m.end(), {6, uint8_t(rand.size())});  // RAND: next ID
    m.insert(m.end(), rand.begin(), rand.end());
    // This payload and the next add nothing to the keys; the responder must step over them by
    // their length fields to reach the KEMAC.
    m.insert(m.end(), {21, 1, 0, 3, 'c', 'a', 'm'});  // ID (URI): next general extension
    m.insert(m.end(), {1, 1, 0, 2, 0xAB, 0xCD});      // general extension: next KEMAC
    // In the second byte the high four bits, 0, mean a TGK without salt and the low four, 1, an
    // SPI. The key length takes two bytes, the SPI length one.
    Bytes kd = {0, 0x01, uint8_t(tgk.size() >> 8), uint8_t(tgk.size())};  // TGK, KV SPI
    kd.insert(kd.end(), tgk.begin(), tgk.end());
    kd.push_back(uint8_t(spi.size()));
    kd.insert(kd.end(), spi.begin(), spi.end());
    const bool protect = !psk.empty();
    if (protect) {
        const Bytes encrKey = referencePrf(psk, label(0x150533E1, 0xFF, csb, rand), 16);
        const Bytes salt = referencePrf(psk, label(0x29B88916, 0xFF, csb, rand), 14);
        uint8_t iv[16] = {};
        std::memcpy(iv, salt.data(), 14);
        for (int i = 0; i < 4; ++i)
            iv[2 + i] ^= uint8_t(csb >> (24 - 8 * i));
        for (int i = 0; i < 8; ++i)
            iv[6 + i] ^= uint8_t(ts >> (56 - 8 * i));
        kd = aesCtr(encrKey, iv, kd);
    }
    // kd may be encrypted by now, but counter mode keeps its size, so the length field is right in
    // both cases.
    m.insert(m.end(), {0, uint8_t(protect ? 1 : 0), uint8_t(kd.size() >> 8), uint8_t(kd.size())});
    m.insert(m.end(), kd.begin(), kd.end());
    // The algorithm byte must be in place before the MAC is computed, because the MAC covers it.
    m.push_back(protect ? 1 : 0);
    if (protect) {
        const Bytes mac = hmacSha1(referencePrf(psk, label(0x2D22AC75, 0xFF, csb, rand), 20), m);
        m.insert(m.end(), mac.begin(), mac.end());
    }
    return m;
}

TEST(MikeyTest, ParsesHandBuiltMessages)
{
    const Bytes tgk = fromHex("00112233445566778899aabbccddeeff");
    const Bytes spi = fromHex("01020304");
    // 18 bytes rather than 16, so a parser that assumed a fixed RAND length would fail.
    const Bytes rand = fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1");
    for (const std::string& pskText : {std::string(), kPsk}) {
        SCOPED_TRACE(pskText.empty() ? "NULL" : "PSK");
        const Bytes psk(pskText.begin(), pskText.end());
        const std::string text = Corsa::base64Encode(handBuiltInit(psk, tgk, spi, 0x01020304, rand));
        CMikey resp;
        ASSERT_EQ(resp.setMikeyConfig(0, pskText.data(), int(pskText.size())), 0);
        ASSERT_TRUE(resp.responderAuthenticate(text.c_str(), int(text.size()))) << resp.lastError();
        unsigned char key[128];
        int len = sizeof(key);
        ASSERT_EQ(resp.getSrtpInputKey(key, len), 0);
        // The message carries no salt, so the key comes back as the bare 16 bytes.
        EXPECT_EQ(Bytes(key, key + len), tgk);
        unsigned char kv[32];
        int kvLen = sizeof(kv);
        ASSERT_EQ(resp.getKvDataInfo(kv, kvLen), 0);
        // The validity data keeps its length byte: 04, then the four SPI bytes.
        EXPECT_EQ(Bytes(kv, kv + kvLen), fromHex("0401020304"));
        uint32_t roc = 0;
        ASSERT_EQ(resp.getSender(0xDEADBEEF, roc), 0);
        EXPECT_EQ(roc, 9u);
        unsigned char tek[64];
        int tekLen = sizeof(tek);
        ASSERT_EQ(resp.generateTEK(0xDEADBEEF, tek, tekLen), 0);
        // The key depends on the TGK and not on the pre-shared key, so both turns expect the same
        // value, with CS ID 1 for the single sender.
        EXPECT_EQ(Bytes(tek, tek + tekLen), referencePrf(tgk, label(0x2AD01C64, 1, 0x01020304, rand), 16));
    }
}

// The traffic keys of both ends drive the private-frame cipher: what the
// initiator encrypts for a sender, the responder decrypts.
TEST(MikeyTest, TrafficKeysDriveTheFrameCipher)
{
    CMikey server, client;
    server.setMikeyConfig(0, kPsk.data(), int(kPsk.size()));
    client.setMikeyConfig(0, kPsk.data(), int(kPsk.size()));
    server.addSender(0x1111, 0);
    const std::string text = createInit(server);
    ASSERT_TRUE(client.responderAuthenticate(text.c_str(), int(text.size())));
    unsigned char txKey[128], rxKey[64];
    int txLen = sizeof(txKey), rxLen = sizeof(rxKey);
    ASSERT_EQ(server.generateTEK(0x1111, txKey, txLen), 0);
    ASSERT_EQ(client.generateTEK(0x1111, rxKey, rxLen), 0);

    // Builds a private frame of 24 header bytes, 64 payload bytes and an 8-byte tail, 96 in total.
    // That size fits in one byte and is written into both the header and the tail.
    Bytes frame(24, 0);
    std::memcpy(frame.data(), "OXAV", 4);
    frame[4] = 0xFD;
    for (int i = 0; i < 64; ++i)
        frame.push_back(uint8_t(i));
    frame.insert(frame.end(), {'V', 'A', 'X', 'O', 0, 0, 0, 0});
    frame[12] = uint8_t(frame.size());
    frame[frame.size() - 4] = uint8_t(frame.size());
    // Byte 23 holds the low byte of the sum over the 23 bytes before it, so the size in byte 12
    // has to be set first.
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += frame[size_t(i)];
    frame[23] = uint8_t(sum);

    Bytes enc, dec;
    ASSERT_EQ(Corsa::CAESEncrypt::encodeKeyForm(frame, 'I', txKey, Corsa::CAESEncrypt::keyFramesOnly, enc), 0);
    // Proves the frame was really changed; a cipher that passed it through would also survive the
    // round trip.
    ASSERT_NE(enc, frame);
    ASSERT_EQ(Corsa::CAESEncrypt::decodeKeyForm(enc, rxKey, dec), 0);
    EXPECT_EQ(dec, frame);
}

}  // namespace
