#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpSeparator.h"
#include "HttpTestSupport.h"
#include "PeerProcess.h"
#include "support/LoopbackListener.h"
#include "support/MissingPeer.h"

#include <gtest/gtest.h>

#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ostrel::Flumen;

namespace {

// Waits (bounded) for one connection on fd and returns the request head it
// sends, answering 404 so that the client gives up.
std::string recordOneRequest(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1)
        return {};
    const int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0)
        return {};
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 10000) != 1)
            break;
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(conn, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(conn);
    return data;
}

struct Peer {
    const char* program;
    const char* command;  // %PORT% is replaced
    const char* uri;
};

// What curl, ffmpeg's HTTP client and headless chromium send, read by the
// parser and cut by the separator alike whole and split at every byte.
TEST(RealPeerTraffic, RequestsFromRealClients)
{
    const Peer peers[] = {
        {"curl", "curl -s -o /dev/null --max-time 15 'http://127.0.0.1:%PORT%/live/realmonitor.xav?channel=1'",
         "/live/realmonitor.xav?channel=1"},
        {"ffmpeg", "ffmpeg -nostdin -hide_banner -loglevel quiet -rw_timeout 15000000 -i http://127.0.0.1:%PORT%/x.m3u8 "
                   "-f null -",
         "/x.m3u8"},
        {"chromium", "chromium --headless --no-sandbox --disable-gpu --dump-dom http://127.0.0.1:%PORT%/index.html",
         "/index.html"},
    };
    for (const Peer& peer : peers) {
        if (!HttpTest::havePeer(peer.program)) {
            if (TestSupport::peersRequired())
                ADD_FAILURE() << peer.program << " missing";
            continue;
        }
        int port = 0;
        const int fd = TestSupport::listenLoopbackTcp(port);
        ASSERT_GE(fd, 0);
        std::string command = peer.command;
        command.replace(command.find("%PORT%"), 6, std::to_string(port));
        const int pid = HttpTest::startBackground(command + " >/dev/null 2>&1");
        const std::string request = recordOneRequest(fd);
        HttpTest::stopProcess(pid);
        ::close(fd);
        ASSERT_FALSE(request.empty()) << peer.program;

        CHttpMsgParser parser;
        ASSERT_EQ(parser.parse(request), 0) << peer.program;
        std::string value;
        parser.getField("Method", value);
        EXPECT_EQ(value, "GET") << peer.program;
        parser.getField("Uri", value);
        EXPECT_EQ(value, peer.uri) << peer.program;
        parser.getField("Host", value);
        EXPECT_EQ(value, "http://127.0.0.1:" + std::to_string(port)) << peer.program;

        CHttpSeparator whole;
        std::vector<HttpTest::Frame> expected;
        ASSERT_TRUE(HttpTest::feed(whole, request, expected));
        ASSERT_EQ(expected.size(), 1u) << peer.program;
        EXPECT_EQ(expected[0].bytes, request);
        for (size_t split = 1; split < request.size(); ++split) {
            CHttpSeparator sep;
            std::vector<HttpTest::Frame> frames;
            ASSERT_TRUE(HttpTest::feed(sep, request.substr(0, split), frames));
            ASSERT_TRUE(HttpTest::feed(sep, request.substr(split), frames));
            ASSERT_EQ(frames, expected) << peer.program << " split " << split;
        }
    }
}

// curl against a loopback server made of this layer: the separator cuts
// curl's request, the parser reads it, getReply answers.
TEST(RealPeerTraffic, CurlReadsBuiltReplies)
{
    if (!HttpTest::havePeer("curl"))
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    int port = 0;
    const int fd = TestSupport::listenLoopbackTcp(port);
    ASSERT_GE(fd, 0);
    auto served = std::async(std::launch::async, [fd]() -> std::string {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return "no connection";
        const int conn = ::accept(fd, nullptr, nullptr);
        CHttpSeparator sep;
        std::string uri;
        while (uri.empty()) {
            pollfd c{conn, POLLIN, 0};
            int room = 0;
            uint8_t* to = sep.getBuffer(room);
            if (!to || ::poll(&c, 1, 10000) != 1)
                break;
            const ssize_t n = ::recv(conn, to, static_cast<size_t>(room), 0);
            if (n <= 0 || sep.separate(static_cast<unsigned>(n)) < 0)
                break;
            int count = 0;
            auto* frames = sep.getFrames(count);
            if (count > 0) {
                CHttpMsgParser parser;
                parser.parse(std::string(reinterpret_cast<const char*>(frames[0].frame.getBuffer()),
                                         static_cast<size_t>(frames[0].length)));
                parser.getField("Uri", uri);
            }
        }
        CHttpHelper helper;
        Corsa::CMediaFrame reply;
        const std::string body = "served " + uri;
        helper.getReply(200, false, static_cast<int>(body.size()), "text/plain", "X-Test: 1\r\n", body.data(), reply);
        ::send(conn, reply.getBuffer(), reply.size(), MSG_NOSIGNAL);
        ::close(conn);
        return uri;
    });
    const std::string out = HttpTest::run("curl -s -i --max-time 15 http://127.0.0.1:" + std::to_string(port) +
                                          "/live/realmonitor.xav?channel=2");
    EXPECT_EQ(served.get(), "/live/realmonitor.xav?channel=2");
    ::close(fd);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Content-Type: text/plain\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("X-Test: 1\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "served /live/realmonitor.xav?channel=2");
}

} // namespace
