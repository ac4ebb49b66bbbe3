// flumen-host's HTTP-FLV and WebSocket-FLV as real players see them: curl
// (status, headers, the FLV layout), ffprobe and ffmpeg over HTTP and
// HTTPS (codecs, packet counts, no time-stamp gaps), a WebSocket client
// (binary frames ffprobe decodes, ping, close, bad framing) and hostile
// connections (huge headers, a second request, silent sockets).
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class HttpFlvServed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = std::make_unique<TestSupport::CServedHost>();
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "FLV", s_why)) {
            s_host.reset();
            return;
        }
        s_flvPort = s_host->flvPort();
        s_flvsPort = s_host->flvsPort();
    }
    static void TearDownTestSuite() { s_host.reset(); }
    void SetUp() override
    {
        if (!s_host)
            FLUMEN_SKIP_OR_FAIL() << s_why;
        if (!TestSupport::ffprobeAvailable() || !Host::programAvailable("curl"))
            FLUMEN_SKIP_OR_FAIL() << "ffprobe, ffmpeg or curl missing";
    }
    void TearDown() override
    {
        std::string why;
        if (!s_host)
            return;
        EXPECT_TRUE(s_host->healthy(why)) << why;
        if (HasFailure()) {
            s_host->stop();
            // The server's own lines, the last of them.
            std::istringstream lines(s_host->output());
            std::vector<std::string> ours;
            for (std::string line; std::getline(lines, line);)
                if (line.find("HttpSession") != std::string::npos || line.find("HttpFlv") != std::string::npos)
                    ours.push_back(line.substr(0, 300));
            std::string tail;
            for (size_t i = ours.size() > 80 ? ours.size() - 80 : 0; i < ours.size(); ++i)
                tail += ours[i] + "\n";
            ADD_FAILURE() << "flumen-host said:\n" << tail;
            s_host.reset();
            s_why = "flumen-host stopped after a failure";
        }
    }
    // The request target with the token the host listed for that path in
    // its stream-urls file (none for paths it does not list).
    static std::string target(const std::string& path = "/live/1.flv")
    {
        return path + s_host->streamToken("http://127.0.0.1:" + std::to_string(s_flvPort) + path + ";");
    }
    static std::string url(const std::string& path = "/live/1.flv")
    {
        return "http://127.0.0.1:" + std::to_string(s_flvPort) + target(path);
    }
    static std::string bareUrl(const std::string& pathAndToken)
    {
        return "http://127.0.0.1:" + std::to_string(s_flvPort) + pathAndToken;
    }

    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static int s_flvPort;
    static int s_flvsPort;
    static std::string s_why;
    TestSupport::CTempFolder m_dir{"flumen-httpflv"};
};

std::unique_ptr<TestSupport::CServedHost> HttpFlvServed::s_host;
int HttpFlvServed::s_flvPort = -1;
int HttpFlvServed::s_flvsPort = -1;
std::string HttpFlvServed::s_why;

struct Tag {
    uint8_t type;
    uint32_t time;
    Bytes body;
};

// The tags of an FLV file behind its 13-byte head; false when the layout breaks.
bool readTags(const std::string& data, std::vector<Tag>& tags)
{
    if (data.size() < 13 || data.compare(0, 3, "FLV") != 0)
        return false;
    size_t at = 13;
    while (at + 11 <= data.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at);
        const uint32_t size = (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (at + 11 + size + 4 > data.size())
            break;
        const uint32_t prev = (uint32_t(p[11 + size]) << 24) | (uint32_t(p[12 + size]) << 16) |
                              (uint32_t(p[13 + size]) << 8) | p[14 + size];
        if (prev != size + 11)
            return false;
        tags.push_back({p[0], (uint32_t(p[7]) << 24) | (uint32_t(p[4]) << 16) | (uint32_t(p[5]) << 8) | p[6],
                        Bytes(p + 11, p + 11 + size)});
        at += 15 + size;
    }
    return !tags.empty();
}

