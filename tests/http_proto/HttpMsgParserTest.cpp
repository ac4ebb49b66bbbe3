#include "Http/Protocol/HttpMsgParser.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

std::string field(CHttpMsgParser& p, const char* name)
{
    std::string v;
    EXPECT_EQ(p.getField(name, v), 0) << name;
    return v;
}

TEST(HttpMsgParser, ErrorCodesKeepTheirNumbers)
{
    EXPECT_EQ(HttpParseError::ok, 0);
    EXPECT_EQ(HttpParseError::noRecords, 1);
    EXPECT_EQ(HttpParseError::lineUnfinished, 2);
    EXPECT_EQ(HttpParseError::lineTooLong, 3);
    EXPECT_EQ(HttpParseError::badHeaderName, 4);
    EXPECT_EQ(HttpParseError::badHeadEnd, 5);
    EXPECT_EQ(HttpParseError::headTooLong, 6);
    EXPECT_EQ(HttpParseError::unknownField, 7);
}

TEST(HttpMsgParser, RequestLineAndHost)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("GET /a?b=1 HTTP/1.1\r\nHost: 10.1.2.3:8080\r\n\r\n"), 0);
    EXPECT_EQ(field(p, "Method"), "GET");
    EXPECT_EQ(field(p, "Uri"), "/a?b=1");
    EXPECT_EQ(field(p, "Http-Version"), "HTTP/1.1");
    EXPECT_EQ(field(p, "Host"), "http://10.1.2.3:8080");
    EXPECT_EQ(field(p, "Status"), "0");
    EXPECT_EQ(p.getStatusCode(), 0u);
}

// One parser read again: nothing of the longer message before it, fields
// or bytes past the new head's end, shows through.
TEST(HttpMsgParser, SecondMessageSeesNothingOfTheFirst)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("GET /first/long/path HTTP/1.1\r\nUser-Agent: agent\r\nRange: bytes=0-\r\nCseq: 9\r\n"
                      "Connection: close\r\n\r\n"),
              0);
    ASSERT_EQ(field(p, "User-Agent"), "agent");
    ASSERT_EQ(p.parse("GET /b HTTP/1.1\r\n\r\n"), 0);
    EXPECT_EQ(field(p, "Uri"), "/b");
    for (const char* name : {"User-Agent", "Range", "Cseq", "Connection"}) EXPECT_EQ(field(p, name), "") << name;
    // A head cut short after it reads no line of the one before.
    EXPECT_EQ(p.parse("GET /c HTTP/1.1\r\nCseq: 1\r\n"), 0);
    EXPECT_EQ(field(p, "Uri"), "/c");
    EXPECT_EQ(field(p, "User-Agent"), "");
    // Nor does a message refused before its first line is read.
    for (const std::string& refused : {std::string(), std::string("GET /d HTTP/1.1\r\n"),
                                       "GET /e HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n"}) {
        ASSERT_EQ(p.parse("GET /kept HTTP/1.1\r\nCseq: 2\r\n\r\n"), 0);
        EXPECT_NE(p.parse(refused), 0) << refused.size();
        EXPECT_EQ(field(p, "Uri"), "") << refused.size();
        EXPECT_EQ(field(p, "Cseq"), "") << refused.size();
    }
}

TEST(HttpMsgParser, OtherMethodsLeaveMethodEmpty)
{
    for (const char* m : {"PLAY", "ANNOUNCE"}) {
        CHttpMsgParser p;
        ASSERT_EQ(p.parse(std::string(m) + " /live/1 HTTP/1.1\r\nCseq: 2\r\n\r\n"), 0);
        EXPECT_EQ(field(p, "Method"), "");
        EXPECT_EQ(field(p, "Uri"), "/live/1");
        EXPECT_EQ(field(p, "Http-Version"), "HTTP/1.1");
        EXPECT_EQ(field(p, "Cseq"), "2");
    }
}

