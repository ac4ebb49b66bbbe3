// The engine against the library's own private HTTP server: the sample
// host serving its camera and its recordings on loopback. What arrives is
// written back to files that ffprobe reads.
#include "EngineTestSupport.h"

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include "AuthCenter/AuthModuleClient.h"

#include <openssl/sha.h>

#include <ctime>

#include <gtest/gtest.h>

#include <memory>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;

#ifdef FLUMEN_HOST_BINARY

namespace {

const char* const livePath = "/live/realmonitor.xav?channel=1&subtype=0";

// One host is started for the whole suite and shared by its tests. A host that did not start
// leaves s_host null, and SetUp then reports the reason kept in s_why, so the test bodies use
// s_host without checking it.
class EngineServedHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The port is chosen before the host exists, because it goes in on the command line and
        // configure() later dials the same number.
        s_httpPort = TestSupport::freeTcpPort();
        s_host = std::make_unique<TestSupport::CServedHost>();
        s_host->setExtraArgs({"--http-port", std::to_string(s_httpPort)});
        if (!s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "HPVC001", s_why))
            s_host.reset();
    }
    static void TearDownTestSuite() { s_host.reset(); }

    void SetUp() override
    {
        if (!s_host) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
    }

    void configure(CEngine& engine, const std::string& password = "")
    {
        // An empty password stands for the host's own one, so a test that wants a refusal has to
        // pass some other non-empty text.
        engine.configure("127.0.0.1", s_httpPort, "admin", password.empty() ? s_host->password() : password);
    }

    static int s_httpPort;
    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
};

int EngineServedHost::s_httpPort = -1;
std::unique_ptr<TestSupport::CServedHost> EngineServedHost::s_host;
std::string EngineServedHost::s_why;

} // namespace

TEST_F(EngineServedHost, DigestLoginPullsLiveThatFfprobeReads)
{
    CEngine engine;
    configure(engine);
    engine->m_stream_type = HttpClientStreamType::live;
    ASSERT_EQ(engine.start(livePath), 0);
    uint32_t range = 0;
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, range, 15000)) << engine.owner.describe();
    // The notice value travels as an unsigned 32-bit number. The -1 of a live stream arrives as
    // 0xffffffff, so it is cast back before the comparison.
    EXPECT_EQ(static_cast<int32_t>(range), -1);
    EXPECT_EQ(engine->state(), HttpClientState::streaming);
    EXPECT_EQ(engine->m_authRetryCount, 1u) << "the first PLAY was answered with a challenge";
    // Video and audio: enough for 80 pictures.
    ASSERT_TRUE(engine.sink.waitForFrames(400, 30000)) << engine.sink.count();
    // With a time-out of 0 the wait looks once through the notices recorded so far and returns.
    EXPECT_FALSE(engine.owner.waitFor(HttpClientNotice::failed, 0)) << engine.owner.describe();

    TestSupport::CTempFolder out;
    const std::string mkv = out.file("live.mkv");
    std::string error;
    ASSERT_TRUE(TestSupport::writePrivateFrames(engine.sink.frames(), mkv, error)) << error;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(mkv, info));
    bool video = false;
    for (const Json::Value& stream : info["streams"]) {
        if (stream["codec_name"].asString() == "h264") {
            video = true;
            EXPECT_EQ(stream["width"].asInt(), 640);
            EXPECT_EQ(stream["height"].asInt(), 360);
        }
    }
    EXPECT_TRUE(video) << info.toStyledString();
    EXPECT_GE(TestSupport::countDecodedFrames(mkv, "v:0"), 80L);
    // The video arrives in order and without holes in its time stamps.
    const std::vector<uint64_t> pts = engine.sink.pts();
    // This has to be read after pts. Frames still arrive between the two calls, and the sink
    // appends to both lists together, so indexes can be longer than pts but not shorter, and
    // indexes[i] stays in range for each i below pts.size().
    const std::vector<int> indexes = engine.sink.indexes();
    uint64_t last = 0;
    bool first = true;
    for (size_t i = 0; i < pts.size(); ++i) {
        // Only media index 0 is compared, since the stamps of different tracks interleave and need
        // not rise from one frame to the next.
        if (indexes[i] != 0)
            continue;
        if (!first) {
            // Equal stamps fail here as well as falling ones. After 1000, a stamp of 1200 still
            // passes the gap check and 1201 does not. A falling stamp fails both checks, because
            // the unsigned difference wraps to a huge value.
            EXPECT_GT(pts[i], last) << i;
            EXPECT_LE(pts[i] - last, 200u) << i;
        }
        first = false;
        last = pts[i];
    }

    // The owner saw the requests and replies; the logged Authorization was not its business.
    bool sawSdp = false;
    for (const std::string& m : engine.messages())
        sawSdp |= m.find("application/sdp") != std::string::npos;
    EXPECT_TRUE(sawSdp);
    EXPECT_TRUE(engine.close());
    // The count covers the engines of the whole process, so it reaches zero only once this one has
    // deleted itself after close(). The destructor then finds the engine closed and has nothing
    // left to wait for.
    EXPECT_TRUE(EngineTest::enginesGone(20000));
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
}

