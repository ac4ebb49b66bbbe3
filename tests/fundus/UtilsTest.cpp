/*
 * Checks the digest, Base64 and bounded-formatting helpers against published vectors and at the
 * edges of their buffers. Two constant tables drive loops that name the failing input through
 * SCOPED_TRACE, while the remaining tests pin down call order, return values and refusals. The
 * tests share nothing but those constant tables, so they can run in any order.
 */
#include "Utils/Base64.h"
#include "Utils/Digest.h"
#include "Utils/Format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Both digests are in lower-case hex. The input is measured with strlen, so a row cannot hold a
// NUL byte.
struct DigestCase {
    const char* input;
    const char* md5;
    const char* sha1;
};

// RFC 1321 appendix A.5 and RFC 3174 / FIPS 180 test vectors.
const DigestCase digestCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
};

TEST(UtilsTest, Md5AndSha1KnownVectors)
{
    for (const DigestCase& c : digestCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Utils::CMd5::hexOf(c.input, std::strlen(c.input)), c.md5);
        EXPECT_EQ(Utils::CSha1::hexOf(c.input, std::strlen(c.input)), c.sha1);
    }
}

TEST(UtilsTest, DigestsAreIncrementalAndReusable)
{
    Utils::CMd5 md5;
    ASSERT_TRUE(md5.init());
    EXPECT_TRUE(md5.update("mess", 4));
    // The two pieces join to "message digest" (4 + 10 bytes), the table's third row, so the split
    // must not show in the result; hex(true) gives that digest in capitals.
    EXPECT_TRUE(md5.update("age digest", 10));
    EXPECT_EQ(md5.hex(true), "F96B697D7CB7938D525A2F31AAF161D0");
    EXPECT_EQ(md5.hex(), ""); // finished: nothing more until init
    EXPECT_FALSE(md5.update("x", 1));

    Utils::CSha1 sha1;
    uint8_t digest[Utils::CSha1::digestSize];
    ASSERT_TRUE(sha1.init());
    sha1.update("ab", 2);
    sha1.update("c", 1);
    ASSERT_TRUE(sha1.final(digest));
    EXPECT_EQ(Utils::toHex(digest, sizeof digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_TRUE(sha1.init());
    // The second init must drop all trace of "abc": with no update after it, the result is the
    // digest of empty input.
    EXPECT_EQ(sha1.hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// RFC 4648 section 10.
const std::pair<const char*, const char*> base64Cases[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(UtilsTest, Base64KnownVectorsBothWays)
{
    for (const auto& [plain, text] : base64Cases) {
        SCOPED_TRACE(plain);
        const int n = static_cast<int>(std::strlen(plain));
        char encoded[16];
        // The length leaves out the terminating NUL and counts four characters for each started
        // group of three bytes: 4 bytes ("foob") make 8.
        EXPECT_EQ(Utils::base64EncodeLen(n), static_cast<int>(std::strlen(text)));
        ASSERT_EQ(Utils::base64Encode(encoded, sizeof encoded, plain, n), static_cast<int>(std::strlen(text)));
        EXPECT_STREQ(encoded, text);

        char decoded[16] = {};
        EXPECT_EQ(Utils::base64DecodeLen(text), n);
        ASSERT_EQ(Utils::base64Decode(decoded, sizeof decoded, text), n);
        EXPECT_EQ(std::string(decoded, n), plain);
    }
    // Every byte value, through the alphabet's last characters.
    unsigned char all[256];
    // Descending order puts FF FE FD first, whose 6-bit groups 63, 63, 59, 61 encode as "//79".
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(255 - i);
    char text[400];
    unsigned char back[256];
    // 256 bytes are 85 full groups and one byte over, so 86 groups of four characters make 344.
    ASSERT_EQ(Utils::base64Encode(text, sizeof text, all, 256), 344);
    EXPECT_EQ(std::string(text, 4), "//79");
    ASSERT_EQ(Utils::base64Decode(back, sizeof back, text), 256);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST(UtilsTest, Base64BoundsAndBadInput)
{
    char small[4];
    EXPECT_EQ(Utils::base64Encode(small, sizeof small, "foo", 3), -1); // no room for the NUL
    char exact[4];
    // The Ex form writes no NUL, so the same four characters fit exactly.
    EXPECT_EQ(Utils::base64EncodeEx(exact, sizeof exact, "foo", 3), 4);
    EXPECT_EQ(std::string(exact, 4), "Zm9v");
    EXPECT_EQ(Utils::base64EncodeLenEx(20), 28);
    EXPECT_EQ(Utils::base64EncodeLen(-1), -1);

    unsigned char out[8];
    EXPECT_EQ(Utils::base64Decode(out, 2, "Zm9v"), -1); // destination too small
    // Three characters carry 18 bits: two whole bytes, with the last two bits left over.
    EXPECT_EQ(Utils::base64Decode(out, sizeof out, "Zm9"), 2); // unpadded is accepted
    // In turn: a lone character with only 6 bits, a character outside the alphabet, data after
    // padding, too much padding, one character over after a full group, incomplete padding, and
    // null.
    for (const char* bad : std::initializer_list<const char*>{"Z", "Zm9v!", "Zm=9", "Zg===", "Zm9vY", "Zg=", nullptr}) {
        SCOPED_TRACE(bad ? bad : "null");
        EXPECT_EQ(Utils::base64Decode(out, sizeof out, bad), -1);
    }

    // The Ex2 forms read at most the given characters.
    const char field[] = "Zm9vYmFyZm9v"; // "foobarfoo"
    // Eight of the twelve characters give two groups of three bytes; reading on would yield nine,
    // more than out can hold.
    EXPECT_EQ(Utils::base64DecodeLenEx2(field, 8), 6);
    ASSERT_EQ(Utils::base64DecodeEx2(out, sizeof out, field, 8), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "foobar");
    // The limit of 64 is larger than the literal, so decoding has to stop at the NUL; "Zm8=" gives
    // 2 bytes.
    EXPECT_EQ(Utils::base64DecodeLenEx2("Zm8=\0garbage", 64), 2);
}

TEST(UtilsTest, SnprintfXTruncates)
{
    char buffer[8];
    EXPECT_EQ(Utils::snprintf_x(buffer, sizeof buffer, "%s", "abc"), 3);
    // The full text "abcdef-12345" has 12 characters, but 8 bytes hold 7 and the NUL. The result
    // counts what was stored, where the standard snprintf would return 12.
    EXPECT_EQ(Utils::snprintf_x(buffer, sizeof buffer, "%s-%d", "abcdef", 12345), 7);
    EXPECT_STREQ(buffer, "abcdef-");
    EXPECT_EQ(Utils::snprintf_x(nullptr, 8, "x"), -1);
    EXPECT_EQ(Utils::snprintf_x(buffer, 0, "x"), -1);
}

} // namespace
