// DTLS transport: the server certificate, the retransmission timeouts, and
// handshakes with real clients (openssl s_client; aiortc over aioice ICE)
// whose exported SRTP keying material must equal ours.
#include "support/MissingPeer.h"
#include "PeerLink.h"
#include "WebRtc/Protocol/Dtls/RtcDtls.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"
#include "WebRtc/Protocol/Sctp/RtcSctp.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace Ostrel::Flumen;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

bool haveProgram(const std::string& check)
{
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/webrtc_dtls_XXXXXX";
        path = mkdtemp(name) ? name : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

std::string hex(const std::string& bytes)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string certText(const CRtcDtlsCertificate& cert, const std::string& dir)
{
    const std::string file = dir + "/server.pem";
    FILE* f = fopen(file.c_str(), "w");
    if (!f)
        return "";
    PEM_write_X509(f, cert.get_cert());
    fclose(f);
    return run("openssl x509 -noout -text -in " + file);
}

// Keys in RFC 5764 order from the 60 bytes a client exported:
// client key 16, server key 16, client salt 14, server salt 14.
void expectKeysMatch(const std::string& material, PeerLink& link)
{
    ASSERT_EQ(material.size(), 120u);
    EXPECT_EQ(hex(link.peerKey()), material.substr(0, 32) + material.substr(64, 28));
    EXPECT_EQ(hex(link.localKey()), material.substr(32, 32) + material.substr(92, 28));
}

CRtcDtlsCertificate& sharedCertificate()
{
    static CRtcDtlsCertificate cert;
    cert.initialize(true);
    return cert;
}

} // namespace

TEST(RtcDtlsCertificateTest, EcByDefaultRsa2048OtherwiseBothSha256)
{
    TempDir dir;
    CRtcDtlsCertificate ec;
    ASSERT_EQ(ec.initialize(true), 0);
    const std::string fp = ec.get_fingerprint();
    ASSERT_EQ(fp.size(), 95u);
    for (size_t i = 0; i < fp.size(); ++i)
        EXPECT_TRUE(i % 3 == 2 ? fp[i] == ':' : std::isxdigit(static_cast<unsigned char>(fp[i])) && !std::islower(fp[i]));
    EXPECT_EQ(ec.initialize(false), 0); // a second call keeps the first key
    EXPECT_EQ(ec.get_fingerprint(), fp);
    EXPECT_TRUE(ec.is_ecdsa());

    CRtcDtlsCertificate rsa;
    ASSERT_EQ(rsa.initialize(false), 0);
    if (!haveProgram("openssl version"))
        FLUMEN_SKIP_OR_FAIL() << "openssl missing";
    const std::string ecText = certText(ec, dir.path);
    EXPECT_NE(ecText.find("prime256v1"), std::string::npos) << ecText;
    EXPECT_NE(ecText.find("ecdsa-with-SHA256"), std::string::npos);
    EXPECT_NE(ecText.find("CN = Flumen"), std::string::npos);
    const std::string rsaText = certText(rsa, dir.path);
    EXPECT_NE(rsaText.find("(2048 bit)"), std::string::npos) << rsaText;
    EXPECT_NE(rsaText.find("sha256WithRSAEncryption"), std::string::npos);
}

TEST(RtcDtlsEngine, RetransmissionTimeoutsDoubleUpTo30s)
{
    CRtcDtlsServerImpl engine(nullptr, nullptr);
    EXPECT_EQ(engine.on_timer(0), 50000u);
    EXPECT_EQ(engine.on_timer(50000), 100000u);
    EXPECT_EQ(engine.on_timer(100000), 200000u);
    EXPECT_EQ(engine.on_timer(20000000), 30000000u);
    EXPECT_EQ(engine.on_timer(30000000), 30000000u);
}

TEST(RtcDtlsEngine, NoCertificateFailsInitialise)
{
    CRtcDtlsCertificate none;
    CRtcDtls dtls(nullptr, &none);
    EXPECT_EQ(dtls.initialize(), -1);
    const char hello[13] = {0x16};
    EXPECT_EQ(dtls.on_dtls(hello, 13), -1);
}

class SClientPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveProgram("openssl version"))
            GTEST_SKIP() << "openssl missing";
        const std::string made = run("cd " + dir.path +
                                     " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                     "-keyout client.key -out client.pem -subj /CN=client -days 1 2>&1 && "
                                     "openssl x509 -noout -fingerprint -sha256 -in client.pem");
        const size_t eq = made.find("Fingerprint=");
        ASSERT_NE(eq, std::string::npos) << made;
        clientFingerprint = made.substr(eq + 12, 95);
    }

    // s_client with stdin at its end: it handshakes, prints the session and
    // the keying material, then closes with a close-notify.
    std::string runClient(int port)
    {
        return run("timeout 20 openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(port) +
                   " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60"
                   " -cert " + dir.path + "/client.pem -key " + dir.path + "/client.key </dev/null 2>&1");
    }

    TempDir dir;
    std::string clientFingerprint;
};

