/*
 * Pins the exact bytes CHttpHelper produces, since peers and callers see them unchanged. Heads and
 * body are first collected in the helper, then getRequest and getResponse append the finished text
 * to a string, while getReply takes its parts as arguments and fills a media frame. A failing call
 * returns -1 and leaves its output as it was.
 */
#include "Http/Protocol/HttpHelper.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

// Each text starts with its own code, so it can follow "HTTP/1.1 " as it stands. The wording is
// compared letter by letter.
TEST(HttpHelper, StatusTableHasItsFortyTwoRows)
{
    const std::pair<int, const char*> rows[] = {
        {100, "100 Continue"}, {101, "101 Switching Procotols"}, {200, "200 OK"}, {201, "201 Created"},
        {202, "202 Accepted"}, {203, "203 Non Authoratative"}, {204, "204 No Content"},
        {205, "205 Reset Content"}, {206, "206 Partial Content"}, {300, "300 Multiple Choices"},
        {301, "301 Moved Permanently"}, {302, "302 Found"}, {303, "303 See Other"}, {304, "304 Not Modified"},
        {305, "305 Use Proxy"}, {306, "306 Unused 3xx"}, {307, "307 Temporary Redirect"},
        {400, "400 Bad Request"}, {401, "401 Unauthorized"}, {402, "402 Payment Reqd"}, {403, "403 Forbidden"},
        {404, "404 Not Found"}, {405, "405 Method Not Allowed"}, {406, "406 Not Acceptable"},
        {407, "407 Proxy Auth Reqd"}, {408, "408 Request Timeout"}, {409, "409 Conflict"}, {410, "410 Gone"},
        {411, "411 Length Required"}, {412, "412 Precondition Failed"}, {413, "413 Req Entity Too Large"},
        {414, "414 Req Uri Too Long"}, {415, "415 Unsupported Media Type"},
        {416, "416 Request Range Not Satisfiable"}, {417, "417 Expectation Failed"},
        {461, "461 Unsupported transport"}, {500, "500 Internal Server Error"}, {501, "501 Not Implemented"},
        {502, "502 Bad Gateway"}, {503, "503 Service Unavailable"}, {504, "504 Gateway Timeout"},
        {505, "505 Http Version Not Supported"},
    };
    // Together with the loop this fixes the whole table: 42 entries, and each of the 42 different
    // codes below is found, so there is no room for another.
    ASSERT_EQ(httpStatusTable().size(), 42u);
    for (const auto& [code, text] : rows) {
        ASSERT_NE(httpStatusText(code), nullptr) << code;
        EXPECT_STREQ(httpStatusText(code), text);
    }
    // A code outside the table gives null, and for this same 418 getReply and getResponse return
    // -1 further down.
    EXPECT_EQ(httpStatusText(418), nullptr);
}

TEST(HttpHelper, MethodNumbers)
{
    const char* names[] = {"POST", "GET", "PUT", "DELETE", "OPTIONS", "PLAY", "ANNOUNCE"};
    // The position in the list is the method number, so inserting a name anywhere but at the end
    // would shift the numbers callers use.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(CHttpHelper::getMethodName(i), names[i]);
    EXPECT_EQ(CHttpHelper::getMethodName(7), "");
    EXPECT_EQ(HttpMethod::get, 1);
    EXPECT_EQ(HttpMethod::announce, 6);
}

TEST(HttpHelper, ResponseWithBodyByteForByte)
{
    CHttpHelper h;
    ASSERT_EQ(h.appendHead("Session-Id", "77"), 0);
    ASSERT_EQ(h.appendHead("User-Agent", "dev"), 0);
    ASSERT_EQ(h.appendBody("abc"), 0);
    std::string out;
    ASSERT_EQ(h.getResponse(200, out), 0);
    // Cache-Control and Private-Length were not set by the test. The helper adds them, the latter
    // from the 3 bytes of body, and sorts them in among the given heads.
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nPrivate-Length: 3\r\nSession-Id: 77\r\n"
                   "User-Agent: dev\r\n\r\nabc");
    // A second call appends the same reply, still with one Cache-Control.
    std::string twice = out;
    ASSERT_EQ(h.getResponse(200, twice), 0);
    EXPECT_EQ(twice, out + out);
}

