// flumen-host's live HLS as real players see it: ffprobe and ffmpeg play
// the live playlist, curl logs in with Digest and Basic on kept-alive
// connections and over HTTPS (a segment the same over both), an AES-128 stream decrypts with openssl and
// plays in ffmpeg, and clients that send rubbish do not disturb the others.
#include "PlaylistText.h"
#include "support/Ffprobe.h"
#include "support/LoopbackConnect.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

using TestSupport::CServedHost;

const char* const servedDevice =
    R"({"Name": "Test Camera", "SerialNumber": "HLS1", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
const std::string aesKey = "0123456789abcdef";

bool peersPresent()
{
    return TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable() && Host::programAvailable("curl") &&
           Host::programAvailable("openssl") && Host::programAvailable("python3");
}

std::string playlistUrl(const CServedHost& host, bool credentials, bool tls = false)
{
    std::string user = credentials ? "admin:" + host.password() + "@" : "";
    return std::string(tls ? "https://" : "http://") + user + "127.0.0.1:" +
           std::to_string(tls ? host.hlsTlsPort() : host.hlsPort()) + "/live/ch1_0.m3u8";
}

// curl's body (stdout) of one URL, with its -w code appended after a newline.
int curl(const std::vector<std::string>& args, std::string& output)
{
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "30"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Host::runProgram(argv, output, 40000);
}

// Every <name>_seg_<n>.ts in the playlist, in order (the name of letters,
// digits and underscores).
std::vector<std::string> segmentsOf(const std::string& playlist)
{
    const std::string mark = "_seg_";
    const auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::vector<std::string> out;
    for (size_t at = playlist.find(mark); at != std::string::npos; at = playlist.find(mark, at + 1)) {
        size_t begin = at;
        while (begin > 0 && nameChar(playlist[begin - 1])) --begin;
        size_t end = at + mark.size();
        while (end < playlist.size() && std::isdigit(static_cast<unsigned char>(playlist[end]))) ++end;
        if (begin == at || end == at + mark.size() || playlist.compare(end, 3, ".ts") != 0) continue;
        out.push_back(playlist.substr(begin, end + 3 - begin));
        at = end;
    }
    return out;
}

class HlsServed : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_digest = new CServedHost();
        if (!s_digest->start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, s_why)) s_digest->stop();
    }
    static void TearDownTestSuite()
    {
        delete s_digest;
        s_digest = nullptr;
    }
    void SetUp() override
    {
        if (!peersPresent()) {
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, curl, openssl or python3 missing";
        }
        if (!s_why.empty()) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
    }
    void TearDown() override
    {
        std::string why;
        if (s_digest && s_why.empty() && !IsSkipped()) {
            EXPECT_TRUE(s_digest->healthy(why)) << why;
        }
    }

    static void expectClipStreams(const std::string& url, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{"ffprobe", "-v", "error", "-rw_timeout", "20000000", "-show_entries",
                                      "stream=codec_name,width,height,sample_rate", "-of", "compact"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        std::string out;
        ASSERT_EQ(Host::runProgram(argv, out, 60000), 0) << out;
        EXPECT_NE(out.find("codec_name=h264|width=640|height=360"), std::string::npos) << out;
        EXPECT_NE(out.find("codec_name=aac|sample_rate=48000"), std::string::npos) << out;
    }

    static CServedHost* s_digest;
    static std::string s_why;
};

CServedHost* HlsServed::s_digest = nullptr;
std::string HlsServed::s_why;

TEST_F(HlsServed, FfprobeSeesTheClipsCodecsWithDigest)
{
    expectClipStreams(playlistUrl(*s_digest, true));
}

TEST_F(HlsServed, FfmpegPlaysTwentySecondsOfLiveStream)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("live.ts");
    std::string output;
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                playlistUrl(*s_digest, true), "-t", "20", "-map", "0", "-c", "copy", path},
                               output, 90000),
              0)
        << output;
    EXPECT_TRUE(output.empty()) << output;
    const long frames = TestSupport::countDecodedFrames(path, "v:0");
    EXPECT_GE(frames, 25L * 20 * 8 / 10) << "decode errors or too few frames";
    EXPECT_GT(TestSupport::countDecodedFrames(path, "a:0"), 0);
}

