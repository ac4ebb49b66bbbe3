// flumen-host's H.264 + G.711 A-law channel over WebRTC with real peers:
// aiortc plays (offering, and answering the server's offer) and talks back,
// Chromium plays and talks with its fake microphone, and curl sees the
// signalling server's preflight, logins and limits. Junk on the media port
// changes nothing for the next viewer.
#include "support/MissingPeer.h"
#include "support/ServedHost.h"
#include "support/WaitUntil.h"
#include "PeerRuns.h"
#include "system/ChildProcess.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Tessel/SockStream.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

#ifdef FLUMEN_HOST_BINARY

using WebRtcPeerRuns::aiortcAvailable;
using WebRtcPeerRuns::lastJsonLine;

class WebRtcPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_host = new TestSupport::CServedHost();
        s_signalling = TestSupport::freeTcpPort();
        s_media = TestSupport::freeUdpPort();
        s_tls = TestSupport::freeTcpPort();
        s_host->setExtraArgs({"--webrtc-port", std::to_string(s_signalling), "--webrtcs-port", std::to_string(s_tls),
                              "--rtc-port", std::to_string(s_media), "--webrtc-auth", "digest"});
        const std::string description =
            R"({"Name": "Test Camera", "SerialNumber": "RTC1", "Channels": [{"Name": "Alaw", "Streams": ["h264_alaw.mkv"]},)"
            R"( {"Name": "Aac", "Streams": ["h264_aac.mp4"]}]})";
        if (!s_host->start(FLUMEN_HOST_BINARY, description, {"h264_alaw.mkv", "h264_aac.mp4", "g711a.wav"}, s_why)) {
            s_host->stop();
            s_started = false;
            return;
        }
        s_started = true;
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (!s_started) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
    }
    void TearDown() override
    {
        std::string why;
        if (s_host && s_started) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }

    // The aiortc client's JSON line.
    Json::Value aiortc(const std::string& mode, double seconds, const std::string& user = "admin",
                       const std::string& url = streamUrl())
    {
        std::string output;
        Json::Value result;
        EXPECT_EQ(WebRtcPeerRuns::runAiortc(WEBRTC_SESSION_PEERS, s_signalling, url, user, s_host->password(),
                                            mode, seconds, result, output),
                  0)
            << output;
        return result;
    }
    static std::string streamUrl() { return "webrtc://127.0.0.1/live/ch1_0"; }
    // A raw HTTP exchange on the signalling port: the reply's bytes.
    static std::string exchange(const std::vector<std::string>& pieces)
    {
        Tessel::CSockStream sock;
        if (sock.ConnectEx(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(s_signalling)), true,
                           3000) != 0)
            return "no connection";
        for (const auto& p : pieces) {
            sock.Send_n(p.data(), p.size(), 2000 * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // pieces arrive as separate reads
        }
        std::string reply;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            int n = sock.Recv(buf, sizeof buf);
            if (n < 0) break;
            if (n == 0) {
                if (reply.find("\r\n\r\n") != std::string::npos) {
                    size_t at = reply.find("Content-Length: ");
                    size_t head = reply.find("\r\n\r\n") + 4;
                    if (at != std::string::npos &&
                        reply.size() >= head + std::stoul(reply.substr(at + 16)))
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            reply.append(buf, static_cast<size_t>(n));
        }
        return reply;
    }

    static TestSupport::CServedHost* s_host;
    static int s_signalling;
    static int s_media;
    static int s_tls;
    static bool s_started;
    static std::string s_why;
};

TestSupport::CServedHost* WebRtcPeers::s_host = nullptr;
int WebRtcPeers::s_signalling = -1;
int WebRtcPeers::s_media = -1;
int WebRtcPeers::s_tls = -1;
bool WebRtcPeers::s_started = false;
std::string WebRtcPeers::s_why;

TEST_F(WebRtcPeers, AiortcPlaysH264AndPcma)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("play", 6);
    EXPECT_EQ(r["status"].asInt(), 200) << r;
    EXPECT_EQ(r["videoCodec"].asString(), "H264") << r;
    EXPECT_EQ(r["audioCodec"].asString(), "PCMA") << r;
    EXPECT_GE(r["video"].asInt(), 100) << r;
    EXPECT_GT(r["audio"].asInt(), 50) << r;
}