TEST_F(SClientPeer, HandshakeExportsTheSameKeysAndCloseNotifyIsReported)
{
    PeerLink link(&sharedCertificate());
    const std::string fp = clientFingerprint;
    // Lower case: the comparison ignores case, as SDP producers differ.
    std::string lower;
    for (char c : fp)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    link.setRemoteFingerprint([lower] { return lower; });
    const std::string out = runClient(link.port());
    ASSERT_TRUE(link.waitHandshake(10000)) << out;
    const size_t at = out.find("Keying material: ");
    ASSERT_NE(at, std::string::npos) << out;
    expectKeysMatch(out.substr(at + 17, 120), link);
    EXPECT_NE(out.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80"), std::string::npos) << out;
    ASSERT_TRUE(link.waitAlert(10000));
    EXPECT_EQ(link.alert(), "warning/CN");
}

TEST_F(SClientPeer, WrongFingerprintNeverCompletes)
{
    PeerLink link(&sharedCertificate());
    std::string wrong = clientFingerprint;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    link.setRemoteFingerprint([wrong] { return wrong; });
    const std::string out = runClient(link.port());
    EXPECT_FALSE(link.waitHandshake(500)) << out;
    EXPECT_TRUE(link.peerKey().empty());
}

TEST(AiortcPeer, IceLiteAndDtlsClientAgreeOnSrtpKeys)
{
    if (!haveProgram("/usr/bin/python3 -c 'import aiortc, aioice'"))
        FLUMEN_SKIP_OR_FAIL() << "python3-aiortc missing";
    TempDir dir;
    PeerLink link(&sharedCertificate());
    // Our ufrag/password (the ICE-lite side) and the peer's.
    const std::string ourUfrag = "srvufrag", ourPwd = "srvpassword0123456789abcdefghijk";
    const std::string peerUfrag = "peer", peerPwd = "peerpassword0123456789";
    link.setIce(ourUfrag + ":" + peerUfrag, ourPwd);
    const std::string fpFile = dir.path + "/aiortc.fp";
    link.setRemoteFingerprint([fpFile] {
        std::ifstream in(fpFile);
        std::string fp;
        in >> fp;
        return fp;
    });
    const std::string out =
        run("timeout 60 /usr/bin/python3 " WEBRTC_PEER_SCRIPTS "/aiortc_peer.py ice-dtls 127.0.0.1 " +
            std::to_string(link.port()) + " " + ourUfrag + " " + ourPwd + " " + peerUfrag + " " + peerPwd + " " +
            sharedCertificate().get_fingerprint() + " " + fpFile + " 2>/dev/null");
    Json::Value result;
    std::istringstream in(out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &result, nullptr)) << out;
    EXPECT_EQ(result["ice"].asString(), "completed");
    EXPECT_GE(link.stunAnswers(), 1);
    ASSERT_EQ(result["dtls"].asString(), "connected") << out;
    ASSERT_TRUE(link.waitHandshake(5000));
    std::string upper;
    for (char c : result["keying"].asString())
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expectKeysMatch(upper, link);
}

TEST(AiortcPeer, OurStunAnswerVerifiesWithAioice)
{
    if (!haveProgram("/usr/bin/python3 -c 'import aioice'"))
        FLUMEN_SKIP_OR_FAIL() << "python3-aioice missing";
    PeerLink link(&sharedCertificate());
    link.setIce("srv1:peer1", "thesessionpassword");
    const std::string out = run("timeout 20 /usr/bin/python3 " WEBRTC_PEER_SCRIPTS "/aiortc_peer.py stun 127.0.0.1 " +
                                std::to_string(link.port()) + " srv1:peer1 thesessionpassword 2>&1");
    Json::Value result;
    std::istringstream in(out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &result, nullptr)) << out;
    EXPECT_EQ(result["mapped"][0].asString(), "127.0.0.1");
    EXPECT_EQ(result["mapped"][1].asInt(), result["local"].asInt());
    EXPECT_EQ(result["username"].asString(), "srv1:peer1");

    const std::string wrong = run("timeout 20 /usr/bin/python3 " WEBRTC_PEER_SCRIPTS "/aiortc_peer.py stun 127.0.0.1 " +
                                  std::to_string(link.port()) + " srv1:peer1 notthepassword 2>&1");
    EXPECT_NE(wrong.find("timed out"), std::string::npos) << wrong;
}

TEST(RtcSctpStub, RefusesTheDataChannelWithoutOpeningIt)
{
    struct Callback : IRtcSctpCallback {
        int opened = 0;
        int on_sctp_channel_open() override { return ++opened, 0; }
        int on_sctp_application_data(const char*, int) override { return 0; }
    } callback;
    CRtcSctp sctp(&callback, nullptr);
    EXPECT_EQ(sctp.init(5000, 262144), -1);
    EXPECT_EQ(callback.opened, 0);
}
