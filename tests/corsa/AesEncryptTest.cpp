// Frame ciphers: every encrypted range is compared with what the openssl
// command makes of the same key, IV and bytes.
#include "support/MissingPeer.h"
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/MediaFrame.h"

// The frame builder of the stream-encryption tests serves here as well.
#include "../stream_crypt/TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Corsa::CAESEncrypt;
using StreamCryptTest::Bytes;
using StreamCryptTest::makeFrameBytes;
using StreamCryptTest::pattern;

// The top byte is widened to unsigned before the shift, since an int shifted by 24 would reach the
// sign bit for values from 0x80 up. Bytes 20 01 00 00 (hex) give 0x120, or 288.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Two digits per byte with a leading zero, as the openssl command line expects: 0x0a becomes "0a".
// Without the zero all later digits would move by half a byte. The buffer holds two digits and the
// terminator.
std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", p[i]);
        s += buf;
    }
    return s;
}

bool haveOpenssl()
{
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

// `openssl enc -<cipher>` over `data`; empty on failure.
Bytes opensslEnc(const std::string& cipher, const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen,
                 const Bytes& data)
{
    namespace fs = std::filesystem;
    // Parallel test processes may share addresses: the names come from a random draw.
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(std::random_device{}()) + "_" + std::to_string(std::random_device{}());
    const fs::path in = dir / ("flumen_aes_in_" + tag), out = dir / ("flumen_aes_out_" + tag);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the command below opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // With -K and -iv the key and IV are used as given, with no password derivation and no salt
    // header in the output. -nopad keeps the output as long as the input, so it can be compared
    // byte for byte.
    const std::string cmd = "openssl enc -" + cipher + " -nopad -K " + hex(key, keyLen) + " -iv " + hex(iv, ivLen) +
                            " -in " + in.string() + " -out " + out.string() + " 2>/dev/null";
    Bytes result;
    // If the command fails, for example because this openssl build lacks the cipher, the result
    // stays empty and the caller's comparison with non-empty cipher text fails.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), {});
    }
    // Both files are removed on success and failure alike. Removing an output file that was never
    // created is not an error for this call.
    fs::remove(in);
    fs::remove(out);
    return result;
}

// Header fields that must stay consistent after a record was added or removed.
void expectConsistentFrame(const Bytes& f)
{
    // 32 bytes are the 24-byte header plus the 8-byte trailer, the least the indexing below needs.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GE(f.size(), 32u);
    EXPECT_EQ(le32(&f[12]), f.size());
    EXPECT_EQ(le32(&f[f.size() - 4]), f.size());
    // Byte 23 is the low 8 bits of the sum of the 23 bytes before it. Adding a record changes the
    // length fields, so an encoder has to compute this byte after it has written them.
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += f[i];
    EXPECT_EQ(f[23], uint8_t(sum));
}

// The check runs before each test body, because the expected cipher text comes from the openssl
// command and cannot be made without it.
class AesEncryptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveOpenssl())
            FLUMEN_SKIP_OR_FAIL() << "openssl command not installed";
    }
};

TEST_F(AesEncryptTest, KeyFormMatchesOpensslAes128Ctr)
{
    const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    // 1000 bytes are 62 blocks of 16 and 8 bytes over, so the partly used last counter block is
    // compared too.
    const Bytes payload = pattern(1000);
    const Bytes frame = makeFrameBytes(payload);
    Bytes enc;
    bool encrypted = false;
    ASSERT_EQ(CAESEncrypt::encodeKeyForm(frame, 'I', key, CAESEncrypt::keyFramesOnly, enc, &encrypted), 0);
    ASSERT_TRUE(encrypted);
    expectConsistentFrame(enc);
    // The added record is 19 bytes: 3 bytes that begin with the tag, then the 16-byte IV. The
    // payload keeps its length because CTR is a stream mode.
    ASSERT_EQ(enc.size(), frame.size() + 19);
    EXPECT_EQ(enc[24], CAESEncrypt::kKeyFormTag);
    EXPECT_EQ(enc[22], frame[22] + 19);
    const uint8_t* iv = &enc[24 + 3];
    // Byte 22 holds the length of the extension area that follows the 24-byte header, so the
    // payload begins at their sum. The last 8 bytes are the trailer and stay out of the
    // comparison.
    const size_t payloadAt = 24 + enc[22];
    const Bytes cipherText(enc.begin() + long(payloadAt), enc.end() - 8);
    EXPECT_EQ(cipherText, opensslEnc("aes-128-ctr", key, 16, iv, 16, payload));

    Bytes dec;
    bool was = false;
    ASSERT_EQ(CAESEncrypt::decodeKeyForm(enc, key, dec, &was), 0);
    EXPECT_TRUE(was);
    // Comparing the whole frame also proves that the record is gone and that the lengths and the
    // checksum are back to their first values.
    EXPECT_EQ(dec, frame);
}

