/*
 * Checks the CORS policy from the setting's text to the lines of a reply. CCorsPolicy::parse turns
 * the text into an any-origin flag and a list of named origins, and replyHeaders and
 * preflightHeaders choose their lines by the request's origin. The rows compare whole strings, so
 * the order of the headers and their line ends count too. The last test covers the step before:
 * the HTTP parser handing over the Origin value.
 */
#include "Http/Protocol/Cors.h"
#include "Http/Protocol/HttpMsgParser.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

constexpr const char* allowAny = "Access-Control-Allow-Origin: *\r\n";
constexpr const char* expose =
    "Access-Control-Expose-Headers: WWW-Authenticate, Content-Length, Content-Range, Server\r\n";
// Tells caches that the reply depends on the Origin header, so that one page's answer is not
// served to another.
constexpr const char* vary = "Vary: Origin\r\n";

CCorsPolicy policyOf(const char* text)
{
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    CCorsPolicy p;
    EXPECT_EQ(CCorsPolicy::parse(text, p), CorsSettingError::ok) << text;
    return p;
}

TEST(Cors, SettingTexts)
{
    struct Row {
        const char* text;
        int error;
        bool any;
        std::vector<std::string> named;
    };
    // Commas and blanks both separate entries, and a text of separators alone allows nobody. "*"
    // may stand beside named origins. Names are kept in lower case. An entry is scheme, host and
    // optional port: a path, even a lone "/", user info or a port outside 1 to 65535 refuses the
    // text.
    const Row rows[] = {
        {"*", CorsSettingError::ok, true, {}},
        {"", CorsSettingError::ok, false, {}},
        {"  ,, ", CorsSettingError::ok, false, {}},
        {"http://App.Example:8080", CorsSettingError::ok, false, {"http://app.example:8080"}},
        // The default port is what a browser leaves out.
        {"https://a.example:443, http://b:80", CorsSettingError::ok, false, {"https://a.example", "http://b"}},
        {"* http://127.0.0.1:9000", CorsSettingError::ok, true, {"http://127.0.0.1:9000"}},
        {"http://[::1]:8000", CorsSettingError::ok, false, {"http://[::1]:8000"}},
        {"null", CorsSettingError::notAnOrigin, false, {}},
        {"ftp://a", CorsSettingError::notAnOrigin, false, {}},
        {"http://a/", CorsSettingError::notAnOrigin, false, {}},
        {"http://a:0", CorsSettingError::notAnOrigin, false, {}},
        {"http://a:65536", CorsSettingError::notAnOrigin, false, {}},
        {"http://a:8x", CorsSettingError::notAnOrigin, false, {}},
        {"http://", CorsSettingError::notAnOrigin, false, {}},
        {"http://[]", CorsSettingError::notAnOrigin, false, {}},
        {"http://user@a", CorsSettingError::notAnOrigin, false, {}},
        {"http://a\r\nX: y", CorsSettingError::notAnOrigin, false, {}},
    };
    for (const Row& r : rows) {
        CCorsPolicy p;
        ASSERT_EQ(CCorsPolicy::parse(r.text, p), r.error) << r.text;
        if (r.error != CorsSettingError::ok) {
            // A refused text leaves the policy as it was.
            EXPECT_TRUE(p.anyOrigin());
            // A fresh policy allows any origin and names none, so these two values show that parse
            // changed nothing.
            EXPECT_TRUE(p.namedOrigins().empty());
            continue;
        }
        EXPECT_EQ(p.anyOrigin(), r.any) << r.text;
        EXPECT_EQ(p.namedOrigins(), r.named) << r.text;
    }
}

TEST(Cors, SettingCaps)
{
    CCorsPolicy p;
    EXPECT_EQ(CCorsPolicy::parse(std::string(CCorsPolicy::maxText + 1, '*'), p), CorsSettingError::tooLong);
    // The scheme's 7 characters come on top of maxOrigin, which puts this single entry over the
    // cap for one origin.
    EXPECT_EQ(CCorsPolicy::parse("http://" + std::string(CCorsPolicy::maxOrigin, 'a'), p), CorsSettingError::tooLong);
    std::string many;
    // Runs up to and including maxEntries, so there is one entry too many; the names all differ,
    // so none could be merged as a duplicate.
    for (size_t i = 0; i <= CCorsPolicy::maxEntries; ++i)
        many += "http://h" + std::to_string(i) + ' ';
    EXPECT_EQ(CCorsPolicy::parse(many, p), CorsSettingError::tooMany);
}