double metaNumber(const Bytes& b, const std::string& key)
{
    auto it = std::search(b.begin(), b.end(), key.begin(), key.end());
    if (it == b.end() || b.end() - it < static_cast<long>(key.size() + 9) || it[key.size()] != 0)
        return -1;
    uint64_t bits = 0;
    for (int i = 1; i <= 8; ++i)
        bits = (bits << 8) | it[key.size() + i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The start of a playable stream: metadata first, sequence headers before
// the first media of their kind, the first video a key frame.
void expectPlayableStart(const std::vector<Tag>& tags)
{
    ASSERT_GE(tags.size(), 4u);
    EXPECT_EQ(tags[0].type, 18);
    EXPECT_EQ(metaNumber(tags[0].body, "audiocodecid"), 10);
    EXPECT_EQ(metaNumber(tags[0].body, "videocodecid"), 7);
    bool videoHeader = false, audioHeader = false, firstVideo = true;
    for (const Tag& t : tags) {
        if (t.type == 9 && t.body.size() >= 2) {
            if (t.body[1] == 0) {
                videoHeader = true;
                continue;
            }
            EXPECT_TRUE(videoHeader) << "video before its sequence header";
            if (firstVideo) {
                EXPECT_EQ(t.body[0], 0x17) << "first video is a key frame";
            }
            firstVideo = false;
        } else if (t.type == 8 && t.body.size() >= 2) {
            if (t.body[1] == 0) {
                audioHeader = true;
                continue;
            }
            EXPECT_TRUE(audioHeader) << "audio before its sequence header";
        }
    }
    EXPECT_FALSE(firstVideo) << "no video at all";
}

TEST_F(HttpFlvServed, CurlGetsAPlayableFlvWithTheHeadersPlayersNeed)
{
    const std::string headers = m_dir.file("headers"), body = m_dir.file("out.flv");
    std::string out;
    Host::runProgram({"curl", "-sN", "--max-time", "3", "-D", headers, "-o", body, url()}, out, 20000);
    std::string head, data;
    ASSERT_TRUE(TestSupport::readFile(headers, head));
    ASSERT_TRUE(TestSupport::readFile(body, data));
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: video/x-flv\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << head;
    std::vector<Tag> tags;
    ASSERT_TRUE(readTags(data, tags)) << data.size();
    EXPECT_EQ(static_cast<uint8_t>(data[4]), 0x05);
    expectPlayableStart(tags);
    Json::Value probe;
    ASSERT_TRUE(TestSupport::probeFile(body, probe));
    std::map<std::string, std::string> codecs;
    for (const auto& s : probe["streams"])
        codecs[s["codec_type"].asString()] = s["codec_name"].asString();
    EXPECT_EQ(codecs["video"], "h264");
    EXPECT_EQ(codecs["audio"], "aac");
}

// Packets over the first five seconds: about the clip's rates, time stamps
// that only move forward and never jump.
void expectFiveSteadySeconds(const std::vector<std::string>& extra, const std::string& link)
{
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const char* a : {"-read_intervals", "%+5", "-show_entries", "packet=codec_type,pts", "-of", "csv"})
        argv.push_back(a);
    argv.push_back(link);
    std::string out;
    ASSERT_EQ(Host::runProgram(argv, out, 30000), 0) << out;
    std::istringstream lines(out);
    std::string line;
    std::map<std::string, std::vector<long>> pts;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, type, value;
        if (std::getline(fields, kind, ',') && std::getline(fields, type, ',') && std::getline(fields, value, ',') &&
            kind == "packet")
            pts[type].push_back(std::stol(value));
    }
    ASSERT_GE(pts["video"].size(), 100u) << out.substr(0, 400);
    ASSERT_GE(pts["audio"].size(), 180u);
    for (auto& [type, list] : pts)
        for (size_t i = 1; i < list.size(); ++i) {
            EXPECT_GE(list[i], list[i - 1]) << type << " at " << i;
            EXPECT_LE(list[i] - list[i - 1], type == "video" ? 120 : 100) << type << " gap at " << i;
        }
    argv = {"ffmpeg", "-hide_banner", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string& a : {std::string("-i"), link, std::string("-t"), std::string("5"), std::string("-f"),
                                 std::string("null"), std::string("-")})
        argv.push_back(a);
    ASSERT_EQ(Host::runProgram(argv, out, 30000), 0) << out;
    EXPECT_EQ(out, "") << "decode errors";
}

