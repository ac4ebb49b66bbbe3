/*
 * Checks the hash functions and the MD5, SHA-256 and SM3 Digest classes built on them against
 * published vectors, the openssl tool and hand-written input strings. The Digest tests follow the
 * order of a login: HA1 from the account, HA2 from the request, then the response from both
 * together with the nonce values. The SM3 comparisons with openssl need that program installed.
 */
#include "support/MissingPeer.h"
#include "AuthCenter/DigestAlgorithm.h"
#include "AuthCenter/DigestHash.h"
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

TEST(DigestHash, KnownDigests)
{
    EXPECT_EQ(hashMD5(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hash256(std::string("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hashMD5(std::string()), "d41d8cd98f00b204e9800998ecf8427e");
    // SM3 of nothing is not computed: the output stays as it was.
    std::string out = "kept";
    hashSm3("", 0, out);
    EXPECT_EQ(out, "kept");
    // A null pointer with a non-zero length is refused in the same way, leaving the earlier output
    // in place.
    hash256(nullptr, 3, out);
    EXPECT_EQ(out, "kept");
}

TEST(DigestHash, Sm3MatchesOpenssl)
{
    if (!AuthTest::haveProgram("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl not installed";
    // Each text stands between single quotes in the shell command, so it must contain none itself.
    // printf '%s' adds no newline, which would change the digest, and -r puts the digest first, so
    // the first 64 characters are the 256-bit value in hex.
    for (const char* text : {"abc", "admin:Login to TestDevice:s3cret!pw", "GET:/live/ch01"}) {
        int status = -1;
        std::string out =
            AuthTest::runCommand(std::string("printf '%s' '") + text + "' | openssl dgst -sm3 -r", &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(out.substr(0, 64), hashSm3(std::string(text))) << text;
    }
}

// RFC 7616 section 3.9.1: the same request under MD5 and SHA-256.
TEST(DigestAlgorithm, Rfc7616Vectors)
{
    struct Case {
        IDigestAlgorithm* algorithm;
        const char* response;
    };
    CDigestMD5 md5;
    CDigestSHA256 sha256;
    const Case cases[] = {
        {&md5, "8ca523f5e9506fed4657c9700eebdbec"},
        {&sha256, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    for (const Case& c : cases) {
        std::string ha1, ha2, response;
        c.algorithm->calcHA1("Mufasa", "http-auth@example.org", "Circle of Life", "", nonce, cnonce, ha1);
        // The last argument asks for the hashed form of HA2, which calcResponse needs. With false
        // the plain text comes back, as the auth-int checks further down use.
        c.algorithm->calcHA2("GET", "/dir/index.html", "", "auth", ha2, true);
        c.algorithm->calcResponse(ha1, nonce, "00000001", cnonce, "auth", ha2, response);
        EXPECT_EQ(response, c.response);
    }
}

// Pins the less common branches: parameters left empty for MD5, an empty URI, auth-int, the
// session form of HA1 and a response without qop.
TEST(DigestAlgorithm, ParamsAndEdgeForms)
{
    CDigestMD5 md5;
    CDigestSHA256 sha256;
    CDigestSM3 sm3;
    std::string value = "x";
    // The value starts as "x", so the check fails unless getParam really clears it for MD5.
    md5.getParam("algorithm", value);
    EXPECT_EQ(value, "");
    sha256.getParam("algorithm", value);
    EXPECT_EQ(value, "SHA-256");
    sm3.getParam("qop", value);
    EXPECT_EQ(value, "auth");
    md5.getParam("qop", value);
    EXPECT_EQ(value, "");

    std::string ha2;
    // An empty URI counts as the root path: the hashed text is "GET:/".
    md5.calcHA2("GET", "", "", "auth", ha2, true);
    EXPECT_EQ(ha2, hashMD5(std::string("GET:/")));
    // auth-int adds a hash of the body after the URI. For an empty body SHA-256 gives the hash of
    // nothing, but SM3 computes none, so its text ends at the colon.
    sha256.calcHA2("GET", "/a", "", "auth-int", ha2, false);
    EXPECT_EQ(ha2, "GET:/a:" + hash256(std::string()));
    sm3.calcHA2("GET", "/a", "", "auth-int", ha2, false);
    EXPECT_EQ(ha2, "GET:/a:");

    std::string ha1;
    // The session form hashes the ordinary HA1 again with the nonce. An empty cnonce is left out
    // along with its colon, so the second input ends in ":n" and not ":n:".
    md5.calcHA1("u", "r", "p", "MD5-sess", "n", "", ha1);
    EXPECT_EQ(ha1, hashMD5(hashMD5(std::string("u:r:p")) + ":n"));
    std::string response;
    // Without qop the older response form applies: the count "00000001" and the cnonce "c" are
    // passed in but take no part in the hash.
    md5.calcResponse("H1", "n", "00000001", "c", "", "H2", response);
    EXPECT_EQ(response, hashMD5(std::string("H1:n:H2")));
}

TEST(DigestAlgorithm, NoncesAreUnpredictableButSeedStable)
{
    CDigestMD5 md5;
    CDigestSHA256 sha256;
    std::string a, b;
    // An empty seed must give a different nonce at each call, while equal seeds must give equal
    // nonces. The lengths are those of the hash in hex: 32 for MD5, 64 for SHA-256.
    md5.createNonce("", a);
    md5.createNonce("", b);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    sha256.createNonce("12345127.0.0.1", a);
    sha256.createNonce("12345127.0.0.1", b);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a, b);
    // Not the plain hash of the seed: outsiders cannot work it out.
    EXPECT_NE(a, hash256(std::string("12345127.0.0.1")));
}

// An SM3 Digest response worked out step by step with the openssl tool.
TEST(DigestAlgorithm, Sm3ResponseMatchesOpenssl)
{
    if (!AuthTest::haveProgram("openssl"))
        FLUMEN_SKIP_OR_FAIL() << "openssl not installed";
    auto sm3 = [](const std::string& text) {
        return AuthTest::runCommand("printf '%s' '" + text + "' | openssl dgst -sm3 -r").substr(0, 64);
    };
    const std::string ha1 = sm3("admin:Login to TestDevice:s3cret!pw");
    const std::string ha2 = sm3("DESCRIBE:rtsp://127.0.0.1/live/ch01");
    // The hashed order is HA1, nonce, count, cnonce, qop, HA2, joined by colons. A swap of any two
    // would give another digest, so this line fixes the order calcResponse must use.
    const std::string expected = sm3(ha1 + ":n0nce:00000001:c0nce:auth:" + ha2);
    CDigestSM3 algorithm;
    std::string myHa1, myHa2, response;
    algorithm.calcHA1("admin", "Login to TestDevice", "s3cret!pw", "", "", "", myHa1);
    algorithm.calcHA2("DESCRIBE", "rtsp://127.0.0.1/live/ch01", "", "auth", myHa2, true);
    algorithm.calcResponse(myHa1, "n0nce", "00000001", "c0nce", "auth", myHa2, response);
    EXPECT_EQ(response, expected);
}
