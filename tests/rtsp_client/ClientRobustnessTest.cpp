// Whatever a server sends, the message path answers with a clean end of
// the session (at most one failure message), never a crash or a read past
// the text.
#include "ClientTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "Corsa/Session/TransportChannel.h"

#include <gtest/gtest.h>

#include <random>

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

const char* const corpus[] = {
    "",
    "\r\n\r\n",
    "RTSP/1.0\r\n\r\n",
    "RTSP/1.0 abc OK\r\nCSeq: 1\r\n\r\n",
    "RTSP/1.0 200 OK\r\nCSeq: -5\r\n\r\n",
    "RTSP/1.0 200 OK\r\nCSeq: 99999999999999999999\r\n\r\n",
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 100000000\r\n\r\nabc",
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: -1\r\n\r\n",
    "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest\r\n\r\n",
    "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"\r\n\r\n",
    "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate:\r\n\r\n",
    "RTSP/1.0 404 Not Found\r\nCSeq: 1\r\nContent-Type: text/parameters\r\nContent-Length: 8\r\n\r\nOffLine:",
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPrivate-Type: TraceInfo\r\nTransfer-Encoding: chunked\r\n\r\nfffff\r\n{}",
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPrivate-Type: TraceInfo\r\nContent-Length: 5\r\n\r\n{\"lo",
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPrivate-Type: TraceInfo\r\n\r\n{\"log\":{\"ExitInfo\":[1,2],\"InitInfo\":7}}",
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nUser-DefCode: 99999999999999999999\r\nUser-DefDetail:\r\n\r\n",
    "GET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/parameters\r\nContent-Length: 3\r\n\r\n:;\r",
    "GET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/parameters\r\nContent-Length: 16\r\n\r\nOffLine:UserCode",
    "SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/parameters\r\nContent-Length: 10\r\n\r\nEncKey:!!!",
    "ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: 4\r\n\r\nv=0\n",
    "OPTIONS\r\n\r\n",
    "PLAY rtsp://x RTSP/1.0\r\n\r\n",
};

TEST(ClientRobustness, CorpusOfBrokenMessages)
{
    for (const char* text : corpus) {
        COwner owner;
        auto* client = new CTestClient();
        client->setOwner(owner.GetID());
        std::string copy(text);
        client->recv_rtsp_msg(copy.c_str(), static_cast<uint32_t>(copy.size()));
        client->recv_rtsp_msg(copy.c_str(), static_cast<uint32_t>(copy.size()));
        client->close();
        EXPECT_TRUE(CTestClient::waitAllGone(5s));
        EXPECT_LE(owner.count(MSG_RTSP_FAIL), 1) << text;
    }
}

TEST(ClientRobustness, RandomBytes)
{
    std::mt19937 random(17);
    COwner owner;
    auto* client = new CTestClient();
    client->setOwner(owner.GetID());
    for (int i = 0; i < 300; ++i) {
        std::string text = i % 2 ? "RTSP/1.0 " : "GET_PARAMETER * RTSP/1.0\r\n";
        size_t n = random() % 300;
        for (size_t k = 0; k < n; ++k)
            text += static_cast<char>(random() % 3 ? "\r\n:; =CSeqContent-Length0123456789"[random() % 34]
                                                   : static_cast<char>(random() % 256));
        client->recv_rtsp_msg(text.c_str(), static_cast<uint32_t>(text.size()));
    }
    client->close();
    EXPECT_TRUE(CTestClient::waitAllGone(5s));
    EXPECT_LE(owner.count(MSG_RTSP_FAIL), 1);
}

// The cause of a failure the owner was told of stays the session's: the
// answer watchdog, finding the server silent long after, changes neither
// the error nor what the owner heard. A silent server alone still ends the
// session with the watchdog's cause.
TEST(ClientRobustness, TheFirstFailureKeepsItsCauseWhenTheWatchdogFiresLater)
{
    struct Case {
        bool failedFirst;
        uint32_t cause;
    };
    for (const Case c : {Case{true, RtspClientError::separationFailed}, Case{false, RtspClientError::noSignOfLife}}) {
        SCOPED_TRACE(c.failedFirst ? "separation failed first" : "silent server");
        COwner owner;
        auto* client = new CTestClient();
        client->setOwner(owner.GetID());
        if (c.failedFirst) {
            client->exception_callback(Corsa::channelSeparateFailed << 16);
            ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 5s));
            EXPECT_EQ(client->getErrorCode(), RtspClientError::separationFailed);
        }
        // Nothing heard since the clock's start: the watchdog's limit is long past.
        client->setLastAlive(0);
        client->waitMessage_timeout();
        EXPECT_EQ(client->getErrorCode(), c.cause);
        ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 5s));
        client->close();
        EXPECT_TRUE(CTestClient::waitAllGone(5s));
        EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 1);
    }
}

} // namespace
