// flumen-host's HTTP servers as curl sees them from a web page's side: a
// preflight, a request carrying an Origin, a named origin that logs in and
// gets its origin back with credentials, and an origin not allowed, which
// gets no CORS line at all. HLS (plain and TLS, playlist and segment),
// HTTP-FLV, WebRTC signalling and the private HTTP server, on one host that
// allows any page and one that allows a single named origin.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

// Scheme, host and port all count: the refusal test changes only the port or only the scheme and
// expects no match.
const std::string namedOrigin = "http://app.test:9000";

// The header block of the last reply in curl's -D dump.
std::string lastHead(const std::string& dump)
{
    // A Digest login leaves two heads in the dump, the 401 challenge and then the real reply, so
    // the search runs from the end. The result reaches to the end of the dump, so callers that
    // also print the body cut it off first.
    const size_t at = dump.rfind("HTTP/1.1 ");
    return at == std::string::npos ? std::string() : dump.substr(at);
}

// The value of the header line name (without case), or "" when none.
std::string field(const std::string& head, const std::string& name)
{
    // Walks the head line by line and returns the first match. For "Vary: Origin" and the name
    // "Vary", the colon is at index 4 and the value starts at index 6, past the colon and one
    // space. A missing field and an empty one both give "".
    size_t at = 0;
    while (at < head.size()) {
        const size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? head.size() : end + 2;
        // The line must be at least two characters longer than the name, which keeps the colon
        // test and the later substr(name.size() + 2) within the line.
        if (line.size() <= name.size() + 1 || line[name.size()] != ':') continue;
        bool same = true;
        for (size_t i = 0; same && i < name.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return line.substr(name.size() + 2);
    }
    return std::string();
}

// Looks for the common prefix of the CORS response headers in any case, so a single stray one is
// enough to be found.
bool hasCorsLine(const std::string& head)
{
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("access-control-") != std::string::npos;
}

// The reply headers of one curl run (a live stream is cut after seconds).
std::string headOf(const std::vector<std::string>& args, int seconds = 2)
{
    // The head goes to standard output and the body is thrown away, so the captured text holds
    // heads only.
    std::vector<std::string> argv{"curl", "-s", "--max-time", std::to_string(seconds), "-D", "-", "-o", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // The exit code is deliberately left unchecked here: curl reports a failure when the time
    // limit cuts a live stream, although the head has already arrived. When no reply came, the
    // result is empty.
    Host::runProgram(argv, out, 30000);
    return lastHead(out);
}

// Returns null with the reason in why when the host does not start. The signalling port is chosen
// here and handed back, because the endpoint URLs need it later.
std::unique_ptr<CServedHost> startHost(const std::string& origins, int& signalling, std::string& why)
{
    auto host = std::make_unique<CServedHost>();
    signalling = TestSupport::freeTcpPort();
    host->setExtraArgs({"--webrtc-port", std::to_string(signalling), "--rtc-port",
                        std::to_string(TestSupport::freeUdpPort()), "--cors-origins", origins});
    if (!host->startSingleClipCamera(FLUMEN_HOST_BINARY, "CORS1", why)) {
        host->stop();
        return nullptr;
    }
    return host;
}

// One HTTP server of the host: how a page would ask it, and what curl adds
// to log in (nothing where the test needs only the challenge).
struct Endpoint {
    // Not only a label for traces: request() and preflight() compare it with "HLS over TLS" to
    // decide whether curl needs the certificate, so a rename has to be made there too.
    const char* name;
    const char* method; // of the real request; the preflight asks for it
    std::function<std::string(CServedHost&, int signalling)> url;
    std::function<std::vector<std::string>(CServedHost&)> login;
    const char* allowed; // what Access-Control-Allow-Methods names
};

std::vector<Endpoint> endpoints()
{
    // With --digest, curl first asks without credentials, reads the challenge and then repeats the
    // request with the answer.
    auto digest = [](CServedHost& h) { return std::vector<std::string>{"--digest", "-u", "admin:" + h.password()}; };
    auto none = [](CServedHost&) { return std::vector<std::string>{}; };
    return {
        {"HLS", "GET",
         [](CServedHost& h, int) { return "http://127.0.0.1:" + std::to_string(h.hlsPort()) + "/live/ch1_0.m3u8"; },
         digest, "GET, HEAD, OPTIONS"},
        {"HLS over TLS", "GET",
         [](CServedHost& h, int) { return "https://127.0.0.1:" + std::to_string(h.hlsTlsPort()) + "/live/ch1_0.m3u8"; },
         digest, "GET, HEAD, OPTIONS"},
        {"HTTP-FLV", "GET",
         [](CServedHost& h, int) {
             // The token travels in the URL, so this endpoint needs no login arguments. It is
             // asked for each time the URL is built, which gives the preflight and the real
             // request a token call of their own.
             const std::string base = "http://127.0.0.1:" + std::to_string(h.flvPort()) + "/live/1.flv";
             return base + h.streamToken(base + ";");
         },
         none, "GET, OPTIONS"},
        {"WebRTC signalling", "POST",
         [](CServedHost&, int signalling) { return "http://127.0.0.1:" + std::to_string(signalling) + "/webrtc/play/"; },
         none, "POST, OPTIONS"},
        {"private HTTP", "GET",
         [](CServedHost& h, int) {
             return "http://127.0.0.1:" + std::to_string(h.httpPort()) + "/live/realmonitor.xav?channel=1&subtype=0";
         },
         digest, "GET, POST, OPTIONS"},
    };
}

std::vector<std::string> request(const Endpoint& e, CServedHost& h, int signalling, const std::string& origin,
                                 bool login)
{
    std::vector<std::string> args{"-H", "Origin: " + origin};
    // For endpoints whose login list is empty this adds nothing, so login = true changes only the
    // Digest ones.
    if (login) {
        const std::vector<std::string> l = e.login(h);
        args.insert(args.end(), l.begin(), l.end());
    }
    // The -d option makes curl send a POST by itself, so no -X is needed.
    if (std::string(e.method) == "POST") args.insert(args.end(), {"-d", R"({"streamurl":"x","sdp":"v=0"})"});
    if (std::string(e.name) == "HLS over TLS") args.insert(args.end(), {"--cacert", h.tlsIdentityPath()});
    args.push_back(e.url(h, signalling));
    return args;
}

std::vector<std::string> preflight(const Endpoint& e, CServedHost& h, int signalling, const std::string& origin)
{
    // Sends what a browser would before the real request: the method it intends to use and the
    // headers it wants to add. No credentials go along, as a browser's preflight carries none.
    std::vector<std::string> args{"-X", "OPTIONS", "-H", "Origin: " + origin, "-H",
                                  std::string("Access-Control-Request-Method: ") + e.method, "-H",
                                  "Access-Control-Request-Headers: authorization, range"};
    if (std::string(e.name) == "HLS over TLS") args.insert(args.end(), {"--cacert", h.tlsIdentityPath()});
    args.push_back(e.url(h, signalling));
    return args;
}

class CorsCurl : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both hosts are started once and shared by the whole suite. The second is tried only if
        // the first came up, so s_why still holds the reason for the first failure when SetUp
        // reports it.
        s_any = startHost("*", s_anySignalling, s_why);
        if (s_any) s_named = startHost(namedOrigin, s_namedSignalling, s_why);
    }
    static void TearDownTestSuite()
    {
        s_any.reset();
        s_named.reset();
    }
    void SetUp() override
    {
        if (!Host::programAvailable("curl")) FLUMEN_SKIP_OR_FAIL() << "curl missing";
        if (!s_any || !s_named) FLUMEN_SKIP_OR_FAIL() << s_why;
    }
    void TearDown() override
    {
        std::string why;
        // Runs after every test, including one that SetUp skipped, so either pointer may be null
        // here. Checking health each time ties a broken host to the test that broke it.
        for (CServedHost* h : {s_any.get(), s_named.get()}) {
            if (!h) continue;
            EXPECT_TRUE(h->healthy(why)) << why;
        }
    }

    static std::unique_ptr<CServedHost> s_any;
    static std::unique_ptr<CServedHost> s_named;
    static int s_anySignalling;
    static int s_namedSignalling;
    static std::string s_why;
};

