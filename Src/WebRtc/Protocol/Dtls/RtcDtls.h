#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsHandshakeScreen.h"

#include <deque>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_st X509;

namespace Ostrel::Flumen {

class CRtcDtlsCertificate;

// Implemented by the RTC session.
class FLUMEN_INTERNAL IRtcDtlsCallback {
public:
    virtual ~IRtcDtlsCallback() = default;
    // The handshake is complete and the peer's certificate matches the
    // remote fingerprint; 0 when the session has set up SRTP.
    virtual int on_dtls_handshake_done() = 0;
    // One datagram to the peer; > 0 on success, -1 without a socket.
    virtual int on_dtls_send(const char* data, unsigned len) = 0;
    virtual int on_dtls_alert(std::string type, std::string description) = 0;
    // Decrypted application data; 0 accepts it.
    virtual int on_dtls_application_data(const char* data, unsigned len) = 0;
};

// DTLS role and version codes of CRtcDtlsImpl::initialize.
namespace RtcDtlsRole {
inline constexpr int client = 0;
inline constexpr int server = 1;
inline constexpr int unset = 2;
} // namespace RtcDtlsRole
namespace RtcDtlsVersion {
inline constexpr int dtls10 = 0;
inline constexpr int flexible = 1;
} // namespace RtcDtlsVersion

// OpenSSL DTLS engine over memory BIOs: the session decides where datagrams
// come from and go to. Runs on the session's reactor thread.
class FLUMEN_INTERNAL CRtcDtlsImpl {
public:
    CRtcDtlsImpl(IRtcDtlsCallback* callback, CRtcDtlsCertificate* certificate);
    virtual ~CRtcDtlsImpl();
    CRtcDtlsImpl(const CRtcDtlsImpl&) = delete;
    CRtcDtlsImpl& operator=(const CRtcDtlsImpl&) = delete;

    virtual bool reset_arq_timer() = 0;
    virtual int start_active_handshake() = 0;
    virtual int on_dtls(const char* data, int len);
    // Encrypts application data and sends it; > 0 on success.
    virtual int send(const char* data, int len);
    virtual int initialize(int version, int role);
    virtual bool is_active() = 0;
    virtual int handshake_finished() = 0;
    virtual int on_handshake_output(const char* data, int len) = 0;

    void set_remote_fingerprint(const std::string& hash, const std::string& value);
    // Whether cert's digest under the remote hash is the remote fingerprint.
    bool matches_remote_fingerprint(X509* cert) const;
    // peerKey: the key and salt the peer protects with; localKey: ours.
    int get_srtp_key(std::string& peerKey, std::string& localKey);
    bool handshake_done() const { return m_handshakeDone; }
    // Microseconds until our last flight is due again (OpenSSL's
    // retransmission timer; 0 once it has run out), or -1 while no flight
    // of ours waits for its answer (none sent yet, the handshake done).
    long retransmit_delay_us();
    // For the owner's timer: sends our last flight again once OpenSSL's
    // timer has run out, nothing before. 0; -1 when the peer has let every
    // resend go unanswered (the handshake has failed) or the flight could
    // not be sent.
    int on_retransmit_timer();

    // OpenSSL callbacks (public for the C trampolines).
    void on_info(int where, int ret);
    unsigned on_timer(unsigned previousUs);

    // Out-BIO hooks: every record flight OpenSSL writes is one datagram.
    void queue_datagram(const char* data, int len);
    long queued_bytes() const;
    void clear_queue();

protected:
    SSL* ssl() const { return m_ssl; }
    IRtcDtlsCallback* m_callback;

private:
    int build_dtls_ctx(int version, int role);
    int do_on_dtls(const char* data, int len);
    // The records of a datagram the engine may see now; dropped counts
    // the others.
    std::string screenIncoming(const char* data, size_t len, size_t& dropped);
    int do_handshake();
    int check_peer_fingerprint();
    // Hands the engine's pending output to the session; 0, or -1 when the
    // session could not send it.
    int flush_output();
    // The next queued datagram; false when none is left.
    bool pop_datagram(std::string& datagram);
    void state_trace(const unsigned char* data, unsigned len, bool received, int r0, int r1);

    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    CRtcDtlsCertificate* m_certificate;
    int m_version = -1;
    int m_role = RtcDtlsRole::unset;
    bool m_handshakeDone = false;
    unsigned arqCount = 0;
    bool m_resendsUsedUp = false;
    std::string m_alertType;
    std::string m_alertDescription;
    Fundus::CMutex m_mutex;
    static constexpr int srtpKeyLen = 16;
    static constexpr int srtpSaltLen = 14;
    std::string m_remoteHash;
    std::string m_remoteFingerprint;
    std::deque<std::string> m_outQueue;
    // Until the handshake is done (our role: the server).
    CDtlsHandshakeScreen m_handshakeScreen;
};

// The passive (server) engine: the browser is always the DTLS client.
class FLUMEN_INTERNAL CRtcDtlsServerImpl : public CRtcDtlsImpl {
public:
    using CRtcDtlsImpl::CRtcDtlsImpl;
    bool reset_arq_timer() override { return false; }
    int start_active_handshake() override { return 0; }
    int initialize(int version, int role) override;
    bool is_active() override { return false; }
    int handshake_finished() override;
    int on_handshake_output(const char*, int) override { return 0; }
};

// A session's DTLS transport, always passive.
class FLUMEN_INTERNAL CRtcDtls {
public:
    CRtcDtls(IRtcDtlsCallback* callback, CRtcDtlsCertificate* certificate);
    virtual ~CRtcDtls();
    CRtcDtls(const CRtcDtls&) = delete;
    CRtcDtls& operator=(const CRtcDtls&) = delete;

    int initialize();
    // The remote SDP's fingerprint attribute ("sha-256", "AB:CD:...").
    void set_remote_fingerprint(const std::string& hash, const std::string& value);
    int on_dtls(const char* data, int len);
    // 30 bytes each: key (16) then salt (14), RFC 5764 order.
    int get_srtp_key(std::string& peerKey, std::string& localKey);
    int send(const char* data, int len);
    int start_active_handshake();
    // The engine's retransmission timer (CRtcDtlsImpl).
    long retransmit_delay_us();
    int on_retransmit_timer();

private:
    // The engine holds the callback and the certificate.
    CRtcDtlsImpl* m_impl;
};

} // namespace Ostrel::Flumen