TEST(HttpMsgParser, ReplyWithTwoChallenges)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("HTTP/1.1 401 Unauthorized\r\n"
                      "WWW-Authenticate: Digest realm=\"x\", nonce=\"1\"\r\n"
                      "WWW-Authenticate: Basic realm=\"x\"\r\n\r\n"),
              0);
    EXPECT_EQ(p.getStatusCode(), 401u);
    EXPECT_EQ(field(p, "Status-Text"), "Unauthorized");
    EXPECT_EQ(field(p, "Http-Version"), "HTTP/1.1");
    std::list<std::string> all, digest, basic, wsse{"keep"};
    EXPECT_EQ(p.getAuthenticateList("WWW-Authenticate", all), 0);
    EXPECT_EQ(p.getAuthenticateList("WWW-Authenticate-Digest", digest), 0);
    EXPECT_EQ(p.getAuthenticateList("www-authenticate-basic", basic), 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.front(), "Digest realm=\"x\", nonce=\"1\"");
    ASSERT_EQ(digest.size(), 1u);
    ASSERT_EQ(basic.size(), 1u);
    EXPECT_EQ(basic.front(), "Basic realm=\"x\"");
    EXPECT_EQ(field(p, "WWW-Authenticate"), all.front());
    EXPECT_EQ(p.getAuthenticateList("WWW-Other", wsse), 7);
    EXPECT_EQ(wsse.front(), "keep");
}

TEST(HttpMsgParser, StatusLineWithoutText)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("HTTP/1.1 204\r\nX: y\r\n\r\n"), 0);
    EXPECT_EQ(p.getStatusCode(), 204u);
    EXPECT_EQ(field(p, "Status-Text"), "");
}

struct HeaderCase {
    const char* header;  // one header line without its CR LF
    const char* name;    // field asked
    const char* value;   // answer
};

TEST(HttpMsgParser, HeaderTable)
{
    const HeaderCase cases[] = {
        {"content_length: 12", "Content-Length", "12"},
        {"CONTENT-LENGTH: 99999999999", "Content-Length", "4294967295"},
        {"Accpet-Sdp: yes", "Accept-Sdp", "yes"},
        {"Accept-Sdp: yes", "Accpet-Sdp", ""},
        {"Connection: Upgrade", "Connection", ""},
        {"Connection: Keep-Alive", "Connection", "Keep-Alive"},
        {"Expect: 100-CONTINUE", "Expect", "100-continue"},
        {"X-Unknown: 1", "Content-Length", "0"},
        {"Private-Length: 5", "Private-Length", "5"},
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"x-pcs-request-id: r1", "x-pcs-request-id", "r1"},
        {"Speed: 2.0", "Speed", "2.0"},
        {"User-Agent: \"quoted\"", "User-Agent", "quoted\""},
        {"Content-Transfer-Encoding: binary", "Content-Transfer-Encoding", "binary"},
        {"Content-ID: <a>", "Content-ID", "<a>"},
        {"Range: npt=0-   ", "Range", "npt=0-"},
    };
    for (const HeaderCase& c : cases) {
        CHttpMsgParser p;
        ASSERT_EQ(p.parse(std::string("GET / HTTP/1.1\r\n") + c.header + "\r\n\r\n"), 0) << c.header;
        EXPECT_EQ(field(p, c.name), c.value) << c.header;
    }
}

TEST(HttpMsgParser, FoldedLinesAndBadNames)
{
    CHttpMsgParser folded;
    ASSERT_EQ(folded.parse("GET / HTTP/1.1\r\nUser-Agent: a\r\n\tb\r\n\r\n"), 0);
    EXPECT_EQ(field(folded, "User-Agent"), "a\tb");

    CHttpMsgParser twoWords;
    EXPECT_EQ(twoWords.parse("GET / HTTP/1.1\r\nUser Agent: a\r\n\r\n"), 4);
    CHttpMsgParser noColon;
    EXPECT_EQ(noColon.parse("GET / HTTP/1.1\r\nno colon here\r\nCseq: 3\r\n\r\n"), 0);
    EXPECT_EQ(field(noColon, "Cseq"), "3");
}

TEST(HttpMsgParser, LastLengthHeaderWins)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 7\r\n\r\n"), 0);
    EXPECT_EQ(field(p, "Content-Length"), "7");
}

TEST(HttpMsgParser, HeadLimitsAndEnds)
{
    CHttpMsgParser empty;
    EXPECT_EQ(empty.parse(""), 5);
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    auto withHead = [&](size_t total) {
        return line + std::string(total - line.size() - 4, 'a') + "\r\n\r\n";
    };
    CHttpMsgParser big;
    EXPECT_EQ(big.parse(withHead(8192)), 6);
    CHttpMsgParser fits;
    EXPECT_EQ(fits.parse(withHead(8191)), 0);
    CHttpMsgParser onlyLine;
    EXPECT_EQ(onlyLine.parse("GET / HTTP/1.1\r\n"), 5);
    CHttpMsgParser twoLines;
    EXPECT_EQ(twoLines.parse("GET / HTTP/1.1\r\nCseq: 1\r\n"), 0);
    std::string body;
    twoLines.getBody(body);
    EXPECT_TRUE(body.empty());
}