TEST(Cors, ReplyHeaders)
{
    const std::string named = "Access-Control-Allow-Origin: http://app.example:8080\r\n"
                              "Access-Control-Allow-Credentials: true\r\n";
    struct Row {
        const char* setting;
        const char* origin;
        std::string lines;
    };
    // A named origin gets itself back, in lower case, with credentials allowed; "*" comes without
    // them, as browsers refuse that pair. Vary appears as soon as the setting names an origin,
    // even when the request's origin does not match, because another origin would get another
    // answer. With "*" alone, or nobody allowed, the answer is the same for all and Vary is left
    // out.
    const Row rows[] = {
        // What HTTP-FLV and the signalling sent before: any page may read.
        {"*", "", std::string(allowAny) + expose},
        {"*", "http://other:1", std::string(allowAny) + expose},
        {"*", "null", std::string(allowAny) + expose},
        {"", "http://other:1", ""},
        {"", "", ""},
        {"http://app.example:8080", "http://app.example:8080", named + expose + vary},
        {"http://app.example:8080", "HTTP://APP.example:8080", named + expose + vary},
        // Exact: another port, scheme or host, a longer or shorter name is another page.
        {"http://app.example:8080", "http://app.example:8081", vary},
        {"http://app.example:8080", "https://app.example:8080", vary},
        {"http://app.example:8080", "http://app.example", vary},
        {"http://app.example:8080", "http://app.example:80800", vary},
        {"http://app.example:8080", "http://evil.app.example:8080", vary},
        {"http://app.example:8080", "http://app.example:8080\r\nX-Injected: 1", vary},
        {"http://app.example:8080", "", vary},
        {"http://app.example:8080", "null", vary},
        {"* http://app.example:8080", "http://app.example:8080", named + expose + vary},
        {"* http://app.example:8080", "http://other:1", std::string(allowAny) + expose + vary},
    };
    for (const Row& r : rows)
        EXPECT_EQ(policyOf(r.setting).replyHeaders(r.origin), r.lines) << r.setting << " / " << r.origin;
}

TEST(Cors, PreflightHeaders)
{
    const std::string tail = "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                             "Access-Control-Allow-Headers: Authorization, Range, Content-Type, Cache-Control, "
                             "X-Requested-With, X-Proxy-Authorization, Origin, Referer, Accept-Encoding\r\n" +
                             std::string(expose) + "Access-Control-Max-Age: 600\r\n";
    struct Row {
        const char* setting;
        const char* origin;
        std::string lines;
    };
    // A refused origin gets none of the tail, at most Vary. For an allowed one Vary comes last,
    // after the max age, which lets a browser reuse the answer for 600 s, or ten minutes.
    const Row rows[] = {
        {"*", "http://other:1", allowAny + tail},
        {"https://a.example", "https://a.example",
         "Access-Control-Allow-Origin: https://a.example\r\nAccess-Control-Allow-Credentials: true\r\n" + tail +
             vary},
        {"https://a.example", "https://b.example", vary},
        {"", "https://b.example", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(policyOf(r.setting).preflightHeaders(r.origin, "GET, HEAD, OPTIONS"), r.lines)
            << r.setting << " / " << r.origin;
}

TEST(Cors, ParserKeepsTheOrigin)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("OPTIONS /live/1.m3u8 HTTP/1.1\r\nHost: d:8080\r\nOrigin: http://app:9000\r\n"
                      "Access-Control-Request-Method: GET\r\n\r\n"),
              0);
    std::string origin;
    ASSERT_EQ(p.getField("Origin", origin), 0);
    // The value holds colons of its own, so only the first one on the line may end the field name;
    // the blank after it is dropped.
    EXPECT_EQ(origin, "http://app:9000");
    EXPECT_EQ(p.head().method, "OPTIONS");
}

} // namespace