TEST_F(HttpFlvServed, FfmpegDecodesFiveSecondsOverHttpAndHttps)
{
    {
        SCOPED_TRACE("http");
        expectFiveSteadySeconds({}, url());
    }
    SCOPED_TRACE("https");
    expectFiveSteadySeconds({"-tls_verify", "1", "-ca_file", s_host->tlsIdentityPath()},
                            "https://127.0.0.1:" + std::to_string(s_flvsPort) + target());
}

// A request without a token good for its own path is refused (403: the
// player is to bring the tokenised URL), whatever it names; the connection
// ends either way.
TEST_F(HttpFlvServed, UnauthorisedTargetsGet403AndTheConnectionEnds)
{
    const std::string token = s_host->streamToken("http://127.0.0.1:" + std::to_string(s_flvPort) + "/live/1.flv;");
    ASSERT_FALSE(token.empty()) << "the host lists a tokenised HTTP-FLV URL";
    // The RTMP play URL's token is bound to "live/1", not to this target.
    const std::string rtmpToken = s_host->streamToken("rtmp://");
    ASSERT_FALSE(rtmpToken.empty());
    std::string forged = token;
    forged.back() = forged.back() == '0' ? '1' : '0';
    // Each target but the tokenised one's own path: the token is bound to
    // "/live/1.flv".
    for (const std::string& path :
         {std::string("/live/9.flv") + token, "/live/1.mp4" + token, "/index.html" + token, "/live/1/7.flv" + token,
          std::string("/live/1.flv"), std::string("/live/1.flv;token="), "/live/1.flv" + rtmpToken, "/live/1.flv" + forged,
          "/live/1.flv" + token + "?x=1"}) {
        std::string out;
        const auto start = Clock::now();
        Host::runProgram({"curl", "-s", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", bareUrl(path)},
                         out, 20000);
        EXPECT_EQ(out, "403") << path;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(9)) << "the connection ends: " << path;
    }
    std::string out;
    Host::runProgram({"curl", "-s", "--max-time", "10", "--cacert", s_host->tlsIdentityPath(), "-o", "/dev/null", "-w",
                      "%{http_code}", "https://127.0.0.1:" + std::to_string(s_flvsPort) + "/nothing.flv"},
                     out, 20000);
    EXPECT_EQ(out, "403");
    // The refusal keeps the CORS header, so that a page of another origin
    // reads its status.
    Host::runProgram({"curl", "-s", "--max-time", "10", "-H", "Origin: http://app.example", "-D", "-", "-o",
                      "/dev/null", bareUrl("/live/1.flv")},
                     out, 20000);
    EXPECT_NE(out.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << out;
}

// A loopback TCP client with bounded waits.
class CClient {
public:
    // from: the loopback address to connect from (the server lets one
    // address hold only so many connections before their first request).
    explicit CClient(int port, uint32_t from = INADDR_LOOPBACK)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd >= 0 && from != INADDR_LOOPBACK) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(from);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    bool send(const void* data, size_t n)
    {
        const auto* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t w = ::send(m_fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool send(const std::string& s) { return send(s.data(), s.size()); }
    bool send(const Bytes& b) { return send(b.data(), b.size()); }
    // Reads what arrives within ms; false once the peer has closed (bytes read so far kept).
    bool read(std::string& into, int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        char buf[65536];
        const ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        if (r <= 0)
            return false;
        into.append(buf, static_cast<size_t>(r));
        return true;
    }
    // Reads until the predicate holds, the peer closes or the time is up.
    template <class Pred>
    bool readUntil(std::string& into, int ms, Pred pred)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!pred(into) && Clock::now() < end)
            if (!read(into, 100))
                return pred(into);
        return pred(into);
    }
    // True when the peer closes within ms (bytes that arrive meanwhile go to into).
    bool closedWithin(int ms, std::string& into)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end)
            if (!read(into, 100))
                return true;
        return false;
    }

private:
    int m_fd = -1;
};

