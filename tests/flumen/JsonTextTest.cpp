// The one reader of outside JSON: text the JSON library would throw on, text
// past the nesting or size cap, and text that only looks deep (brackets in
// strings and comments) each get a plain answer, never an exception.
#include "Config/JsonRead.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace Ostrel::Flumen;

namespace {

// The pieces one after the other (appended: GCC 12 misreads a literal put
// before a temporary string).
std::string joined(std::initializer_list<std::string> pieces)
{
    std::string text;
    for (const std::string& piece : pieces)
        text += piece;
    return text;
}

std::string nested(int depth, char open, char close, const std::string& inner = "1")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    return text + inner + std::string(static_cast<size_t>(depth), close);
}

TEST(JsonText, NestingAndSizeCapsFailTheParseWithoutThrowing)
{
    const int cap = JsonRead::peerJsonLimits.maxDepth;
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    } cases[] = {
        {"arrays at the cap", nested(cap, '[', ']'), true},
        {"objects at the cap", nested(cap, '{', '}'), true},
        {"arrays one past the cap", nested(cap + 1, '[', ']'), false},
        {"objects one past the cap", nested(cap + 1, '{', '}'), false},
        {"65 deep, where the library throws at its limit of 64", nested(65, '{', '}'), false},
        {"5000 deep, past the library's default limit", nested(5000, '[', ']'), false},
        {"5000 opened, never closed", std::string(5000, '['), false},
        {"brackets inside a string", joined({"{\"a\":\"", std::string(5000, '['), "\\\"[\"}"}), true},
        {"brackets inside comments", joined({"// ", std::string(100, '{'), "\n/* ", std::string(100, '['), " */ [1]"}),
         true},
        {"an unclosed string", joined({"[\"", std::string(100, '[')}), false},
        {"longer than the size cap", joined({"\"", std::string(JsonRead::peerJsonLimits.maxBytes, 'x'), "\""}), false},
        {"not JSON", "{\"a\":", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        Json::Value value(1);
        std::string why;
        EXPECT_EQ(JsonRead::parseText(c.text, value, &why), c.reads) << c.name << ": " << why;
        EXPECT_EQ(value.isNull(), !c.reads) << c.name;
        EXPECT_EQ(why.empty(), c.reads) << c.name;
    }
}

TEST(JsonText, CallersSetTheirOwnCaps)
{
    Json::Value value;
    std::string why;
    const std::string deep = nested(40, '[', ']');
    EXPECT_FALSE(JsonRead::parseText(deep, value, &why));
    EXPECT_NE(why.find("nested deeper than"), std::string::npos) << why;
    EXPECT_TRUE(JsonRead::parseText(deep, value, &why, JsonRead::hostJsonLimits)) << why;
    EXPECT_FALSE(JsonRead::parseText(nested(5000, '[', ']'), value, &why, JsonRead::hostJsonLimits));
    EXPECT_FALSE(JsonRead::parseText(R"({"a":[1,2]})", value, &why, JsonRead::JsonLimits{8, 32}));
    EXPECT_NE(why.find("longer than 8 bytes"), std::string::npos) << why;
    ASSERT_TRUE(JsonRead::parseText(R"({"a":[1,2]})", value));
    EXPECT_EQ(value["a"].size(), 2u);
}

} // namespace