TEST_F(AesEncryptTest, KeyFormWorkModes)
{
    const uint8_t key[16] = {1, 2, 3};
    const Bytes frame = makeFrameBytes(pattern(64));
    Bytes out;
    bool encrypted = true;
    // Work mode 0 leaves a P frame and audio alone; mode 1 encrypts them.
    for (int type : {int('P'), int('B'), int('A'), 2}) {
        ASSERT_EQ(CAESEncrypt::encodeKeyForm(frame, type, key, CAESEncrypt::keyFramesOnly, out, &encrypted), 0);
        EXPECT_FALSE(encrypted);
        EXPECT_EQ(out, frame);
        ASSERT_EQ(CAESEncrypt::encodeKeyForm(frame, type, key, CAESEncrypt::allFrames, out, &encrypted), 0);
        EXPECT_TRUE(encrypted);
    }
    // Two encryptions of one frame use different IVs.
    Bytes a, b;
    // In CTR mode a repeated IV under one key repeats the key stream, and the XOR of two cipher
    // texts would then equal the XOR of their plain texts. The IV therefore has to be new for each
    // call, even for the same frame.
    CAESEncrypt::encodeKeyForm(frame, 'I', key, CAESEncrypt::allFrames, a);
    CAESEncrypt::encodeKeyForm(frame, 'I', key, CAESEncrypt::allFrames, b);
    EXPECT_NE(a, b);
    // A plain frame decodes to itself.
    bool was = true;
    ASSERT_EQ(CAESEncrypt::decodeKeyForm(frame, key, out, &was), 0);
    EXPECT_FALSE(was);
    EXPECT_EQ(out, frame);
}

// One cipher setting and its openssl counterpart. ivLen is the block size of the cipher, 16 for
// AES and 8 for triple DES, and says how many of the record's IV bytes go to openssl.
struct ZlvCipherCase {
    uint32_t enctype;
    size_t keyLen;
    const char* opensslName;
    size_t ivLen;
};