Bytes maskedFrame(uint8_t first, const Bytes& payload, bool masked = true)
{
    Bytes out;
    out.reserve(6 + payload.size());
    out.push_back(first);
    out.push_back(static_cast<uint8_t>((masked ? 0x80 : 0) | payload.size()));
    const uint8_t key[4] = {1, 2, 3, 4};
    for (int i = 0; masked && i < 4; ++i)
        out.push_back(key[i]);
    for (size_t i = 0; i < payload.size(); ++i)
        out.push_back(masked ? payload[i] ^ key[i & 3] : payload[i]);
    return out;
}

struct ServerFrame {
    uint8_t first;
    std::string payload;
};

// Cuts whole server frames off the front of bytes.
void cutFrames(std::string& bytes, std::vector<ServerFrame>& frames)
{
    while (bytes.size() >= 2) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        uint64_t len = p[1] & 0x7F;
        size_t head = 2;
        if (len == 126) {
            if (bytes.size() < 4)
                return;
            len = (uint64_t(p[2]) << 8) | p[3];
            head = 4;
        } else if (len == 127) {
            if (bytes.size() < 10)
                return;
            len = 0;
            for (int i = 0; i < 8; ++i)
                len = (len << 8) | p[2 + i];
            head = 10;
        }
        if (bytes.size() < head + len)
            return;
        frames.push_back({p[0], bytes.substr(head, static_cast<size_t>(len))});
        bytes.erase(0, head + static_cast<size_t>(len));
    }
}

std::string upgradeRequest(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// Upgrades target and reads frames for about ms; the text after the 101
// head is cut into frames.
bool upgradeAndRead(CClient& c, const std::string& target, int ms, std::string& head, std::vector<ServerFrame>& frames,
                    std::string& rest)
{
    if (!c.send(upgradeRequest(target)))
        return false;
    std::string in;
    if (!c.readUntil(in, 10000, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }))
        return false;
    const size_t end = in.find("\r\n\r\n") + 4;
    head = in.substr(0, end);
    rest = in.substr(end);
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until)
        if (!c.read(rest, 100))
            break;
    cutFrames(rest, frames);
    return true;
}

// The FLV body of a reply read so far, behind its head ("" while the head is incomplete).
std::string flvBody(const std::string& bytes)
{
    const size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

// The video frames (not sequence headers) among tags.
std::vector<Tag> videoFrames(const std::string& body)
{
    std::vector<Tag> tags, frames;
    readTags(body, tags);
    for (Tag& t : tags)
        if (t.type == 9 && t.body.size() > 5 && t.body[1] == 1)
            frames.push_back(std::move(t));
    return frames;
}

// A player that comes while another plays starts with the GOP under way:
// its first frame is the key frame the first player already has (not the
// channel's next one), the sequence headers come first, and its frames
// follow that key frame without a hole.
TEST_F(HttpFlvServed, ALaterPlayerStartsWithTheKeyFrameAnEarlierOneAlreadyHas)
{
    const std::string request = "GET " + target() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    CClient first(s_flvPort);
    ASSERT_TRUE(first.ok() && first.send(request));
    std::string a;
    // The first player is inside a GOP: its key frame and two frames after it.
    const auto insideGop = [](const std::string& bytes) {
        const std::vector<Tag> frames = videoFrames(flvBody(bytes));
        for (size_t i = 0; i + 2 < frames.size(); ++i)
            if (frames[i].body[0] == 0x17 && frames[i + 1].body[0] == 0x27 && frames[i + 2].body[0] == 0x27)
                return true;
        return false;
    };
    ASSERT_TRUE(first.readUntil(a, 10000, insideGop));
    const std::vector<Tag> had = videoFrames(flvBody(a));
    Bytes lastKey;
    for (const Tag& t : had)
        if (t.body[0] == 0x17)
            lastKey = t.body;
    CClient later(s_flvPort);
    ASSERT_TRUE(later.ok() && later.send(request));
    std::string b;
    ASSERT_TRUE(later.readUntil(b, 10000, [](const std::string& bytes) { return videoFrames(flvBody(bytes)).size() >= 5; }));
    std::vector<Tag> tags;
    ASSERT_TRUE(readTags(flvBody(b), tags));
    expectPlayableStart(tags);
    const std::vector<Tag> frames = videoFrames(flvBody(b));
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames[0].body[0], 0x17);
    EXPECT_TRUE(frames[0].body == lastKey) << "the later player starts with the key frame the first one has";
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].time, frames[i - 1].time) << i;
        EXPECT_LE(frames[i].time - frames[i - 1].time, 120u) << "a hole at " << i;
    }
}