TEST_F(EngineServedHost, WrongPasswordIsReportedAsUnauthorized)
{
    CEngine engine;
    configure(engine, "not-the-password");
    engine->m_stream_type = HttpClientStreamType::live;
    ASSERT_EQ(engine.start(livePath), 0);
    // A failure with a different code does not satisfy this wait, which then runs out and prints
    // the notices that did come.
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::unauthorized, 15000)) << engine.owner.describe();
    EXPECT_NE(engine->state(), HttpClientState::streaming);
    EXPECT_EQ(engine.sink.count(), 0u);
}

#endif

#ifdef FLUMEN_HOST_BINARY

namespace {

// The text is twenty characters plus the terminator, which fits the 32 bytes. gmtime_r fills the
// caller's struct and ignores the local time zone, and the literal Z in the format is true only
// because of that.
std::string utcNow()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string sha256Hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        // The padding to two digits matters: byte 10 becomes 0a, so 32 digest bytes give exactly
        // 64 characters. The third byte of the buffer holds the terminator.
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

} // namespace

// This test starts its own host, since the authentication scheme is a start argument and the
// shared host is started without it.
TEST(EngineServedHostWsse, ConfiguredWsseTokenLogsInAtTheFirstRequest)
{
    const int httpPort = TestSupport::freeTcpPort();
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-port", std::to_string(httpPort), "--http-auth", "wsse"});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "HPVC002", why)) {
        FLUMEN_SKIP_OR_FAIL() << why;
    }
    // The device's accounts are kept for the realm its serial number names.
    const std::string realm = "Login to HPVC002";
    // Both passes use the same host. The engine is local to the loop body, so its destructor
    // closes it and waits for its end before the next pass starts.
    for (bool rightPassword : {true, false}) {
        SCOPED_TRACE(rightPassword);
        CEngine engine;
        engine.configure("127.0.0.1", httpPort, "admin", host.password());
        engine->m_stream_type = HttpClientStreamType::live;
        // What the account configuration gives a WSSE login.
        CAuthModuleClient* wsse = CAuthModuleClient::create(CAuthModuleClient::typeWsse);
        ASSERT_NE(wsse, nullptr);
        const std::string password = rightPassword ? host.password() : "wrong";
        // The digest covers user, realm and password joined with colons, such as admin:Login to
        // HPVC002:wrong in the second pass. User and realm have to match what the host holds, or
        // even the right password is refused.
        wsse->setAuthInfo(CAuthModuleClient::itemDigestPassword, sha256Hex("admin:" + realm + ":" + password));
        wsse->setAuthInfo(CAuthModuleClient::itemUser, "admin");
        wsse->setAuthInfo(CAuthModuleClient::itemPassword, password);
        wsse->setAuthInfo(CAuthModuleClient::itemCreated, utcNow());
        engine->m_authClient = wsse;
        // configure() has stored the host's real password, so it is replaced here. Otherwise the
        // second pass would still leave a correct password in the engine.
        engine->m_authPassword = password;
        ASSERT_EQ(engine.start(livePath), 0);
        if (rightPassword) {
            ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
            // A token sent only after a challenge would count one retry, as the digest login does
            // in the test above; 0 shows that the first request carried it.
            EXPECT_EQ(engine->m_authRetryCount, 0u) << "no challenge was needed";
            EXPECT_TRUE(engine.sink.waitForFrames(30, 15000));
        } else {
            EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::unauthorized, 15000)) << engine.owner.describe();
            EXPECT_EQ(engine.sink.count(), 0u);
        }
    }
    EXPECT_TRUE(host.healthy(why)) << why;
}

