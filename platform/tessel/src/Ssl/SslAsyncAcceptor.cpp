/*
 * Accepts TCP connections and wraps them in server-side TLS streams that share one OpenSSL
 * context. SetOption and the PEM methods set up that context, and Accept then hands it to each new
 * stream together with the handshake time-out. The handshake itself runs later, as the stream is
 * driven, so Accept does not wait for it. Without a context the setters return -1 and Accept
 * returns null.
 */
#include "Tessel/SslAsyncAcceptor.h"

#include "../Sock/SockFd.h"
#include "Tessel/SslX509.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

namespace Tessel {

namespace {

SSL_CTX* ctxOf(void* p) { return static_cast<SSL_CTX*>(p); }

// A handshake that has not finished by then is dropped, so half-open or
// silent peers cannot hold server sockets for ever.
constexpr long kDefaultHandshakeTimeoutMs = 30000;

} // namespace

CSslAsyncAcceptor::CSslAsyncAcceptor()
    : m_ctx(nullptr), m_x509(nullptr), m_handshakeTimeoutMs(kDefaultHandshakeTimeoutMs)
{
    m_type = SOCK_TYPE_SSL_ASYNC;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx) {
        // Send may report 0 and be called again: these modes let the retry come from another
        // buffer address and let a large write return after some of its records.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
        static const unsigned char kSessionContext[] = "tessel";
        // The size less one leaves out the closing NUL, so the context id is 6 bytes long.
        SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof(kSessionContext) - 1);
    }
    m_ctx = ctx;
}

CSslAsyncAcceptor::~CSslAsyncAcceptor()
{
    if (m_ctx)
        SSL_CTX_free(ctxOf(m_ctx));
    delete m_x509;
}

int CSslAsyncAcceptor::SetOption(int type, int value, const void* ptr, int len)
{
    if (!m_ctx)
        return -1;
    SSL_CTX* ctx = ctxOf(m_ctx);
    ERR_clear_error();
    switch (type) {
    case OPT_SESSION_REUSE:
        SSL_CTX_set_session_cache_mode(ctx, value ? SSL_SESS_CACHE_SERVER : SSL_SESS_CACHE_OFF);
        // Tickets keep the session at the client, so turning off the server cache alone would
        // still allow resumption.
        if (!value)
            SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        else
            SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
        return 0;
    // On 0 the acceptor takes ownership of the CSslX509 and deletes it later. On -1 ownership
    // stays as it was.
    case OPT_CERT: {
        auto* x509 = static_cast<CSslX509*>(const_cast<void*>(ptr));
        if (value != certX509 || !x509 || !x509->IsLoaded())
            return -1;
        if (SSL_CTX_use_certificate(ctx, static_cast<X509*>(x509->GetCert())) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(x509->GetKey())) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            ERR_clear_error();
            return -1;
        }
        // Drops the intermediates of an earlier certificate, which would otherwise be sent along
        // with the new one.
        SSL_CTX_clear_chain_certs(ctx);
        auto* chain = static_cast<STACK_OF(X509)*>(x509->GetChain());
        for (int i = 0; chain && i < sk_X509_num(chain); ++i)
            SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, i));
        // Passing the same object again must not delete it. A replaced one can go, because the
        // context holds its own references to certificate and key.
        if (m_x509 != x509) {
            delete m_x509;
            m_x509 = x509;
        }
        return 0;
    }
    // Bans add up over calls: banning TLS 1.0 and later TLS 1.1 leaves both banned, and a value of
    // 0 lifts nothing.
    case OPT_BAN_PROTOCOLS: {
        long opts = 0;
        if (value & banSslv3) opts |= SSL_OP_NO_SSLv3;
        if (value & banTlsv1) opts |= SSL_OP_NO_TLSv1;
        if (value & banTlsv1_1) opts |= SSL_OP_NO_TLSv1_1;
        if (value & banTlsv1_2) opts |= SSL_OP_NO_TLSv1_2;
        if (value & banTlsv1_3) opts |= SSL_OP_NO_TLSv1_3;
        SSL_CTX_set_options(ctx, opts);
        return 0;
    }
    case OPT_CIPHERS: {
        if (!ptr)
            return -1;
        const char* text = static_cast<const char*>(ptr);
        // A positive len is an upper bound: with len 10 and a NUL after 4 characters, the rule is
        // 4 long. This list governs TLS 1.2 and below, not the TLS 1.3 suites.
        std::string rule = len > 0 ? std::string(text, strnlen(text, static_cast<size_t>(len))) : std::string(text);
        if (rule.empty() || SSL_CTX_set_cipher_list(ctx, rule.c_str()) != 1) {
            ERR_clear_error();
            return -1;
        }
        return 0;
    }
    case OPT_HANDSHAKE_TIMEOUT: {
        // The value argument is a flag here; the time-out is behind ptr.
        if (!ptr)
            return -1;
        int ms;
        // Copied bytewise, so ptr need not be aligned for an int. Streams accepted earlier keep
        // their old deadline.
        std::memcpy(&ms, ptr, sizeof(ms));
        if (ms <= 0)
            return -1;
        m_handshakeTimeoutMs = ms;
        return 0;
    }
    case OPT_KEY_ALGORITHM:
        if (!ptr)
            return -1;
        m_keyAlgorithm = static_cast<const char*>(ptr);
        return 0;
    default:
        return -1;
    }
}

int CSslAsyncAcceptor::SetPemPath(const char* pemPath)
{
    return SetFullPemPath(pemPath, pemPath);
}

// The certificate file holds the server's own certificate first, then its intermediates. The key
// must match that first one.
int CSslAsyncAcceptor::SetFullPemPath(const char* certPath, const char* keyPath)
{
    if (!m_ctx || !certPath || !*certPath || !keyPath || !*keyPath)
        return -1;
    SSL_CTX* ctx = ctxOf(m_ctx);
    ERR_clear_error();
    int ok = SSL_CTX_use_certificate_chain_file(ctx, certPath) == 1 &&
             SSL_CTX_use_PrivateKey_file(ctx, keyPath, SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_check_private_key(ctx) == 1;
    ERR_clear_error();
    return ok ? 0 : -1;
}

// The caller owns the returned stream. It holds a reference to the context through its SSL object
// and so can outlive the acceptor.
CSslAsyncStream* CSslAsyncAcceptor::Accept(CSockAddrStorage* peer)
{
    if (!m_ctx)
        return nullptr;
    int fd = AcceptFd(peer);
    if (fd < 0)
        return nullptr;
    auto* stream = new CSslAsyncStream();
    if (stream->AttachServer(fd, m_ctx, m_handshakeTimeoutMs) != 0) {
        delete stream;
        return nullptr;
    }
    return stream;
}

} // namespace Tessel
