// flumen-pull against real HLS sources: flumen-host's live TS playlist over
// HTTP and HTTPS, and ffmpeg's hls muxer writing a live playlist that
// python's http.server or nginx serves. The pulled file must carry the source's
// codecs and the asked time without a gap in its video.
#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using TestSupport::CServedHost;

// The clip named in this JSON is also in the media list that each test passes to host.start; the
// two have to agree.
const char* const servedDevice =
    R"({"Name": "Test Camera", "SerialNumber": "PULL1", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
// Sets the default length of pull(), the least span expectPulledFile() accepts and the running
// time of the ffmpeg source, so a change moves all three together. A file pulled with a shorter
// length does not fit expectPulledFile().
constexpr int pullSeconds = 10;

// Each test asks for the full set, so a missing nginx also leaves out the tests that do not use
// it.
bool peersPresent()
{
    return TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable() && Host::programAvailable("python3") &&
           Host::programAvailable("openssl") && Host::programAvailable("curl") && Host::programAvailable("nginx");
}

// Sets an environment variable for the programs this test runs, and puts
// the old value back.
class CScopedEnv {
public:
    // The name is kept as a pointer, not copied, so it must outlive the object; the callers pass
    // string literals.
    CScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        // m_had tells a variable that was set but empty from one that was not set, so the
        // destructor can restore either state.
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~CScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// Returns the exit code of flumen-pull and leaves its output in log. The time limit is the asked
// length plus 60 s, so the default of 10 s gives 70000 ms.
int pull(const std::string& url, const std::string& out, std::string& log, int seconds = pullSeconds)
{
    return Host::runProgram({FLUMEN_PULL_BINARY, url, "-o", out, "-t", std::to_string(seconds)}, log,
                            (seconds + 60) * 1000);
}

// Codecs, the covered time and the largest step between video frames.
void expectPulledFile(const std::string& path)
{
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(path, info)) << path;
    std::vector<std::string> codecs;
    for (const Json::Value& stream : info["streams"])
        codecs.push_back(stream["codec_name"].asString());
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264"), codecs.end());
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac"), codecs.end());
    std::vector<TestSupport::ProbePacket> video;
    ASSERT_TRUE(TestSupport::probePackets(path, "v:0", video));
    ASSERT_GT(video.size(), 2u);
    std::vector<double> times;
    // Packets without a timestamp come as NaN. They are left out because NaN has no order and
    // would break the sort below.
    for (const auto& packet : video)
        if (!std::isnan(packet.ptsTime))
            times.push_back(packet.ptsTime);
    // Packets are listed in file order, which with reordered frames is not display order. Sorting
    // makes each step below the distance between neighbouring frames on screen.
    std::sort(times.begin(), times.end());
    ASSERT_GT(times.size(), 2u);
    // The span runs from the first timestamp to the last, without the last frame's own duration:
    // 250 frames at 25 fps give 9.96 s. The limit of 9 s leaves about one second for where the
    // pull starts and ends.
    const double span = times.back() - times.front();
    EXPECT_GE(span, pullSeconds - 1.0);
    double step = 0;
    for (size_t i = 1; i < times.size(); ++i)
        step = std::max(step, times[i] - times[i - 1]);
    // The normal step at 25 fps is 0.04 s. Five missing frames in a row give 0.24 s and pass, six
    // give 0.28 s and fail. Losses spread thinly stay under this limit, so the frame count below
    // catches them: a span of 9.96 s needs at least 237 frames.
    EXPECT_LT(step, 0.25) << "a gap in the pulled video";
    // Frames for the whole span at the source's rate (25 fps clips and sources).
    EXPECT_GE(double(times.size()), span * 25 * 0.95);
}

