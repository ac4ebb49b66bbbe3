// The tunnel's opening requests byte for byte, and how the server's answer
// head is judged.
#include "Rtsp/Client/RtspOverHttpClientText.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

// Compares the whole heads, so the order of the header lines counts too. The cookie must be the
// same in both, since it is what lets a server join the two connections into one tunnel.
TEST(TunnelText, GetAndPostHeadsCarryThePathAndTheSameCookie)
{
    std::string get, post;
    ASSERT_TRUE(buildTunnelRequest(true, "path?x=1", "q83vEjRWeJA=", get));
    ASSERT_TRUE(buildTunnelRequest(false, "path?x=1", "q83vEjRWeJA=", post));
    EXPECT_EQ(get, "GET /path?x=1 HTTP/1.0\r\n"
                   "User-Agent: RtspClient/3.0\r\n"
                   "x-sessioncookie: q83vEjRWeJA=\r\n"
                   "Accept: application/x-rtsp-tunnelled\r\n"
                   "Pragma: no-cache\r\n"
                   "Cache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(post, "POST /path?x=1 HTTP/1.0\r\n"
                    "User-Agent: RtspClient/3.0\r\n"
                    "x-sessioncookie: q83vEjRWeJA=\r\n"
                    "Content-Type: application/x-rtsp-tunnelled\r\n"
                    "Pragma: no-cache\r\n"
                    "Content-Length: 32767\r\n"
                    "Cache-Control: no-cache\r\n\r\n");
    // An empty path still needs the slash, or the request line would have no target.
    ASSERT_TRUE(buildTunnelRequest(true, "", "c", get));
    EXPECT_EQ(get.substr(0, get.find("\r\n")), "GET / HTTP/1.0");
}

TEST(TunnelText, PathsThatWouldBreakTheRequestLineAreRefused)
{
    // Stays the same through all the refusals below: a refused request must not write to its
    // output.
    std::string out = "untouched";
    // A space would split the request line, and a CR or LF would end it and let the rest pass as a
    // header of its own.
    for (const char* content : {"a b", "a\r\nX-Injected: 1", "a\nb", "tab\there", "del\x7f"}) {
        EXPECT_FALSE(buildTunnelRequest(true, content, "cookie", out)) << content;
        EXPECT_FALSE(buildTunnelRequest(false, content, "cookie", out)) << content;
    }
    // The cookie is checked as well: neither an empty one nor one with a space is taken.
    EXPECT_FALSE(buildTunnelRequest(true, "ok", "", out));
    EXPECT_FALSE(buildTunnelRequest(true, "ok", "two words", out));
    EXPECT_EQ(out, "untouched");
}

// The status must have exactly three digits: "200" without a reason phrase counts, while 20 and
// 2000 give -1, as do another protocol's name, a version that is no number and an empty head.
TEST(TunnelText, AnswerStatusLines)
{
    struct Case {
        const char* head;
        int status;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", 200},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", 404},
        {"HTTP/1.0 200\r\n\r\n", 200},
        {"HTTP/1.0 20 OK\r\n\r\n", -1},
        {"HTTP/1.0 2000 OK\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\n\r\n", -1},
        {"SSH-2.0-OpenSSH\r\n\r\n", -1},
        {"HTTP/x.0 200 OK\r\n\r\n", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tunnelAnswerStatus(c.head), c.status) << c.head;
}

// Judges a head that is still arriving: any beginning of an HTTP answer passes, even nothing at
// all, and the first differing character refuses it. Case matters, so "http" fails.
TEST(TunnelText, PartialAnswerMustStillLookLikeHttp)
{
    EXPECT_TRUE(tunnelAnswerMayStart(""));
    EXPECT_TRUE(tunnelAnswerMayStart("HT"));
    EXPECT_TRUE(tunnelAnswerMayStart("HTTP/1.0 2"));
    EXPECT_FALSE(tunnelAnswerMayStart("SSH-2"));
    EXPECT_FALSE(tunnelAnswerMayStart("RTSP/1.0 200"));
    EXPECT_FALSE(tunnelAnswerMayStart("http/1.0 200"));
}

// The cookie holds +, / and =, so the masking must take it as plain text and cover it up to the
// line end.
TEST(TunnelText, TheCookieNeverReachesTheLog)
{
    std::string get;
    ASSERT_TRUE(buildTunnelRequest(true, "cam", "q83vEjRWeJA+/w==", get));
    const std::string logged = tunnelLoggableRequest(get, "q83vEjRWeJA+/w==");
    EXPECT_EQ(logged.find("q83vEjRWeJA"), std::string::npos) << logged;
    EXPECT_NE(logged.find("x-sessioncookie: ***\r\n"), std::string::npos) << logged;
    // With an empty cookie there is nothing to mask and the text comes back unchanged.
    EXPECT_EQ(tunnelLoggableRequest("no cookie here", ""), "no cookie here");
}