std::unique_ptr<CServedHost> CorsCurl::s_any;
std::unique_ptr<CServedHost> CorsCurl::s_named;
int CorsCurl::s_anySignalling = -1;
int CorsCurl::s_namedSignalling = -1;
std::string CorsCurl::s_why;

TEST_F(CorsCurl, AnyPageMayReadWithoutCredentials)
{
    for (const Endpoint& e : endpoints()) {
        SCOPED_TRACE(e.name);
        const std::string pre = headOf(preflight(e, *s_any, s_anySignalling, "http://other.test:1234"));
        EXPECT_EQ(pre.rfind("HTTP/1.1 200", 0), 0u) << pre;
        EXPECT_EQ(field(pre, "Access-Control-Allow-Origin"), "*") << pre;
        EXPECT_EQ(field(pre, "Access-Control-Allow-Methods"), e.allowed) << pre;
        EXPECT_NE(field(pre, "Access-Control-Allow-Headers").find("Authorization, Range"), std::string::npos) << pre;
        // Browsers reject a wildcard origin combined with credentials, so this header has to be
        // absent.
        EXPECT_EQ(field(pre, "Access-Control-Allow-Credentials"), "") << pre;
        // The preflight is answered, not served: no playlist, no stream.
        EXPECT_EQ(field(pre, "Content-Length"), "0") << pre;

        // Sent without a login, so some endpoints may answer with a challenge. The status is not
        // checked, because the CORS headers must be present either way.
        const std::string got = headOf(request(e, *s_any, s_anySignalling, "http://other.test:1234", false));
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(field(got, "Access-Control-Allow-Origin"), "*") << got;
        EXPECT_EQ(field(got, "Access-Control-Expose-Headers"),
                  "WWW-Authenticate, Content-Length, Content-Range, Server")
            << got;
        // The wildcard answer is the same for every origin, so caches need no hint to keep replies
        // apart.
        EXPECT_EQ(field(got, "Vary"), "") << got;
    }
}