TEST_F(EngineServedHost, TlsTrustsTheHostIdentityAndRefusesAnother)
{
    struct Case {
        const char* name;
        std::string trust;
        bool connects;
        uint32_t failure;
    };
    TestSupport::CTempFolder folder;
    const std::string other = folder.file("other.pem");
    std::string output;
    // Makes a self-signed certificate that names the address the client dials but has its own
    // fresh key. It can be loaded as a trust file, unlike the garbage below, yet does not vouch
    // for the host.
    ASSERT_EQ(Host::runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                "-nodes", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                "-days", "2", "-keyout", folder.file("other.key"), "-out", other},
                               output, 30000),
              0)
        << output;
    const std::string garbage = folder.file("garbage.pem");
    ASSERT_TRUE(TestSupport::writeFile(garbage, std::string("not a certificate\n")));
    // Two refusals are told apart: a trust file that loads but does not match fails the
    // connection, while one that cannot be loaded is an internal error.
    const Case cases[] = {
        {"host identity", s_host->tlsIdentityPath(), true, 0},
        {"another identity", other, false, HttpClientError::connectFailed},
        {"unloadable trust file", garbage, false, HttpClientError::internal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngine engine;
        engine.configure("127.0.0.1", s_host->tlsPort(), "admin", s_host->password());
        engine->m_stream_type = HttpClientStreamType::live;
        // For a TLS socket the extra argument is the path of the trust file. The pointer leads
        // into cases, which outlives the engine. The return value is checked only for the accepted
        // case; a refusal is judged by its notice.
        int started = engine.start(livePath, Tessel::CSock::SOCK_TYPE_SSL, const_cast<char*>(c.trust.c_str()));
        if (c.connects) {
            ASSERT_EQ(started, 0);
            ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
            EXPECT_TRUE(engine.sink.waitForFrames(30, 15000));
        } else {
            EXPECT_TRUE(engine.owner.waitForFailure(c.failure, 15000)) << engine.owner.describe();
            EXPECT_EQ(engine.sink.count(), 0u);
        }
    }
}

TEST_F(EngineServedHost, PlaybackPausesSeeksAndChangesSpeed)
{
    CEngine engine;
    configure(engine);
    engine->m_stream_type = HttpClientStreamType::playback;
    ASSERT_EQ(engine.start("/vod/playback.xav/h264_aac.mp4"), 0);
    uint32_t range = 0;
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, range, 15000)) << engine.owner.describe();
    EXPECT_EQ(range, 4u) << "the SDP's range names the clip's length";
    ASSERT_TRUE(engine.sink.waitForFrames(20, 15000));

    // A return of 0 only says that the request was accepted; the server's reply comes later as a
    // notice.
    EXPECT_EQ(engine->pause(), 0);
    uint32_t track = 0;
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::pauseAnswered, track, 10000)) << engine.owner.describe();
    EXPECT_EQ(track, hpvAllTracks);

    // From 2 s on, twice as fast.
    httpOxRangeInfo seek;
    // With rangeType 0 the start goes out as a time: 2.0 becomes npt=2.000000- in the Range
    // header, and the speed of 2.0 becomes Speed: 2.000000.
    seek.rangeType = 0;
    seek.rangeStart = 2.0;
    seek.speed = 2.0f;
    // Counted before the PLAY is sent, since frames from the new position can arrive before the
    // reply notice is seen, and a later count would leave them out.
    const size_t before = engine.sink.count();
    EXPECT_EQ(engine->play(seek), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::playAnswered, track, 10000)) << engine.owner.describe();
    ASSERT_TRUE(engine.sink.waitForFrames(before + 10, 15000));
    bool sawRange = false, sawSpeed = false;
    for (const std::string& m : engine.messages()) {
        sawRange |= m.find("Range: npt=2.000000-") != std::string::npos;
        sawSpeed |= m.find("Speed: 2.000000") != std::string::npos;
    }
    EXPECT_TRUE(sawRange);
    EXPECT_TRUE(sawSpeed);
    // The frames after the seek start later in the clip.
    const std::vector<uint64_t> pts = engine.sink.pts();
    // The seek to 2.0 s corresponds to a stamp of 2000; 1900 leaves room for a frame that starts
    // slightly earlier.
    EXPECT_GE(pts.back(), 1900u);

    // A scale instead of a speed.
    httpOxRangeInfo scale;
    // With useScale set, the speed field is sent in the Scale header: 0.5 becomes Scale: 0.500000.
    scale.useScale = 1;
    scale.speed = 0.5f;
    EXPECT_EQ(engine->play(scale), 0);
    EXPECT_TRUE(engine.owner.waitFor(HttpClientNotice::playAnswered, 10000));
    bool sawScale = false;
    for (const std::string& m : engine.messages())
        sawScale |= m.find("Scale: 0.500000") != std::string::npos;
    EXPECT_TRUE(sawScale);
    EXPECT_FALSE(engine.owner.waitFor(HttpClientNotice::failed, 0)) << engine.owner.describe();
}