TEST_F(AesEncryptTest, ZlvFormMatchesOpensslAndWritesKeyCheck)
{
    // With enctype 0 the key length picks the AES size, while 3 stands for AES-256 alone. That is
    // why aes-256-ofb appears twice.
    const ZlvCipherCase cases[] = {
        {0, 16, "aes-128-ofb", 16},
        {0, 24, "aes-192-ofb", 16},
        {0, 32, "aes-256-ofb", 16},
        {2, 24, "des-ede3-ofb", 8},
        {3, 32, "aes-256-ofb", 16},
    };
    const Bytes payload = pattern(300, 9);
    const Bytes frame = makeFrameBytes(payload);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opensslName);
        Corsa::ZLVEncryptConfigExt cfg;
        cfg.enctype = c.enctype;
        cfg.mediatype = 3;
        // Bytes 10 to 109 of the 300-byte payload are encrypted, which leaves plain bytes on both
        // sides to check.
        cfg.offset = 10;
        cfg.encLen = 100;
        for (size_t i = 0; i < c.keyLen; ++i)
            cfg.encKey[i] = char('a' + i % 26);
        cfg.keyLen = uint32_t(c.keyLen);
        cfg.keyIndex = 7;
        Bytes enc;
        bool encrypted = false;
        ASSERT_EQ(CAESEncrypt::encodeZlv(frame, 'P', cfg, enc, &encrypted), 0);
        ASSERT_TRUE(encrypted);
        expectConsistentFrame(enc);
        ASSERT_EQ(enc[24], CAESEncrypt::kZlvTag);
        const uint8_t* rec = &enc[24];
        // The 32-bit check value is stored in two halves: the low one in bytes 2 and 3 of the
        // record, the high one in bytes 6 and 7. The key index sits between them in bytes 4 and 5.
        const uint32_t check = uint32_t(rec[2] | rec[3] << 8) | uint32_t(rec[6] | rec[7] << 8) << 16;
        // The value is computed over 256 key bytes, not over keyLen, so a checker has to pass the
        // same length, as the checkKey calls below do.
        EXPECT_EQ(check, CAESEncrypt::zlvKeyCheckValue(cfg.encKey, 256, frame.data(), 7));
        EXPECT_EQ(rec[4] | rec[5] << 8, 7);
        const size_t at = 24 + enc[22];
        const Bytes plainRange(payload.begin() + 10, payload.begin() + 110);
        // The IV starts at byte 15 of the record. Only the selected range goes to openssl, so the
        // key stream starts at the range and not at the start of the payload.
        const Bytes expect = opensslEnc(c.opensslName, reinterpret_cast<const uint8_t*>(cfg.encKey), c.keyLen,
                                        rec + 15, c.ivLen, plainRange);
        EXPECT_EQ(Bytes(enc.begin() + long(at) + 10, enc.begin() + long(at) + 110), expect);
        // Outside the range the payload is plain.
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 10, enc.begin() + long(at)));
        EXPECT_TRUE(std::equal(payload.begin() + 110, payload.end(), enc.begin() + long(at) + 110));

        // Three answers are told apart: 0 when the key fits, -1 when it does not, and 1 when the
        // frame carries no record of this kind.
        EXPECT_EQ(CAESEncrypt::checkKey(std::span<const uint8_t>(enc), cfg.encKey, 256, CAESEncrypt::kZlvTag), 0);
        EXPECT_EQ(CAESEncrypt::checkKey(std::span<const uint8_t>(enc), "other", 5, CAESEncrypt::kZlvTag), -1);
        EXPECT_EQ(CAESEncrypt::checkKey(std::span<const uint8_t>(frame), cfg.encKey, 256, CAESEncrypt::kZlvTag), 1);

        Bytes dec;
        bool was = false;
        ASSERT_EQ(CAESEncrypt::decodeZlv(enc, cfg, dec, &was), 0);
        EXPECT_TRUE(was);
        EXPECT_EQ(dec, frame);
    }
}

TEST_F(AesEncryptTest, ZlvSelectionAndRefusals)
{
    Corsa::ZLVEncryptConfigExt cfg;
    // Only the 16 key bytes are filled in; keyLen keeps its default, unlike in the test above, and
    // the encoder still accepts the key for enctype 0.
    std::memcpy(cfg.encKey, "0123456789abcdef", 16);
    cfg.mediatype = 1;
    const Bytes frame = makeFrameBytes(pattern(50));
    Bytes out;
    bool encrypted = true;
    ASSERT_EQ(CAESEncrypt::encodeZlv(frame, 'A', cfg, out, &encrypted), 0);  // audio not selected by 1
    EXPECT_FALSE(encrypted);
    EXPECT_EQ(out, frame);
    cfg.mediatype = 9;  // unknown strategy selects nothing
    ASSERT_EQ(CAESEncrypt::encodeZlv(frame, 'I', cfg, out, &encrypted), 0);
    EXPECT_FALSE(encrypted);
    cfg.mediatype = 3;
    cfg.enctype = 1;  // single DES is refused
    EXPECT_EQ(CAESEncrypt::encodeZlv(frame, 'I', cfg, out), -1);
    cfg.enctype = 3;  // AES-256 needs a 32-byte key
    EXPECT_EQ(CAESEncrypt::encodeZlv(frame, 'I', cfg, out), -1);
    // An offset past the payload leaves the frame plain.
    cfg.enctype = 0;
    // The payload has 50 bytes, so valid offsets end at 49 and 50 is the first one past it. The
    // call still succeeds and just selects nothing.
    cfg.offset = 50;
    ASSERT_EQ(CAESEncrypt::encodeZlv(frame, 'I', cfg, out, &encrypted), 0);
    EXPECT_FALSE(encrypted);
}