TEST_F(CorsCurl, NamedOriginLogsInAndGetsItsOriginBack)
{
    for (const Endpoint& e : endpoints()) {
        SCOPED_TRACE(e.name);
        const std::string pre = headOf(preflight(e, *s_named, s_namedSignalling, namedOrigin));
        EXPECT_EQ(pre.rfind("HTTP/1.1 200", 0), 0u) << pre;
        EXPECT_EQ(field(pre, "Access-Control-Allow-Origin"), namedOrigin) << pre;
        EXPECT_EQ(field(pre, "Access-Control-Allow-Credentials"), "true") << pre;
        EXPECT_EQ(field(pre, "Access-Control-Allow-Methods"), e.allowed) << pre;
        // This reply depends on the asking origin, and Vary tells a cache not to hand it to a page
        // from elsewhere.
        EXPECT_EQ(field(pre, "Vary"), "Origin") << pre;

        // Without credentials first: the challenge is readable to the page.
        const std::string challenge = headOf(request(e, *s_named, s_namedSignalling, namedOrigin, false));
        EXPECT_EQ(field(challenge, "Access-Control-Allow-Origin"), namedOrigin) << challenge;
        EXPECT_EQ(field(challenge, "Access-Control-Allow-Credentials"), "true") << challenge;
        EXPECT_NE(field(challenge, "Access-Control-Expose-Headers").find("WWW-Authenticate"), std::string::npos)
            << challenge;
        EXPECT_EQ(field(challenge, "Vary"), "Origin") << challenge;
    }
}

