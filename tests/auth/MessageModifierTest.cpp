/*
 * Checks the envelope that CRtsvMsgEncrypt puts around an RTSP message: an eight-byte head, then
 * the body, either plain or encrypted with AES-256 in OFB mode. The sender puts a two-byte salt in
 * the head, and a receiver that knows the same pass phrase derives the key from it, so no key has
 * to be exchanged. The tests cover the round trip in both directions, malformed heads, a key set
 * by the caller, agreement with the openssl tool, the pass phrase setting and creation by
 * component name.
 */
#include "support/MissingPeer.h"
#include "AuthTestSupport.h"
#include "Component/Component.h"
#include "Encrypt/MessageModifierKey.h"
#include "Encrypt/MessageModifierRtsv.h"
#include "Utils/Digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace Ostrel::Flumen;

namespace {

// The constructor argument makes room and append() supplies the content, so the frame ends up
// exactly as long as the text.
Corsa::CMediaFrame frameOf(const std::string& text)
{
    Corsa::CMediaFrame frame(text.size());
    frame.append(text.data(), text.size());
    return frame;
}

std::string textOf(const Corsa::CMediaFrame& frame)
{
    return std::string(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
}

// Zeroing the struct leaves both length fields at 0, which lets the modifier choose the salt and
// derive the key itself. A caller that wants its own key fills in the key, the salt and both
// lengths.
MsgEncryptConfig aesConfig()
{
    MsgEncryptConfig config{};
    config.encryptType = 1;
    return config;
}

std::string hexOf(const uint8_t* data, size_t size) { return Utils::toHex(data, size); }

// Reduces tool output to bare lower-case hex digits, so that different layouts compare equal:
// "AB:CD" and " ab cd" both become "abcd".
std::string stripBlanks(std::string text)
{
    std::string out;
    // The casts matter: the character functions are undefined for a negative char.
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

const std::string request = "DESCRIBE rtsp://10.0.0.1/live/ch01 RTSP/1.0\r\nCSeq: 2\r\n\r\n";

} // namespace

TEST(MessageModifier, PlainAndEncryptedRoundTrip)
{
    CRtsvMsgEncrypt client, server;
    Corsa::CMediaFrame envelope, plain;
    // Without a configuration the modifier sends the body as it is, with type 0 in the head.
    ASSERT_EQ(client.encode(frameOf(request), envelope), 0);
    ASSERT_EQ(envelope.size(), request.size() + 8);
    EXPECT_EQ(envelope.getBuffer()[0], '#');
    EXPECT_EQ(envelope.getBuffer()[1], 0);
    EXPECT_EQ(textOf(envelope).substr(8), request);

    MsgEncryptConfig config = aesConfig();
    ASSERT_EQ(client.getEncryptConfig(&config, sizeof config), -1);  // nothing yet
    ASSERT_EQ(client.setEncryptConfig(&config, sizeof config), 0);
    ASSERT_EQ(client.encode(frameOf(request), envelope), 0);
    ASSERT_EQ(envelope.size(), request.size() + 8);  // OFB adds no padding
    // The type sits three bits up in the second byte: type 1 gives 1 << 3 = 0x08.
    EXPECT_EQ(envelope.getBuffer()[1], 0x08);
    EXPECT_NE(textOf(envelope).substr(8), request);
    int type = -1;
    // checkHead() reads the total length and the type from the head alone, so a receiver can use
    // it before it has any key.
    EXPECT_EQ(server.checkHead(reinterpret_cast<const char*>(envelope.getBuffer()), int(envelope.size()), type),
              int(envelope.size()));
    EXPECT_EQ(type, 1);

    // The server was never configured: it works the key out from the salt in the head and
    // remembers it, which the getEncryptConfig() call below relies on.
    ASSERT_EQ(server.decode(reinterpret_cast<const char*>(envelope.getBuffer()), int(envelope.size()), plain), 0);
    EXPECT_EQ(textOf(plain), request);

    // The server answers in the client's key.
    MsgEncryptConfig learned = aesConfig();
    ASSERT_EQ(server.getEncryptConfig(&learned, sizeof learned), 0);
    MsgEncryptConfig own = aesConfig();
    ASSERT_EQ(client.getEncryptConfig(&own, sizeof own), 0);
    EXPECT_EQ(std::memcmp(learned.key, own.key, 32), 0);
    EXPECT_EQ(std::memcmp(learned.salt, own.salt, 2), 0);
    CRtsvMsgEncrypt reply;
    ASSERT_EQ(reply.setEncryptConfig(&learned, sizeof learned), 0);
    ASSERT_EQ(reply.encode(frameOf("RTSP/1.0 200 OK\r\n\r\n"), envelope), 0);
    // The client decodes with the key it already shares with the reply object, since the learned
    // configuration was handed over with key and salt.
    ASSERT_EQ(client.decode(reinterpret_cast<const char*>(envelope.getBuffer()), int(envelope.size()), plain), 0);
    EXPECT_EQ(textOf(plain), "RTSP/1.0 200 OK\r\n\r\n");

    // The same struct was accepted above with its true size, so the refusal here comes from the
    // size argument alone.
    EXPECT_EQ(client.setEncryptConfig(&config, 399), -1);
    EXPECT_EQ(client.setEncryptConfig(nullptr, sizeof config), -1);
    EXPECT_EQ(client.encode(Corsa::CMediaFrame(), envelope), -1);
}

TEST(MessageModifier, MalformedEnvelopes)
{
    CRtsvMsgEncrypt modifier;
    Corsa::CMediaFrame plain = frameOf("untouched");
    // One raw input with the results expected of checkHead() and decode(). They are separate
    // because a head can be well formed while its body is incomplete or of a type that cannot be
    // decoded.
    struct Case {
        std::string bytes;
        int available;  // -1: all of them
        int head;       // checkHead result
        int decode;
        const char* why;
    };
    // The length is given because the bytes contain zeros, at which a plain literal would end.
    // Bytes 2 to 5 hold the total, high byte first, here 0 0 0 9: eight for the head and one for
    // the body.
    const std::string one("#\0\0\0\0\x09\0\0X", 9);
    // With a total of 32 and only nine bytes present, checkHead() still reports 32, so a reader
    // knows how much to wait for, while decode() fails. With 14 bytes holding a whole envelope and
    // part of another, checkHead() reports 9, the length to consume.
    const Case cases[] = {
        {one, -1, 9, 0, "one-byte plain envelope"},
        {one + one.substr(0, 5), -1, 9, 0, "a second envelope behind the first"},
        {std::string("#\0\0\0\0\x08\0\0X", 9), -1, -1, -1, "total below 9"},
        {std::string("#\0\0\0\0\x20\0\0X", 9), -1, 32, -1, "total beyond the bytes"},
        {std::string("#\0\xff\xff\xff\xff\0\0X", 9), -1, -1, -1, "absurd total"},
        {std::string("#\x10\0\0\0\x09\0\0X", 9), -1, 9, -1, "encrypt type 2"},
        {std::string("$\0\0\0\0\x09\0\0X", 9), -1, -1, -1, "not an envelope"},
        {one, 8, -1, -1, "fewer than 9 bytes"},
    };
    for (const Case& c : cases) {
        const int available = c.available < 0 ? int(c.bytes.size()) : c.available;
        int type = -1;
        EXPECT_EQ(modifier.checkHead(c.bytes.data(), available, type), c.head) << c.why;
        // The output starts with known content on each round, so a failed decode is also shown to
        // leave it unchanged.
        Corsa::CMediaFrame out = plain;
        EXPECT_EQ(modifier.decode(c.bytes.data(), available, out), c.decode) << c.why;
        EXPECT_EQ(textOf(out), c.decode == 0 ? "X" : "untouched") << c.why;
    }
    int type = -1;
    // 0x38 >> 3 is 7. checkHead() passes unknown types on to the caller; refusing them is left to
    // decode(), as the type 2 row shows. The temporary string lives until the end of the
    // statement, so its data() stays valid for the call.
    EXPECT_EQ(modifier.checkHead(std::string("#\x38\0\0\0\x09\0\0X", 9).data(), 9, type), 9);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(modifier.checkHead(nullptr, 9, type), -1);
    EXPECT_EQ(modifier.decode(nullptr, 9, plain), -1);
}

TEST(MessageModifier, GivenKeyIsUsedAsItIs)
{
    MsgEncryptConfig config = aesConfig();
    // A counting pattern is no result of the key derivation, so getting it back proves that the
    // given key was not replaced.
    for (int i = 0; i < 32; ++i)
        config.key[i] = uint8_t(i);
    config.keyLength = 32;
    config.salt[0] = 0x12;
    config.salt[1] = 0x34;
    config.saltLength = 2;
    CRtsvMsgEncrypt modifier;
    ASSERT_EQ(modifier.setEncryptConfig(&config, sizeof config), 0);
    MsgEncryptConfig out = aesConfig();
    ASSERT_EQ(modifier.getEncryptConfig(&out, sizeof out), 0);
    EXPECT_EQ(std::memcmp(out.key, config.key, 32), 0);
    EXPECT_EQ(out.keyLength, 32);
    EXPECT_EQ(out.saltLength, 2);
    Corsa::CMediaFrame envelope;
    ASSERT_EQ(modifier.encode(frameOf(request), envelope), 0);
    // Bytes 6 and 7 of the head carry the salt.
    EXPECT_EQ(envelope.getBuffer()[6], 0x12);
    EXPECT_EQ(envelope.getBuffer()[7], 0x34);
}

// Key derivation and cipher as the openssl tool computes them from the same
// pass phrase, salt and vector.
TEST(MessageModifier, MatchesOpensslKdfAndEnc)
{
    if (!AuthTest::haveProgram("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl not installed";
    CRtsvMsgEncrypt modifier;
    MsgEncryptConfig config = aesConfig();
    ASSERT_EQ(modifier.setEncryptConfig(&config, sizeof config), 0);
    Corsa::CMediaFrame envelope;
    ASSERT_EQ(modifier.encode(frameOf(request), envelope), 0);
    // Points into the envelope, so the envelope must not be encoded into again while the salt is
    // in use.
    const uint8_t* salt = envelope.getBuffer() + 6;

    const std::string phrase = MessageKey::passPhrase();
    // The key derivation does not take the phrase itself but the hex text of its MD5.
    const std::string password = Utils::CMd5::hexOf(phrase.data(), phrase.size(), true);
    int status = -1;
    const std::string kdf = AuthTest::runCommand(
        "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + password +
            " -kdfopt hexsalt:" + hexOf(salt, 2) + " -kdfopt iter:2000 PBKDF2",
        &status);
    ASSERT_EQ(status, 0) << kdf;
    MsgEncryptConfig derived = aesConfig();
    ASSERT_EQ(modifier.getEncryptConfig(&derived, sizeof derived), 0);
    EXPECT_EQ(stripBlanks(kdf), hexOf(derived.key, 32));

    char pattern[] = "/tmp/flumen-msg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/plain";
    std::ofstream(file, std::ios::binary) << request;
    // od turns the binary output into text that can be compared; -v keeps it from shortening
    // repeated lines to an asterisk.
    const std::string enc = AuthTest::runCommand("openssl enc -aes-256-ofb -nosalt -K " + hexOf(derived.key, 32) +
                                                     " -iv " + hexOf(MessageKey::iv(), 16) + " -in " + file +
                                                     " | od -An -v -tx1",
                                                 &status);
    // Runs before the status is asserted, so the directory goes away even when openssl failed.
    AuthTest::runCommand(std::string("rm -rf ") + pattern);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(stripBlanks(enc), hexOf(envelope.getBuffer() + 8, envelope.size() - 8));
}

TEST(MessageModifier, PassPhraseSetting)
{
    // The phrase is shared by the whole process and other tests derive keys from it, so it is kept
    // here and set again at the end.
    const std::string deployed = MessageKey::passPhrase();
    EXPECT_FALSE(setFlumenMessagePassPhrase(""));
    EXPECT_FALSE(setFlumenMessagePassPhrase("tab\there"));
    EXPECT_FALSE(setFlumenMessagePassPhrase(nullptr));

    uint8_t salt[2] = {1, 2}, before[32], after[32];
    ASSERT_TRUE(MessageKey::derive(salt, before));
    ASSERT_TRUE(setFlumenMessagePassPhrase("another phrase!!"));
    ASSERT_TRUE(MessageKey::derive(salt, after));
    // The salt is the same in both calls, so the difference can only come from the phrase.
    EXPECT_NE(std::memcmp(before, after, 32), 0);
    ASSERT_TRUE(setFlumenMessagePassPhrase(deployed.c_str()));
}

TEST(MessageModifier, RegisteredComponent)
{
    initFlumenRtsvMsgEncryptComponent();
    // Registering a second time must do no harm: the component can still be created afterwards.
    initFlumenRtsvMsgEncryptComponent();
    auto modifier = Component::createComponentObject<IMessageModifier>(nullptr, "Local.RtsvMsgEncrypt");
    ASSERT_TRUE(modifier);
    Corsa::CMediaFrame envelope;
    EXPECT_EQ(modifier->encode(frameOf("x"), envelope), 0);
    EXPECT_EQ(envelope.size(), 9u);
}
