// DTLS transport: the server certificate, the retransmission timeouts, and
// handshakes with real clients (openssl s_client; aiortc over aioice ICE)
// whose exported SRTP keying material must equal ours.
#include "support/MissingPeer.h"
#include "PeerLink.h"
#include "WebRtc/Protocol/Dtls/RtcDtls.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsHandshakeScreen.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsRecordScreen.h"
#include "WebRtc/Protocol/Sctp/RtcSctp.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <thread>
#include <chrono>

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

namespace {

// An OpenSSL DTLS 1.2 client on one connected UDP socket: the same address
// and port for its records and for whatever junk the test sends beside them.
class DtlsClient {
public:
    explicit DtlsClient(int port)
    {
        m_cert.initialize(true);
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        m_connected = m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        m_ctx = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_use_certificate(m_ctx, m_cert.get_cert());
        SSL_CTX_use_PrivateKey(m_ctx, m_cert.get_public_key());
        SSL_CTX_set_tlsext_use_srtp(m_ctx, "SRTP_AES128_CM_SHA1_80");
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
        m_ssl = SSL_new(m_ctx);
        BIO* bio = BIO_new_dgram(m_fd, BIO_NOCLOSE);
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &to);
        timeval wait{0, 200000};
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &wait);
        SSL_set_bio(m_ssl, bio, bio);
    }
    ~DtlsClient()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        if (m_fd >= 0)
            close(m_fd);
    }

    std::string fingerprint() const { return m_cert.get_fingerprint(); }

    bool handshake()
    {
        if (!m_connected)
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int r = SSL_connect(m_ssl);
            if (r == 1)
                return true;
            const int e = SSL_get_error(m_ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                return false;
            DTLSv1_handle_timeout(m_ssl);
        }
        return false;
    }

    bool write(const std::string& data) { return SSL_write(m_ssl, data.data(), static_cast<int>(data.size())) > 0; }
    void sendRaw(const std::string& datagram) { (void)send(m_fd, datagram.data(), datagram.size(), 0); }
    bool closeNotify() { return SSL_shutdown(m_ssl) >= 0; }

    // The content types of the records of every datagram already waiting.
    std::vector<int> pendingRecordTypes()
    {
        std::vector<int> types;
        char buf[2048];
        pollfd p{m_fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at + 13 <= n;) {
                types.push_back(static_cast<unsigned char>(buf[at]));
                at += 13 + (static_cast<unsigned char>(buf[at + 11]) << 8 | static_cast<unsigned char>(buf[at + 12]));
            }
        }
        return types;
    }

private:
    CRtcDtlsCertificate m_cert;
    int m_fd = -1;
    bool m_connected = false;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
};

// A datagram of one to three records that look like DTLS: content types
// 20..23, versions right and wrong, epochs 0, 1 (the live one), far ones,
// lengths that fit, run past the end or stop short, random bodies.
std::string junkDatagram(std::mt19937& random)
{
    auto byte = [&random] { return static_cast<char>(random() & 0xFF); };
    std::string out;
    const int records = 1 + static_cast<int>(random() % 3);
    for (int r = 0; r < records; ++r) {
        const unsigned bodyLen = static_cast<unsigned>(random() % 120);
        const unsigned epochs[] = {0, 1, 1, 2, 0xFFFF};
        const unsigned epoch = epochs[random() % 5];
        const unsigned versions[] = {0xFEFD, 0xFEFD, 0xFEFF, 0x0303, static_cast<unsigned>(random() & 0xFFFF)};
        const unsigned version = versions[random() % 5];
        const unsigned lengths[] = {bodyLen, bodyLen, bodyLen + 1 + static_cast<unsigned>(random() % 2000), bodyLen / 2, 0};
        const unsigned length = lengths[random() % 5];
        out += static_cast<char>(20 + random() % 4);
        out += static_cast<char>(version >> 8);
        out += static_cast<char>(version & 0xFF);
        out += static_cast<char>(epoch >> 8);
        out += static_cast<char>(epoch & 0xFF);
        for (int i = 0; i < 6; ++i)
            out += byte();
        out += static_cast<char>((length >> 8) & 0xFF);
        out += static_cast<char>(length & 0xFF);
        for (unsigned i = 0; i < bodyLen; ++i)
            out += byte();
    }
    return out;
}

} // namespace