struct B5Case {
    int type;
    size_t keyLen;
    const char* opensslName;
};

TEST_F(AesEncryptTest, B5FormMatchesOpensslAndChecksKey)
{
    const B5Case cases[] = {{CAESEncrypt::kB5Aes256Ofb, 32, "aes-256-ofb"}, {CAESEncrypt::kB5Sm4Ofb, 16, "sm4-ofb"}};
    // 777 bytes are 48 blocks of 16 and 9 bytes over, so both ciphers also have to handle a
    // partial last block.
    const Bytes payload = pattern(777, 3);
    const Bytes frame = makeFrameBytes(payload);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opensslName);
        CAESEncrypt::B5EncryptConfig cfg;
        cfg.type = c.type;
        for (size_t i = 0; i < c.keyLen; ++i)
            cfg.key[i] = char(0x30 + i);
        cfg.keyLen = uint32_t(c.keyLen);
        for (int i = 0; i < 16; ++i)
            cfg.vkId[i] = uint8_t(0xA0 + i);
        std::string err;
        Bytes enc;
        ASSERT_EQ(CAESEncrypt::encodeB5(frame, cfg, err, enc), 0) << err;
        expectConsistentFrame(enc);
        const uint8_t* rec = &enc[24];
        ASSERT_EQ(rec[0], 0xB5);
        EXPECT_EQ(rec[2], uint8_t(c.type));
        // Within the record the type is byte 2, the 16 bytes of vkId start at 9, the check value
        // fills bytes 25 and 26, and the IV starts at 31.
        EXPECT_EQ(0, std::memcmp(rec + 9, cfg.vkId, 16));
        // The CRC covers the type, vkId and the key, but no payload byte. A receiver can thus tell
        // a wrong key without decrypting anything.
        EXPECT_EQ(rec[25] | rec[26] << 8, CAESEncrypt::generateCRC16(uint8_t(c.type), cfg.vkId, 16, cfg.key, c.keyLen));
        const size_t at = 24 + enc[22];
        // No range is configured here, so the encryption runs over the whole payload up to the
        // 8-byte trailer.
        EXPECT_EQ(Bytes(enc.begin() + long(at), enc.end() - 8),
                  opensslEnc(c.opensslName, reinterpret_cast<const uint8_t*>(cfg.key), c.keyLen, rec + 31, 16, payload));

        EXPECT_EQ(CAESEncrypt::checkKey(std::span<const uint8_t>(enc), cfg.key, c.keyLen, 0xB5), 0);
        EXPECT_LT(CAESEncrypt::checkKey(std::span<const uint8_t>(enc), "wrong", 5, 0xB5), 0);
        EXPECT_GT(CAESEncrypt::checkKey(std::span<const uint8_t>(frame), cfg.key, c.keyLen, 0xB5), 0);

        // The receiver's configuration holds only the key (type left at -1).
        CAESEncrypt::B5EncryptConfig rx;
        // Neither type nor vkId is copied, so the decoder has to take both from the record.
        std::memcpy(rx.key, cfg.key, c.keyLen);
        rx.keyLen = cfg.keyLen;
        Bytes dec;
        bool was = false;
        ASSERT_EQ(CAESEncrypt::decodeB5(enc, rx, err, dec, &was), 0) << err;
        EXPECT_TRUE(was);
        EXPECT_EQ(dec, frame);
        // A receiver that fills only the key bytes decodes as well.
        rx.keyLen = 0;
        ASSERT_EQ(CAESEncrypt::decodeB5(enc, rx, err, dec, &was), 0) << err;
        EXPECT_EQ(dec, frame);
        rx.keyLen = cfg.keyLen;
        // A wrong key is refused before anything is decrypted.
        rx.key[0] ^= 1;
        EXPECT_EQ(CAESEncrypt::decodeB5(enc, rx, err, dec, &was), -1);
        EXPECT_FALSE(err.empty());
    }
}