TEST_F(HlsServed, Fmp4LivePlaylistInitSegmentAndTenSeconds)
{
    const std::string url = "http://admin:" + s_digest->password() + "@127.0.0.1:" +
                            std::to_string(s_digest->hlsPort()) + "/m4s/live/ch1_0.m3u8";
    std::string playlist;
    ASSERT_EQ(curl({"--digest", url}, playlist), 0) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-VERSION:7"), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-MAP:URI=\"ch1_0_init.mp4\""), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("_seg_"), std::string::npos) << playlist;
    expectClipStreams(url);
    TestSupport::CTempFolder out;
    const std::string path = out.file("live.mp4");
    std::string output;
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", url, "-t",
                                "10", "-map", "0", "-c", "copy", path},
                               output, 90000),
              0)
        << output;
    EXPECT_TRUE(output.empty()) << output;
    EXPECT_GE(TestSupport::countDecodedFrames(path, "v:0"), 25L * 10 * 8 / 10) << "decode errors or too few frames";
    EXPECT_GT(TestSupport::countDecodedFrames(path, "a:0"), 0);
}

TEST_F(HlsServed, CurlDigestFetchesPlaylistAndSegmentsOnOneConnection)
{
    std::string playlist;
    ASSERT_EQ(curl({"--digest", "-u", "admin:" + s_digest->password(), playlistUrl(*s_digest, false)}, playlist), 0)
        << playlist;
    ASSERT_NE(playlist.find("#EXTM3U"), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("#EXT-X-TARGETDURATION:"), std::string::npos);
    std::vector<std::string> segs = segmentsOf(playlist);
    ASSERT_GE(segs.size(), 2u) << playlist;
    TestSupport::CTempFolder out;
    const std::string base = "http://127.0.0.1:" + std::to_string(s_digest->hlsPort()) + "/live/";
    const std::string a = segs[segs.size() - 2], b = segs.back();
    std::string trace;
    ASSERT_EQ(curl({"-v", "--digest", "-u", "admin:" + s_digest->password(), base + a, base + b, "-o", out.file("a.ts"),
                    "-o", out.file("b.ts")},
                   trace),
              0)
        << trace;
    EXPECT_NE(trace.find("< HTTP/1.1 401 Unauthorized"), std::string::npos) << trace;
    EXPECT_NE(trace.find("< Content-Length: 0"), std::string::npos) << "the 401 must say it has no body";
    EXPECT_NE(trace.find("Re-using existing connection"), std::string::npos) << trace;
    size_t first = trace.find("< HTTP/1.1 200 OK");
    ASSERT_NE(first, std::string::npos) << trace;
    EXPECT_NE(trace.find("< HTTP/1.1 200 OK", first + 1), std::string::npos) << trace;
    EXPECT_EQ(trace.find("< WWW-Authenticate", first), std::string::npos) << "a 200 carries no challenge: " << trace;
    EXPECT_NE(trace.find("< Content-Type: video/octet-stream"), std::string::npos);
    EXPECT_NE(trace.find("< Content-Range: bytes 0-"), std::string::npos);
    EXPECT_NE(trace.find("< Connection: keep-alive"), std::string::npos);
    for (const char* name : {"a.ts", "b.ts"}) {
        Json::Value info;
        ASSERT_TRUE(TestSupport::probeFile(out.file(name), info)) << name;
        EXPECT_EQ(info["streams"].size(), 2u) << name;
    }
    // Segment 0 has left both rings long ago (4 kept, 4 discarded).
    std::string code;
    ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "admin:" + s_digest->password(),
                    base + "ch1_0_seg_0.ts"},
                   code),
              0);
    if (std::stoi(segs.back().substr(segs.back().rfind('_') + 1)) >= 8) {
        EXPECT_EQ(code, "404");
    }
}

TEST_F(HlsServed, WrongPasswordAndMissingLoginAre401)
{
    for (const std::vector<std::string>& login :
         {std::vector<std::string>{"--digest", "-u", "admin:wrong"}, std::vector<std::string>{"-u", "admin:wrong"},
          std::vector<std::string>{}}) {
        std::vector<std::string> args = login;
        args.insert(args.end(), {"-o", "/dev/null", "-w", "%{http_code}", playlistUrl(*s_digest, false)});
        std::string code;
        ASSERT_EQ(curl(args, code), 0) << code;
        EXPECT_EQ(code, "401");
    }
}