// Anyone can forge datagrams from the peer's address: records that do not
// parse or authenticate are dropped unanswered (RFC 6347 4.1.2.7) and the
// association goes on, so the peer's own close-notify still ends it.
TEST(RtcDtlsEngine, SpoofedJunkIsDroppedSilentlyAndTheAssociationGoesOn)
{
    PeerLink link(&sharedCertificate());
    DtlsClient client(link.port());
    const std::string fp = client.fingerprint();
    link.setRemoteFingerprint([fp] { return fp; });
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(link.waitHandshake(5000));
    ASSERT_TRUE(client.write("before"));
    ASSERT_TRUE(link.waitApplicationData(6, 5000));

    // In rounds, so that the socket's buffer never overflows; the link
    // serves datagrams in order, so once a round's data arrives its junk
    // was all seen.
    std::mt19937 random(20261230);
    std::string expected = "before";
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 20; ++i)
            client.sendRaw(junkDatagram(random));
        const std::string data = "round" + std::to_string(round);
        ASSERT_TRUE(client.write(data));
        expected += data;
        ASSERT_TRUE(link.waitApplicationData(expected.size(), 5000)) << round << ": " << link.applicationData();
    }
    EXPECT_EQ(link.applicationData(), expected);
    for (int type : client.pendingRecordTypes())
        EXPECT_NE(type, 21) << "an alert answered the junk";
    EXPECT_TRUE(link.alert().empty()) << link.alert();

    ASSERT_TRUE(client.closeNotify());
    ASSERT_TRUE(link.waitAlert(5000));
    EXPECT_EQ(link.alert(), "warning/CN");
}

namespace {

std::string record(int type, unsigned version, unsigned epoch, size_t body, size_t claimed)
{
    std::string out;
    out += static_cast<char>(type);
    out += static_cast<char>(version >> 8);
    out += static_cast<char>(version & 0xFF);
    out += static_cast<char>(epoch >> 8);
    out += static_cast<char>(epoch & 0xFF);
    out += std::string(6, '\1');
    out += static_cast<char>(claimed >> 8);
    out += static_cast<char>(claimed & 0xFF);
    return out + std::string(body, 'b');
}

std::string record(int type, unsigned epoch, size_t body)
{
    return record(type, 0xFEFD, epoch, body, body);
}

} // namespace

