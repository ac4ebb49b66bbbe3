#include "AuthCenter/AuthParams.h"

#include <gtest/gtest.h>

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
