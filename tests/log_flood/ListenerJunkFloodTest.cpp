// Junk, refused logins and malformed requests on every listener of the
// sample host, as any stranger can send them: each kind sent many times adds
// a few lines at warning level or above, and no line carries the sender's
// bytes in hex.
#include "../host/WarningLines.h"
#include "support/LoopbackConnect.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

constexpr int connectionsPerKind = 40;
// Per kind of junk: the few call sites it reaches, each told once a period.
constexpr size_t allowedLinesPerKind = 6;

struct Junk {
    const char* name;
    std::function<int(CServedHost&)> port;
    std::function<std::string(CServedHost&)> bytes;
    // The address it comes from: refused logins from one address of their
    // own, so that the login guard holding it off blocks no other kind.
    const char* from;
};

std::string binary(size_t size, char fill)
{
    std::string bytes = std::string("\xde\xad\xbe\xef", 4);
    bytes.append(size, fill);
    return bytes;
}

const std::string wrongBasic = "Authorization: Basic YWRtaW46d3JvbmdwYXNzd29yZA==\r\n"; // admin:wrongpassword

const std::vector<Junk>& junkKinds()
{
    using Host = CServedHost;
    static const std::vector<Junk> table = {
        {"RTSP: no request", [](Host& h) { return h.port(); }, [](Host&) { return binary(60, '\x5a') + "\r\n\r\n"; },
         "127.0.0.1"},
        {"RTSP: unknown method", [](Host& h) { return h.port(); },
         [](Host&) { return std::string("BREW rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 1\r\n\r\n"); }, "127.0.0.1"},
        {"RTSP: refused login", [](Host& h) { return h.port(); },
         [](Host& h) {
             return "DESCRIBE rtsp://127.0.0.1:" + std::to_string(h.port()) +
                    "/cam/realmonitor?channel=1&subtype=0 RTSP/1.0\r\nCSeq: 2\r\n" + wrongBasic + "\r\n";
         },
         "127.0.0.2"},
        {"RTSP tunnel: POST for no GET", [](Host& h) { return h.port(); },
         [](Host&) {
             return std::string("POST /cam HTTP/1.0\r\nx-sessioncookie: nosuchcookie\r\nContent-Type: "
                                "application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n") +
                    binary(40, '\x5a');
         },
         "127.0.0.1"},
        {"RTSP WebSocket: no key", [](Host& h) { return h.port(); },
         [](Host&) {
             return std::string("GET /rtspoverwebsocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: "
                                "Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n");
         },
         "127.0.0.1"},
        {"talkback: refused login", [](Host& h) { return h.port(); },
         [](Host&) {
             return "POST /videotalk HTTP/1.1\r\nHOST: Talk Server/1.0\r\nContent-Type: Auido/PrivateFrame\r\n" +
                    std::string("Authorization: Digest username=\"admin\", realm=\"x\", nonce=\"0123\", uri=\"/videotalk\", "
                                "response=\"00000000000000000000000000000000\"\r\n\r\n");
         },
         "127.0.0.3"},
        {"RTSPS: not TLS", [](Host& h) { return h.tlsPort(); }, [](Host&) { return binary(300, '\x5a'); },
         "127.0.0.1"},
        {"HLS: no request", [](Host& h) { return h.hlsPort(); }, [](Host&) { return binary(60, '\x5a') + "\r\n\r\n"; },
         "127.0.0.1"},
        {"HLS: refused login", [](Host& h) { return h.hlsPort(); },
         [](Host&) { return "GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: x\r\n" + wrongBasic + "\r\n"; }, "127.0.0.4"},
        {"HLS over HTTPS: not TLS", [](Host& h) { return h.hlsTlsPort(); }, [](Host&) { return binary(300, '\x5a'); },
         "127.0.0.1"},
        {"HTTP-FLV: no request", [](Host& h) { return h.flvPort(); },
         [](Host&) { return binary(60, '\x5a') + "\r\n\r\n"; }, "127.0.0.1"},
        {"HTTP-FLV: bad token", [](Host& h) { return h.flvPort(); },
         [](Host&) { return std::string("GET /live/ch1_0.flv?token=nosuchtoken HTTP/1.1\r\nHost: x\r\n\r\n"); },
         "127.0.0.5"},
        {"HTTP-FLV over TLS: not TLS", [](Host& h) { return h.flvsPort(); },
         [](Host&) { return binary(300, '\x5a'); }, "127.0.0.1"},
        {"private HTTP: no request", [](Host& h) { return h.httpPort(); },
         [](Host&) { return binary(60, '\x5a') + "\r\n\r\n"; }, "127.0.0.1"},
        {"private HTTP: refused login", [](Host& h) { return h.httpPort(); },
         [](Host&) {
             return "GET /live/realmonitor.xav?channel=1&subtype=0 HTTP/1.1\r\nHost: x\r\n" + wrongBasic + "\r\n";
         },
         "127.0.0.6"},
        {"RTMP: unknown version", [](Host& h) { return h.rtmpPort(); },
         [](Host&) { return std::string(1, '\x55') + std::string(1536, '\x5a'); }, "127.0.0.1"},
        {"RTMP: encrypted handshake", [](Host& h) { return h.rtmpPort(); },
         [](Host&) { return std::string(1, '\x06') + std::string(1536, '\x5a'); }, "127.0.0.1"},
        {"WebRTC signalling: no request", [](Host& h) { return h.webrtcPort(); },
         [](Host&) { return binary(60, '\x5a') + "\r\n\r\n"; }, "127.0.0.1"},
        {"WebRTC signalling: bad offer", [](Host& h) { return h.webrtcPort(); },
         [](Host&) {
             return std::string("POST /webrtc/play HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: 9\r\n\r\n{\"x\":[1,");
         },
         "127.0.0.7"},
        {"WebRTC signalling over TLS: not TLS", [](Host& h) { return h.webrtcsPort(); },
         [](Host&) { return binary(300, '\x5a'); }, "127.0.0.1"},
    };
    return table;
}