TEST(RtcDtlsRecordScreen, KeepsWhatCouldBeThePeersRecordsOnly)
{
    const size_t gcm = 24;
    const std::string finished = record(22, 1, 40);
    const std::string hello = record(22, 0, 5);
    struct Case {
        const char* what;
        std::string datagram;
        size_t minimum;
        std::string kept;
        size_t dropped;
    };
    const Case cases[] = {
        {"plain handshake", hello, RtcDtlsRecordScreen::noCipher, hello, 0},
        {"flight of two", hello + finished, gcm, hello + finished, 0},
        {"protected before a cipher", finished, RtcDtlsRecordScreen::noCipher, "", 1},
        {"shorter than nonce and tag", record(23, 1, 23), gcm, "", 1},
        {"just nonce and tag", record(23, 1, 24), gcm, record(23, 1, 24), 0},
        {"later epoch, short", record(21, 2, 5), gcm, "", 1},
        {"short one among good", hello + record(20, 1, 1) + finished, gcm, hello + finished, 1},
        {"content type 19", record(19, 0, 5), gcm, "", 1},
        {"content type 24", record(24, 1, 40), gcm, "", 1},
        {"TLS version", record(23, 0x0303, 1, 40, 40), gcm, "", 1},
        {"longest record", record(23, 1, 18432), gcm, record(23, 1, 18432), 0},
        {"longer than any record", record(23, 1, 18433) + finished, gcm, finished, 1},
        {"length past the end", finished + record(23, 0xFEFD, 1, 30, 31), gcm, finished, 1},
        {"header cut short", finished + std::string(12, '\x17'), gcm, finished, 1},
        {"empty", "", gcm, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t dropped = 99;
        EXPECT_EQ(screenDtlsRecords(c.datagram.data(), c.datagram.size(), c.minimum, dropped), c.kept);
        EXPECT_EQ(dropped, c.dropped);
    }
}

// Each flight of a handshake is taken at its first sending: the client's
// Finished comes protected before our engine has switched to the cipher
// just agreed, and the record checks must let it through. No sockets and
// no timers here, so nothing is ever sent twice.
// The server's side of an in-memory link: what it sends waits for the client.
struct MemoryLink : IRtcDtlsCallback {
    std::string out;
    bool done = false;
    int on_dtls_handshake_done() override { return done = true, 0; }
    int on_dtls_send(const char* data, unsigned len) override { return out.append(data, len), static_cast<int>(len); }
    int on_dtls_alert(std::string, std::string) override { return 0; }
    int on_dtls_application_data(const char*, unsigned) override { return 0; }
};

// An OpenSSL DTLS client over memory BIOs with its own certificate.
class MemoryClient {
public:
    explicit MemoryClient(CRtcDtlsCertificate& certificate)
    {
        m_ctx = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_use_certificate(m_ctx, certificate.get_cert());
        SSL_CTX_use_PrivateKey(m_ctx, certificate.get_public_key());
        SSL_CTX_set_tlsext_use_srtp(m_ctx, "SRTP_AES128_CM_SHA1_80");
        m_ssl = SSL_new(m_ctx);
        SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(m_ssl, 1500);
        m_toClient = BIO_new(BIO_s_mem());
        m_fromClient = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl, m_toClient, m_fromClient);
        SSL_set_connect_state(m_ssl);
    }
    ~MemoryClient()
    {
        SSL_free(m_ssl); // frees both BIOs
        SSL_CTX_free(m_ctx);
    }
    MemoryClient(const MemoryClient&) = delete;
    MemoryClient& operator=(const MemoryClient&) = delete;

    // One round: the client's flight to the server (its on_dtls result, 0
    // when the client had nothing to say), the server's answer back.
    int round(CRtcDtls& server, MemoryLink& link)
    {
        SSL_do_handshake(m_ssl);
        char buf[16384];
        const int n = BIO_read(m_fromClient, buf, sizeof(buf));
        const int taken = n > 0 ? server.on_dtls(buf, n) : 0;
        if (!link.out.empty()) {
            BIO_write(m_toClient, link.out.data(), static_cast<int>(link.out.size()));
            link.out.clear();
        }
        return taken;
    }
    // The two halves of a round, for a test that goes between them: what
    // the client has to send now, and the server's answer handed back.
    std::string flight()
    {
        SSL_do_handshake(m_ssl);
        char buf[16384];
        const int n = BIO_read(m_fromClient, buf, sizeof(buf));
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    void take(MemoryLink& link)
    {
        if (!link.out.empty())
            BIO_write(m_toClient, link.out.data(), static_cast<int>(link.out.size()));
        link.out.clear();
    }
    bool finished() const { return SSL_is_init_finished(m_ssl) == 1; }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_toClient = nullptr;
    BIO* m_fromClient = nullptr;
};

TEST(RtcDtlsEngine, EveryFlightIsTakenTheFirstTime)
{
    MemoryLink link;
    CRtcDtls server(&link, &sharedCertificate());
    ASSERT_EQ(server.initialize(), 0);
    CRtcDtlsCertificate clientCert;
    ASSERT_EQ(clientCert.initialize(true), 0);
    server.set_remote_fingerprint("sha-256", clientCert.get_fingerprint());
    MemoryClient client(clientCert);

    // Each round hands what one side wrote to the other.
    int rounds = 0;
    for (; rounds < 5 && !(link.done && client.finished()); ++rounds)
        EXPECT_EQ(client.round(server, link), 0);
    EXPECT_TRUE(link.done);
    EXPECT_TRUE(client.finished());
    // ClientHello; the client's Certificate to Finished; our Finished read.
    EXPECT_EQ(rounds, 3);
}

// The server engine with its SSL at hand, for a test's timer callback.
struct TimedServer : CRtcDtlsServerImpl {
    using CRtcDtlsServerImpl::CRtcDtlsServerImpl;
    using CRtcDtlsImpl::ssl;
};

// Until the engine's retransmission timer has run out (OpenSSL counts
// one within 15 ms of its end as run out): the event a resend waits for,
// bounded.
bool waitTimerRunOut(CRtcDtlsImpl& engine)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const long left = engine.retransmit_delay_us();
        if (left <= 0)
            return left == 0;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(left, 2000L)));
    }
    return false;
}