// A data channel beside the media: its m-line is answered rejected (port 0),
// in its place, and the media play.
TEST_F(WebRtcPeers, AiortcPlaysBesideARejectedDataChannel)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("datachannel", 6);
    EXPECT_EQ(r["status"].asInt(), 200) << r;
    ASSERT_EQ(r["mlines"].size(), 3u) << r;
    EXPECT_EQ(r["mlines"][0].asString(), "video 9") << r;
    EXPECT_EQ(r["mlines"][1].asString(), "audio 9") << r;
    EXPECT_EQ(r["mlines"][2].asString(), "application 0") << r;
    EXPECT_GE(r["video"].asInt(), 100) << r;
    EXPECT_GT(r["audio"].asInt(), 50) << r;
    EXPECT_NE(r["dataChannel"].asString(), "open") << r;
}

// 1 video packet in 20 lost on the way: the browser's NACKs bring each one
// back (the SRTP packet as first sent), and as many frames are decoded as
// on a clean path.
TEST_F(WebRtcPeers, AiortcGetsLostPacketsResent)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value clean = aiortc("play", 6);
    Json::Value lossy = aiortc("lossy", 6);
    EXPECT_EQ(lossy["status"].asInt(), 200) << lossy;
    EXPECT_GE(lossy["dropped"].asInt(), 10) << lossy;
    EXPECT_GT(lossy["nacks"].asInt(), 0) << lossy;
    EXPECT_GE(lossy["recovered"].asInt() + 2, lossy["dropped"].asInt()) << lossy;
    EXPECT_GE(lossy["video"].asInt() + 5, clean["video"].asInt()) << clean << lossy;
}

// An AAC channel: WebRTC carries none of its audio, so the audio m-line is
// answered inactive, with no SSRC, on play and on talk; the video plays.
TEST_F(WebRtcPeers, AudioTheChannelCannotCarryIsAnsweredInactive)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    for (const char* mode : {"play", "talk"}) {
        SCOPED_TRACE(mode);
        Json::Value r = aiortc(mode, 5, "admin", "webrtc://127.0.0.1/live/ch2_0");
        EXPECT_EQ(r["status"].asInt(), 200) << r;
        EXPECT_EQ(r["audioDirection"].asString(), "inactive") << r;
        EXPECT_GE(r["video"].asInt(), 60) << r;
        EXPECT_EQ(r["audio"].asInt(), 0) << r;
    }
}

// Offers that cannot work get a 400 with the reason, not a 200 and a wait.
TEST_F(WebRtcPeers, OffersThatCannotWorkAreRefused)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"refuse-fingerprint", "fingerprint"},
        {"refuse-ice", "ice-ufrag"},
        {"refuse-pt", "payload type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Json::Value r = aiortc(c.mode, 1);
        EXPECT_EQ(r["status"].asInt(), 400) << r;
        EXPECT_NE(r["reason"].asString().find(c.reason), std::string::npos) << r;
    }
    Json::Value r = aiortc("play", 3);
    EXPECT_GE(r["video"].asInt(), 30) << r;
}

TEST_F(WebRtcPeers, AiortcAnswersTheServersOffer)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("passive", 5);
    EXPECT_EQ(r["offerStatus"].asInt(), 200) << r;
    EXPECT_EQ(r["answerStatus"].asInt(), 200) << r;
    EXPECT_GE(r["video"].asInt(), 60) << r;
    EXPECT_GT(r["audio"].asInt(), 20) << r;
}