TEST_F(EngineServedHost, PauseAndPlayBeforeStreamingAreRefused)
{
    CEngine engine;
    configure(engine);
    EXPECT_EQ(engine->pause(), -1);
    EXPECT_EQ(engine->play(httpOxRangeInfo()), -1);
    // Socket type 2 and a missing port are not starts.
    EXPECT_EQ(engine.start(livePath, Tessel::CSock::SOCK_TYPE_UDP), -1);
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::internal, 5000));
}

TEST_F(EngineServedHost, NoPortNoSocket)
{
    CEngine noPort;
    // Port 0 counts as no port. The engine object exists all the same, so m_sock can be looked at
    // after the failed start.
    noPort.configure("127.0.0.1", 0, "admin", "x");
    EXPECT_EQ(noPort.start(livePath), -1);
    EXPECT_TRUE(noPort.owner.waitForFailure(HttpClientError::internal, 5000));
    EXPECT_FALSE(noPort->m_sock) << "no socket is made without a port";
}
#endif

#ifdef FLUMEN_HOST_BINARY
TEST_F(EngineServedHost, DownloadByTimeRange)
{
    CEngine engine;
    configure(engine);
    engine->m_stream_type = HttpClientStreamType::download;
    // The range has to be set before start(), because it goes out with the PLAY that start() leads
    // to. The seconds 1.0 and 3.0 become npt=1.000000-3.000000.
    engine->m_playParam.rangeType = 0;
    engine->m_playParam.rangeStart = 1.0;
    engine->m_playParam.rangeEnd = 3.0;
    ASSERT_EQ(engine.start("/vod/download.xav/h264_aac.mp4"), 0);
    uint32_t range = 0;
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, range, 15000)) << engine.owner.describe();
    ASSERT_TRUE(engine.sink.waitForFrames(20, 15000)) << engine.sink.count();
    bool sawRange = false;
    for (const std::string& m : engine.messages())
        sawRange |= m.find("Range: npt=1.000000-3.000000") != std::string::npos;
    EXPECT_TRUE(sawRange);
    EXPECT_FALSE(engine.owner.waitFor(HttpClientNotice::failed, 0)) << engine.owner.describe();
}

TEST_F(EngineServedHost, LiveOverUdpToTheClientsPort)
{
    CEngine engine;
    configure(engine);
    engine->m_stream_type = HttpClientStreamType::live;
    // The server sends UDP media as RTP only.
    ASSERT_EQ(engine.start("/live/realmonitor.rtpxav?channel=1&subtype=0&transtype=udp"), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
    // The transport comes from transtype=udp in the URL. start() still gets its default socket
    // type, TCP, so requests go over TCP and only the media moves to UDP.
    EXPECT_EQ(engine->m_transType, HttpClientTransport::udp);
    ASSERT_NE(engine->m_udpSocks, nullptr);
    ASSERT_TRUE(engine.sink.waitForFrames(200, 30000)) << engine.sink.count();
    bool offered = false;
    for (const std::string& m : engine.messages())
        offered |= m.find("a=x-transext:mediamix") != std::string::npos;
    TestSupport::CTempFolder out;
    // The audio comes mixed into the one UDP stream.
    const std::string mkv = out.file("udp.mkv");
    std::string error;
    ASSERT_TRUE(TestSupport::writePrivateFrames(engine.sink.frames(), mkv, error)) << error;
    EXPECT_GE(TestSupport::countDecodedFrames(mkv, "v:0"), 15L);
    EXPECT_GE(TestSupport::countDecodedFrames(mkv, "a:0"), 15L);
}
#endif
