#include "AuthCenter/AuthParams.h"

#include <gtest/gtest.h>

#include <random>

using namespace Ostrel::Flumen;

TEST(AuthParams, ReadsWholeNamesAndQuotedStrings)
{
    struct Case {
        const char* text;
        const char* name;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"Digest cnonce=\"c1\", nonce=\"n1\"", "nonce", true, "n1"},
        {"Digest cnonce=\"c1\"", "nonce", false, ""},
        {"Digest realm=\"a, b\", nonce=x", "realm", true, "a, b"},
        {"Digest realm=\"a, b\", nonce=x", "nonce", true, "x"},
        {"Digest username=\"say \\\"hi\\\"\"", "username", true, "say \"hi\""},
        {"Digest NONCE=abc  , qop=auth", "nonce", true, "abc"},
        {"Digest qop=auth", "qop", true, "auth"},
        {"realm=\"r\"", "realm", true, "r"},
        {"Digest realm=\"unterminated", "realm", true, "unterminated"},
        {"Digest realm=", "realm", true, ""},
        {"Digest , , realm=r", "realm", true, "r"},
        {"Digest garbage, realm=r", "realm", true, "r"},
        {"Digest username=\"realm=evil\", realm=good", "realm", true, "good"},
        {"", "realm", false, ""},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(readAuthParam(c.text, c.name, value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(AuthParams, SchemeWord)
{
    EXPECT_EQ(authScheme("Digest realm=x"), "Digest");
    EXPECT_EQ(authScheme("  basic abc=="), "basic");
    EXPECT_EQ(authScheme("realm=x"), "");
    EXPECT_EQ(authScheme(""), "");
}

// Hostile texts from the network: every reader returns, none reads past
// the text (the sanitizer builds catch that).
TEST(AuthParams, ArbitraryTextIsSafe)
{
    std::mt19937 random(7);
    const char alphabet[] = "ab=\",\\ \t\r\nDigestBasicnonce";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t length = random() % 48;
        for (size_t i = 0; i < length; ++i)
            text.push_back(round % 3 ? alphabet[random() % (sizeof alphabet - 1)] : char(random() % 256));
        std::string value;
        readAuthParam(text, "nonce", value);
        readAuthParam(text, "realm", value);
        authScheme(text);
    }
}