// The browser's answer to our offer is held to what an offer is: without a
// fingerprint or ICE credentials it is refused with the reason, and its
// session ends at once (not at the silence timer); the next viewer plays.
TEST_F(WebRtcPeers, AnswersThatCannotWorkAreRefused)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"passive-refuse-fingerprint", "no fingerprint"},
        {"passive-refuse-ice", "no ice-ufrag or ice-pwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Json::Value r = aiortc(c.mode, 1);
        EXPECT_EQ(r["offerStatus"].asInt(), 200) << r;
        EXPECT_EQ(r["answerStatus"].asInt(), 400) << r;
        EXPECT_EQ(r["reason"].asString(), c.reason) << r;
        // The RTC session the offer was made by ("init session[<it>] success").
        const std::string log = s_host->outputNow();
        const std::string mark = "init session[";
        const size_t at = log.rfind(mark);
        ASSERT_NE(at, std::string::npos);
        const std::string session = log.substr(at + mark.size(), log.find(']', at) - at - mark.size());
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return s_host->outputNow().find("destroy rtc session[" + session + "]\n") != std::string::npos; },
            5000))
            << session;
    }
    Json::Value r = aiortc("passive", 3);
    EXPECT_EQ(r["answerStatus"].asInt(), 200) << r;
    EXPECT_GE(r["video"].asInt(), 30) << r;
}

// An answer with another certificate's fingerprint is taken, but the DTLS
// peer that then comes is not that certificate: refused in its handshake,
// it gets no media.
TEST_F(WebRtcPeers, ADtlsPeerNotOfTheAnswersFingerprintIsNotServed)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("passive-wrong-fingerprint", 3);
    EXPECT_EQ(r["answerStatus"].asInt(), 200) << r;
    EXPECT_NE(r["dtlsState"].asString(), "connected") << r;
    EXPECT_EQ(r["video"].asInt(), 0) << r;
    EXPECT_EQ(r["audio"].asInt(), 0) << r;
}

// A second answer on the same connection (another certificate's
// fingerprint) is refused with its reason: the handshake stays held to the
// first answer's fingerprint, and its peer plays.
TEST_F(WebRtcPeers, ASecondAnswerIsRefusedAndTheFirstPeerPlays)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("passive-second-answer", 4);
    EXPECT_EQ(r["answerStatus"].asInt(), 200) << r;
    EXPECT_EQ(r["secondStatus"].asInt(), 400) << r;
    EXPECT_EQ(r["secondReason"].asString(), "sdp already taken") << r;
    EXPECT_EQ(r["dtlsState"].asString(), "connected") << r;
    EXPECT_GE(r["video"].asInt(), 30) << r;
}

// Plaintext records forged from the peer's own address and port while its
// handshake runs (alerts, close-notify, application data, server messages,
// other ClientHellos, broken fragments) are dropped: the handshake
// completes and the peer plays.
TEST_F(WebRtcPeers, RecordsForgedDuringTheHandshakeLeaveItToComplete)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("forge", 4);
    EXPECT_EQ(r["status"].asInt(), 200) << r;
    EXPECT_GE(r["forged"].asInt(), 26) << r; // after the hello and before the second flight
    EXPECT_EQ(r["dtlsState"].asString(), "connected") << r;
    EXPECT_GE(r["video"].asInt(), 30) << r;
    EXPECT_GT(r["audio"].asInt(), 10) << r;
}

// A video talk whose answer says the audio is inactive opens no talk: the
// audio aiortc sends all the same never reaches the host's talk sink, and
// the video plays.
TEST_F(WebRtcPeers, ATalkAnsweredInactiveOpensNoTalk)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    const std::string file = s_host->configFile("talkback.audio");
    std::remove(file.c_str());
    Json::Value r = aiortc("passive-talk-inactive", 5);
    EXPECT_EQ(r["answerStatus"].asInt(), 200) << r;
    EXPECT_GE(r["video"].asInt(), 60) << r;
    std::ifstream talk(file, std::ios::binary | std::ios::ate);
    EXPECT_LE(static_cast<long>(talk.tellg()), 0L) << "talk audio reached the host";
}

TEST_F(WebRtcPeers, AiortcTalkReachesTheHost)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    const std::string file = s_host->configFile("talkback.audio");
    std::remove(file.c_str());
    Json::Value r = aiortc("talk", 6);
    EXPECT_EQ(r["status"].asInt(), 200) << r;
    EXPECT_GT(r["video"].asInt(), 50) << r;
    std::ifstream talk(file, std::ios::binary | std::ios::ate);
    // About 4 s of A-law (32000 bytes) in private frames.
    EXPECT_GE(static_cast<long>(talk.tellg()), 28000L);
}