TEST(HttpMsgParser, BodyIsEverythingAfterTheFirstBlankLine)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab\r\n\r\ncd"), 0);
    std::string body;
    p.getBody(body);
    EXPECT_EQ(body, "ab\r\n\r\ncd");
}

TEST(HttpMsgParser, MultipartParameters)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("POST /x HTTP/1.1\r\nContent-Type: multipart/related; type=\"application/sdp\"; "
                      "boundary=ab%2Fcd\r\n\r\n"),
              0);
    EXPECT_EQ(field(p, "multipart/related"), "true");
    EXPECT_EQ(field(p, "type"), "application/sdp");
    EXPECT_EQ(field(p, "boundary"), "ab/cd");

    CHttpMsgParser plain;
    ASSERT_EQ(plain.parse("POST /x HTTP/1.1\r\nContent-Type: text/plain; boundary=zz\r\n\r\n"), 0);
    EXPECT_EQ(field(plain, "boundary"), "");
    std::string untouched = "before";
    EXPECT_EQ(plain.getField("multipart/related", untouched), 0);
    EXPECT_EQ(untouched, "before");
}

TEST(HttpMsgParser, UnknownFieldLeavesOutput)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("GET / HTTP/1.1\r\nCseq: 1\r\n\r\n"), 0);
    std::string v = "keep";
    EXPECT_EQ(p.getField("No-Such", v), 7);
    EXPECT_EQ(v, "keep");
}

TEST(HttpMsgParser, AllFieldsLeaveCredentialOnlyFieldsOut)
{
    CHttpMsgParser p;
    ASSERT_EQ(p.parse("GET /a HTTP/1.1\r\nX-WSSE: secret\r\nContent-MD5: m\r\nCseq: 4\r\nContent-Length: 0\r\n\r\n"),
              0);
    std::map<std::string, std::string> all;
    ASSERT_EQ(p.getAllFields(all), 0);
    EXPECT_EQ(all["Method"], "GET");
    EXPECT_EQ(all["Cseq"], "4");
    EXPECT_EQ(all.count("X-WSSE"), 0u);
    EXPECT_EQ(all.count("Content-MD5"), 0u);
    EXPECT_EQ(all.count("Content-Length"), 0u);
    EXPECT_EQ(all.count("Status"), 0u);
}

TEST(HttpMsgParser, MatchNameRules)
{
    EXPECT_EQ(CHttpMsgParser::matchName("content_length", "Content-Length"), 0);
    EXPECT_EQ(CHttpMsgParser::matchName("Host\"tail", "host"), 0);
    EXPECT_NE(CHttpMsgParser::matchName("Hosts", "Host"), 0);
    EXPECT_EQ(CHttpMsgParser::matchName("abcXYZ", "abc*"), 0);
    EXPECT_EQ(CHttpMsgParser::matchName("abc-long-xyz", "abc*xyz"), 0);
    EXPECT_NE(CHttpMsgParser::matchName(nullptr, "x"), 0);
}

// Requests recorded from real clients read as they were sent.
TEST(HttpMsgParser, RecordedClientRequests)
{
    struct Recorded {
        const char* file;
        const char* uri;
        const char* agentStart;
    };
    const Recorded recorded[] = {
        {"curl_get.txt", "/live/realmonitor.xav?channel=1&subtype=0", "curl/"},
        {"ffmpeg_get.txt", "/x.m3u8", "Lavf/"},
        {"chromium_get.txt", "/", "Mozilla/"},
    };
    for (const Recorded& r : recorded) {
        CHttpMsgParser p;
        const std::string text = HttpTest::fixture(r.file);
        ASSERT_FALSE(text.empty()) << r.file;
        ASSERT_EQ(p.parse(text), 0) << r.file;
        EXPECT_EQ(field(p, "Method"), "GET") << r.file;
        EXPECT_EQ(field(p, "Uri"), r.uri) << r.file;
        EXPECT_EQ(field(p, "User-Agent").rfind(r.agentStart, 0), 0u) << r.file;
        EXPECT_EQ(field(p, "Host").rfind("http://127.0.0.1:", 0), 0u) << r.file;
    }
}

