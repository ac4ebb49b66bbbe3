// The engine against a scripted loopback server, for the replies the
// library's own server never sends: a WSSE challenge, a server that stops
// answering, malformed and oversized replies.
#include "EngineScriptedServer.h"
#include "EngineTestSupport.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;
using EngineTest::CScriptedConnection;
using EngineTest::CScriptedServer;
using EngineTest::reply;

namespace {

const char* const sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                        "a=control:trackID=0\r\na=rtpmap:96 H264/90000\r\na=recvonly\r\n";

std::string sdpReply(const std::string& cseq)
{
    // The body is not empty, so reply() adds the Private-Length line that frames it.
    return reply(200, cseq, "Content-Type: video/x-xav\r\nPrivate-Type: application/sdp\r\nKeepLive-Time: 60\r\n", sdp);
}

// The value of name="..." in a header value.
std::string param(const std::string& value, const std::string& name)
{
    size_t at = value.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    // Skips the name, the equals sign and the opening quote: for Username="admin" that is 8 + 2 =
    // 10 characters, and the value runs to the next quote.
    at += name.size() + 2;
    return value.substr(at, value.find('"', at) - at);
}

std::string base64Sha1(const std::string& text)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[64] = {};
    // Encodes the 20 raw digest bytes, not their hex text: 28 characters and a terminating NUL,
    // which fit in the 64 bytes.
    EVP_EncodeBlock(out, digest, sizeof(digest));
    return reinterpret_cast<char*>(out);
}

} // namespace

// The script refuses the first request with a WSSE challenge, keeps the second and answers it with
// an SDP. The test then recomputes the digest from the nonce the engine chose and compares it with
// the one sent.
TEST(EngineScriptedServer, WsseChallengeIsAnsweredWithTheAccountsWsseTexts)
{
    const std::string secret = "0123456789abcdef";
    const std::string created = "2026-12-28T10:00:00Z";
    std::mutex mutex;
    std::string answered;
    // The mutex and the string are declared before the server, so they outlive the thread that
    // uses them through these references.
    CScriptedServer server([&](CScriptedConnection& c) {
        std::string first = c.readRequest(10000);
        c.write(reply(401, c.cseqOf(first), "WWW-Authenticate: WSSE profile=\"UsernameToken\" realm=\"Login to X\"\r\n"));
        std::string second = c.readRequest(10000);
        {
            // The lock ends with this block; held through waitClosed, it would stall the test's
            // own lock below for up to 15 s.
            std::lock_guard<std::mutex> guard(mutex);
            answered = second;
        }
        c.write(sdpReply(c.cseqOf(second)));
        c.waitClosed(15000);
    });
    ASSERT_TRUE(server.listening());
    CEngine engine;
    engine.configure("127.0.0.1", server.port(), "admin", "pw");
    engine->m_stream_type = HttpClientStreamType::live;
    // This text differs from the "pw" given to configure, so the digest check below also shows
    // which of the two went into it.
    engine->m_wssePassword = secret;
    engine->m_wsseCreated = created;
    ASSERT_EQ(engine.start("/live/realmonitor.xav?channel=1"), 0);
    // The request is stored before the reply that lets the stream start, so after this notice the
    // stored text is complete.
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 10000)) << engine.owner.describe();
    std::lock_guard<std::mutex> guard(mutex);
    const std::string token = CScriptedConnection::header(answered, "WSSE");
    EXPECT_EQ(param(token, "Username"), "admin");
    EXPECT_EQ(param(token, "Created"), created);
    const std::string nonce = param(token, "Nonce");
    ASSERT_FALSE(nonce.empty());
    // The nonce goes into the hash as the text found in the header, without base64 decoding,
    // followed by the creation time and the password.
    EXPECT_EQ(param(token, "PasswordDigest"), base64Sha1(nonce + created + secret));
    EXPECT_EQ(CScriptedConnection::header(answered, "Authorization"), "WSSE profile=\"UsernameToken\"");
}

// The same Digest challenge answers both requests. The engine may retry once, which leaves its
// retry count at 1, and must take the second 401 as the final refusal.
TEST(EngineScriptedServer, ASecondChallengeFailsTheLogin)
{
    CScriptedServer server([&](CScriptedConnection& c) {
        // Two replies are all the script gives: a third request would be drained by waitClosed and
        // never answered.
        for (int i = 0; i < 2; ++i) {
            std::string request = c.readRequest(10000);
            c.write(reply(401, c.cseqOf(request), "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5\r\n"));
        }
        c.waitClosed(15000);
    });
    ASSERT_TRUE(server.listening());
    CEngine engine;
    engine.configure("127.0.0.1", server.port(), "admin", "pw");
    ASSERT_EQ(engine.start("/live/realmonitor.xav?channel=1"), 0);
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::unauthorized, 10000)) << engine.owner.describe();
    EXPECT_EQ(engine->m_authRetryCount, 1u);
    EXPECT_NE(engine->m_errorText.find("[authenticate failed over max times]"), std::string::npos)
        << engine->m_errorText;
}