// Order is by byte value, so every capital comes before every small letter, and Content-Type and
// content-type are two separate entries. A Private-Length set by the caller is sent as given, here
// as "v".
TEST(HttpHelper, HeadersSortByBytes)
{
    CHttpHelper h;
    for (const char* name : {"x-desc", "User-Agent", "Session-Id", "Private-Length", "Content-Type", "Connection",
                             "content-type"})
        ASSERT_EQ(h.appendHead(name, "v"), 0) << name;
    std::string out;
    ASSERT_EQ(h.getResponse(404, out), 0);
    EXPECT_EQ(out, "HTTP/1.1 404 Not Found\r\nCache-Control: no-cache\r\nConnection: v\r\nContent-Type: v\r\n"
                   "Private-Length: v\r\nSession-Id: v\r\nUser-Agent: v\r\ncontent-type: v\r\nx-desc: v\r\n\r\n");
}

TEST(HttpHelper, RequestByteForByte)
{
    CHttpHelper h;
    ASSERT_EQ(h.setHost("10.0.0.1", 554), 0);
    std::string out;
    ASSERT_EQ(h.getRequest(HttpMethod::play, "/live/1", out), 0);
    // A request gets a default User-Agent but, unlike a response, no Cache-Control.
    EXPECT_EQ(out, "PLAY /live/1 HTTP/1.1\r\nHost: 10.0.0.1:554\r\nUser-Agent: HTTP Helper/1.0\r\n\r\n");
    std::string kept = "x";
    // 7 is one past the last method. The output string must not receive half a request.
    EXPECT_EQ(h.getRequest(7, "/live/1", kept), -1);
    EXPECT_EQ(kept, "x");
}

TEST(HttpHelper, HeadEntries)
{
    CHttpHelper h;
    EXPECT_EQ(h.appendHead("", "v"), -1);
    EXPECT_EQ(h.appendHead("A", ""), -1);
    ASSERT_EQ(h.appendHead("WWW-Authenticate", "Digest one"), 0);
    // A name can be added only once with appendHead. A second field of the same name takes
    // appendHeadEx, and updateHead and getHead then work on the first of the two.
    EXPECT_EQ(h.appendHead("WWW-Authenticate", "Basic two"), -1);
    ASSERT_EQ(h.appendHeadEx("WWW-Authenticate", "Basic two"), 0);
    ASSERT_EQ(h.updateHead("WWW-Authenticate", "Digest three"), 0);
    std::string value;
    h.getHead("WWW-Authenticate", value);
    EXPECT_EQ(value, "Digest three");
    std::string none = "untouched";
    // An absent name leaves the variable alone, so a caller has to start with a value it can
    // recognise.
    h.getHead("Absent", none);
    EXPECT_EQ(none, "untouched");
    ASSERT_EQ(h.appendBody("123"), 0);
    // Bodies are joined in call order: 3 and 4 bytes give the Private-Length of 7 below. An empty
    // piece is refused.
    ASSERT_EQ(h.appendBody("4567"), 0);
    EXPECT_EQ(h.appendBody(""), -1);
    std::string out;
    ASSERT_EQ(h.getResponse(401, out), 0);
    EXPECT_EQ(out, "HTTP/1.1 401 Unauthorized\r\nCache-Control: no-cache\r\nPrivate-Length: 7\r\n"
                   "WWW-Authenticate: Digest three\r\nWWW-Authenticate: Basic two\r\n\r\n1234567");
}

TEST(HttpHelper, SetHost)
{
    CHttpHelper h;
    EXPECT_EQ(h.setHost("", 80), -1);
    EXPECT_EQ(h.setHost("a", -1), -1);
    ASSERT_EQ(h.setHost("cam", 0), 0);
    // A second host is not an error, but the first one stays. Port 0 is accepted and written out
    // like any other.
    EXPECT_EQ(h.setHost("other", 80), 0);
    std::string host;
    h.getHead("Host", host);
    EXPECT_EQ(host, "cam:0");
}

// Copies by size(), so the zero byte that getReply puts behind the data does not show up in the
// text.
std::string frameText(const Corsa::CMediaFrame& f)
{
    return std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size());
}

