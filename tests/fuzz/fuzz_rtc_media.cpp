// A WebRTC media session's datagram path after a real start: the harness
// plays the browser (offer, a DTLS handshake as the client with its own
// certificate, SRTP keys from it), then sends the input as datagrams to the
// session's socket on the loopback, where the session's reactor reads them,
// sorts them (STUN, DTLS, RTP, RTCP, other) and hands RTP and RTCP through
// SRTP / SRTCP unprotect to the media session's RTCP handling.
//
// Input: records of [kind][length high][length low][bytes]. Kind & 3: 0 as
// they are, 1 protected as SRTP, 2 protected as SRTCP with the browser's
// key (so that they pass authentication and reach what follows it), 3 as
// DTLS application data. A protected RTCP BYE the harness sends last
// ends the session: once it is seen, every datagram before it was handled.
#include "FuzzDrive.h"
#include "FuzzSession.h"
#include "support/RtcHostStub.h"
#include "Corsa/Crypto/Srtp.h"
#include "Tessel/SockDgram.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"
#include "WebRtc/Server/RtcSvrSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

FuzzSession::CReactorTurn* g_turn = nullptr;
CRtcDtlsCertificate* g_browserCertificate = nullptr;

constexpr uint32_t audioSsrc = 4242;

// How an input record goes to the session (its first byte & 3).
namespace RecordKind {
constexpr int asIs = 0;
constexpr int srtp = 1;
constexpr int srtcp = 2;
constexpr int dtlsData = 3;
} // namespace RecordKind
constexpr size_t maxDatagram = 1400;
constexpr int maxDatagrams = 64;

std::string offer()
{
    return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
           "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=ice-ufrag:abcd\r\n"
           "a=ice-pwd:0123456789012345678901\r\na=fingerprint:sha-256 " +
           g_browserCertificate->get_fingerprint() +
           "\r\na=setup:actpass\r\na=recvonly\r\na=rtcp-mux\r\n"
           "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;"
           "profile-level-id=42001f\r\na=rtcp-fb:102 nack\r\na=rtcp-fb:102 nack pli\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 8\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=sendrecv\r\na=rtcp-mux\r\n"
           "a=rtpmap:8 PCMA/8000\r\na=ssrc:" +
           std::to_string(audioSsrc) + " cname:x\r\n";
}

// What the session tells its owner.
struct Events {
    std::atomic<bool> sdpReady{false};
    std::atomic<bool> closeRequested{false};
    void on_event(int event, void*)
    {
        if (event == RtcSessionEvent::localSdpReady)
            sdpReady = true;
        else if (event == RtcSessionEvent::closeRequest)
            closeRequested = true;
    }
};

// The browser's end: a datagram socket on the loopback and a DTLS client.
class CBrowser {
public:
    ~CBrowser()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
    }
    bool open()
    {
        return m_sock.Open(Tessel::CSockAddrStorage("127.0.0.1", 0), false) == 0 &&
               m_sock.GetLocalAddr(m_address) == 0;
    }
    const Tessel::CSockAddrStorage& address() const { return m_address; }
    void setServer(const Tessel::CSockAddrStorage& server) { m_server = server; }

    bool send(const uint8_t* data, size_t n) { return m_sock.SendTo(data, n, m_server) == static_cast<int>(n); }
    // One datagram within `ms`; empty when none came.
    std::vector<uint8_t> receive(int ms)
    {
        pollfd p{m_sock.GetHandle(), POLLIN, 0};
        std::vector<uint8_t> out(4096);
        if (::poll(&p, 1, ms) != 1)
            return {};
        Tessel::CSockAddrStorage from;
        const int n = m_sock.Recv(out.data(), out.size(), from);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }

    bool startDtls()
    {
        m_ctx = SSL_CTX_new(DTLS_client_method());
        if (!m_ctx || SSL_CTX_use_certificate(m_ctx, g_browserCertificate->get_cert()) != 1 ||
            SSL_CTX_use_PrivateKey(m_ctx, g_browserCertificate->get_public_key()) != 1 ||
            SSL_CTX_set_tlsext_use_srtp(m_ctx, "SRTP_AES128_CM_SHA1_80") != 0)
            return false;
        // The server's certificate is self-signed; a browser checks it
        // against the answer's fingerprint, which is not under test here.
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        m_ssl = SSL_new(m_ctx);
        if (!m_ssl)
            return false;
        SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(m_ssl, 1200);
        SSL_set_connect_state(m_ssl);
        return true;
    }
    // Runs the handshake to its end (bounded); the session's reactor answers.
    bool handshake()
    {
        SSL_do_handshake(m_ssl);
        flush();
        for (int rounds = 0; rounds < 32 && !SSL_is_init_finished(m_ssl); ++rounds) {
            std::vector<uint8_t> in = receive(1000);
            if (in.empty())
                return false;
            BIO_write(SSL_get_rbio(m_ssl), in.data(), static_cast<int>(in.size()));
            const int r = SSL_do_handshake(m_ssl);
            if (r <= 0 && SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ)
                return false;
            flush();
        }
        return SSL_is_init_finished(m_ssl);
    }
    // The key and salt the browser protects with.
    bool clientKey(uint8_t key[30])
    {
        uint8_t material[60];
        static const char label[] = "EXTRACTOR-dtls_srtp";
        if (SSL_export_keying_material(m_ssl, material, sizeof material, label, sizeof label - 1, nullptr, 0, 0) != 1)
            return false;
        std::memcpy(key, material, 16);
        std::memcpy(key + 16, material + 32, 14);
        return true;
    }
    bool sendApplicationData(const uint8_t* data, size_t n)
    {
        if (n == 0 || SSL_write(m_ssl, data, static_cast<int>(n)) <= 0)
            return false;
        flush();
        return true;
    }