TEST_F(AesEncryptTest, B5RefusesUnconfiguredCipherAndShortKey)
{
    const Bytes frame = makeFrameBytes(pattern(40));
    CAESEncrypt::B5EncryptConfig cfg;  // type -1
    std::string err;
    Bytes out;
    // The default type is no cipher, so encoding fails and says why instead of falling back to
    // some cipher.
    EXPECT_EQ(CAESEncrypt::encodeB5(frame, cfg, err, out), -1);
    EXPECT_FALSE(err.empty());
    cfg.type = CAESEncrypt::kB5Aes256Ofb;
    cfg.keyLen = 16;  // AES-256 needs 32 bytes
    EXPECT_EQ(CAESEncrypt::encodeB5(frame, cfg, err, out), -1);
}

TEST_F(AesEncryptTest, DamagedFramesAreRefusedCleanly)
{
    const uint8_t key[16] = {};
    Corsa::ZLVEncryptConfigExt zlv;
    std::memcpy(zlv.encKey, "0123456789abcdef", 16);
    zlv.mediatype = 3;
    CAESEncrypt::B5EncryptConfig b5;
    b5.type = CAESEncrypt::kB5Sm4Ofb;
    b5.keyLen = 16;
    std::string err;
    Bytes good = makeFrameBytes(pattern(100));
    Bytes encKey, encZlv, encB5;
    // These three frames feed the truncation loop below, so each has to be encrypted successfully;
    // otherwise the loop would only cut plain or empty data.
    ASSERT_EQ(CAESEncrypt::encodeKeyForm(good, 'I', key, CAESEncrypt::allFrames, encKey), 0);
    ASSERT_EQ(CAESEncrypt::encodeZlv(good, 'I', zlv, encZlv), 0);
    ASSERT_EQ(CAESEncrypt::encodeB5(good, b5, err, encB5), 0);

    Bytes out;
    // Every truncation of an encrypted frame is refused or passed plain, never read past.
    for (size_t n = 0; n < encZlv.size(); n += 3) {
        // n starts at 0, so the empty frame is covered as well. The other two frames differ in
        // length from this one, hence the min() that keeps their spans inside their own buffers.
        // Results are dropped because either outcome is allowed.
        std::span<const uint8_t> cut(encZlv.data(), n);
        (void)CAESEncrypt::decodeZlv(cut, zlv, out);
        (void)CAESEncrypt::decodeKeyForm(std::span<const uint8_t>(encKey.data(), std::min(n, encKey.size())), key, out);
        (void)CAESEncrypt::decodeB5(std::span<const uint8_t>(encB5.data(), std::min(n, encB5.size())), b5, err, out);
        (void)CAESEncrypt::checkKey(cut, zlv.encKey, 16, 0xB3);
    }
    // A broken header checksum is refused.
    Bytes bad = good;
    // Inverting all the bits gives a byte that cannot equal the old checksum, while every other
    // field stays valid.
    bad[23] ^= 0xFF;
    EXPECT_EQ(CAESEncrypt::encodeKeyForm(bad, 'I', key, CAESEncrypt::allFrames, out), -1);
    EXPECT_EQ(CAESEncrypt::encodeB5(bad, b5, err, out), -1);
    // No room for another record in a full extension area.
    Bytes fullExt(252, 0);
    // Marks the start of each 4-byte entry, 63 of them in 252 bytes. The one-byte length field can
    // count to 255, so only 3 bytes are left, and a ZLV record needs more than that for its IV
    // alone.
    for (size_t i = 0; i < fullExt.size(); i += 4)
        fullExt[i] = 0x85;
    const Bytes full = makeFrameBytes(pattern(10), 0xFD, fullExt);
    EXPECT_EQ(CAESEncrypt::encodeZlv(full, 'I', zlv, out), -1);
    // A record whose range claims more than the payload is refused.
    Bytes tampered = encB5;
    // Both range bytes at 27 and 28 become 0xFF, which makes 65535 against a payload of 100 bytes.
    // They lie outside what the CRC covers, so the key check still passes and the refusal has to
    // come from the range.
    tampered[24 + 27] = 0xFF;
    tampered[24 + 28] = 0xFF;
    CAESEncrypt::B5EncryptConfig rx;
    rx.keyLen = 16;
    EXPECT_EQ(CAESEncrypt::decodeB5(tampered, rx, err, out), -1);
}

