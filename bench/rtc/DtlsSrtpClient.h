#pragma once
// The DTLS client side of one viewer (memory BIOs, so one epoll loop drives
// every handshake) and, once it is done, the SRTP receive session keyed
// from the DTLS-SRTP exporter (RFC 5764).

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include "rtc/SrtpReceive.h"

#include <cstdint>
#include <cstdio>
#include <strings.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Bench {

// Sizes of the AES_CM_128_HMAC_SHA1_80 profile's master key and salt.
constexpr size_t srtpKeySize = 16;
constexpr size_t srtpSaltSize = 14;

struct SrtpKeys {
    std::vector<uint8_t> local, remote; // key then salt, 30 bytes each
};

// The exporter's block is client key, server key, client salt, server salt.
inline SrtpKeys splitSrtpKeys(const uint8_t* block, bool weAreClient)
{
    const uint8_t* clientKey = block;
    const uint8_t* serverKey = block + srtpKeySize;
    const uint8_t* clientSalt = block + 2 * srtpKeySize;
    const uint8_t* serverSalt = clientSalt + srtpSaltSize;
    SrtpKeys out;
    auto join = [](const uint8_t* key, const uint8_t* salt) {
        std::vector<uint8_t> v;
        v.reserve(srtpKeySize + srtpSaltSize);
        v.insert(v.end(), key, key + srtpKeySize);
        v.insert(v.end(), salt, salt + srtpSaltSize);
        return v;
    };
    out.local = weAreClient ? join(clientKey, clientSalt) : join(serverKey, serverSalt);
    out.remote = weAreClient ? join(serverKey, serverSalt) : join(clientKey, clientSalt);
    return out;
}

// "AB:CD:..." of a certificate's SHA-256 digest, as SDP carries it.
inline std::string sha256Fingerprint(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    std::string out;
    if (!cert || !X509_digest(cert, EVP_sha256(), digest, &size)) return out;
    for (unsigned i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), i ? ":%02X" : "%02X", digest[i]);
        out += hex;
    }
    return out;
}

inline bool sameFingerprint(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && !a.empty() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// One self-signed identity shared by all viewers of the process, and its
// SHA-256 fingerprint for the SDP.
class DtlsIdentity {
public:
    DtlsIdentity() = default;
    DtlsIdentity(const DtlsIdentity&) = delete;
    DtlsIdentity& operator=(const DtlsIdentity&) = delete;
    ~DtlsIdentity()
    {
        if (m_ctx) SSL_CTX_free(m_ctx);
    }
    bool make()
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (!key || !cert) return false;
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        if (!X509_sign(cert, key, EVP_sha256())) return false;
        m_fingerprint = sha256Fingerprint(cert);
        m_ctx = SSL_CTX_new(DTLS_client_method());
        if (!m_ctx) return false;
        SSL_CTX_use_certificate(m_ctx, cert);
        SSL_CTX_use_PrivateKey(m_ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        // The server's certificate is self-signed: it is checked against
        // the fingerprint of its SDP once the handshake is done.
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        return SSL_CTX_set_tlsext_use_srtp(m_ctx, "SRTP_AES128_CM_SHA1_80") == 0;
    }
    SSL_CTX* context() const { return m_ctx; }
    const std::string& fingerprint() const { return m_fingerprint; }

private:
    SSL_CTX* m_ctx = nullptr;
    std::string m_fingerprint;
};

class DtlsSrtpClient {
public:
    using Send = std::function<void(const uint8_t*, size_t)>;

    DtlsSrtpClient() = default;
    DtlsSrtpClient(const DtlsSrtpClient&) = delete;
    DtlsSrtpClient& operator=(const DtlsSrtpClient&) = delete;
    ~DtlsSrtpClient()
    {
        if (m_ssl) SSL_free(m_ssl);
    }
    // remoteFingerprint: the SHA-256 one of the server's SDP.
    void start(SSL_CTX* ctx, const std::string& remoteFingerprint, Send send)
    {
        m_remoteFingerprint = remoteFingerprint;
        m_send = std::move(send);
        m_ssl = SSL_new(ctx);
        SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(m_ssl);
        SSL_set_mtu(m_ssl, 1200);
        step();
    }
    bool started() const { return m_ssl != nullptr; }
    bool ready() const { return m_srtp != nullptr; }
    bool failed() const { return m_failed; }

    void onDatagram(const uint8_t* data, size_t size)
    {
        if (!m_ssl) return;
        BIO_write(SSL_get_rbio(m_ssl), data, static_cast<int>(size));
        if (!m_srtp) step();
        else {
            char sink[2048];
            while (SSL_read(m_ssl, sink, sizeof(sink)) > 0) {
            }
            flush();
        }
    }
    void onTimer()
    {
        if (m_ssl && !m_srtp && DTLSv1_handle_timeout(m_ssl) > 0) flush();
    }
    // Decrypts in place; the plain length, or -1.
    int unprotect(uint8_t* data, size_t size)
    {
        return m_srtp->unprotect(data, size);
    }

private:
    void step()
    {
        const int rc = SSL_do_handshake(m_ssl);
        flush();
        if (rc == 1) keySrtp();
        else if (const int err = SSL_get_error(m_ssl, rc); err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
            m_failed = true;
    }
    void flush()
    {
        BIO* out = SSL_get_wbio(m_ssl);
        char* data = nullptr;
        const long pending = BIO_get_mem_data(out, &data);
        // Each record flight the library wrote goes as it is: with a 1200
        // MTU it fits a datagram.
        if (pending > 0) m_send(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(pending));
        (void)BIO_reset(out);
    }
    void keySrtp()
    {
        X509* peer = SSL_get1_peer_certificate(m_ssl);
        const bool known = sameFingerprint(sha256Fingerprint(peer), m_remoteFingerprint);
        X509_free(peer);
        if (!known) {
            m_failed = true;
            return;
        }
        uint8_t block[2 * (srtpKeySize + srtpSaltSize)];
        static const char label[] = "EXTRACTOR-dtls_srtp";
        if (!SSL_export_keying_material(m_ssl, block, sizeof(block), label, sizeof(label) - 1, nullptr, 0, 0)) {
            m_failed = true;
            return;
        }
        SrtpKeys keys = splitSrtpKeys(block, true);
        auto srtp = std::make_unique<SrtpReceive>();
        if (srtp->init(keys.remote.data())) m_srtp = std::move(srtp);
        else m_failed = true;
    }

    SSL* m_ssl = nullptr;
    std::unique_ptr<SrtpReceive> m_srtp;
    Send m_send;
    std::string m_remoteFingerprint;
    bool m_failed = false;
};

} // namespace Bench