TEST(HlsPullPeerTest, PullsFlumenHostsLivePlaylistOverHttpAndHttps)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, python3, openssl, curl or nginx missing";
    CServedHost host;
    // The host asks for a login by default and flumen-pull sends none, so the login is switched
    // off here.
    host.setExtraArgs({"--hls-auth", "none"});
    std::string why;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, why)) << why;
    TestSupport::CTempFolder dir("flumen-hls-pull");
    std::string log;
    ASSERT_EQ(pull("http://127.0.0.1:" + std::to_string(host.hlsPort()) + "/live/ch1_0.m3u8", dir.file("plain.mp4"),
                   log),
              0)
        << log;
    expectPulledFile(dir.file("plain.mp4"));

    // HTTPS with the host's identity as the only trusted certificate.
    const std::string tlsUrl = "https://127.0.0.1:" + std::to_string(host.hlsTlsPort()) + "/live/ch1_0.m3u8";
    {
        // The block limits the trust setting to this one pull; the old value is back before the
        // file is probed.
        CScopedEnv trust("SSL_CERT_FILE", host.tlsIdentityPath());
        ASSERT_EQ(pull(tlsUrl, dir.file("tls.mp4"), log), 0) << log;
    }
    expectPulledFile(dir.file("tls.mp4"));

    // Another CA: the server's certificate is refused and nothing is written.
    std::string out;
    // This certificate is only used as a trust file and no server presents it, so it needs no
    // address entry.
    ASSERT_EQ(Host::runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                "-nodes", "-keyout", dir.file("other.key"), "-out", dir.file("other.pem"), "-days", "1",
                                "-subj", "/CN=127.0.0.1"},
                               out),
              0)
        << out;
    CScopedEnv trust("SSL_CERT_FILE", dir.file("other.pem"));
    EXPECT_NE(pull(tlsUrl, dir.file("refused.mp4"), log), 0) << log;
    EXPECT_FALSE(TestSupport::readFile(dir.file("refused.mp4"), out));
    // The host has to survive a client that breaks off during the TLS handshake.
    EXPECT_TRUE(host.healthy(why)) << why;
}

TEST(HlsPullPeerTest, AServerThatAsksForALoginOrAUrlWithOneIsRefused)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, python3, openssl, curl or nginx missing";
    CServedHost host; // Digest is the host's default login; this client sends none
    std::string why;
    ASSERT_TRUE(host.start(FLUMEN_HOST_BINARY, servedDevice, {"h264_aac.mp4"}, why)) << why;
    TestSupport::CTempFolder dir("flumen-hls-login");
    // Starts at the "@" so that the first URL below can put a user name and password in front of
    // it; the second URL is built without them.
    const std::string where = "@127.0.0.1:" + std::to_string(host.hlsPort()) + "/live/ch1_0.m3u8";
    std::string log;
    // The first URL carries a correct login and must still be refused by the client. The second
    // carries none, so the refusal follows from the host asking for a login.
    for (const std::string& url : {"http://admin:" + host.password() + where,
                                   "http://127.0.0.1:" + std::to_string(host.hlsPort()) + "/live/ch1_0.m3u8"}) {
        // Four seconds are asked for instead of ten, as no media is expected; the time limit is
        // then 64 s.
        EXPECT_NE(pull(url, dir.file("refused.mp4"), log, 4), 0) << url << "\n" << log;
        std::string none;
        EXPECT_FALSE(TestSupport::readFile(dir.file("refused.mp4"), none)) << url;
    }
    EXPECT_EQ(log.find(host.password()), std::string::npos) << "the password reached the output";
    EXPECT_TRUE(host.healthy(why)) << why;
}

// ffmpeg's hls muxer writes a live playlist into a folder that a web
// server serves: python's (HTTP/1.0, a connection per reply) or nginx's
// (keep-alive).
enum class WebServer { python, nginx };