// Copies the bytes into a frame and sets type, sequence and time stamp. These live beside the
// bytes, so the test can see whether a cipher call carries them over.
Corsa::CMediaFrame toMediaFrame(const Bytes& b, int type)
{
    Corsa::CMediaFrame f(b.size());
    f.append(b.data(), b.size());
    f.setType(type);
    f.setSequence(77);
    f.setPts(123456, 0);
    return f;
}

TEST(AesEncryptFrameTest, MediaFramesKeepAttributesAndShareWhenUnchanged)
{
    const uint8_t key[16] = {9, 8, 7};
    const Bytes bytes = makeFrameBytes(pattern(200));
    const Corsa::CMediaFrame in = toMediaFrame(bytes, 'I');
    Corsa::CMediaFrame enc, dec;
    ASSERT_EQ(CAESEncrypt::aesEncodeOXFrame(in, enc, key, CAESEncrypt::keyFramesOnly), 0);
    ASSERT_TRUE(enc.valid());
    EXPECT_EQ(enc.size(), bytes.size() + 19);
    EXPECT_EQ(enc.getType(), 'I');
    EXPECT_EQ(enc.getSequence(), 77);
    EXPECT_EQ(enc.getPts(0), 123456u);
    // Encryption has to write into new storage; sharing it would change the caller's plain frame.
    EXPECT_FALSE(enc.sharesWith(in));
    ASSERT_EQ(CAESEncrypt::aesDecodeOXFrame(enc, dec, key, CAESEncrypt::keyFramesOnly), 0);
    EXPECT_EQ(Bytes(dec.getBuffer(), dec.getBuffer() + dec.size()), bytes);

    // A P frame in work mode 0 passes as the same storage.
    const Corsa::CMediaFrame p = toMediaFrame(bytes, 'P');
    ASSERT_EQ(CAESEncrypt::aesEncodeOXFrame(p, enc, key, CAESEncrypt::keyFramesOnly), 0);
    EXPECT_TRUE(enc.sharesWith(p));

    // ZLV: the decoder reports whether the frame was encrypted.
    Corsa::ZLVEncryptConfigExt cfg;
    std::memcpy(cfg.encKey, "0123456789abcdef", 16);
    // Strategy 2 selects audio, which the 'A' frame below relies on.
    cfg.mediatype = 2;
    ASSERT_EQ(CAESEncrypt::aesEncodeOXFrame(toMediaFrame(bytes, 'A'), enc, cfg), 0);
    bool was = false;
    ASSERT_EQ(CAESEncrypt::aesDecodeOXFrame(enc, dec, cfg, was), 0);
    EXPECT_TRUE(was);
    EXPECT_EQ(CAESEncrypt::checkKey(enc, cfg.encKey, 256, 0xB3), 0);
    // The plain result goes back in as input, with the two variables swapped. Decoding a frame
    // without a record succeeds and reports false, overwriting the true left by the call above.
    ASSERT_EQ(CAESEncrypt::aesDecodeOXFrame(dec, enc, cfg, was), 0);
    EXPECT_FALSE(was);

    // A failure leaves an invalid output frame and the B5 error text.
    CAESEncrypt::B5EncryptConfig b5;
    std::string err;
    // The output starts as a valid frame, so finding it invalid afterwards proves that the failed
    // call cleared it.
    Corsa::CMediaFrame out = in;
    EXPECT_EQ(CAESEncrypt::aesEncodeOXFrame(in, out, b5, err), -1);
    EXPECT_FALSE(out.valid());
    EXPECT_FALSE(err.empty());
    // A default-constructed frame holds no bytes and is refused, even in the mode that encrypts
    // all frames.
    EXPECT_EQ(CAESEncrypt::aesEncodeOXFrame(Corsa::CMediaFrame(), out, key, CAESEncrypt::allFrames), -1);
}

}  // namespace