TEST_F(HttpFlvServed, ARefusalEndsTheConnectionAtOnce)
{
    // Players that read to the end of the stream must not wait for the
    // session to be collected (seconds later) to learn they get none (no
    // token here: refused).
    CClient c(s_flvPort);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send(std::string("GET /live/9.flv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    std::string got;
    EXPECT_TRUE(c.closedWithin(2000, got));
    EXPECT_NE(got.find("HTTP/1.1 403 Forbidden"), std::string::npos) << got;
}

TEST_F(HttpFlvServed, WebSocketFlvFramesDecodeAndPingAndCloseAreAnswered)
{
    CClient c(s_flvPort);
    ASSERT_TRUE(c.ok());
    std::string head, rest;
    std::vector<ServerFrame> frames;
    ASSERT_TRUE(upgradeAndRead(c, target(), 3000, head, frames, rest));
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
    std::string flv;
    for (const auto& f : frames) {
        EXPECT_EQ(f.first, 0x82);
        flv += f.payload;
    }
    std::vector<Tag> tags;
    ASSERT_TRUE(readTags(flv, tags)) << flv.size();
    expectPlayableStart(tags);
    const std::string file = m_dir.file("ws.flv");
    ASSERT_TRUE(TestSupport::writeFile(file, flv));
    EXPECT_GE(TestSupport::countDecodedFrames(file, "v"), 40);

    ASSERT_TRUE(c.send(maskedFrame(0x89, {'p', 'i', 'n', 'g'})));
    std::vector<ServerFrame> more;
    auto sawPong = [&](const std::string&) {
        cutFrames(rest, more);
        for (const auto& f : more)
            if (f.first == 0x8A)
                return true;
        return false;
    };
    std::string sink;
    EXPECT_TRUE(c.readUntil(sink, 5000, [&](const std::string& s) {
        rest += s;
        sink.clear();
        return sawPong(rest);
    }));
    for (const auto& f : more) {
        if (f.first == 0x8A) {
            EXPECT_EQ(f.payload, "ping");
        }
    }
    // Data frames of the player are read past; a request line would be too.
    ASSERT_TRUE(c.send(maskedFrame(0x82, Bytes(100, 'x'))));
    ASSERT_TRUE(c.send(maskedFrame(0x88, {0x03, 0xE8})));
    std::string tail;
    EXPECT_TRUE(c.closedWithin(8000, tail)) << "the close ends the session";
    rest += tail;
    more.clear();
    cutFrames(rest, more);
    ASSERT_FALSE(more.empty());
    EXPECT_EQ(more.back().first, 0x88);
    EXPECT_EQ(more.back().payload, std::string("\x03\xE8", 2));
}

// A WebSocket client nobody here wrote (Python's websockets on the system
// python3): its binary frames make a file ffprobe decodes, its ping gets a
// pong and its close is answered, which ends the session.
TEST_F(HttpFlvServed, PythonWebSocketPlayerGetsDecodableFramesAPongAndAClose)
{
    std::string probe;
    if (Host::runProgram({"/usr/bin/python3", "-c", "import websockets"}, probe, 30000) != 0)
        FLUMEN_SKIP_OR_FAIL() << "python3-websockets missing";
    const std::string file = m_dir.file("python-ws.flv");
    std::string out;
    const std::string wsUrl = "ws://127.0.0.1:" + std::to_string(s_flvPort) + target();
    ASSERT_EQ(Host::runProgram({"/usr/bin/python3", FLUMEN_WS_FLV_CLIENT, wsUrl, file, "3"}, out, 30000), 0) << out;
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
    EXPECT_NE(out.find("closed 1000"), std::string::npos) << out;
    EXPECT_GE(TestSupport::countDecodedFrames(file, "v"), 40);
    EXPECT_GE(TestSupport::countDecodedFrames(file, "a"), 40);
}

TEST_F(HttpFlvServed, HostileInputEndsOnlyItsOwnConnection)
{
    // Idle sockets that never send a request.
    std::vector<std::unique_ptr<CClient>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<CClient>(s_flvPort));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    {
        SCOPED_TRACE("huge header");
        CClient c(s_flvPort);
        ASSERT_TRUE(c.ok());
        std::string request = "GET " + target() + " HTTP/1.1\r\n";
        for (int i = 0; i < 10000; ++i)
            request += "X-Filler-" + std::to_string(i) + ": y\r\n";
        request += "\r\n";
        c.send(request);
        std::string got;
        EXPECT_TRUE(c.closedWithin(15000, got));
        EXPECT_EQ(got.find("200 OK"), std::string::npos) << got.substr(0, 200);
    }
    {
        SCOPED_TRACE("second request on a plain connection");
        CClient c(s_flvPort);
        ASSERT_TRUE(c.ok());
        const std::string request = "GET " + target() + " HTTP/1.1\r\nHost: a\r\n\r\n";
        ASSERT_TRUE(c.send(request));
        std::string got;
        ASSERT_TRUE(c.readUntil(got, 10000, [](const std::string& s) { return s.find("FLV") != std::string::npos; }));
        ASSERT_TRUE(c.send(request));
        EXPECT_TRUE(c.closedWithin(10000, got));
        EXPECT_NE(got.find("HTTP/1.1 404 Not Found"), std::string::npos);
    }
    {
        SCOPED_TRACE("masked and unmasked frames mixed after the upgrade");
        CClient c(s_flvPort);
        ASSERT_TRUE(c.ok());
        std::string head, rest;
        std::vector<ServerFrame> frames;
        ASSERT_TRUE(upgradeAndRead(c, target(), 500, head, frames, rest));
        ASSERT_TRUE(c.send(maskedFrame(0x82, {1, 2, 3})));
        ASSERT_TRUE(c.send(maskedFrame(0x82, {1, 2, 3}, false)));
        std::string tail;
        EXPECT_TRUE(c.closedWithin(8000, tail));
        rest += tail;
        frames.clear();
        cutFrames(rest, frames);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().first, 0x88);
        EXPECT_EQ(frames.back().payload, std::string("\x03\xEA", 2)) << "close 1002";
    }
    // The server still serves while the idle sockets wait.
    std::string out;
    Host::runProgram({"curl", "-sN", "--max-time", "2", "-o", "/dev/null", "-w", "%{http_code}", url()}, out, 20000);
    EXPECT_EQ(out, "200");
}