TEST_F(HlsServed, HttpsWithTheHostsIdentity)
{
    std::string playlist;
    ASSERT_EQ(curl({"--cacert", s_digest->tlsIdentityPath(), "--digest", "-u", "admin:" + s_digest->password(),
                    playlistUrl(*s_digest, false, true)},
                   playlist),
              0)
        << playlist;
    EXPECT_NE(playlist.find("#EXTM3U"), std::string::npos) << playlist;
    std::vector<std::string> segs = segmentsOf(playlist);
    ASSERT_FALSE(segs.empty());
    TestSupport::CTempFolder out;
    std::string trace;
    ASSERT_EQ(curl({"--cacert", s_digest->tlsIdentityPath(), "--digest", "-u", "admin:" + s_digest->password(), "-o",
                    out.file("s.ts"),
                    "https://127.0.0.1:" + std::to_string(s_digest->hlsTlsPort()) + "/live/" + segs.back()},
                   trace),
              0)
        << trace;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(out.file("s.ts"), info));
    EXPECT_EQ(info["streams"].size(), 2u);
    // Over plain HTTP the same segment leaves from its memory file, over
    // HTTPS from its pieces: the same bytes either way.
    ASSERT_EQ(curl({"--digest", "-u", "admin:" + s_digest->password(), "-o", out.file("p.ts"),
                    "http://127.0.0.1:" + std::to_string(s_digest->hlsPort()) + "/live/" + segs.back()},
                   trace),
              0)
        << trace;
    std::string overTls, plain;
    ASSERT_TRUE(TestSupport::readFile(out.file("s.ts"), overTls));
    ASSERT_TRUE(TestSupport::readFile(out.file("p.ts"), plain));
    EXPECT_GT(plain.size(), 100000u);
    EXPECT_TRUE(plain == overTls) << plain.size() << " vs " << overTls.size();
}

// A Digest answer seen on the wire logs in once: sent again over a new
// connection (plain or TLS) it is refused with a new nonce marked stale,
// while curl still logs in by itself, also over a new connection.
TEST_F(HlsServed, ACapturedDigestAnswerIsRefusedWhenReplayed)
{
    for (bool tls : {false, true}) {
        std::vector<std::string> over;
        if (tls) over = {"--cacert", s_digest->tlsIdentityPath()};
        const std::string url = playlistUrl(*s_digest, false, tls);
        std::vector<std::string> args = over;
        args.insert(args.end(), {"-v", "-o", "/dev/null", "--digest", "-u", "admin:" + s_digest->password(), url});
        std::string trace;
        ASSERT_EQ(curl(args, trace), 0) << trace;
        ASSERT_NE(trace.find("< HTTP/1.1 200 OK"), std::string::npos) << trace;
        const size_t at = trace.find("> Authorization: Digest ");
        ASSERT_NE(at, std::string::npos) << trace;
        std::string header = trace.substr(at + 2, trace.find('\n', at) - at - 2);
        if (!header.empty() && header.back() == '\r') header.pop_back();
        for (int again = 0; again < 2; ++again) {
            args = over;
            args.insert(args.end(), {"-i", "-o", "-", "-H", header, url});
            std::string reply;
            ASSERT_EQ(curl(args, reply), 0) << reply;
            EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << (tls ? "TLS: " : "plain: ") << reply;
            EXPECT_NE(reply.find("stale=TRUE"), std::string::npos) << reply;
        }
        // Closed after its 401, curl answers over a new connection: the
        // challenge went to this address, which may answer it once.
        args = over;
        args.insert(args.end(), {"-v", "-o", "/dev/null", "-H", "Connection: close", "--digest", "-u",
                                 "admin:" + s_digest->password(), url});
        ASSERT_EQ(curl(args, trace), 0) << trace;
        EXPECT_NE(trace.find("< HTTP/1.1 200 OK"), std::string::npos) << (tls ? "TLS: " : "plain: ") << trace;
        EXPECT_EQ(trace.find("Re-using existing connection"), std::string::npos) << trace;
    }
}

// Raw connections: a head that never ends is dropped at the cap, random
// bytes are dropped; the served clients notice nothing.
int rawConnect(int port, Tessel::CSockStream& sock)
{
    return sock.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port)), true, 5000);
}