// Short constant timeouts, so that the resends run out quickly; above
// OpenSSL's 15 ms, so none has run out when it is set.
unsigned shortTimeout(SSL*, unsigned)
{
    return 20000;
}

// Our first flight is lost on the way: the owner's timer sends it again
// (nothing else does: the client here never resends its hello), and the
// handshake completes. Until OpenSSL's timer runs there is none to set,
// and none once the handshake is done.
TEST(RtcDtlsEngine, OurLostFlightIsSentAgainByTheTimerAndTheHandshakeCompletes)
{
    MemoryLink link;
    CRtcDtlsServerImpl server(&link, &sharedCertificate());
    ASSERT_EQ(server.initialize(RtcDtlsVersion::flexible, RtcDtlsRole::server), 0);
    CRtcDtlsCertificate clientCert;
    ASSERT_EQ(clientCert.initialize(true), 0);
    server.set_remote_fingerprint("sha-256", clientCert.get_fingerprint());
    MemoryClient client(clientCert);

    EXPECT_EQ(server.retransmit_delay_us(), -1) << "no flight of ours yet";
    EXPECT_EQ(server.on_retransmit_timer(), 0);
    EXPECT_TRUE(link.out.empty());
    const std::string hello = client.flight();
    ASSERT_FALSE(hello.empty());
    ASSERT_EQ(server.on_dtls(hello.data(), static_cast<int>(hello.size())), 0);
    ASSERT_FALSE(link.out.empty());
    link.out.clear(); // lost
    const long first = server.retransmit_delay_us();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 50000) << "the engine's first timeout";

    ASSERT_TRUE(waitTimerRunOut(server));
    ASSERT_EQ(server.on_retransmit_timer(), 0);
    ASSERT_FALSE(link.out.empty()) << "the flight once more";
    EXPECT_GT(server.retransmit_delay_us(), first) << "the next timeout is longer";
    client.take(link);
    for (int rounds = 0; rounds < 4 && !(link.done && client.finished()); ++rounds) {
        const std::string next = client.flight();
        if (!next.empty()) {
            EXPECT_EQ(server.on_dtls(next.data(), static_cast<int>(next.size())), 0);
        }
        client.take(link);
    }
    EXPECT_TRUE(link.done);
    EXPECT_TRUE(client.finished());
    EXPECT_EQ(server.retransmit_delay_us(), -1) << "done: nothing to resend";
    EXPECT_EQ(server.on_retransmit_timer(), 0);
    EXPECT_TRUE(link.out.empty());
}

