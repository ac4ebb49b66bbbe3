// flumen-host's live HLS behind an nginx cache configured as docs/HOST.md shows
// it: sixteen players (python3, over TLS with a login of the edge's own)
// follow the playlist through the edge while the host sees about one fetch
// per segment and one playlist fetch per refresh, and they go on playing
// across a restart of the host on the same ports. The host serves the
// channel in H.264 before the restart and in H.265 after it, so a segment
// the edge kept from before would show by its codec.
#include "support/JsonLine.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Corsa/Codec/Base64.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

#if defined(FLUMEN_HOST_BINARY) && defined(FLUMEN_SOURCE_DIR)

using TestSupport::CServedHost;
using TestSupport::CTempFolder;

constexpr int playerCount = 16;
// After the restart the first playlist waits for the host's first segments.
constexpr int secondsBeforeRestart = 12;
constexpr int secondsAfterRestart = 16;
// The video stream types of the program map (ISO/IEC 13818-1).
constexpr int streamTypeH264 = 0x1B;
constexpr int streamTypeH265 = 0x24;

std::string deviceServing(const std::string& clip)
{
    return R"({"Name": "Test Camera", "SerialNumber": "EDGE1", "Channels": [{"Name": "Cam", "Streams": [")" + clip +
           R"("]}]})";
}

// nginx, also where the PATH of a user lacks the system folder.
std::string nginxProgram()
{
    if (Host::programAvailable("nginx")) return "nginx";
    std::string text;
    return TestSupport::readFile("/usr/sbin/nginx", text) ? "/usr/sbin/nginx" : "";
}

bool peersPresent()
{
    return !nginxProgram().empty() && Host::programAvailable("python3") && Host::programAvailable("openssl") &&
           Host::programAvailable("curl");
}

// The nginx configuration of docs/HOST.md: its indented block that starts
// with proxy_cache_path, without the indent.
bool documentedEdgeBlock(std::string& block)
{
    std::string readme;
    if (!TestSupport::readFile(std::string(FLUMEN_SOURCE_DIR) + "/docs/HOST.md", readme)) return false;
    const size_t begin = readme.find("\n    proxy_cache_path ");
    if (begin == std::string::npos) return false;
    for (size_t at = begin + 1; at < readme.size() && readme.compare(at, 4, "    ") == 0;) {
        const size_t end = readme.find('\n', at);
        block += readme.substr(at + 4, end - at - 4) + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return true;
}

// Replaces every example value; false when the block lacks one (docs/HOST.md
// and this test no longer agree).
bool replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    bool found = false;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        found = true;
    }
    return found;
}

std::string randomSecret()
{
    std::random_device random;
    std::string text;
    for (int i = 0; i < 20; ++i) text += "abcdefghijkmnpqrstuvwxyz23456789"[random() % 32];
    return text;
}

int run(const std::vector<std::string>& argv, std::string& output)
{
    return Host::runProgram(argv, output, 30000);
}

// The channel's playlist or one of its TS segments, as the edge asks for them.
bool channelPath(const std::string& path)
{
    const std::string segment = "/live/ch1_0_seg_";
    if (path == "/live/ch1_0.m3u8") return true;
    if (path.rfind(segment, 0) != 0 || path.size() < segment.size() + 4) return false;
    const size_t digitsEnd = path.size() - 3;
    if (path.compare(digitsEnd, 3, ".ts") != 0 || digitsEnd == segment.size()) return false;
    for (size_t i = segment.size(); i < digitsEnd; ++i)
        if (!std::isdigit(static_cast<unsigned char>(path[i]))) return false;
    return true;
}

// How often the host's log shows a request for each path (one line per
// connection's first request: nginx opens a connection per fetch).
std::map<std::string, int> hostFetches(const std::string& log)
{
    const std::string mark = "content:";
    std::map<std::string, int> out;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t begin = at + mark.size();
        const std::string path = log.substr(begin, log.find_first_of(" \n", begin) - begin);
        if (channelPath(path)) ++out[path];
    }
    return out;
}