TEST(HttpMsgParser, RecordedServerReplies)
{
    CHttpMsgParser py;
    ASSERT_EQ(py.parse(HttpTest::fixture("pyhttp_playlist_reply.txt")), 0);
    EXPECT_EQ(py.getStatusCode(), 200u);
    EXPECT_EQ(field(py, "Http-Version"), "HTTP/1.0");
    EXPECT_EQ(field(py, "Content-Length"), "70");
    std::string body;
    py.getBody(body);
    EXPECT_EQ(body.rfind("#EXTM3U", 0), 0u);

    CHttpMsgParser ng;
    ASSERT_EQ(ng.parse(HttpTest::fixture("nginx_gzip_chunked_reply.bin")), 0);
    EXPECT_EQ(field(ng, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(field(ng, "Connection"), "close");
}

} // namespace

// A parser read again after a message that set every field it keeps (and a
// reply with challenges) reads a bare request exactly as a fresh parser does:
// no field, credentials above all, is carried over.
TEST(HttpMsgParser, ReusedParserKeepsNoFieldOfAnyKind)
{
    const std::string full =
        "GET /full?x=1 HTTP/1.1\r\nHost: h:1\r\nUser-Agent: ua\r\nExpect: 100-continue\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\nLocation: /l\r\nAuthorization: Digest u=1\r\n"
        "WSSE: w\r\nX-WSSE: xw\r\nPrivate-Type: p\r\nRange: bytes=0-\r\nKeepLive-Time: 9\r\nCseq: 3\r\nX-Seq: 4\r\n"
        "Connect-Type: c\r\nx-desc: d\r\nIf-None-Match: e\r\nContent-MD5: m\r\n"
        "Content-Type: multipart/related; boundary=b; start=s; action=a; start-info=i; type=t; charset=c\r\n"
        "Accept-Encoding: gzip\r\nSec-WebSocket-Key: k\r\nx-pcs-request-id: r\r\nx-pcs-stream-id: q\r\n"
        "Speed: 2\r\nScale: 1\r\nTraceLevel: 1\r\nTraceUploadLevel: 2\r\nAccept-Sdp: y\r\nOrigin: http://o\r\n"
        "Content-Length: 7\r\nPrivate-Length: 8\r\nContent-ID: <i>\r\nContent-Transfer-Encoding: binary\r\n"
        "Description: de\r\nOptions: op\r\n\r\n";
    const std::string reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                              "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nWWW-Authenticate: WSSE x\r\n\r\n";
    const std::string bare = "GET /b HTTP/1.1\r\n\r\n";
    const char* const names[] = {
        "Method", "Uri", "Http-Version", "Host", "User-Agent", "Expect", "Transfer-Encoding", "Connection",
        "Location", "Authorization", "WSSE", "X-WSSE", "Private-Type", "Range", "KeepLive-Time", "Cseq", "X-Seq",
        "Connect-Type", "x-desc", "If-None-Match", "Content-Type", "boundary", "start", "action", "start-info",
        "type", "charset", "Status-Text", "Accept-Encoding", "Sec-WebSocket-Key", "x-pcs-request-id",
        "x-pcs-stream-id", "Speed", "Scale", "TraceLevel", "TraceUploadLevel", "Accept-Sdp", "Origin", "Status",
        "Content-Length", "Private-Length", "multipart/related", "Content-ID", "Content-Transfer-Encoding",
        "Description", "Options", "Content-MD5"};
    const char* const lists[] = {"WWW-Authenticate", "WWW-Authenticate-Basic", "WWW-Authenticate-Digest",
                                 "WWW-Authenticate-Wsse"};
    CHttpMsgParser fresh;
    ASSERT_EQ(fresh.parse(bare), 0);
    for (const std::string& before : {full, reply}) {
        CHttpMsgParser reused;
        ASSERT_EQ(reused.parse(before), 0);
        ASSERT_EQ(reused.parse(bare), 0);
        for (const char* name : names) EXPECT_EQ(field(reused, name), field(fresh, name)) << name;
        for (const char* name : lists) {
            std::list<std::string> got, want;
            reused.getAuthenticateList(name, got);
            fresh.getAuthenticateList(name, want);
            EXPECT_EQ(got, want) << name;
        }
        EXPECT_EQ(reused.getStatusCode(), fresh.getStatusCode());
    }
}