// A peer that never answers: each run-out timer resends the flight, with
// the engine's own timeouts doubling, until the resends are used up and the
// handshake fails; the owner then ends the session.
TEST(RtcDtlsEngine, AnUnansweredFlightIsResentABoundedNumberOfTimes)
{
    MemoryLink link;
    TimedServer server(&link, &sharedCertificate());
    ASSERT_EQ(server.initialize(RtcDtlsVersion::flexible, RtcDtlsRole::server), 0);
    DTLS_set_timer_cb(server.ssl(), shortTimeout);
    CRtcDtlsCertificate clientCert;
    ASSERT_EQ(clientCert.initialize(true), 0);
    MemoryClient client(clientCert);
    const std::string hello = client.flight();
    ASSERT_EQ(server.on_dtls(hello.data(), static_cast<int>(hello.size())), 0);
    ASSERT_FALSE(link.out.empty());
    int resends = 0;
    int r = 0;
    for (int i = 0; i < 50 && r == 0; ++i) {
        link.out.clear();
        ASSERT_TRUE(waitTimerRunOut(server)) << i;
        r = server.on_retransmit_timer();
        if (r == 0) {
            EXPECT_FALSE(link.out.empty()) << i;
            ++resends;
        }
    }
    EXPECT_EQ(r, -1);
    EXPECT_GE(resends, 2);
    EXPECT_LT(resends, 50);
    EXPECT_EQ(server.retransmit_delay_us(), -1) << "the handshake has failed: no timer";
    EXPECT_FALSE(link.done);
}

// The client's certificate is held to the fingerprint of its SDP under the
// hash the SDP names: one that is not it (or none given) is refused while
// the handshake runs, with an alert and before our Finished, so the client
// never finishes either.
TEST(RtcDtlsEngine, APeerIsHeldToItsFingerprintInTheHandshake)
{
    CRtcDtlsCertificate clientCert;
    ASSERT_EQ(clientCert.initialize(true), 0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    ASSERT_EQ(X509_digest(clientCert.get_cert(), EVP_sha1(), digest, &length), 1);
    const std::string sha1 = formatFingerprint(digest, length);
    std::string other = clientCert.get_fingerprint();
    other[0] = other[0] == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        std::string hash;
        std::string value;
        bool served;
    } cases[] = {
        {"its own", "sha-256", clientCert.get_fingerprint(), true},
        {"its own under SHA-1", "SHA-1", sha1, true},
        {"another certificate's", "sha-256", other, false},
        {"its SHA-1 digest named SHA-256", "sha-256", sha1, false},
        {"none", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLink link;
        CRtcDtls server(&link, &sharedCertificate());
        ASSERT_EQ(server.initialize(), 0);
        server.set_remote_fingerprint(c.hash, c.value);
        MemoryClient client(clientCert);
        bool refused = false;
        for (int round = 0; round < 5 && !(link.done && client.finished()); ++round)
            refused = client.round(server, link) < 0 || refused;
        client.round(server, link); // the client reads the server's last word
        EXPECT_EQ(link.done, c.served);
        EXPECT_EQ(refused, !c.served);
        EXPECT_EQ(client.finished(), c.served);
    }
}

namespace {

// Plaintext records as anyone can send them from the peer's address while
// the handshake runs: the peer's own framing, other contents.
std::string plainRecord(int type, const std::string& body, unsigned sequence = 0x77)
{
    std::string out;
    out += static_cast<char>(type);
    out += "\xFE\xFD";
    out += std::string(2, '\0'); // epoch 0
    out += std::string(4, '\0');
    out += static_cast<char>(sequence >> 8);
    out += static_cast<char>(sequence & 0xFF);
    out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xFF);
    return out + body;
}

// One handshake message in one fragment.
std::string handshakeMessage(int type, unsigned sequence, const std::string& body)
{
    const size_t n = body.size();
    std::string out;
    out += static_cast<char>(type);
    for (int shift : {16, 8, 0})
        out += static_cast<char>((n >> shift) & 0xFF);
    out += static_cast<char>(sequence >> 8);
    out += static_cast<char>(sequence & 0xFF);
    out += std::string(3, '\0'); // offset 0
    for (int shift : {16, 8, 0})
        out += static_cast<char>((n >> shift) & 0xFF);
    return out + body;
}

// A hello's body: version, random, empty session id (and for a client
// hello an empty cookie), one suite, no compression, no extensions.
std::string helloBody(bool client, char random)
{
    std::string body = "\xFE\xFD" + std::string(32, random) + std::string(1, '\0');
    if (client)
        body += std::string(1, '\0') + std::string("\x00\x02\xC0\x2B\x01\x00", 6);
    else
        body += std::string("\xC0\x2B\x00", 3);
    return body;
}

// The records of one datagram, each whole.
std::vector<std::string> recordsOf(const std::string& datagram)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 13 <= datagram.size();) {
        const size_t n = 13 + (static_cast<unsigned char>(datagram[at + 11]) << 8 |
                               static_cast<unsigned char>(datagram[at + 12]));
        out.push_back(datagram.substr(at, n));
        at += n;
    }
    return out;
}