// The server reads the request and then keeps the connection open without a word, so the failure
// can't come from a refused connection or a close.
TEST(EngineScriptedServer, SilentServerIsReportedByTheKeepAlive)
{
    std::atomic<bool> asked{false};
    CScriptedServer server([&](CScriptedConnection& c) {
        asked = !c.readRequest(10000).empty();
        // Longer than the 15 s the test waits for the failure; an earlier close by the server
        // could be reported in place of the time-out.
        c.waitClosed(20000);
    });
    ASSERT_TRUE(server.listening());
    CEngine engine;
    engine.configure("127.0.0.1", server.port(), "admin", "pw");
    engine->m_keepAliveInterval = 2;
    ASSERT_EQ(engine.start("/live/realmonitor.xav?channel=1"), 0);
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::timeout, 15000)) << engine.owner.describe();
    // Shows that the request did reach the server, so it was the reply that was missing. The flag
    // is atomic because the script sets it on the server's thread.
    EXPECT_TRUE(asked.load());
    EXPECT_EQ(engine->state(), HttpClientState::connected);
}

TEST(EngineScriptedServer, MalformedAndOversizedRepliesAreReportedNotFatal)
{
    struct Case {
        const char* name;
        std::string bytes; // "%s" stands for the request's Cseq
        uint32_t failure;
    };
    // Each reply is sent in one write. The refusal after the rubbish must still be found and
    // decide the error. The last case declares 4000000000 bytes, above the signed 32-bit maximum
    // of 2147483647, but sends three, so the error has to come from the declared length and not
    // from the data received.
    const Case cases[] = {
        {"SDP reply without SDP", "HTTP/1.1 200 OK\r\nCseq: %s\r\nPrivate-Type: application/sdp\r\n\r\n",
         HttpClientError::internal},
        {"reply to a request never sent", "HTTP/1.1 200 OK\r\nCseq: 77\r\n\r\n", HttpClientError::serverError},
        {"SDP whose track is out of range",
         "HTTP/1.1 200 OK\r\nCseq: %s\r\nPrivate-Type: application/sdp\r\nPrivate-Length: 57\r\n\r\n"
         "v=0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=9\r\n",
         HttpClientError::internal},
        {"rubbish, then a refusal", "\x01\x02 not a reply\r\n\r\nHTTP/1.1 503 Busy\r\nCseq: %s\r\n\r\n",
         HttpClientError::unavailable},
        {"a body far beyond any limit", "HTTP/1.1 200 OK\r\nCseq: %s\r\nPrivate-Length: 4000000000\r\n\r\nabc",
         HttpClientError::separateFailed},
    };
    // Each case gets its own server and engine; both end with the iteration, the engine first, as
    // it is declared last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer server([&](CScriptedConnection& conn) {
            std::string request = conn.readRequest(10000);
            std::string bytes = c.bytes;
            size_t at = bytes.find("%s");
            // The reply with Cseq 77 has no placeholder and goes out unchanged, so it matches no
            // request.
            if (at != std::string::npos)
                bytes.replace(at, 2, conn.cseqOf(request));
            conn.write(bytes);
            conn.waitClosed(15000);
        });
        ASSERT_TRUE(server.listening());
        CEngine engine;
        engine.configure("127.0.0.1", server.port(), "admin", "pw");
        ASSERT_EQ(engine.start("/live/realmonitor.xav?channel=1"), 0);
        EXPECT_TRUE(engine.owner.waitForFailure(c.failure, 10000)) << engine.owner.describe();
        EXPECT_NE(engine->state(), HttpClientState::streaming);
    }
}

// A reply whose trace document the JSON reader refuses (65 deep, where the
// JSON library throws at a limit of 64; 5000 deep, past its default) fails
// the play by its status and sets no exit code; one larger than a message
// may be never reaches the reader.
TEST(EngineScriptedServer, RepliesWithTraceDocumentsPastTheReaderFailThePlayCleanly)
{
    std::string deep;
    // The 65 wrappers add to the two nested objects of the innermost document, so the nesting
    // reaches 67 levels.
    for (int i = 0; i < 65; ++i) deep += "{\"log\":";
    deep += R"({"ExitInfo":{"exitcode":65536}})";
    deep.append(65, '}');
    const std::string deeper = std::string(5000, '[') + std::string(5000, ']');
    // This one is valid JSON only three objects deep, so its size alone can keep it from being
    // read.
    std::string larger = R"({"log":{"ExitInfo":{"exitcode":65536,"detail":")";
    larger.append(70000, 'x');
    larger += "\"}}}";
    struct Case {
        const char* name;
        int status;
        std::string body;
        uint32_t failure;
    } cases[] = {
        {"65 deep", 404, deep, HttpClientError::notFound},
        {"5000 deep", 404, deeper, HttpClientError::notFound},
        {"5000 deep on a 200 reply", 200, deeper, HttpClientError::internal},
        {"larger than a message may be", 503, larger, HttpClientError::separateFailed},
    };
    // The expected errors tell the causes apart: 404 gives notFound although its document is
    // unreadable, while a 200 has no error status to fall back on and ends as internal. The
    // oversized 503 gives separateFailed, not the unavailable that a plain 503 gives in the test
    // above.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer server([&](CScriptedConnection& conn) {
            std::string request = conn.readRequest(10000);
            // reply() declares the true body size, so the large case is refused for its real
            // length and not for a mismatch in the framing.
            conn.write(reply(c.status, conn.cseqOf(request), "Private-Type: TraceInfo\r\n", c.body));
            conn.waitClosed(15000);
        });
        ASSERT_TRUE(server.listening());
        CEngine engine;
        engine.configure("127.0.0.1", server.port(), "admin", "pw");
        ASSERT_EQ(engine.start("/live/realmonitor.xav?channel=1"), 0);
        EXPECT_TRUE(engine.owner.waitForFailure(c.failure, 10000)) << engine.owner.describe();
        EXPECT_NE(engine->state(), HttpClientState::streaming);
        // Two of the documents carry exit code 65536, so a value of 0 here shows that it was not
        // taken over from them.
        EXPECT_EQ(engine->m_serverExitCode, 0u);
    }
}