bool closedByPeer(Tessel::CSockStream& sock, int waitMs)
{
    char buf[256];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
        int n = sock.Recv(buf, sizeof buf);
        if (n < 0) return true;
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(HlsServed, EndlessHeadAndRubbishAreDroppedOthersServed)
{
    Tessel::CSockStream endless, rubbish;
    ASSERT_EQ(rawConnect(s_digest->hlsPort(), endless), 0);
    ASSERT_EQ(rawConnect(s_digest->hlsPort() + 1, rubbish), 0);
    std::string head = "GET /live/ch1_0.m3u8 HTTP/1.1\r\nX-Long: " + std::string(9000, 'a');
    ASSERT_GT(endless.Send_n(head.data(), head.size(), 2000000), 0);
    std::string noise(3000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) & 0xff);
    rubbish.Send_n(noise.data(), noise.size(), 2000000);
    EXPECT_TRUE(closedByPeer(endless, 5000)) << "a head past 8 KiB is dropped at once";
    EXPECT_TRUE(closedByPeer(rubbish, 15000)) << "rubbish is dropped by the 5 s first-request deadline";
    expectClipStreams(playlistUrl(*s_digest, true));
}

// A connection from `from` to the host's HLS port (blocking connect, then
// non-blocking); -1 on failure.
int connectFrom(const std::string& from, int port)
{
    return TestSupport::connectFromAddress(from, port, TestSupport::ConnectMode::waitThenNonBlocking);
}

// Slowloris: more connections than the waiting table holds, from a few
// addresses, each sending its request a byte at a time. A new player still
// gets in, and every dribbler is closed by the deadline counted from accept
// (a byte every 200 ms would keep an idle timer from ever firing).
TEST_F(HlsServed, DribblingConnectionsNeitherStayNorLockOutNewPlayers)
{
    constexpr int dribblers = 320; // the table holds 256, one address 32
    constexpr int addresses = 8;
    std::vector<int> fds;
    for (int i = 0; i < dribblers; ++i) {
        const int fd = connectFrom("127.0.0." + std::to_string(2 + i % addresses), s_digest->hlsPort());
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<bool> closed(fds.size(), false);
    std::atomic<int> closedCount{0};
    std::thread dribble([&] {
        const std::string text = "GET /live/ch1_0.m3u8 HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        size_t at = 0;
        while (!stop) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (closed[i]) continue;
                const char byte = at < text.size() ? text[at] : 'a';
                char sink[64];
                if (send(fds[i], &byte, 1, MSG_NOSIGNAL) < 0 || recv(fds[i], sink, sizeof sink, 0) == 0) {
                    closed[i] = true;
                    ++closedCount;
                }
            }
            ++at;
            ++rounds;
            for (int i = 0; i < 2 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Every dribbler has shown it is slow before the player comes.
    for (int i = 0; i < 200 && rounds < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string playlist;
    const int code = curl({"--max-time", "10", "--digest", "-u", "admin:" + s_digest->password(),
                           playlistUrl(*s_digest, false)},
                          playlist);
    // Bounded: the deadline is 5 s; the wait allows for a loaded machine.
    for (int i = 0; i < 600 && closedCount < dribblers; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    dribble.join();
    for (int fd : fds) close(fd);
    EXPECT_EQ(code, 0) << playlist;
    EXPECT_NE(playlist.find("#EXTM3U"), std::string::npos) << playlist;
    EXPECT_EQ(closedCount.load(), dribblers) << "dribblers still open after 30 s";
}

// A client that asks for segment after segment on one connection and stops
// reading during the first: its queue reaches the cap and it is closed,
// while other players are served all along.
TEST_F(HlsServed, ClientThatStopsReadingIsClosedOthersServed)
{
    CServedHost host;
    host.setExtraArgs({"--hls-auth", "none"});
    std::string why;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, why)) << why;
    std::string playlist;
    ASSERT_EQ(curl({playlistUrl(host, false)}, playlist), 0) << playlist;
    const std::vector<std::string> segs = segmentsOf(playlist);
    ASSERT_FALSE(segs.empty()) << playlist;

    Tessel::CSockStream stalled;
    ASSERT_EQ(stalled.OpenEx(Tessel::CSockAddrStorage("127.0.0.1", 0)), 0);
    // A small window set before the connect: the first segment cannot pass.
    ASSERT_EQ(stalled.SetRecvBufSize(4096), 0);
    ASSERT_EQ(rawConnect(host.hlsPort(), stalled), 0);
    auto request = [](const std::string& seg) { return "GET /live/" + seg + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; };
    // The first request alone: the session takes the connection over from
    // its reply on, and the reply's first bytes show it has begun.
    const std::string first = request(segs.front());
    ASSERT_GT(stalled.Send_n(first.data(), first.size(), 2000000), 0);
    char some[64];
    int got = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         got == 0 && std::chrono::steady_clock::now() < end;) {
        got = stalled.Recv(some, sizeof some);
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(got, 0) << "no reply to the first request";
    std::string requests;
    for (int round = 0; round < 8; ++round)
        for (const std::string& seg : segs) requests += request(seg);
    ASSERT_GT(stalled.Send_n(requests.data(), requests.size(), 2000000), 0);

    expectClipStreams(playlistUrl(host, false));
    std::string code;
    ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}",
                    "http://127.0.0.1:" + std::to_string(host.hlsPort() + 1) + "/live/" + segs.back()},
                   code),
              0);
    EXPECT_EQ(code, "200");
    // What the kernel holds still arrives; then the connection ends, where a
    // kept-alive one would stay open.
    EXPECT_TRUE(closedByPeer(stalled, 30000)) << "the stalled connection is still open";
    std::string healthy;
    EXPECT_TRUE(host.healthy(healthy)) << healthy;
    host.stop();
    EXPECT_NE(host.output().find("queue over its limit"), std::string::npos) << "closed for another reason";
    if (HasFailure()) ADD_FAILURE() << host.output();
}

