// The engine's stream decryption and message encryption against the
// library's own private HTTP server: flumen-host with an "HttpOxKey" table
// encrypts the streams a URL asks encrypted, and takes '#' envelopes.
#include "EngineTestSupport.h"

#include "support/Ffprobe.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include "Flumen/HttpOxConfigRecords.h"
#include "Flumen/IMessageModifier.h"
#include "Flumen/IStreamModifier.h"

#include "Corsa/Crypto/AesEncrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;

#ifdef FLUMEN_HOST_BINARY

namespace {

const char* const hostKey = "0123456789abcdef0123456789ABCDEF";
const char* const encryptedLive = "/live/realmonitor.xav?channel=1&subtype=0&encrypt=3";

HttpOxOXEncrypt3Config keyRecord(const char* key)
{
    HttpOxOXEncrypt3Config record;
    record.enctype = Corsa::cipherAes256Ofb;
    record.strategy = Corsa::selectAllMedia;
    std::strncpy(record.encKey, key, sizeof(record.encKey) - 1);
    record.keyLen = static_cast<uint32_t>(std::strlen(key));
    return record;
}

class EngineServedCrypto : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initFlumenOXEncrypt3Component();
        initFlumenRtsvMsgEncryptComponent();
        s_httpPort = TestSupport::freeTcpPort();
        s_host = std::make_unique<TestSupport::CServedHost>();
        s_host->setExtraArgs({"--http-port", std::to_string(s_httpPort)});
        const std::string table = std::string(R"({"Key": ")") + hostKey + R"("})";
        if (!TestSupport::writeFile(s_host->configFile("HttpOxKey.json"), table) ||
            !s_host->startSingleClipCamera(FLUMEN_HOST_BINARY, "HPVK001", s_why))
            s_host.reset();
    }
    static void TearDownTestSuite() { s_host.reset(); }

    void SetUp() override
    {
        if (!s_host) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
    }

    void configure(CEngine& engine, int port = s_httpPort)
    {
        engine.configure("127.0.0.1", port, "admin", s_host->password());
        engine->m_stream_type = HttpClientStreamType::live;
        uint32_t privateFrames = 0;
        ASSERT_EQ(engine->setConfig(HttpoxclientConfigPacketType, &privateFrames, sizeof privateFrames), 0);
    }

    // The frames written back to a file: the pictures ffprobe decodes; 0
    // when the frames do not even make a file.
    static long decodedPictures(CEngine& engine, std::string& error)
    {
        TestSupport::CTempFolder out("httpox-crypto");
        const std::string mkv = out.file("pulled.mkv");
        if (!TestSupport::writePrivateFrames(engine.sink.frames(), mkv, error))
            return 0;
        return TestSupport::countDecodedFrames(mkv, "v:0");
    }

    static int s_httpPort;
    static std::unique_ptr<TestSupport::CServedHost> s_host;
    static std::string s_why;
};

int EngineServedCrypto::s_httpPort = -1;
std::unique_ptr<TestSupport::CServedHost> EngineServedCrypto::s_host;
std::string EngineServedCrypto::s_why;

} // namespace

// With the server's key the encrypted live stream decrypts into pictures
// that decode; without a key the same stream's frames stay sealed.
TEST_F(EngineServedCrypto, TheServersKeyDecryptsTheEncryptedStream)
{
    if (!TestSupport::ffprobeAvailable())
        FLUMEN_SKIP_OR_FAIL() << "ffprobe missing";
    CEngine engine;
    configure(engine);
    HttpOxOXEncrypt3Config record = keyRecord(hostKey);
    ASSERT_EQ(engine->setConfig(HttpoxclientConfigOXEncrypt3, &record, sizeof record), 0);
    ASSERT_EQ(engine.start(encryptedLive), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
    ASSERT_TRUE(engine.sink.waitForFrames(200, 30000)) << engine.sink.count();
    EXPECT_FALSE(engine.owner.waitFor(HttpClientNotice::failed, 0)) << engine.owner.describe();
    std::string error;
    EXPECT_GE(decodedPictures(engine, error), 25L) << error;

    CEngine sealed;
    configure(sealed);
    ASSERT_EQ(sealed.start(encryptedLive), 0);
    ASSERT_TRUE(sealed.sink.waitForFrames(200, 30000)) << sealed.sink.count();
    EXPECT_LT(decodedPictures(sealed, error), 5L) << "the server did not encrypt the stream";
    std::string why;
    EXPECT_TRUE(s_host->healthy(why)) << why;
}

// Another key: the first frame's key check fails, the owner hears of the
// mismatch and no frame reaches the host.
TEST_F(EngineServedCrypto, AnotherKeyIsReportedAsKeyMismatch)
{
    CEngine engine;
    configure(engine);
    HttpOxOXEncrypt3Config record = keyRecord("another key of thirty-two bytes!");
    ASSERT_EQ(engine->setConfig(HttpoxclientConfigOXEncrypt3, &record, sizeof record), 0);
    ASSERT_EQ(engine.start(encryptedLive), 0);
    EXPECT_TRUE(engine.owner.waitForFailure(HttpClientError::keyMismatch, 20000)) << engine.owner.describe();
    EXPECT_EQ(engine.sink.count(), 0u);
}

// Requests go out in encrypted '#' envelopes to the RTSP port, which hands
// such connections to the private HTTP server with message encryption on;
// the server answers in envelopes: the Digest login, the SDP and the
// stream all come through, and what the owner sees is the decoded text.
TEST_F(EngineServedCrypto, EncryptedMessagesRoundTripThroughTheServer)
{
    CEngine engine;
    configure(engine, s_host->port());
    MsgEncryptConfig keys{};
    keys.encryptType = MsgEncryptType::aes256Ofb;
    ASSERT_EQ(engine->setConfig(HttpoxclientConfigMsgEncrypt, &keys, sizeof keys), 0);
    ASSERT_EQ(engine.start("/live/realmonitor.xav?channel=1&subtype=0"), 0);
    ASSERT_TRUE(engine.owner.waitFor(HttpClientNotice::streamStarted, 15000)) << engine.owner.describe();
    EXPECT_EQ(engine->m_authRetryCount, 1u) << "the first request was answered with a challenge";
    EXPECT_TRUE(engine.sink.waitForFrames(100, 30000)) << engine.sink.count();
    EXPECT_FALSE(engine.owner.waitFor(HttpClientNotice::failed, 0)) << engine.owner.describe();
    bool sawSdp = false;
    for (const std::string& m : engine.messages()) {
        sawSdp |= m.find("application/sdp") != std::string::npos;
        EXPECT_NE(m.substr(0, 1), "#") << "the owner gets the decoded text";
    }
    EXPECT_TRUE(sawSdp);
}

#endif