// Starts the engine in push mode, where its first request is a POST with the platform's headers
// and JSON body, and checks both the notice drawn from the reply and the request as the server
// received it.
TEST(EngineScriptedServer, PlatformPushSendsTheDocumentAndReadsTheFirstReply)
{
    struct Case {
        const char* name;
        std::string reply;
        // The meaning of value depends on the notice: an error code for failed, the server's own
        // number for userDefined.
        unsigned notice;
        uint32_t value;
    };
    // Both 401 replies have the same status, and only the body turns unauthorized into
    // accountBlocked. In the last case the body wins over the 503: the number after "code=" is
    // read past the space as 42 and comes with its own notice. The lengths count the body exactly,
    // as in 9 characters of "OffLine: " and 12 of "AccountBlock" for 21.
    const Case cases[] = {
        {"accepted", "HTTP/1.1 200 OK\r\nX-Seq: 0\r\n\r\n", HttpClientNotice::playAnswered, 0},
        {"refused", "HTTP/1.1 401 Unauthorized\r\n\r\n", HttpClientNotice::failed, HttpClientError::unauthorized},
        {"account blocked", "HTTP/1.1 401 Unauthorized\r\nPrivate-Length: 21\r\n\r\nOffLine: AccountBlock",
         HttpClientNotice::failed, HttpClientError::accountBlocked},
        {"user defined", "HTTP/1.1 503 No\r\nPrivate-Length: 29\r\n\r\nOffLine: UserDefined;code= 42",
         HttpClientNotice::userDefined, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::string posted;
        CScriptedServer server([&](CScriptedConnection& conn) {
            std::string request = conn.readRequest(10000);
            {
                // Stored before the reply is written, so a notice caused by the reply means the
                // request is already there to check.
                std::lock_guard<std::mutex> guard(mutex);
                posted = request;
            }
            conn.write(c.reply);
            conn.waitClosed(15000);
        });
        ASSERT_TRUE(server.listening());
        CEngine engine;
        engine.configure("127.0.0.1", server.port(), "admin", "pw");
        engine->m_paasPushMode = true;
        // Deliberately clashes with the sequence header the engine writes itself; the check below
        // expects 0, while X-Platform must pass through unchanged.
        engine->m_paasHeaders["X-Seq"] = "999";
        engine->m_paasHeaders["X-Platform"] = "p1";
        HttpOxPaasInfo paas;
        paas.url = "/paas/push?id=7";
        paas.body["stream"] = "cam";
        // The live URL is still passed here, but the request line checked below must carry the
        // path from paas.url.
        ASSERT_EQ(engine->initExt("/live/realmonitor.xav?channel=1", engine.owner.GetID(),
                                  Tessel::CSock::SOCK_TYPE_TCP, nullptr, CHttpClientSessionImpl::MsgProcExt(),
                                  nullptr, &paas),
                  0);
        // Without a push source the media set-up has no SDP and fails on its own (0x3E80000).
        if (c.notice == HttpClientNotice::failed) {
            EXPECT_TRUE(engine.owner.waitForFailure(c.value, 10000)) << engine.owner.describe();
        } else {
            // No case expects this start value, so a notice that left it untouched would fail the
            // comparison.
            uint32_t value = 0xFFFFFFFF;
            ASSERT_TRUE(engine.owner.waitFor(c.notice, value, 10000)) << engine.owner.describe();
            EXPECT_EQ(value, c.value);
        }
        std::lock_guard<std::mutex> guard(mutex);
        // rfind with position 0 can match only at the very start, which makes this a prefix check.
        EXPECT_EQ(posted.rfind("POST /paas/push?id=7 HTTP/1.1\r\n", 0), 0u) << posted;
        EXPECT_EQ(CScriptedConnection::header(posted, "X-Seq"), "0") << "the engine's own sequence wins";
        EXPECT_EQ(CScriptedConnection::header(posted, "X-Platform"), "p1");
        EXPECT_EQ(CScriptedConnection::header(posted, "Private-Type"), "application/json");
        // The spaces around the colon are part of the match, so a change in how the body is
        // formatted as JSON fails this check too.
        EXPECT_NE(posted.find("\"stream\" : \"cam\""), std::string::npos) << posted;
    }
}