// Basic login and AES-128 segments, from a host whose "HlsKey" table names
// a key served by python's web server.
TEST_F(HlsServed, BasicLoginAndAes128SegmentsDecrypt)
{
    TestSupport::CTempFolder keys;
    ASSERT_TRUE(TestSupport::writeFile(keys.file("hls.key"), aesKey));
    const int keyPort = TestSupport::freeTcpPort();
    Host::CChildProcess web;
    ASSERT_EQ(web.start({"python3", "-m", "http.server", std::to_string(keyPort), "--bind", "127.0.0.1",
                         "--directory", keys.path()}),
              0);
    const std::string keyUri = "http://127.0.0.1:" + std::to_string(keyPort) + "/hls.key";
    CServedHost host;
    ASSERT_TRUE(TestSupport::writeFile(host.configFile("HlsKey.json"),
                                       R"({"Key": ")" + aesKey + R"(", "Uri": ")" + keyUri + R"("})"));
    host.setExtraArgs({"--hls-auth", "basic"});
    std::string why;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, why)) << why;

    std::string playlist;
    ASSERT_EQ(curl({"-u", "admin:" + host.password(), playlistUrl(host, false)}, playlist), 0) << playlist;
    std::string uri, iv;
    ASSERT_TRUE(HlsTest::aesKeyLine(playlist, uri, iv)) << playlist;
    EXPECT_EQ(uri, keyUri);
    std::vector<std::string> segs = segmentsOf(playlist);
    ASSERT_FALSE(segs.empty());
    TestSupport::CTempFolder out;
    std::string trace;
    // The first listed segment is the one the first key line announces.
    ASSERT_EQ(curl({"-u", "admin:" + host.password(), "-o", out.file("enc.ts"),
                    "http://127.0.0.1:" + std::to_string(host.hlsPort()) + "/live/" + segs.front()},
                   trace),
              0)
        << trace;
    std::string keyHex;
    for (unsigned char c : aesKey) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        keyHex += two;
    }
    std::string dec;
    ASSERT_EQ(Host::runProgram({"openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv", iv, "-in",
                                out.file("enc.ts"), "-out", out.file("plain.ts")},
                               dec),
              0)
        << dec;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(out.file("plain.ts"), info));
    EXPECT_EQ(info["streams"].size(), 2u);
    EXPECT_GT(TestSupport::countDecodedFrames(out.file("plain.ts"), "v:0"), 20);

    // ffmpeg fetches the key itself and plays the encrypted live stream.
    const std::string rec = out.file("played.ts");
    std::string output;
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                playlistUrl(host, true), "-t", "8", "-map", "0", "-c", "copy", rec},
                               output, 90000),
              0)
        << output;
    EXPECT_GE(TestSupport::countDecodedFrames(rec, "v:0"), 25L * 8 * 8 / 10);
    std::string healthy;
    EXPECT_TRUE(host.healthy(healthy)) << healthy;
    host.stop();
    web.signal(SIGTERM);
    web.wait(5000);
}

#endif

} // namespace