TEST_F(CorsCurl, NamedOriginReadsPlaylistAndSegmentAfterDigestLogin)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        const std::string base = std::string(tls ? "https" : "http") + "://127.0.0.1:" +
                                 std::to_string(tls ? s_named->hlsTlsPort() : s_named->hlsPort()) + "/live/";
        // The same arguments serve both passes; --cacert has no effect on the plain HTTP one.
        std::vector<std::string> login{"-H", "Origin: " + namedOrigin, "--digest", "-u", "admin:" + s_named->password(),
                                       "--cacert", s_named->tlsIdentityPath()};
        // The page's preflight first, on the connection its GET then takes.
        std::string out;
        // The --next option starts a second transfer with fresh options. Without it, -X OPTIONS
        // would apply to the GET as well, and that is also why -s, --max-time and -D are repeated.
        // The second transfer has no -o, so the playlist text lands in the output behind its head.
        std::vector<std::string> argv{"curl", "-s", "--max-time", "10", "-D", "-", "-o", "/dev/null", "-X", "OPTIONS",
                                      "-H", "Origin: " + namedOrigin, "-H", "Access-Control-Request-Method: GET",
                                      "--cacert", s_named->tlsIdentityPath(), base + "ch1_0.m3u8", "--next", "-s",
                                      "--max-time", "10", "-D", "-"};
        argv.insert(argv.end(), login.begin(), login.end());
        argv.push_back(base + "ch1_0.m3u8");
        ASSERT_EQ(Host::runProgram(argv, out, 30000), 0) << out;
        // Everything up to the first blank line is the preflight's own head.
        const std::string pre = out.substr(0, out.find("\r\n\r\n"));
        EXPECT_EQ(pre.rfind("HTTP/1.1 200", 0), 0u) << out;
        EXPECT_EQ(field(pre + "\r\n", "Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS") << out;
        // Cutting at the playlist's first tag leaves the preflight, the challenge and the final
        // reply, and lastHead picks the last of these.
        const std::string head = lastHead(out.substr(0, out.find("#EXTM3U")));
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << out;
        EXPECT_EQ(field(head, "Access-Control-Allow-Origin"), namedOrigin) << head;
        EXPECT_EQ(field(head, "Access-Control-Allow-Credentials"), "true") << head;
        // Searching from the end finds the last segment the playlist names. The name then runs up
        // to the next whitespace, which keeps the line ending out of the URL.
        const size_t seg = out.rfind("ch1_0_seg_");
        ASSERT_NE(seg, std::string::npos) << out;
        size_t end = seg;
        while (end < out.size() && !std::isspace(static_cast<unsigned char>(out[end]))) ++end;
        const std::string segment = out.substr(seg, end - seg);
        std::vector<std::string> args = login;
        args.push_back(base + segment);
        // A segment's head leaves with its first bytes.
        const std::string segHead = headOf(args, 15);
        EXPECT_EQ(segHead.rfind("HTTP/1.1 200", 0), 0u) << segHead << " of " << segment;
        EXPECT_EQ(field(segHead, "Access-Control-Allow-Origin"), namedOrigin) << segHead;
        EXPECT_EQ(field(segHead, "Access-Control-Allow-Credentials"), "true") << segHead;
    }
}