TEST(HttpHelper, ReplyFrames)
{
    CHttpHelper h;
    Corsa::CMediaFrame f;
    ASSERT_EQ(h.getReply(200, true, 5, "video/x-flv", "Access-Control-Allow-Origin: *\r\n", "hello", f), 0);
    // Content-Range names the last byte by its position, so a length of 5 gives 0-4/5. The
    // caller's heads come right after the length.
    EXPECT_EQ(frameText(f), "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 5\r\n"
                            "Access-Control-Allow-Origin: *\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n"
                            "Content-Range: bytes 0-4/5\r\n\r\nhello");
    // The byte behind the data is zero and not counted in the size, so the frame can also be read
    // as a C string.
    EXPECT_EQ(f.getBuffer()[f.size()], 0);

    Corsa::CMediaFrame announced;
    // A length without a body is allowed: the head announces 5 bytes that are not in this frame.
    ASSERT_EQ(h.getReply(200, false, 5, nullptr, nullptr, nullptr, announced), 0);
    EXPECT_EQ(frameText(announced), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n"
                                    "Cache-Control: no-cache\r\nContent-Range: bytes 0-4/5\r\n\r\n");

    // An error reply without a body says so: the client need not wait for the close.
    Corsa::CMediaFrame refused;
    ASSERT_EQ(h.getReply(404, false, 0, nullptr, nullptr, nullptr, refused), 0);
    EXPECT_EQ(frameText(refused), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n"
                                  "Cache-Control: no-cache\r\n\r\n");
    Corsa::CMediaFrame streamed;
    // Length 0 means different things by status. A 200 leaves the Content-Length out, as the size
    // of a stream is not known beforehand, while the 404 above states 0.
    ASSERT_EQ(h.getReply(200, true, 0, "video/x-flv", nullptr, nullptr, streamed), 0);
    EXPECT_EQ(frameText(streamed).find("Content-Length"), std::string::npos);

    // The extra head stays in the helper and goes into each later reply until it is replaced,
    // placed behind the heads passed to the call.
    h.extraHead() = "WWW-Authenticate: Basic realm=\"r\"\r\n";
    Corsa::CMediaFrame upgrade;
    // A 101 carries neither length nor Connection nor Cache-Control of the helper's own, so the
    // caller must pass whatever the upgrade needs.
    ASSERT_EQ(h.getReply(101, true, 0, nullptr, "Upgrade: websocket\r\n", nullptr, upgrade), 0);
    EXPECT_EQ(frameText(upgrade), "HTTP/1.1 101 Switching Procotols\r\nUpgrade: websocket\r\n"
                                  "WWW-Authenticate: Basic realm=\"r\"\r\n\r\n");

    // Heads longer than the usual reply's room arrive whole and in order.
    const std::string longHeads = "X-Long: " + std::string(700, 'a') + "\r\n";
    // This assignment replaces the WWW-Authenticate line. The two long heads come to 710 and 311
    // bytes.
    h.extraHead() = "X-After: " + std::string(300, 'b') + "\r\n";
    Corsa::CMediaFrame tall;
    ASSERT_EQ(h.getReply(404, true, 3, "text/plain", longHeads.c_str(), "abc", tall), 0);
    EXPECT_EQ(frameText(tall), "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n" + longHeads +
                                   h.extraHead() +
                                   "Connection: keep-alive\r\nCache-Control: no-cache\r\n"
                                   "Content-Range: bytes 0-2/3\r\n\r\nabc");
    EXPECT_EQ(tall.getBuffer()[tall.size()], 0);

    Corsa::CMediaFrame untouched;
    EXPECT_EQ(h.getReply(418, true, 0, nullptr, nullptr, nullptr, untouched), -1);
    // On an unknown status the frame is not even allocated, so valid() tells a caller that there
    // is nothing to send.
    EXPECT_FALSE(untouched.valid());
    std::string out;
    EXPECT_EQ(h.getResponse(418, out), -1);
    EXPECT_TRUE(out.empty());
}

TEST(HttpHelper, ContentFromUrl)
{
    CHttpHelper h;
    std::string content;
    ASSERT_EQ(h.getContentFromUrl("http://10.0.0.2:8080/hls/live.m3u8?token=1", content), 0);
    EXPECT_EQ(content, "/hls/live.m3u8?token=1");
    ASSERT_EQ(h.getContentFromUrl("https://cam.example/a/b", content), 0);
    EXPECT_EQ(content, "/a/b");
    content = "kept";
    // A URL without a path succeeds but writes nothing, so the return value alone does not say
    // that content was set.
    ASSERT_EQ(h.getContentFromUrl("http://10.0.0.2:8080", content), 0);
    EXPECT_EQ(content, "kept");
    // Only the http and https forms are accepted in these checks. Another scheme is an error, and
    // the earlier content survives.
    EXPECT_EQ(h.getContentFromUrl("rtsp://x/y", content), -1);
    EXPECT_EQ(content, "kept");
}

} // namespace