TEST_F(WebRtcPeers, ChromiumPlaysAndTalks)
{
    const std::string browserDir = FLUMEN_BROWSER_DIR;
    if (!WebRtcPeerRuns::chromiumAvailable(browserDir))
        FLUMEN_SKIP_OR_FAIL() << "chromium, node or playwright-core (npm ci in tests/browser) missing";
    // "datachannel" plays with a data channel offered beside the media.
    for (const char* mode : {"play", "talk", "datachannel"}) {
        SCOPED_TRACE(mode);
        const std::string file = s_host->configFile("talkback.audio");
        std::remove(file.c_str());
        std::string output;
        Json::Value r;
        ASSERT_EQ(WebRtcPeerRuns::runChromium(browserDir, s_signalling, streamUrl(), "admin", s_host->password(), mode,
                                              10, r, output),
                  0)
            << output;
        ASSERT_FALSE(r.isMember("failure")) << output;
        EXPECT_EQ(r["status"].asInt(), 200) << output;
        EXPECT_GT(r["framesDecoded"].asInt(), 50) << output;
        EXPECT_GT(r["audioPackets"].asInt(), 0) << output;
        if (std::string(mode) == "datachannel") {
            ASSERT_EQ(r["mlines"].size(), 3u) << output;
            EXPECT_EQ(r["mlines"][2].asString(), "m=application 0") << output;
        }
        if (std::string(mode) == "talk") {
            std::ifstream talk(file, std::ios::binary | std::ios::ate);
            EXPECT_GT(static_cast<long>(talk.tellg()), 1000L) << "the fake microphone never reached the host";
        }
    }
}