// Debian's ffprobe knows no H.265 in FLV's classic codec id 12, so the tags
// themselves are checked: "videocodecid" 12, the HEVC sequence header
// (0x1C 0x00) before the first key frame (0x1C 0x01), AAC as with H.264.
TEST(HttpFlvServedHevc, H265ChannelGetsHevcSequenceHeaderAndKeyFrames)
{
    if (!Host::programAvailable("curl"))
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    TestSupport::CServedHost host;
    std::string why;
    const std::string description =
        R"({"Name": "Test Camera", "SerialNumber": "FLV265", "Channels": [{"Name": "Hevc", "Streams": ["h265_aac.mp4"]}]})";
    if (!host.start(FLUMEN_HOST_BINARY, description, {"h265_aac.mp4"}, why))
        FLUMEN_SKIP_OR_FAIL() << why;
    TestSupport::CTempFolder dir("flumen-httpflv");
    std::string out, data;
    Host::runProgram({"curl", "-sN", "--max-time", "3", "-o", dir.file("hevc.flv"),
                      host.streamUrl("http://127.0.0.1:" + std::to_string(host.flvPort()) + "/live/1.flv;")},
                     out, 20000);
    ASSERT_TRUE(TestSupport::readFile(dir.file("hevc.flv"), data));
    std::vector<Tag> tags;
    ASSERT_TRUE(readTags(data, tags)) << data.size();
    ASSERT_GE(tags.size(), 3u);
    EXPECT_EQ(metaNumber(tags[0].body, "videocodecid"), 12);
    EXPECT_EQ(metaNumber(tags[0].body, "audiocodecid"), 10);
    bool header = false, key = false;
    for (const Tag& t : tags) {
        if (t.type != 9 || t.body.size() < 2)
            continue;
        EXPECT_TRUE(t.body[0] == 0x1C || t.body[0] == 0x2C) << int(t.body[0]);
        if (t.body[1] == 0)
            header = true;
        else if (!key)
            key = t.body[0] == 0x1C && header;
    }
    EXPECT_TRUE(header);
    EXPECT_TRUE(key) << "a key frame after the sequence header";
    EXPECT_TRUE(host.healthy(why)) << why;
}