// What the players got in one epoch (0 before the restart, 1 after it).
struct EpochView {
    int fetches = 0;             // segments that came with 200
    std::set<std::string> names; // their names
    // Each name's digests as the players got them: one copy for all is one digest.
    std::map<std::string, std::set<std::string>> bodies;
    int wrongCodec = 0; // segments not in the codec the host served then
    std::string firstWrong;
};

class HlsCachingEdge : public testing::Test {
protected:
    void SetUp() override
    {
        if (!peersPresent()) {
            FLUMEN_SKIP_OR_FAIL() << "nginx, python3, openssl or curl missing";
        }
        if (TestSupport::testMediaFile("h264_aac.mp4").empty() || TestSupport::testMediaFile("h265_aac.mp4").empty()) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        }
    }
    void TearDown() override
    {
        if (m_players.running()) {
            m_players.signal(SIGKILL);
            m_players.wait(5000);
        }
        if (m_edge.running()) {
            m_edge.signal(SIGTERM);
            m_edge.wait(10000);
        }
        if (HasFailure()) {
            // What the edge took from its cache and what it fetched, by status.
            std::string errors, access;
            TestSupport::readFile(m_files.file("error.log"), errors);
            TestSupport::readFile(m_files.file("access.log"), access);
            std::map<std::string, int> tally;
            std::istringstream lines(access);
            for (std::string cache, status, path; lines >> cache >> status >> path;)
                if (channelPath(path))
                    ++tally[cache + " " + status + (path.find("_seg_") == std::string::npos ? " playlist" : " segment")];
            std::string counts;
            for (const auto& [what, n] : tally) counts += what + ": " + std::to_string(n) + "\n";
            ADD_FAILURE() << "nginx replies:\n" << counts << "nginx error log:\n" << errors;
        }
    }

    // The edge's key, certificate and viewer file, the host's certificate
    // without its key, and nginx's configuration around the documented block.
    void writeEdge(const CServedHost& host)
    {
        std::string out;
        ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", m_files.file("edge.key"), "-out",
                       m_files.file("edge.pem")},
                      out),
                  0)
            << out;
        ASSERT_EQ(run({"openssl", "x509", "-in", host.tlsIdentityPath(), "-out", m_files.file("device.crt")}, out), 0)
            << out;
        std::string hashed;
        ASSERT_EQ(run({"openssl", "passwd", "-6", m_viewerPassword}, hashed), 0) << hashed;
        ASSERT_TRUE(TestSupport::writeFile(m_files.file("viewers"), "viewer:" + hashed));
        ASSERT_TRUE(TestSupport::writeFile(m_files.file("viewer-password"), m_viewerPassword + "\n"));
        std::string user;
        ASSERT_EQ(run({"id", "-un"}, user), 0) << user;
        user = user.substr(0, user.find('\n'));

        std::string block;
        ASSERT_TRUE(documentedEdgeBlock(block)) << "docs/HOST.md has no nginx block";
        const std::string login = "admin:" + host.password();
        const std::vector<std::pair<std::string, std::string>> examples{
            {"/var/cache/nginx/hls", m_files.file("cache")},
            {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(m_edgePort) + " ssl;"},
            {"/etc/nginx/edge.pem", m_files.file("edge.pem")},
            {"/etc/nginx/edge.key", m_files.file("edge.key")},
            {"/etc/nginx/viewers", m_files.file("viewers")},
            {"ZWRnZTpQVw==", Corsa::base64Encode({reinterpret_cast<const uint8_t*>(login.data()), login.size()})},
            {"/etc/nginx/device.crt", m_files.file("device.crt")},
            {"camera1.example", "localhost"},
            {"192.0.2.10:8443", "127.0.0.1:" + std::to_string(host.hlsTlsPort())},
        };
        for (const auto& [example, value] : examples)
            ASSERT_TRUE(replaceAll(block, example, value)) << "the documented block lacks " << example << ":\n" << block;
        // Run by the test's own user, with every path in its folder; the
        // access log tells what the edge took from its cache.
        const std::string temp = m_files.file("temp");
        std::string config = "user " + user + ";\ndaemon off;\nworker_processes 1;\npid " + m_files.file("nginx.pid") +
                             ";\nerror_log " + m_files.file("error.log") +
                             " warn;\nevents { worker_connections 512; }\nhttp {\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            config += std::string(kind) + "_temp_path " + temp + "_" + kind + ";\n";
        config += "log_format edge '$upstream_cache_status $status $uri';\naccess_log " + m_files.file("access.log") +
                  " edge;\n" + block + "}\n";
        ASSERT_TRUE(TestSupport::writeFile(m_files.file("nginx.conf"), config));
    }

    std::vector<std::string> curlEdge(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", "--cacert", m_files.file("edge.pem")};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::string edgeUrl(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_edgePort) + path;
    }

    CTempFolder m_files{"flumen-hls-edge"};
    std::string m_viewerPassword = randomSecret();
    int m_edgePort = TestSupport::freeTcpPort();
    Host::CChildProcess m_edge;
    Host::CChildProcess m_players;
};