TEST_F(CorsCurl, OriginNotAllowedGetsNoCorsLine)
{
    // The first differs from the allowed origin only in its port and the second only in its
    // scheme. The third is the literal text browsers send for a page with an opaque origin.
    for (const std::string origin : {"http://app.test:9001", "https://app.test:9000", "null"}) {
        for (const Endpoint& e : endpoints()) {
            SCOPED_TRACE(std::string(e.name) + " from " + origin);
            const std::string pre = headOf(preflight(e, *s_named, s_namedSignalling, origin));
            EXPECT_FALSE(pre.empty());
            EXPECT_FALSE(hasCorsLine(pre)) << pre;
            // Vary is expected on a refusal too; otherwise a cache could serve this reply, which
            // has no CORS headers, to the allowed page.
            EXPECT_EQ(field(pre, "Vary"), "Origin") << pre;
            // Logs in where the endpoint uses Digest, so that valid credentials are shown not to
            // bring the CORS headers back.
            const std::string got = headOf(request(e, *s_named, s_namedSignalling, origin, true));
            EXPECT_FALSE(got.empty());
            EXPECT_FALSE(hasCorsLine(got)) << got;
            // The refused origin must not be echoed anywhere in the head, not just in the CORS
            // headers.
            EXPECT_EQ(got.find(origin), std::string::npos) << got;
        }
    }
}

// Dribbled, oversized and garbled preflights on every HTTP port while a
// page's Digest login and playlist fetch go on: the player is served, the
// host stays well.
const char* const hostilePreflights = R"(
import socket, sys, time
ports = [int(p) for p in sys.argv[1:]]
def talk(port, pieces, pause):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=3)
        for piece in pieces:
            s.sendall(piece)
            time.sleep(pause)
        try:
            s.recv(65536)
        except OSError:
            pass
        s.close()
    except OSError:
        pass
head = b"OPTIONS /live/ch1_0.m3u8 HTTP/1.1\r\nOrigin: http://app.test:9000\r\n\r\n"
for port in ports:
    talk(port, [head[i:i + 1] for i in range(len(head))], 0.005)
    talk(port, [b"OPTIONS /live/1.flv HTTP/1.1\r\nOrigin: http://" + b"a" * 20000 + b"\r\n\r\n"], 0)
    talk(port, [b"OPTIONS \x00\xff\r\nOrigin: \r\n\r\n"], 0)
    talk(port, [b"OPTIONS /webrtc/play/ HTTP/1.1\r\nOrigin: http://app.test:9000\r\nOrigin: http://evil\r\n\r\n"], 0)
print("done")
)";

TEST_F(CorsCurl, HostilePreflightsLeaveThePlayerServed)
{
    if (!Host::programAvailable("python3")) FLUMEN_SKIP_OR_FAIL() << "python3 missing";
    CServedHost& h = *s_named;
    std::string hostile;
    // Runs beside the fetches below and works through the five ports in turn: HLS, HLS over TLS,
    // HTTP-FLV, signalling and private HTTP.
    std::thread peers([&] {
        Host::runProgram({"python3", "-c", hostilePreflights, std::to_string(h.hlsPort()), std::to_string(h.hlsTlsPort()),
                          std::to_string(h.flvPort()), std::to_string(s_namedSignalling), std::to_string(h.httpPort())},
                         hostile, 120000);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(h.hlsPort()) + "/live/ch1_0.m3u8";
    // Every pass is a new curl process, so connection, Digest login and playlist fetch are all
    // repeated while the other traffic runs.
    for (int i = 0; i < 5; ++i) {
        std::string out;
        ASSERT_EQ(Host::runProgram({"curl", "-s", "--max-time", "10", "-D", "-", "-H", "Origin: " + namedOrigin, "--digest",
                                    "-u", "admin:" + h.password(), url},
                                   out, 30000),
                  0)
            << out;
        EXPECT_NE(out.find("#EXTM3U"), std::string::npos) << out;
        EXPECT_EQ(field(lastHead(out.substr(0, out.find("#EXTM3U"))), "Access-Control-Allow-Origin"), namedOrigin)
            << out;
    }
    // The thread writes into hostile, so the text may be read only after the join.
    peers.join();
    // The script swallows socket errors and prints this word after its last port, so finding it
    // means every port was tried, even if the host dropped connections.
    EXPECT_NE(hostile.find("done"), std::string::npos) << hostile;
}

#endif

} // namespace
