// Replies after which flumen-host closes the connection, on each of its
// HTTP listeners: curl finishes them at once (their length is given), and
// a client that reads to the end sees the close well before the servers'
// 3-second ticks.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

// Sends one request and reads to the end; prints "eof" when the server
// closed within 2.5 s, else "open".
const char* const readToEnd = R"(
import socket, ssl, sys
port, tls, request = int(sys.argv[1]), sys.argv[2] == "tls", sys.argv[3].replace("|", "\r\n")
s = socket.create_connection(("127.0.0.1", port))
if tls:
    c = ssl.create_default_context(); c.check_hostname = False; c.verify_mode = ssl.CERT_NONE
    s = c.wrap_socket(s)
s.settimeout(2.5)
s.sendall(request.encode())
try:
    while s.recv(65536): pass
    print("eof")
except (socket.timeout, TimeoutError):
    print("open")
except (ssl.SSLError, ConnectionResetError):
    print("eof")
)";

// The host is started once and shared through static members, because the suite-level setup and
// teardown are static and run outside any test object.
class HlsClosingReplies : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = new CServedHost();
        // Picked before the arguments are set, since they carry it to the host; the WebRTC cases
        // read the same value later.
        s_webrtcPort = TestSupport::freeTcpPort();
        s_host->setExtraArgs({"--hls-auth", "none", "--http-auth", "none", "--webrtc-auth", "none", "--webrtc-port",
                              std::to_string(s_webrtcPort)});
        // A failed start raises no assertion here. SetUp judges by s_why alone, so the reason left
        // there is what stops the tests from using a host that isn't running.
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "CLOSE1", s_why)) s_host->stop();
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (!Host::programAvailable("curl") || !Host::programAvailable("python3"))
            FLUMEN_SKIP_OR_FAIL() << "curl or python3 missing";
        if (!s_why.empty()) FLUMEN_SKIP_OR_FAIL() << s_why;
    }

    static CServedHost* s_host;
    static int s_webrtcPort;
    static std::string s_why;
};

CServedHost* HlsClosingReplies::s_host = nullptr;
int HlsClosingReplies::s_webrtcPort = -1;
std::string HlsClosingReplies::s_why;

// One request and the reply expected for it. The port is a function, so it is asked for when the
// case runs; status and length are text because they are matched against the raw reply.
struct ClosingCase {
    const char* name;
    std::function<int()> port;
    bool tls;
    const char* method;
    const char* path;
    const char* header; // one more request header, or empty
    const char* status;
    const char* length; // the reply's Content-Length
};

TEST_F(HlsClosingReplies, EndAtOnceWithTheirLength)
{
    CServedHost& h = *s_host;
    auto hls = [&] { return h.hlsPort(); };
    const std::vector<ClosingCase> cases = {
        {"HLS unknown channel", hls, false, "GET", "/live/ch9_0.m3u8", "", "404", "0"},
        {"HLS unknown recording", hls, false, "GET", "/vod/nothere.m3u8", "", "404", "0"},
        {"HLS unknown segment", hls, false, "GET", "/live/ch1_0_seg_99999.ts", "", "404", "0"},
        {"HLS without keep-alive", hls, false, "GET", "/vod/nothere.m3u8", "Connection: close", "404", "0"},
        {"HLS over TLS", [&] { return h.hlsTlsPort(); }, true, "GET", "/live/ch9_0.m3u8", "", "404", "0"},
        // No stream-URL token: refused before the stream is looked up.
        {"HTTP-FLV without a token", [&] { return h.flvPort(); }, false, "GET", "/live/nothere.flv", "", "403", "0"},
        {"HTTP-FLV over TLS", [&] { return h.flvsPort(); }, true, "GET", "/live/nothere.flv", "", "403", "0"},
        {"private HTTP unreadable request", [&] { return h.httpPort(); }, false, "GET", "/nothing", "", "400", "0"},
        {"WebRTC signalling GET", [&] { return s_webrtcPort; }, false, "GET", "/nothing", "", "400", "0"},
        {"WebRTC signalling empty offer", [&] { return s_webrtcPort; }, false, "POST", "/nothing", "", "400", "53"},
    };
    // Each case is sent twice: by curl, which checks the status and length, then over a bare
    // socket, which checks the close.
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = c.port();
        const std::string url =
            std::string(c.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + c.path;
        // -i puts the status line and headers into the output that the checks below search; -k
        // skips certificate checks, as the Python client does too.
        std::vector<std::string> argv = {"curl", "-sS", "-k", "-i", "--max-time", "2.5", "-X", c.method};
        if (*c.header) argv.insert(argv.end(), {"-H", c.header});
        argv.push_back(url);
        std::string reply;
        // curl's own time limit: a reply it must read to the close fails it.
        EXPECT_EQ(Host::runProgram(argv, reply, 30000), 0) << reply;
        // rfind from position 0 is a prefix test: the reply must begin with, say, "HTTP/1.1 404".
        EXPECT_EQ(reply.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << reply;
        // The trailing line break makes the match exact: an expected 53 would not accept 530.
        EXPECT_NE(reply.find(std::string("Content-Length: ") + c.length + "\r\n"), std::string::npos) << reply;

        // "|" stands for a line break until the script replaces it, so no path or header in the
        // table may contain one.
        std::string request = std::string(c.method) + " " + c.path + " HTTP/1.1|Host: 127.0.0.1|";
        if (*c.header) request += std::string(c.header) + "|";
        if (std::string(c.method) == "POST") request += "Content-Length: 0|";
        std::string end;
        EXPECT_EQ(Host::runProgram({"python3", "-c", readToEnd, std::to_string(port), c.tls ? "tls" : "plain",
                                    request + "|"},
                                   end, 30000),
                  0)
            << end;
        // The script exits with 0 for "open" as well, so only this comparison catches a connection
        // that stayed open.
        EXPECT_EQ(end, "eof\n");
    }
    std::string why;
    // Asked once after the last case, so it covers the host's state after all the requests.
    EXPECT_TRUE(s_host->healthy(why)) << why;
}

#endif

} // namespace