EpochView epochOf(const Json::Value& players, int epoch, int expectedType)
{
    EpochView view;
    for (const Json::Value& player : players)
        for (const Json::Value& seg : player["segments"]) {
            if (seg[0].asInt() != epoch || seg[2].asInt() != 200) continue;
            const std::string name = seg[1].asString();
            ++view.fetches;
            view.names.insert(name);
            view.bodies[name].insert(seg[4].asString());
            if (seg[5].asInt() != expectedType && view.wrongCodec++ == 0) view.firstWrong = name;
        }
    return view;
}

int segmentFetches(const std::map<std::string, int>& fetches)
{
    int n = 0;
    for (const auto& [path, count] : fetches)
        if (path.find("_seg_") != std::string::npos) n += count;
    return n;
}

int playlistFetches(const std::map<std::string, int>& fetches)
{
    const auto it = fetches.find("/live/ch1_0.m3u8");
    return it == fetches.end() ? 0 : it->second;
}

TEST_F(HlsCachingEdge, PlayersShareOneFetchPerSegmentAndOutliveAHostRestart)
{
    CServedHost host;
    host.setExtraArgs({"--hls-auth", "basic"});
    std::string why;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, deviceServing("h264_aac.mp4"), {"h264_aac.mp4"}, why)) << why;
    ASSERT_GT(m_edgePort, 0);
    writeEdge(host);
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_edge.start({nginxProgram(), "-p", m_files.path() + "/", "-c", m_files.file("nginx.conf"), "-e",
                            m_files.file("error.log")}),
              0);

    // The edge asks its own viewers to log in, whatever the host's login is;
    // the host's challenge never reaches them, the no-cache header does.
    // (curl says so while nginx is not listening yet; the code comes last.)
    std::string out;
    ASSERT_EQ(run(curlEdge({"--retry", "20", "--retry-connrefused", "--retry-delay", "1", "-o", "/dev/null", "-w",
                            "\ncode %{http_code}", edgeUrl("/live/ch1_0.m3u8")}),
                  out),
              0)
        << out;
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "code 401") << out;
    ASSERT_EQ(run(curlEdge({"-D", "-", "-u", "viewer:" + m_viewerPassword, edgeUrl("/live/ch1_0.m3u8")}), out), 0)
        << out;
    EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out;
    EXPECT_NE(out.find("#EXTM3U"), std::string::npos) << out;
    EXPECT_NE(out.find("Cache-Control: no-cache"), std::string::npos) << out;
    EXPECT_EQ(out.find("\nWWW-Authenticate:"), std::string::npos) << out;

    const size_t runOneFrom = host.outputNow().size();
    ASSERT_EQ(m_players.start({"python3", std::string(FLUMEN_SOURCE_DIR) + "/tests/hls/edge_players.py", "--address",
                               "127.0.0.1", "--port", std::to_string(m_edgePort), "--path", "/live/ch1_0.m3u8",
                               "--cafile", m_files.file("edge.pem"), "--user", "viewer", "--password-file",
                               m_files.file("viewer-password"), "--players", std::to_string(playerCount)}),
              0);
    ASSERT_TRUE(m_players.waitForOutput("players started", 20000)) << m_players.output();
    auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(secondsBeforeRestart));
    const double runOneSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    ASSERT_TRUE(host.restart(deviceServing("h265_aac.mp4"), {"h265_aac.mp4"}, why)) << why;
    const std::string runOneLog = host.previousOutput().substr(std::min(runOneFrom, host.previousOutput().size()));
    began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(secondsAfterRestart));
    ASSERT_EQ(m_players.signal(SIGTERM), 0);
    ASSERT_TRUE(m_players.wait(30000)) << m_players.output();
    const double runTwoSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string runTwoLog = host.outputNow();
    EXPECT_TRUE(host.healthy(why)) << why;

    Json::Value report;
    ASSERT_EQ(m_players.exitCode(), 0) << m_players.output();
    ASSERT_TRUE(TestSupport::lastJsonLine(m_players.output(), report)) << m_players.output();
    const Json::Value& players = report["players"];
    ASSERT_EQ(players.size(), static_cast<unsigned>(playerCount));

    // Every player saw the restart once and played on with the new segments.
    for (const Json::Value& player : players) {
        int got[2] = {0, 0};
        for (const Json::Value& seg : player["segments"])
            if (seg[2].asInt() == 200 && seg[0].asInt() < 2) ++got[seg[0].asInt()];
        EXPECT_EQ(player["epochs"].asInt(), 1) << player.toStyledString();
        EXPECT_GE(got[0], 3) << player.toStyledString();
        EXPECT_GE(got[1], 3) << player.toStyledString();
    }
    const EpochView before = epochOf(players, 0, streamTypeH264);
    const EpochView after = epochOf(players, 1, streamTypeH265);
    // No segment from before the restart under a name the host now uses again.
    EXPECT_EQ(after.wrongCodec, 0) << "an H.264 segment from before the restart was served for "
                                   << after.firstWrong;
    std::vector<std::string> reused;
    for (const std::string& name : after.names)
        if (before.names.count(name)) reused.push_back(name);
    EXPECT_FALSE(reused.empty()) << "no name came again after the restart: nothing shows a kept old segment";
    // One copy of each segment for everyone.
    for (const EpochView* view : {&before, &after})
        for (const auto& [name, digests] : view->bodies) EXPECT_EQ(digests.size(), 1u) << name;

    // The host's side: about one fetch per segment the players got and one
    // playlist fetch per refresh (nginx counts whole seconds: a playlist kept
    // "1s" is renewed every 1 to 2 s).
    const std::pair<std::string, std::pair<const EpochView*, double>> runs[] = {
        {runOneLog, {&before, runOneSeconds}}, {runTwoLog, {&after, runTwoSeconds}}};
    for (const auto& [log, seen] : runs) {
        const auto& [view, seconds] = seen;
        const std::map<std::string, int> fetches = hostFetches(log);
        const int segments = static_cast<int>(view->names.size());
        const int hostSegments = segmentFetches(fetches);
        const int hostPlaylists = playlistFetches(fetches);
        const std::string figures = "host: " + std::to_string(hostSegments) + " segment fetches for " +
                                    std::to_string(segments) + " segments, " + std::to_string(hostPlaylists) +
                                    " playlist fetches in " + std::to_string(seconds) + " s; players: " +
                                    std::to_string(view->fetches) + " segments";
        std::cout << figures << "\n";
        // Each segment a player got came from the host at least once.
        EXPECT_GE(hostSegments, segments) << figures;
        EXPECT_LE(hostSegments, segments + segments / 2 + 1) << figures;
        EXPECT_GE(view->fetches, hostSegments * playerCount / 2) << figures;
        EXPECT_GE(hostPlaylists, 2) << figures;
        EXPECT_LE(hostPlaylists, static_cast<int>(seconds) + 3) << figures;
    }
}

#endif

} // namespace