TEST_F(WebRtcPeers, CurlSeesPreflightLoginsAndLimits)
{
    if (!Host::programAvailable("curl")) FLUMEN_SKIP_OR_FAIL() << "curl missing";
    const std::string url = "http://127.0.0.1:" + std::to_string(s_signalling) + "/webrtc/play/";
    std::string out;
    ASSERT_EQ(Host::runProgram({"curl", "-s", "-i", "-X", "OPTIONS", url}, out, 20000), 0) << out;
    EXPECT_EQ(out,
              "HTTP/1.1 200 OK\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Authorization, Range, Content-Type, Cache-Control, X-Requested-With, "
              "X-Proxy-Authorization, Origin, Referer, Accept-Encoding\r\n"
              "Access-Control-Expose-Headers: WWW-Authenticate, Content-Length, Content-Range, Server\r\n"
              "Access-Control-Max-Age: 600\r\n"
              "Connection: keep-alive\r\nContent-Length: 0\r\nServer: Corsa/3.0\r\n\r\n");
    const std::string body = R"({"streamurl":")" + streamUrl() + R"(","sdp":"v=0"})";
    auto status = [&](std::vector<std::string> args) {
        std::string o;
        std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        Host::runProgram(argv, o, 20000);
        return o;
    };
    EXPECT_EQ(status({"-d", body, url}), "401");
    EXPECT_EQ(status({"--digest", "-u", "admin:wrong", "-d", body, url}), "401");
    const std::string tokenBody = R"({"streamurl":"webrtc://127.0.0.1/live/ch1_0;token=forged.0000","sdp":"v=0"})";
    EXPECT_EQ(status({"-d", tokenBody, url}), "401");
    // The host lists tokenised WebRTC stream URLs: one lets the offer past the
    // login (the SDP is then refused as an offer that cannot work), and its
    // token on another stream does not.
    const std::string listed = s_host->streamToken("webrtc://127.0.0.1/live/ch1_0;");
    ASSERT_FALSE(listed.empty()) << "the host lists tokenised WebRTC URLs";
    EXPECT_EQ(status({"-d", R"({"streamurl":"webrtc://127.0.0.1/live/ch1_0)" + listed + R"(","sdp":"v=0"})", url}),
              "400");
    EXPECT_EQ(status({"-d", R"({"streamurl":"webrtc://127.0.0.1/live/ch2_0)" + listed + R"(","sdp":"v=0"})", url}),
              "401");
    EXPECT_EQ(status({"-d", "{not json", url}), "401");
    EXPECT_EQ(status({"--digest", "-u", "admin:" + s_host->password(), "-d", "{not json", url}), "400");
    EXPECT_EQ(status({"-d", std::string(70000, 'x'), url}), "413");
    EXPECT_EQ(status({"--digest", "-u", "admin:" + s_host->password(), "-d",
                      R"({"streamurl":"rtsp://198.51.100.9/live/1","sdp":"v=0"})", url}),
              "400");
    // The TLS port answers alike (the host's self-signed identity).
    const std::string tls = "https://127.0.0.1:" + std::to_string(s_tls) + "/webrtc/play/";
    EXPECT_EQ(status({"--cacert", s_host->tlsIdentityPath(), "-X", "OPTIONS", tls}), "200");
    EXPECT_EQ(status({"--cacert", s_host->tlsIdentityPath(), "-d", body, tls}), "401");
    // A header in two reads is one request: the login challenge comes back.
    std::string reply = exchange({"POST /webrtc/play/ HTTP/1.1\r\nHost: x\r\nContent-", "Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body});
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_NE(reply.find("WWW-Authenticate: Digest"), std::string::npos) << reply;
}

// Bodies nested past the JSON reader's cap (65 deep is where the JSON library
// throws at the signalling session's old limit, 5000 past its default) on
// every signalling path, plain and TLS: refused with a reason, while a viewer
// plays and for the next one.
TEST_F(WebRtcPeers, DeepJsonBodiesAreRefusedWhileViewersAreServed)
{
    if (!Host::programAvailable("curl")) FLUMEN_SKIP_OR_FAIL() << "curl missing";
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    auto viewer = std::async(std::launch::async, [this] { return aiortc("play", 8); });
    auto deep = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"a\":";
        return text + "1" + std::string(static_cast<size_t>(depth), '}');
    };
    const std::string login = "admin:" + s_host->password();
    const std::string plain = "http://127.0.0.1:" + std::to_string(s_signalling);
    const std::string tls = "https://127.0.0.1:" + std::to_string(s_tls);
    struct Body {
        const char* name;
        std::string text;
        const char* loggedIn;  // the answer after the login
        const char* anonymous; // the answer without one
    } bodies[] = {
        {"65 deep", deep(65), "400", "401"},
        {"5000 deep", deep(5000), "400", "401"},
        {"5000 deep arrays", std::string(5000, '[') + std::string(5000, ']'), "400", "401"},
        {"an array", R"([{"streamurl":"webrtc://127.0.0.1/live/ch1_0","sdp":"v=0"}])", "400", "401"},
        {"larger than a request may be", std::string(70000, '['), "413", "413"},
    };
    for (const std::string& origin : {plain, tls}) {
        for (const char* path : {"/webrtc/play/", "/webrtc/talk/", "/webrtc/play/passive"}) {
            for (const auto& b : bodies) {
                SCOPED_TRACE(origin + path + ", " + b.name);
                auto answer = [&](std::vector<std::string> extra) {
                    std::vector<std::string> argv{"curl", "-s", "-w", "\\n%{http_code}", "--cacert",
                                                  s_host->tlsIdentityPath(), "--data-binary", b.text};
                    argv.insert(argv.end(), extra.begin(), extra.end());
                    argv.push_back(origin + path);
                    std::string out;
                    Host::runProgram(argv, out, 20000);
                    return out;
                };
                // The server answers 413 from the header alone and closes,
                // the body unread: a client still sending may see the reset
                // before the answer. curl then reports no answer (000) or,
                // with --digest, the last one it did see: the 401 to its
                // first pass, which goes without the body.
                auto expect = [&](const std::string& out, const std::string& status, bool digest) {
                    const std::string got = out.substr(out.rfind('\n') + 1);
                    if (status == "413" && (got == "000" || (digest && got == "401"))) return;
                    EXPECT_EQ(got, status) << out;
                };
                std::string out = answer({});
                expect(out, b.anonymous, false);
                out = answer({"--digest", "-u", login});
                expect(out, b.loggedIn, true);
                if (std::string(b.loggedIn) == "400") {
                    EXPECT_NE(out.find(R"("reason":"body is not a JSON object")"), std::string::npos) << out;
                }
            }
        }
    }
    std::string why;
    ASSERT_TRUE(s_host->healthy(why)) << why;
    for (const Json::Value& r : {viewer.get(), aiortc("play", 2)}) {
        EXPECT_EQ(r["status"].asInt(), 200) << r;
        EXPECT_GT(r["video"].asInt(), 0) << r;
    }
}

// Past the login, an offer the session cannot take is the client's fault:
// 400 with the reason, never 500.
TEST_F(WebRtcPeers, MalformedOffersGet400WithTheirReason)
{
    if (!Host::programAvailable("curl")) FLUMEN_SKIP_OR_FAIL() << "curl missing";
    std::string stream = R"("streamurl":")";
    stream += streamUrl();
    stream += '"';
    struct Case {
        const char* path;
        std::string body;
        const char* reason;
    } cases[] = {
        {"/webrtc/play/", "{not json", "body is not a JSON object"},
        {"/webrtc/play/", "[1]", "body is not a JSON object"},
        {"/webrtc/play/", "{" + stream + "}", "neither sdp nor mediatype"},
        {"/webrtc/play/", R"({"sdp":"v=0"})", "no streamurl"},
        {"/webrtc/play/", R"({"streamurl":7,"sdp":"v=0"})", "no streamurl"},
        {"/webrtc/play/", R"({"streamurl":"rtsp://198.51.100.9/live/1","sdp":"v=0"})", "streamurl not served here"},
        {"/webrtc/play/", "{" + stream + R"(,"sdp":"v=0"})", "no BUNDLE group"},
        {"/webrtc/play/passive", "{" + stream + R"(,"mediatype":"radio"})", "unknown mediatype"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string out;
        Host::runProgram({"curl", "-s", "-w", "\n%{http_code}", "--digest", "-u", "admin:" + s_host->password(),
                          "--data-binary", c.body, "http://127.0.0.1:" + std::to_string(s_signalling) + c.path},
                         out, 20000);
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), "400") << out;
        EXPECT_NE(out.find(std::string(R"("reason":")") + c.reason + '"'), std::string::npos) << out;
    }
}

// A challenge's nonce went to its peer's address: an answer over a new
// connection from there logs in once, also when it crosses the end of a
// 20 s period (nonces once lived in such slots of the host's monotonic
// clock, which this process reads as well). The same answer again, over
// plain TCP or TLS, is refused with a new nonce marked stale; curl still
// logs in over TLS by itself.
TEST_F(WebRtcPeers, ADigestAnswerJustAfterItsNonceSlotIsTaken)
{
    if (!Host::programAvailable("curl")) FLUMEN_SKIP_OR_FAIL() << "curl missing";
    const std::string url = "http://127.0.0.1:" + std::to_string(s_signalling) + "/webrtc/play/";
    const std::string body = R"({"streamurl":")" + streamUrl() + R"(","sdp":"v=0"})";
    constexpr long long slotMs = 20000;
    auto nowMs = [] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
    };
    while (nowMs() % slotMs < slotMs - 1500 || nowMs() % slotMs > slotMs - 800)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string reply;
    ASSERT_EQ(Host::runProgram({"curl", "-s", "-i", "-d", body, url}, reply, 20000), 0) << reply;
    const long long slotEnd = (nowMs() / slotMs + 1) * slotMs;
    // The MD5 challenge among those offered.
    std::string challenge;
    std::istringstream lines(reply);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("WWW-Authenticate: Digest ", 0) == 0 &&
            (line.find("algorithm=MD5") != std::string::npos || line.find("algorithm=") == std::string::npos))
            challenge = line;
    ASSERT_FALSE(challenge.empty()) << reply;
    auto param = [&](const std::string& name) {
        const size_t at = challenge.find(name + "=\"");
        if (at == std::string::npos) return std::string();
        const size_t from = at + name.size() + 2;
        return challenge.substr(from, challenge.find('"', from) - from);
    };
    const std::string realm = param("realm"), nonce = param("nonce"), qop = param("qop"), opaque = param("opaque");
    ASSERT_FALSE(nonce.empty()) << challenge;
    while (nowMs() < slotEnd + 300)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto md5 = [](const std::string& text) {
        std::string out;
        Host::runProgram({"/usr/bin/python3", "-c",
                          "import hashlib,sys; sys.stdout.write(hashlib.md5(sys.argv[1].encode()).hexdigest())", text},
                         out, 20000);
        return out;
    };
    const std::string ha1 = md5("admin:" + realm + ":" + s_host->password()), ha2 = md5("POST:/webrtc/play/");
    const std::string cnonce = "0a4f113b", nc = "00000001";
    const bool withQop = qop.find("auth") != std::string::npos;
    const std::string response =
        withQop ? md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) : md5(ha1 + ":" + nonce + ":" + ha2);
    std::string header = "Authorization: Digest username=\"admin\", realm=\"" + realm + "\", nonce=\"" + nonce +
                         "\", uri=\"/webrtc/play/\", algorithm=MD5, response=\"" + response + "\"";
    if (withQop) header += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    if (!opaque.empty()) header += ", opaque=\"" + opaque + "\"";
    std::string code;
    Host::runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", header, "-d", body, url}, code, 20000);
    // Past the login the offer's SDP is refused.
    EXPECT_EQ(code, "400") << challenge;
    const std::string tls = "https://127.0.0.1:" + std::to_string(s_tls) + "/webrtc/play/";
    for (const std::string& target : {url, tls, url}) {
        std::string replayed;
        Host::runProgram({"curl", "-s", "-i", "--cacert", s_host->tlsIdentityPath(), "-H", header, "-d", body, target},
                         replayed, 20000);
        EXPECT_EQ(replayed.rfind("HTTP/1.1 401", 0), 0u) << target << ": " << replayed;
        EXPECT_NE(replayed.find("stale=TRUE"), std::string::npos) << replayed;
    }
    Host::runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", s_host->tlsIdentityPath(),
                      "--digest", "-u", "admin:" + s_host->password(), "-d", body, tls},
                     code, 20000);
    EXPECT_EQ(code, "400");
}

// A viewer that vanishes without a DTLS close or an RTCP BYE is ended by the
// session's silence timer (30 s periods: within two of them).
TEST_F(WebRtcPeers, APeerGoneSilentIsEnded)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("vanish", 3);
    EXPECT_EQ(r["status"].asInt(), 200) << r;
    EXPECT_GT(r["video"].asInt(), 0) << r;
    EXPECT_TRUE(s_host->waitForOutput("not recv any data in 30s, need close session", 75000));
}

// Anyone can forge datagrams from a viewer's address: DTLS-looking junk
// among its media is dropped unanswered, the video goes on and the viewer's
// own close-notify still ends the session at once (not at the silence timer).
TEST_F(WebRtcPeers, SpoofedDtlsJunkLeavesTheAssociationAndItsClose)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Json::Value r = aiortc("junk", 4);
    EXPECT_EQ(r["status"].asInt(), 200) << r;
    EXPECT_EQ(r["dtlsState"].asString(), "connected") << r;
    EXPECT_GT(r["videoBeforeJunk"].asInt(), 0) << r;
    EXPECT_GE(r["video"].asInt(), r["videoBeforeJunk"].asInt() + 20) << r;
    ASSERT_FALSE(r["iceUser"].asString().empty()) << r;
    EXPECT_TRUE(s_host->waitForOutput("session destroy by DTLS alert, username=" + r["iceUser"].asString(), 5000));
}

TEST_F(WebRtcPeers, JunkOnTheMediaPortChangesNothing)
{
    if (!aiortcAvailable()) FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    Tessel::CSockDgram sock;
    ASSERT_EQ(sock.Open("127.0.0.1", 0), 0);
    std::mt19937 random(7);
    Tessel::CSockAddrStorage to("127.0.0.1", static_cast<unsigned short>(s_media));
    for (int i = 0; i < 2000; ++i) {
        uint8_t junk[256];
        size_t n = 1 + random() % sizeof junk;
        for (size_t k = 0; k < n; ++k) junk[k] = static_cast<uint8_t>(random());
        // STUN-looking, DTLS-looking and RTP-looking starts among them.
        if (i % 3 == 0) junk[0] = 0x00, junk[1] = 0x01;
        if (i % 3 == 1) junk[0] = 22;
        if (i % 3 == 2) junk[0] = 0x80;
        sock.SendTo(junk, n, to);
    }
    Json::Value r = aiortc("play", 4);
    EXPECT_EQ(r["status"].asInt(), 200) << r;
    EXPECT_GE(r["video"].asInt(), 40) << r;
}

#endif

} // namespace