// Sends the junk on count connections at once and waits for each to be
// answered (a whole head) or closed by the host.
int sendOnConnections(const std::string& from, int port, const std::string& bytes, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = TestSupport::connectFromAddress(from, port, TestSupport::ConnectMode::blocking);
        if (fd < 0)
            continue;
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
            close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    int answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int fd : fds) {
        std::string got;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || got.append(buf, static_cast<size_t>(n)).find("\r\n\r\n") != std::string::npos) {
                ++answered;
                break;
            }
        }
        close(fd);
    }
    return answered;
}

size_t lineCount(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n' ? 1 : 0;
    return n;
}

TEST(ListenerJunkFlood, EachKindOfJunkAddsAFewLinesWithoutItsBytes)
{
    CServedHost host;
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "FLOOD1", why))
        FLUMEN_SKIP_OR_FAIL() << why;
    size_t seen = host.outputNow().size();
    std::string allNew;
    for (const Junk& junk : junkKinds()) {
        SCOPED_TRACE(junk.name);
        const int answered =
            sendOnConnections(junk.from, junk.port(host), junk.bytes(host), connectionsPerKind);
        EXPECT_GT(answered, 0) << "the host answered none";
        const std::string added = host.outputNow().substr(seen);
        seen += added.size();
        allNew += added;
        const std::string warnings = HostTest::warningLines(added);
        EXPECT_LE(lineCount(warnings), allowedLinesPerKind) << warnings.substr(0, 4000);
    }
    // Neither as hex nor as they came.
    std::istringstream lines(HostTest::warningLines(allNew));
    std::string line;
    while (std::getline(lines, line))
        for (const char* bytes : {"de ad be ef", "5a 5a 5a", "deadbeef", "5a5a5a", "ZZZZZZ", "\xde\xad\xbe\xef"})
            EXPECT_EQ(line.find(bytes), std::string::npos) << line.substr(0, 400);
    ASSERT_TRUE(host.healthy(why)) << why;
}

#endif

} // namespace