private:
    // Every record the engine wrote goes out as a datagram of its own.
    void flush()
    {
        BIO* out = SSL_get_wbio(m_ssl);
        std::vector<uint8_t> bytes(static_cast<size_t>(BIO_ctrl_pending(out)));
        if (bytes.empty() || BIO_read(out, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
            return;
        for (size_t at = 0; at + 13 <= bytes.size();) {
            const size_t record = 13 + (size_t(bytes[at + 11]) << 8 | bytes[at + 12]);
            send(bytes.data() + at, std::min(record, bytes.size() - at));
            at += record;
        }
    }

    Tessel::CSockDgram m_sock;
    Tessel::CSockAddrStorage m_address;
    Tessel::CSockAddrStorage m_server;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
};

// A loopback port free now, for the session's own socket.
unsigned short freePort()
{
    Tessel::CSockDgram probe;
    Tessel::CSockAddrStorage bound;
    if (probe.Open(Tessel::CSockAddrStorage("127.0.0.1", 0), false) != 0 || probe.GetLocalAddr(bound) != 0)
        return 0;
    return bound.GetPort();
}

// An RTCP BYE from the browser's audio SSRC.
std::vector<uint8_t> bye()
{
    return {0x81, 203, 0, 1, uint8_t(audioSsrc >> 24), uint8_t(audioSsrc >> 16), uint8_t(audioSsrc >> 8),
            uint8_t(audioSsrc)};
}

bool sendProtected(CBrowser& browser, Corsa::CSrtpSession& srtp, std::vector<uint8_t> packet, bool rtcp)
{
    int len = static_cast<int>(packet.size());
    packet.resize(packet.size() + Corsa::CSrtpSession::kMaxTrailer);
    const int capacity = static_cast<int>(packet.size());
    const int r = rtcp ? srtp.protectRtcp(packet.data(), len, capacity) : srtp.protectRtp(packet.data(), len, capacity);
    return r == 0 && browser.send(packet.data(), static_cast<size_t>(len));
}

// Offer, socket and handshake: false when the session did not get as far
// as its media (a fault of the harness or its host, not of the input).
bool startSession(CRtcSvrSession& session, Events& events, CBrowser& browser, Corsa::CSrtpSession& srtp)
{
    // The owner (the signalling session) calls these on the reactor thread.
    bool offered = false;
    g_turn->run([&] {
        offered = session.init(IRtcSession::EventProc(&Events::on_event, &events)) && session.setRemoteSdp(offer());
    });
    if (!offered || !g_turn->settleUntil([&] { return events.sdpReady.load(); }, 2000))
        return false;
    const unsigned short port = freePort();
    if (!browser.open() || port == 0)
        return false;
    const Tessel::CSockAddrStorage local("127.0.0.1", port);
    browser.setServer(local);
    const uint8_t stunHeader[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    bool added = false;
    g_turn->run([&] {
        added = session.addConnect(reinterpret_cast<const char*>(stunHeader), sizeof stunHeader, local,
                                   browser.address()) == 0;
    });
    uint8_t key[30];
    return added && browser.startDtls() && browser.handshake() && browser.clientKey(key) &&
           srtp.setOutboundKey(Corsa::srtpAesCm128HmacSha1_80, key, sizeof key, 0, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    FuzzSession::oneReactorThread();
    Corsa::initCorsaSrtpComponent();
    if (!TestSupport::RtcHostStub::start())
        return 1;
    g_browserCertificate = new CRtcDtlsCertificate();
    if (g_browserCertificate->initialize(true) != 0)
        return 1;
    g_turn = new FuzzSession::CReactorTurn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Events events;
    CBrowser browser;
    Corsa::CSrtpSession srtp;
    CRtcSvrSession* session = CRtcSvrSession::create("live/ch1_0", RtcSessionMode::answer);
    if (!session)
        return 0;
    static int started = 0;
    static int refused = 0;
    if (!startSession(*session, events, browser, srtp)) {
        // A busy machine may fail one start; a harness that never starts
        // tests nothing and says so.
        if (++refused > 20 && started == 0)
            __builtin_trap();
        g_turn->run([&] { session->destroy(); });
        g_turn->settle();
        return 0;
    }
    ++started;
    int sent = 0;
    for (size_t at = 0; at + 3 <= size && sent < maxDatagrams && !events.closeRequested; ++sent) {
        const int kind = data[at] & 3;
        const size_t n = std::min({size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3, maxDatagram});
        std::vector<uint8_t> bytes(data + at + 3, data + at + 3 + n);
        at += 3 + n;
        if (kind == RecordKind::srtp || kind == RecordKind::srtcp)
            sendProtected(browser, srtp, bytes, kind == RecordKind::srtcp);
        else if (kind == RecordKind::dtlsData)
            browser.sendApplicationData(bytes.data(), bytes.size());
        else if (kind == RecordKind::asIs && !bytes.empty())
            browser.send(bytes.data(), bytes.size());
    }
    sendProtected(browser, srtp, bye(), true);
    // Datagrams are read in order: the BYE's end comes after the rest.
    g_turn->settleUntil([&] { return events.closeRequested.load(); }, 2000);
    g_turn->run([&] { session->destroy(); });
    g_turn->settle();
    return 0;
}
