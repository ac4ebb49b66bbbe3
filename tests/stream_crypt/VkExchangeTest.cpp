// The video-key exchange: our SM2 public key used by OpenSSL (in process
// and through `openssl pkeyutl`) to wrap a VKEK, video keys wrapped with
// SM4/AES-256-OFB, and frames of the stream-server library's B5 form
// decrypted with the unwrapped keys.
#include "support/MissingPeer.h"
#include "Encrypt/KeyExchange/GMVkExchange.h"
#include "Encrypt/KeyExchange/HexDump.h"
#include "Encrypt/KeyExchange/VkCrypto.h"

#include "Corsa/Crypto/AesEncrypt.h"
#include "TestFrames.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using namespace Ostrel::Flumen;
using namespace StreamCryptTest;
using SecurityUnit::VkKeyInfo;

// The length counts the terminating zero, so "SM4|SM2|" is passed as 9.
bool setAlg(CGMVkExchange& vk, const char* text) { return vk.setConfig(1, text, int(std::strlen(text)) + 1); }

// SM2 encryption of data with a PEM public key (what the server does).
Bytes sm2Encrypt(const std::string& publicPem, const Bytes& data)
{
    // The memory BIO reads straight from publicPem without a copy, and can go once the key is
    // parsed.
    BIO* bio = BIO_new_mem_buf(publicPem.data(), int(publicPem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    Bytes out;
    if (!key)
        return out;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = 0;
    // The first call, with no output buffer, gives an upper bound for the size. The second writes
    // the data and sets len to the real size, which can be smaller, so out is cut to it. An empty
    // result means failure.
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_encrypt(ctx, nullptr, &len, data.data(), data.size()) == 1) {
        out.resize(len);
        if (EVP_PKEY_encrypt(ctx, out.data(), &len, data.data(), data.size()) == 1)
            out.resize(len);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

// The key must be as long as the cipher reads: 16 bytes for SM4, 32 for AES-256. The 32-byte kVkek
// serves both, SM4 using its first half. OFB is a stream mode, so the output is as long as the
// input.
Bytes ofbEncrypt(bool sm4, const Bytes& key, const Bytes& data)
{
    Bytes out(data.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, sm4 ? EVP_sm4_ofb() : EVP_aes_256_ofb(), nullptr, key.data(), VkCrypto::unwrapIv());
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Each field has a two-byte length in front, high byte first: 300 bytes would start with 0x01
// 0x2C.
void putField(Bytes& block, const Bytes& field)
{
    block.push_back(uint8_t(field.size() >> 8));
    block.push_back(uint8_t(field.size()));
    block.insert(block.end(), field.begin(), field.end());
}

// The copy is capped at the record's buffer, but length keeps the full size of the block.
VkKeyInfo info(const Bytes& block)
{
    VkKeyInfo i{};
    std::memcpy(i.data, block.data(), std::min(block.size(), sizeof(i.data)));
    i.length = int32_t(block.size());
    return i;
}

// Each call makes a new key pair, so a test that needs the key more than once takes it once and
// keeps the text. An empty string means that no key was given out.
std::string publicKeyOf(CGMVkExchange& vk)
{
    VkKeyInfo pub{};
    if (!vk.getPublicKeyInfo(pub))
        return {};
    return std::string(reinterpret_cast<const char*>(pub.data), size_t(pub.length));
}

const Bytes kVkek = pattern(32, 0x40);
const Bytes kVideoKey1 = pattern(16, 0x11), kVideoKey2 = pattern(16, 0x77);
// The ids are exactly 16 bytes, the size encryptedFrame copies, and differ in the last character
// only.
const Bytes kVkId1 = {'c', 'a', 'm', '-', 'v', 'k', '-', '0', '0', '0', '0', '0', '0', '0', '0', '1'};
const Bytes kVkId2 = {'c', 'a', 'm', '-', 'v', 'k', '-', '0', '0', '0', '0', '0', '0', '0', '0', '2'};

// The fields come in a fixed order: the VKEK wrapped with SM2, then a video key wrapped with the
// VKEK, then its id, and optionally a second key and id. With 16-byte keys each key and id pair
// adds 36 bytes, a figure the cuts in KeyBlockLimits depend on.
Bytes keyBlock(const std::string& publicPem, bool sm4, bool both)
{
    Bytes block;
    putField(block, sm2Encrypt(publicPem, kVkek));
    putField(block, ofbEncrypt(sm4, kVkek, kVideoKey1));
    putField(block, kVkId1);
    if (both) {
        putField(block, ofbEncrypt(sm4, kVkek, kVideoKey2));
        putField(block, kVkId2);
    }
    return block;
}

// A frame encrypted by a sender holding the video key.
Corsa::CMediaFrame encryptedFrame(const Bytes& key, const Bytes& vkId, int cipherType, const Corsa::CMediaFrame& plain)
{
    Corsa::CAESEncrypt::B5EncryptConfig c{};
    c.type = cipherType;
    std::memcpy(c.key, key.data(), key.size());
    c.keyLen = uint32_t(key.size());
    // Always copies 16 bytes, so a shorter id must not be passed in.
    std::memcpy(c.vkId, vkId.data(), 16);
    std::string error;
    Corsa::CMediaFrame out;
    Corsa::CAESEncrypt::aesEncodeOXFrame(plain, out, c, error);
    return out;
}

TEST(VkExchangeConfig, AlgorithmText)
{
    // cipher and pair are checked even where the result is false, because setConfig keeps the
    // fields it understood. "AES256|SM2|" is refused but still leaves 4 and 2.
    struct Case {
        const char* text;
        bool result;
        int cipher;
        int pair;
    } cases[] = {
        {"SM4|SM2|", true, 1, 2},
        {"AES256|SM2|", false, 4, 2},
        {"SM4|RSA2048|SM2|", false, 1, 3},  // only the second field counts
        {"SM4|SM2", false, 1, 0},           // no second separator: pair left as it was (0)
        {"SM4", false, 0, 0},
        {"DES|SM2|", false, 0, 2},
    };
    for (const Case& c : cases) {
        // A new object for each case, or a value left by an earlier text could pass for this
        // one's.
        CGMVkExchange vk;
        EXPECT_EQ(setAlg(vk, c.text), c.result) << c.text;
        EXPECT_EQ(vk.vkCipher(), c.cipher) << c.text;
        EXPECT_EQ(vk.keyPairAlg(), c.pair) << c.text;
    }
    CGMVkExchange vk;
    // The text and its length 9 are good here, so the refusal comes from the first argument alone.
    EXPECT_FALSE(vk.setConfig(2, "SM4|SM2|", 9));
    EXPECT_FALSE(vk.setConfig(1, nullptr, 9));
    // The record's length bounds the text even without a terminating zero.
    const char unterminated[4] = {'S', 'M', '4', '|'};
    EXPECT_FALSE(vk.setConfig(1, unterminated, 4));
    // The first field was complete and has been stored, although the call as a whole returned
    // false.
    EXPECT_EQ(vk.vkCipher(), 1);
}

TEST(VkExchange, Sm2Sm4ExchangeAndFrameDecryption)
{
    CGMVkExchange vk;
    ASSERT_TRUE(setAlg(vk, "SM4|SM2|"));
    const std::string pub = publicKeyOf(vk);
    ASSERT_EQ(pub.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    // The public key has to fit the 256-byte field it is handed out in.
    ASSERT_LT(pub.size(), 256u);
    const Bytes block = keyBlock(pub, true, true);
    ASSERT_TRUE(vk.setEncKeyInfo(info(block)));

    // Both keys come from the one block, and the id in the frame decides which is used.
    for (const auto& [key, id] : {std::pair{kVideoKey1, kVkId1}, std::pair{kVideoKey2, kVkId2}}) {
        const Corsa::CMediaFrame plain = makeFrame('I', 400);
        const Corsa::CMediaFrame wire = encryptedFrame(key, id, Corsa::CAESEncrypt::kB5Sm4Ofb, plain);
        // Without this check the test would prove little: decode passes plain frames through, so a
        // frame that was never encrypted would also come out equal.
        ASSERT_NE(bytesOf(wire), bytesOf(plain));
        Corsa::CMediaFrame out;
        ASSERT_TRUE(vk.decode(wire, out));
        EXPECT_EQ(bytesOf(out), bytesOf(plain));
    }
    // A plain frame passes as it is.
    const Corsa::CMediaFrame plain = makeFrame('P');
    Corsa::CMediaFrame out;
    ASSERT_TRUE(vk.decode(plain, out));
    EXPECT_EQ(bytesOf(out), bytesOf(plain));
}

TEST(VkExchange, UndecryptableFramesAreDropped)
{
    CGMVkExchange vk;
    ASSERT_TRUE(setAlg(vk, "SM4|SM2|"));
    // Only the first video key and id are loaded.
    ASSERT_TRUE(vk.setEncKeyInfo(info(keyBlock(publicKeyOf(vk), true, false))));
    const Corsa::CMediaFrame plain = makeFrame('I');
    // out starts with a valid frame, so the checks below also show that a failed decode does not
    // leave old content for a caller to use.
    Corsa::CMediaFrame out = plain;
    // Unknown VK id.
    const Bytes otherId(16, 'x');
    EXPECT_FALSE(vk.decode(encryptedFrame(kVideoKey1, otherId, Corsa::CAESEncrypt::kB5Sm4Ofb, plain), out));
    EXPECT_FALSE(out.valid() && out.size() > 0);
    // Known id, other key: the key check fails.
    out = plain;
    EXPECT_FALSE(vk.decode(encryptedFrame(kVideoKey2, kVkId1, Corsa::CAESEncrypt::kB5Sm4Ofb, plain), out));
    EXPECT_FALSE(out.valid() && out.size() > 0);
    // Not a private frame.
    EXPECT_FALSE(vk.decode(toFrame(pattern(40), 'I'), out));
    // A frame without any bytes is refused like one with the wrong header.
    EXPECT_FALSE(vk.decode(Corsa::CMediaFrame(), out));
}

TEST(VkExchange, Aes256VideoKeysWorkThoughNotAnnounced)
{
    CGMVkExchange vk;
    // The call returns false but keeps both algorithms, and that is enough for the exchange below
    // to work.
    EXPECT_FALSE(setAlg(vk, "AES256|SM2|"));
    const Bytes aesKey = pattern(32, 0x5a);
    Bytes block;
    putField(block, sm2Encrypt(publicKeyOf(vk), kVkek));
    // The video key is wrapped with AES-256-OFB here, which takes all 32 bytes of the VKEK as its
    // key.
    putField(block, ofbEncrypt(false, kVkek, aesKey));
    putField(block, kVkId1);
    ASSERT_TRUE(vk.setEncKeyInfo(info(block)));
    const Corsa::CMediaFrame plain = makeFrame('I');
    Corsa::CMediaFrame out;
    ASSERT_TRUE(vk.decode(encryptedFrame(aesKey, kVkId1, Corsa::CAESEncrypt::kB5Aes256Ofb, plain), out));
    EXPECT_EQ(bytesOf(out), bytesOf(plain));
}

TEST(VkExchange, KeyBlockLimits)
{
    CGMVkExchange vk;
    ASSERT_TRUE(setAlg(vk, "SM4|SM2|"));
    const std::string pub = publicKeyOf(vk);
    const Bytes good = keyBlock(pub, true, true);

    // L1 of 256 is at its limit.
    Bytes big;
    // The first field must stay below 256 bytes, so exactly 256 is already too long.
    putField(big, Bytes(256, 1));
    EXPECT_FALSE(vk.setEncKeyInfo(info(big)));
    // Each cut inside a field is refused; no read past the given length.
    for (size_t cut : {size_t(1), size_t(2), size_t(50), good.size() - 40, good.size() - 17, good.size() - 1}) {
        Bytes truncated(good.begin(), good.begin() + long(cut));
        EXPECT_FALSE(vk.setEncKeyInfo(info(truncated))) << cut;
    }
    // A length that points past the buffer, in a larger VkKeyInfo buffer of junk.
    Bytes lying = good;
    // The length becomes 255. That is under the field's limit but more than the bytes left in the
    // block, so it has to be checked against the block's end too.
    lying[0] = 0x00;
    lying[1] = 0xFF;
    VkKeyInfo i = info(lying);
    EXPECT_FALSE(vk.setEncKeyInfo(i));
    // The record's own length is tested as well: both 0 and 2000 are refused.
    i.length = 0;
    EXPECT_FALSE(vk.setEncKeyInfo(i));
    i.length = 2000;
    EXPECT_FALSE(vk.setEncKeyInfo(i));
    // A video key of 64 bytes is past its limit.
    Bytes longKey;
    putField(longKey, sm2Encrypt(pub, kVkek));
    putField(longKey, Bytes(64, 3));
    putField(longKey, kVkId1);
    EXPECT_FALSE(vk.setEncKeyInfo(info(longKey)));
    // A VKEK not encrypted for our key.
    Bytes foreign;
    // Fields 2 and 3 are well formed, so the refusal has to come from unwrapping the VKEK.
    putField(foreign, pattern(100));
    putField(foreign, ofbEncrypt(true, kVkek, kVideoKey1));
    putField(foreign, kVkId1);
    EXPECT_FALSE(vk.setEncKeyInfo(info(foreign)));

    // After the good block, one that ends after field 3 keeps video key 2.
    ASSERT_TRUE(vk.setEncKeyInfo(info(good)));
    // Both blocks are wrapped for the public key taken at the top. The key pair therefore has to
    // survive the refused blocks above and also a block already accepted.
    ASSERT_TRUE(vk.setEncKeyInfo(info(keyBlock(pub, true, false))));
    const Corsa::CMediaFrame plain = makeFrame('I');
    Corsa::CMediaFrame out;
    EXPECT_TRUE(vk.decode(encryptedFrame(kVideoKey2, kVkId2, Corsa::CAESEncrypt::kB5Sm4Ofb, plain), out));
}

TEST(VkExchange, RandomBlocksAreRefusedSafely)
{
    CGMVkExchange vk;
    ASSERT_TRUE(setAlg(vk, "SM4|SM2|"));
    const std::string pub = publicKeyOf(vk);
    const Bytes good = keyBlock(pub, true, true);
    // A fixed seed makes each run try the same blocks and frames, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int i = 0; i < 300; ++i) {
        Bytes block = good;
        // Flip a few bytes, length fields included, and cut at random.
        for (int k = 0; k < 3; ++k)
            block[rng() % block.size()] = uint8_t(rng());
        // Leaves between 1 byte and the whole block, never an empty one.
        block.resize(1 + rng() % block.size());
        VkKeyInfo i2 = info(block);
        vk.setEncKeyInfo(i2);  // refused or accepted, never a read past the block
    }
    const Corsa::CMediaFrame plain = makeFrame('I');
    for (int i = 0; i < 200; ++i) {
        Bytes frame = bytesOf(encryptedFrame(kVideoKey1, kVkId1, Corsa::CAESEncrypt::kB5Sm4Ofb, plain));
        // The change and the cut both stay behind the first 24 bytes. The header with its checksum
        // remains valid, so the damaged frames get past that check and reach the parsing of
        // records and payload.
        frame[24 + rng() % (frame.size() - 24)] = uint8_t(rng());
        frame.resize(24 + rng() % (frame.size() - 24));
        Corsa::CMediaFrame out;
        // The result is not checked, since a change may or may not make the frame undecodable.
        // What counts is that each call returns.
        vk.decode(toFrame(frame, 'I'), out);
    }
}

TEST(VkExchange, KeyPairRules)
{
    // Without setConfig there is no key pair algorithm, so there is neither a public key to give
    // out nor a private key to unwrap with.
    CGMVkExchange none;
    VkKeyInfo pub{};
    EXPECT_FALSE(none.getPublicKeyInfo(pub));
    Bytes block(10, 0);
    EXPECT_FALSE(none.setEncKeyInfo(info(block)));
    // RSA-2048 public keys do not fit their 256-byte field.
    CGMVkExchange rsa;
    EXPECT_FALSE(setAlg(rsa, "SM4|RSA2048|"));
    // As PEM text such a key is about 450 characters long.
    EXPECT_FALSE(rsa.getPublicKeyInfo(pub));
    // Every call makes a new pair.
    CGMVkExchange vk;
    ASSERT_TRUE(setAlg(vk, "SM4|SM2|"));
    EXPECT_NE(publicKeyOf(vk), publicKeyOf(vk));
}

TEST(VkExchange, OpensslPkeyutlWrapsTheVkek)
{
    if (!haveProgram("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl not installed";
    namespace fs = std::filesystem;
    CGMVkExchange vk;
    ASSERT_TRUE(setAlg(vk, "SM4|SM2|"));
    const std::string pub = publicKeyOf(vk);
    const std::string tag = std::to_string(std::random_device{}());
    const fs::path dir = fs::temp_directory_path();
    const fs::path pubFile = dir / ("flumen_vk_pub_" + tag), in = dir / ("flumen_vk_in_" + tag),
                   out = dir / ("flumen_vk_out_" + tag);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl opens it. The next line relies on the same.
    std::ofstream(pubFile) << pub;
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(kVkek.data()), long(kVkek.size()));
    const std::string cmd = "openssl pkeyutl -encrypt -pubin -inkey " + pubFile.string() + " -in " + in.string() +
                            " -out " + out.string() + " 2>/dev/null";
    const bool ran = std::system(cmd.c_str()) == 0;
    std::ifstream f(out, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const Bytes wrapped((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::error_code ec;
    fs::remove(pubFile, ec);
    fs::remove(in, ec);
    fs::remove(out, ec);
    // Checked after the files are removed, so leaving the test here does not litter the temporary
    // directory.
    if (!ran || wrapped.empty())
        FLUMEN_SKIP_OR_FAIL() << "openssl pkeyutl cannot encrypt with SM2 here";
    Bytes block;
    putField(block, wrapped);
    // SM4 takes a 16-byte key, so the first half of the VKEK is passed.
    const Bytes sm4Key = opensslEnc("sm4-ofb", kVkek.data(), 16, VkCrypto::unwrapIv(), kVideoKey1);
    // The tool and the in-process helper must agree, which also backs the other tests that rely on
    // ofbEncrypt alone.
    ASSERT_EQ(sm4Key, ofbEncrypt(true, kVkek, kVideoKey1));
    putField(block, sm4Key);
    putField(block, kVkId1);
    ASSERT_TRUE(vk.setEncKeyInfo(info(block)));
    const Corsa::CMediaFrame plain = makeFrame('I');
    Corsa::CMediaFrame result;
    ASSERT_TRUE(vk.decode(encryptedFrame(kVideoKey1, kVkId1, Corsa::CAESEncrypt::kB5Sm4Ofb, plain), result));
    EXPECT_EQ(bytesOf(result), bytesOf(plain));
}

TEST(HexDump, Layout)
{
    const uint8_t bytes[] = {0x00, 0xab, 0x10};
    EXPECT_EQ(hexDumpString(bytes, 3, 64), "00 ab 10");
    // The last argument limits the number of bytes shown, not the number of characters.
    EXPECT_EQ(hexDumpString(bytes, 3, 2), "00 ab");
    EXPECT_EQ(hexDumpString(nullptr, 3, 64), "");
    EXPECT_EQ(hexDumpString(bytes, 0, 64), "");
    const Bytes many(200, 0xff);
    const std::string text = hexDumpString(many.data(), 200, 200);
    // A line holds 128 bytes of three characters each, the last space included, so the break is at
    // index 384.
    EXPECT_EQ(text.find('\n'), 128u * 3);
    // 200 bytes take 600 characters less the space missing after the last one, plus one line
    // break: 600 again.
    EXPECT_EQ(text.size(), 200u * 3 - 1 + 1);
    const Bytes huge(10000, 1);
    // 10000 bytes would need about 30000 characters, so the text is cut at its own limit even
    // though the caller allowed them all.
    EXPECT_LE(hexDumpString(huge.data(), 10000, 10000).size(), 16384u);
}

} // namespace