// Starts the muxer and the chosen web server, waits until the playlist can be fetched over HTTP,
// then pulls it and checks the file. The same checks apply to both servers, so a difference in
// result points to how the connection is handled.
void pullFfmpegsLiveHls(WebServer kind)
{
    TestSupport::CTempFolder dir("flumen-hls-ffmpeg");
    const int port = TestSupport::freeTcpPort();
    ASSERT_GT(port, 0);
    Host::CChildProcess muxer, web;
    // Runs at playing speed for 10 + 40 = 50 s, which covers up to 20 s of waiting for the
    // playlist and the 10 s pull with some to spare.
    ASSERT_EQ(muxer.start({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                           "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:v", "libx264", "-g", "25",
                           "-preset", "ultrafast", "-c:a", "aac", "-t", std::to_string(pullSeconds + 40), "-f", "hls",
                           "-hls_time", "2", "-hls_list_size", "4", "-hls_flags", "delete_segments",
                           dir.file("live.m3u8")}),
              0);
    TestSupport::CTempFolder server("flumen-hls-web");
    if (kind == WebServer::python) {
        ASSERT_EQ(web.start({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                             "--directory", dir.path()}),
                  0);
    } else {
        const std::string d = server.path();
        // With daemon and master_process off, nginx stays a single foreground process, so the
        // SIGTERM sent to the child reaches the server itself. The pid file, error log and temp
        // paths point into the test's own folder, because the built-in defaults may not be
        // writable for the user running the test.
        const std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " + d +
                                 "/error.log info;\npid " + d + "/nginx.pid;\nevents { worker_connections 64; }\n"
                                 "http { access_log off; client_body_temp_path " + d + "; proxy_temp_path " + d +
                                 "; fastcgi_temp_path " + d + "; uwsgi_temp_path " + d + "; scgi_temp_path " + d +
                                 ";\n types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
                                 " server { listen 127.0.0.1:" + std::to_string(port) + "; root " + dir.path() +
                                 "; } }\n";
        ASSERT_TRUE(TestSupport::writeFile(server.file("nginx.conf"), conf));
        ASSERT_EQ(web.start({"nginx", "-p", d, "-c", server.file("nginx.conf")}), 0);
    }
    // The playlist is there once the first segment is complete, and the
    // server answers for it.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.m3u8";
    std::string playlist;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;) {
        // The -f flag turns an HTTP error such as 404 into a non-zero exit code, so a playlist not
        // yet written leads to another try. Fetching by URL instead of reading the file also shows
        // that the web server is up.
        if (Host::runProgram({"curl", "-sf", "-m", "5", url}, playlist, 10000) == 0 &&
            playlist.find("#EXTINF") != std::string::npos)
            break;
        // A pause of up to 200 ms between tries; the text is not expected in the output.
        muxer.waitForOutput("never printed", 200);
    }
    ASSERT_NE(playlist.find("#EXTINF"), std::string::npos) << muxer.output() << web.output();
    // The result goes to a folder of its own, apart from the one being served.
    TestSupport::CTempFolder out("flumen-hls-ffmpeg-out");
    std::string log;
    ASSERT_EQ(pull(url, out.file("pulled.mp4"), log), 0) << log;
    expectPulledFile(out.file("pulled.mp4"));
    // Both processes are signalled before either is waited for, so they shut down side by side.
    muxer.signal(SIGTERM);
    web.signal(SIGTERM);
    muxer.wait(10000);
    web.wait(10000);
}

TEST(HlsPullPeerTest, PullsFfmpegsLivePlaylistFromPythonsWebServer)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, python3, openssl, curl or nginx missing";
    // An ASSERT that fails in the helper returns here with the test marked as failed, so nothing
    // that needs its result may follow the call.
    pullFfmpegsLiveHls(WebServer::python);
}

TEST(HlsPullPeerTest, PullsFfmpegsLivePlaylistFromNginx)
{
    if (!peersPresent())
        FLUMEN_SKIP_OR_FAIL() << "ffmpeg, ffprobe, python3, openssl, curl or nginx missing";
    pullFfmpegsLiveHls(WebServer::nginx);
}

} // namespace