// A body's digest: the same frame's tag compared across players.
uint64_t digestOf(const Bytes& b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// The host's walk of one channel's HTTP-FLV players spread over its sender
// threads (a share per eight players here): every player that plays on gets
// a playable stream whose video frames follow one another without a hole or
// a repeat, each frame's tag the same bytes as every other player's, while
// a third of the players drop their connections mid-stream.
TEST(HttpFlvServedSpread, PlayersOnSenderThreadsGetEveryFrameInOrderWhileOthersDrop)
{
    setenv("FLUMEN_FANOUT_SHARE", "8", 1);
    TestSupport::CServedHost host;
    std::string why;
    const bool started = host.startSingleClipCamera(FLUMEN_HOST_BINARY, "FLVSPREAD", why);
    unsetenv("FLUMEN_FANOUT_SHARE");
    if (!started)
        FLUMEN_SKIP_OR_FAIL() << why;
    const std::string path = "/live/1.flv";
    const std::string target =
        path + host.streamToken("http://127.0.0.1:" + std::to_string(host.flvPort()) + path + ";");
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    constexpr int players = 96;
    auto drops = [](int i) { return i % 3 == 2; };
    std::vector<std::string> got(players);
    std::vector<int> sent(players, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < players; ++i)
        threads.emplace_back([&, i] {
            // Twelve players an address, as an audience comes from many hosts.
            CClient client(host.flvPort(), INADDR_LOOPBACK + 16 + static_cast<uint32_t>(i % 8));
            if (!client.ok() || !client.send(request))
                return;
            sent[static_cast<size_t>(i)] = 1;
            const auto until = start + std::chrono::milliseconds(drops(i) ? 1500 : 4500);
            client.readUntil(got[static_cast<size_t>(i)], 10000, [until](const std::string&) { return Clock::now() >= until; });
        });
    for (auto& t : threads)
        t.join();
    std::map<std::pair<uint32_t, size_t>, uint64_t> bodyAt; // by time and place among that time's frames
    for (int i = 0; i < players; ++i) {
        ASSERT_EQ(sent[static_cast<size_t>(i)], 1) << "player " << i;
        if (drops(i))
            continue;
        const std::string body = flvBody(got[static_cast<size_t>(i)]);
        std::vector<Tag> tags;
        ASSERT_TRUE(readTags(body, tags)) << "player " << i << ": " << got[static_cast<size_t>(i)].size()
                                          << " bytes, " << body.size() << " of them FLV: "
                                          << got[static_cast<size_t>(i)].substr(0, 40);
        ASSERT_NO_FATAL_FAILURE(expectPlayableStart(tags)) << "player " << i;
        const std::vector<Tag> frames = videoFrames(body);
        ASSERT_GE(frames.size(), 50u) << "player " << i;
        for (size_t k = 1; k < frames.size(); ++k) {
            // Two frames may share a time (the clip's first ones); a repeated frame shares its bytes too.
            ASSERT_GE(frames[k].time, frames[k - 1].time) << "player " << i << " frame " << k;
            ASSERT_FALSE(frames[k].time == frames[k - 1].time && frames[k].body == frames[k - 1].body)
                << "player " << i << " got frame " << k << " twice";
            ASSERT_LE(frames[k].time - frames[k - 1].time, 120u) << "player " << i << ": a hole at " << k;
        }
        size_t sameTime = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            sameTime = k > 0 && frames[k].time == frames[k - 1].time ? sameTime + 1 : 0;
            const auto [it, fresh] = bodyAt.try_emplace({frames[k].time, sameTime}, digestOf(frames[k].body));
            ASSERT_EQ(it->second, digestOf(frames[k].body)) << "player " << i << " time " << frames[k].time;
        }
    }
    EXPECT_TRUE(host.healthy(why)) << why;
    host.stop();
    EXPECT_NE(host.output().find("one more per 8 peers"), std::string::npos);
}

#endif

} // namespace