struct Forgery {
    const char* name;
    bool hello; // a ClientHello
    std::function<std::string(const std::string& peerHello)> datagram;
};

// The peer's ClientHello with its random changed, at its own message
// sequence number or at the next one: a new handshake from the peer's
// address, or one posing as the rest of the peer's flight.
std::string otherHello(const std::string& peerHello, unsigned sequence)
{
    std::string hello = peerHello;
    if (hello.size() < 13 + 12 + 34)
        return hello;
    hello[13 + 4] = static_cast<char>(sequence >> 8);
    hello[13 + 5] = static_cast<char>(sequence & 0xFF);
    for (size_t i = 13 + 12 + 2; i < 13 + 12 + 34; ++i)
        hello[i] = static_cast<char>(hello[i] ^ 0x5A);
    return hello;
}

const std::vector<Forgery>& forgeries()
{
    static const std::vector<Forgery> all = {
        {"fatal alert", false, [](const std::string&) { return plainRecord(21, std::string("\x02\x28", 2)); }},
        {"close notify", false, [](const std::string&) { return plainRecord(21, std::string("\x01\x00", 2)); }},
        {"application data", false, [](const std::string&) { return plainRecord(23, "GET / HTTP/1.1\r\n\r\n"); }},
        {"change cipher spec of another value", false,
         [](const std::string&) { return plainRecord(20, std::string("\x02", 1)); }},
        {"server hello", false,
         [](const std::string&) { return plainRecord(22, handshakeMessage(2, 1, helloBody(false, 'S'))); }},
        {"hello verify request", false,
         [](const std::string&) {
             return plainRecord(22, handshakeMessage(3, 0, std::string("\xFE\xFD\x04zzzz", 7)));
         }},
        {"server hello done", false, [](const std::string&) { return plainRecord(22, handshakeMessage(14, 1, "")); }},
        {"unprotected finished", false,
         [](const std::string&) { return plainRecord(22, handshakeMessage(20, 4, std::string(12, 'f'))); }},
        {"made-up client hello", true,
         [](const std::string&) { return plainRecord(22, handshakeMessage(1, 1, helloBody(true, 'C'))); }},
        {"the peer's hello, another random", true, [](const std::string& hello) { return otherHello(hello, 0); }},
        {"the peer's hello, another random, next sequence", true,
         [](const std::string& hello) { return otherHello(hello, 1); }},
        {"fragment past its message", false,
         [](const std::string&) {
             std::string message = handshakeMessage(11, 1, std::string(8, 'c'));
             message[3] = 4; // the message claims 4 bytes, the fragment 8
             return plainRecord(22, message);
         }},
        {"handshake header cut short", false, [](const std::string&) { return plainRecord(22, std::string(7, '\x0B')); }},
    };
    return all;
}

} // namespace

// While the handshake runs, anyone can send plaintext records from the
// peer's address: none of them can end it. Each forgery goes to the engine
// before the peer's first flight and between every two records of the
// peer's flights; the engine takes every datagram, answers none of the
// forgeries with an alert, and the handshake completes in its three rounds.
TEST(RtcDtlsEngine, ForgedPlaintextRecordsCannotBreakTheHandshake)
{
    CRtcDtlsCertificate clientCert;
    ASSERT_EQ(clientCert.initialize(true), 0);
    for (const Forgery& forgery : forgeries()) {
        SCOPED_TRACE(forgery.name);
        MemoryLink link;
        CRtcDtls server(&link, &sharedCertificate());
        ASSERT_EQ(server.initialize(), 0);
        server.set_remote_fingerprint("sha-256", clientCert.get_fingerprint());
        MemoryClient client(clientCert);
        std::string peerHello;
        int rounds = 0;
        for (; rounds < 5 && !(link.done && client.finished()); ++rounds) {
            const std::string flight = client.flight();
            if (peerHello.empty() && !flight.empty())
                peerHello = recordsOf(flight).front();
            auto forge = [&] {
                const std::string forged = forgery.datagram(peerHello);
                EXPECT_EQ(server.on_dtls(forged.data(), static_cast<int>(forged.size())), 0) << rounds;
            };
            for (const std::string& record : recordsOf(flight)) {
                // Before the peer's own a forged hello would be the first:
                // nothing tells them apart then.
                if (!(forgery.hello && record == peerHello))
                    forge();
                EXPECT_EQ(server.on_dtls(record.data(), static_cast<int>(record.size())), 0) << rounds;
            }
            forge();
            for (const std::string& answered : recordsOf(link.out))
                EXPECT_NE(answered[0], '\x15') << "an alert answered a forgery, round " << rounds;
            client.take(link);
        }
        EXPECT_TRUE(link.done);
        EXPECT_TRUE(client.finished());
        EXPECT_EQ(rounds, 3);
        // After it the engine drops them itself (none is of the live epoch).
        const std::string forged = forgery.datagram(peerHello);
        EXPECT_EQ(server.on_dtls(forged.data(), static_cast<int>(forged.size())), 0);
        EXPECT_TRUE(link.out.empty());
    }
}

// The peer's own ClientHello sent again (its first flight lost, as far as
// it knows) is still its handshake's, and so is the rest of it.
TEST(RtcDtlsEngine, ThePeersRepeatedHelloIsStillTaken)
{
    CRtcDtlsCertificate clientCert;
    ASSERT_EQ(clientCert.initialize(true), 0);
    MemoryLink link;
    CRtcDtls server(&link, &sharedCertificate());
    ASSERT_EQ(server.initialize(), 0);
    server.set_remote_fingerprint("sha-256", clientCert.get_fingerprint());
    MemoryClient client(clientCert);
    const std::string hello = client.flight();
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(server.on_dtls(hello.data(), static_cast<int>(hello.size())), 0);
    EXPECT_EQ(server.on_dtls(hello.data(), static_cast<int>(hello.size())), 0);
    client.take(link);
    for (int round = 0; round < 4 && !(link.done && client.finished()); ++round) {
        const std::string flight = client.flight();
        if (!flight.empty()) {
            EXPECT_EQ(server.on_dtls(flight.data(), static_cast<int>(flight.size())), 0);
        }
        client.take(link);
    }
    EXPECT_TRUE(link.done);
    EXPECT_TRUE(client.finished());
}

namespace {

// One handshake fragment: type, message length, sequence, offset, bytes.
std::string fragment(int type, size_t length, unsigned sequence, size_t offset, const std::string& bytes)
{
    auto u24 = [](size_t v) {
        return std::string{static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>(v & 0xFF)};
    };
    return std::string(1, static_cast<char>(type)) + u24(length) + static_cast<char>(sequence >> 8) +
           static_cast<char>(sequence & 0xFF) + u24(offset) + u24(bytes.size()) + bytes;
}

std::string protectedRecord(int type, size_t body)
{
    std::string out = plainRecord(type, std::string(body, 'p'));
    out[4] = 1; // epoch 1
    return out;
}

} // namespace

// The screen's verdicts in the order a handshake meets them: its state
// (the peer's hello and the messages of its flight) carries from one step
// to the next.
TEST(RtcDtlsHandshakeScreen, KeepsOnlyWhatCanBeTheClientsHandshake)
{
    const std::string hello = helloBody(true, 'R');
    const std::string otherRandom = helloBody(true, 'X');
    const size_t n = hello.size();
    struct Step {
        const char* what;
        std::string record;
        bool kept;
    };
    const Step steps[] = {
        {"alert before anything", plainRecord(21, std::string("\x02\x28", 2)), false},
        {"change cipher spec before the hello", plainRecord(20, std::string("\x01", 1)), false},
        {"certificate before the hello", plainRecord(22, fragment(11, 4, 1, 0, "cert")), false},
        {"protected record", protectedRecord(23, 40), true},
        {"empty handshake record", plainRecord(22, ""), false},
        {"the hello's second half first", plainRecord(22, fragment(1, n, 0, 20, hello.substr(20))), true},
        {"its first half, another random", plainRecord(22, fragment(1, n, 0, 0, otherRandom.substr(0, 20))), true},
        {"the first half of the real one now differs",
         plainRecord(22, fragment(1, n, 0, 0, hello.substr(0, 20))), false},
        {"the whole hello of that random", plainRecord(22, fragment(1, n, 0, 0, otherRandom)), false},
        {"the hello as first sent, again", plainRecord(22, fragment(1, n, 0, 0, otherRandom.substr(0, 20))), true},
        {"a hello of another length", plainRecord(22, fragment(1, n + 1, 0, 0, otherRandom + "x")), false},
        {"a hello at the next sequence", plainRecord(22, fragment(1, n, 1, 0, otherRandom)), false},
        {"server hello", plainRecord(22, fragment(2, 4, 1, 0, "shsh")), false},
        {"finished in the clear", plainRecord(22, fragment(20, 12, 4, 0, std::string(12, 'f'))), false},
        {"certificate, first half", plainRecord(22, fragment(11, 8, 1, 0, "cert")), true},
        {"certificate, second half of another length", plainRecord(22, fragment(11, 9, 1, 4, "cert")), false},
        {"key exchange at the certificate's sequence", plainRecord(22, fragment(16, 8, 1, 4, "kexc")), false},
        {"certificate, second half", plainRecord(22, fragment(11, 8, 1, 4, "cert")), true},
        {"fragment past its message", plainRecord(22, fragment(16, 4, 2, 2, "kexc")), false},
        {"key exchange and a cut header in one record",
         plainRecord(22, fragment(16, 4, 2, 0, "kexc") + std::string(5, '\x0F')), false},
        {"key exchange and verify in one record",
         plainRecord(22, fragment(16, 4, 2, 0, "kexc") + fragment(15, 4, 3, 0, "sign")), true},
        {"a message far past the flight", plainRecord(22, fragment(15, 4, 9, 0, "sign")), false},
        {"a message longer than the engine takes", plainRecord(22, fragment(11, 200000, 4, 0, "cert")), false},
        {"change cipher spec of value 2", plainRecord(20, std::string("\x02", 1)), false},
        {"change cipher spec of two bytes", plainRecord(20, std::string("\x01\x01", 2)), false},
        {"change cipher spec", plainRecord(20, std::string("\x01", 1)), true},
        {"close notify", plainRecord(21, std::string("\x01\x00", 2)), false},
        {"application data", plainRecord(23, "data"), false},
        {"finished", protectedRecord(22, 40), true},
    };
    CDtlsHandshakeScreen screen;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        size_t dropped = 99;
        EXPECT_EQ(screen.keep(step.record, dropped), step.kept ? step.record : std::string());
        EXPECT_EQ(dropped, step.kept ? 0u : 1u);
    }
    // Several records of one datagram: each on its own.
    size_t dropped = 0;
    const std::string mixed = plainRecord(23, "data") + plainRecord(20, std::string("\x01", 1)) +
                              plainRecord(21, std::string("\x01\x00", 2));
    EXPECT_EQ(screen.keep(mixed, dropped), plainRecord(20, std::string("\x01", 1)));
    EXPECT_EQ(dropped, 2u);
}
