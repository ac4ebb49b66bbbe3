/*
 * Runs TLS over a TCP stream without waiting for the peer, on the client side through Connect and
 * on the server side through AttachServer. Both leave the handshake at HS_PENDING; driveLocked
 * then moves it to HS_DONE or HS_FAILED, called from DriveHandshake, GetConnectStatus, Recv or
 * Send. m_sslMutex guards the SSL object and the handshake state, and since it is not recursive,
 * code that holds it must call driveLocked and not the public methods. The blocking-style Recv_n
 * at the end is built from repeated Recv calls and short waits.
 */
#include "Tessel/SslAsyncStream.h"

#include "../Sock/SockFd.h"
#include "NoSigpipe.h"
#include "SslClientContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdio>

namespace Tessel {

namespace {

SSL* asSsl(void* p) { return static_cast<SSL*>(p); }

// TLS sends each handshake message, each post-handshake ticket and each
// application write as its own record. With Nagle on, a small record that
// follows one not yet acknowledged waits for the peer's delayed ACK (about
// 40 ms) before it leaves, on every new connection: a TLS stream therefore
// sends at once. Best effort: a socket that refuses still works, only slower.
void sendAtOnce(CSockStream& stream) { (void)stream.SetSockNoDelay(true); }

// Decides between matching an address or a name in the certificate, and whether a server name may
// be sent.
bool isIpLiteral(const std::string& s)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

} // namespace

CSslAsyncStream::CSslAsyncStream() : CSslAsyncStream(SOCK_TYPE_SSL_ASYNC) {}

CSslAsyncStream::CSslAsyncStream(SOCKET_TYPE type)
    : CSockStream(type), m_ssl(nullptr), m_hs(HS_NONE), m_verify(true), m_hasDeadline(false)
{
}

CSslAsyncStream::~CSslAsyncStream()
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    freeSsl();
}

// The caller must hold m_sslMutex. The socket stays open, because SSL_set_fd does not give the
// descriptor to the SSL object.
void CSslAsyncStream::freeSsl()
{
    if (m_ssl) {
        SSL_free(asSsl(m_ssl));
        m_ssl = nullptr;
    }
}

int CSslAsyncStream::SetPemPath(const char* trustFile)
{
    if (!trustFile || !*trustFile)
        return -1;
    // Opening proves just that the file can be read. Its certificates are loaded in Connect, so
    // bad contents show up there.
    FILE* f = std::fopen(trustFile, "rb");
    if (!f)
        return -1;
    std::fclose(f);
    std::lock_guard<std::mutex> lock(m_sslMutex);
    m_trustFile = trustFile;
    return 0;
}

int CSslAsyncStream::SetOption(int type, int value, const void* ptr, int len)
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    switch (type) {
    case OPT_HOST_NAME: {
        if (!ptr)
            return -1;
        const char* text = static_cast<const char*>(ptr);
        // Takes effect at the next Connect. An empty name makes that call check the certificate
        // against the remote IP address.
        m_hostName = len > 0 ? std::string(text, static_cast<size_t>(len)) : std::string(text);
        return 0;
    }
    case OPT_NO_VERIFY:
        m_verify = value == 0;
        return 0;
    default:
        return -1;
    }
}

int CSslAsyncStream::Connect(const CSockAddr& remote)
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    freeSsl();
    m_hs = HS_NONE;
    // Starts the TCP connect, which may still be pending on return. The TLS setup below sends
    // nothing, so it need not wait for it.
    if (CSockStream::Connect(remote) < 0)
        return -1;
    sendAtOnce(*this);
    SSL_CTX* ctx = Detail::clientContext(m_trustFile);
    if (!ctx) {
        m_hs = HS_FAILED;
        return -1;
    }
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx); // the SSL holds its own reference
    if (!ssl) {
        m_hs = HS_FAILED;
        return -1;
    }
    m_ssl = ssl;
    SSL_set_fd(ssl, m_fd);
    SSL_set_connect_state(ssl);
    if (m_verify) {
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        std::string expected = m_hostName;
        if (expected.empty()) {
            char ip[64];
            if (remote.GetIpStr(ip, sizeof(ip)))
                expected = ip;
        }
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        int ok = isIpLiteral(expected) ? X509_VERIFY_PARAM_set1_ip_asc(param, expected.c_str())
                                       : SSL_set1_host(ssl, expected.c_str());
        if (ok != 1) {
            m_hs = HS_FAILED;
            return -1;
        }
    } else {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    }
    // The server name extension carries host names, not IP literals.
    if (!m_hostName.empty() && !isIpLiteral(m_hostName))
        SSL_set_tlsext_host_name(ssl, m_hostName.c_str());
    m_hs = HS_PENDING;
    m_hasDeadline = false;
    return 0;
}

int CSslAsyncStream::AttachServer(int fd, void* sslCtx, long handshakeTimeoutMs)
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    freeSsl();
    m_hs = HS_NONE;
    if (!sslCtx) {
        // The descriptor was handed over by the caller, so it is closed even though no stream
        // comes of it.
        Detail::closeFd(fd);
        return -1;
    }
    if (CSockStream::Attach(fd, true) != 0)
        return -1;
    sendAtOnce(*this);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx));
    if (!ssl)
        return -1;
    m_ssl = ssl;
    SSL_set_fd(ssl, m_fd);
    SSL_set_accept_state(ssl);
    m_hs = HS_PENDING;
    // A time-out of 0 or less means no deadline. Client streams made by Connect have none either.
    m_hasDeadline = handshakeTimeoutMs > 0;
    if (m_hasDeadline)
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handshakeTimeoutMs);
    return 0;
}

// The caller must hold m_sslMutex. One call goes as far as the socket allows, then tells which
// event to wait for before calling again.
int CSslAsyncStream::driveLocked()
{
    if (m_hs == HS_DONE || m_hs == HS_NONE)
        return handshakeIdle;
    if (m_hs == HS_FAILED || !m_ssl)
        return handshakeFailed;
    // No timer runs here: an expired deadline is noticed when somebody drives the handshake, so
    // the owner has to call again by then.
    if (m_hasDeadline && std::chrono::steady_clock::now() >= m_deadline) {
        m_hs = HS_FAILED;
        return handshakeFailed;
    }
    // The qualified call asks for the TCP state. This class's own GetConnectStatus would lock
    // m_sslMutex a second time and hang.
    int tcp = CSockStream::GetConnectStatus();
    if (tcp == connectPending)
        return handshakeWantsOutput;
    if (tcp == connectFailed) {
        m_hs = HS_FAILED;
        return handshakeFailed;
    }
    // SSL_get_error also looks at the thread's error queue, so an entry left by another connection
    // could turn a plain retry into a failure.
    ERR_clear_error();
    Detail::CNoSigpipe noSigpipe;
    int rc = SSL_do_handshake(asSsl(m_ssl));
    if (rc == 1) {
        m_hs = HS_DONE;
        return handshakeIdle;
    }
    int err = SSL_get_error(asSsl(m_ssl), rc);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ)
        return handshakeWantsInput;
    if (err == SSL_ERROR_WANT_WRITE)
        return handshakeWantsOutput;
    m_hs = HS_FAILED;
    return -1;
}

int CSslAsyncStream::DriveHandshake()
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    return driveLocked();
}

bool CSslAsyncStream::HandshakePending() const
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    return m_hs == HS_PENDING;
}

bool CSslAsyncStream::HasBufferedInput() const
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    // Bytes OpenSSL has already decrypted are gone from the socket, so polling the descriptor
    // would not report them.
    return m_ssl && m_hs == HS_DONE && SSL_pending(asSsl(m_ssl)) > 0;
}

long CSslAsyncStream::HandshakeRemainingMs() const
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    if (!m_hasDeadline || m_hs != HS_PENDING)
        return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
    // 0 stands for no deadline, so one that has passed gives 1. The owner then wakes at once and
    // the next drive fails the handshake.
    return left > 0 ? static_cast<long>(left) : 1;
}

// Marks the state and nothing more: the SSL object and the socket stay until Close, and a
// handshake already done is left alone.
void CSslAsyncStream::FailHandshake()
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    if (m_hs == HS_PENDING)
        m_hs = HS_FAILED;
}

int CSslAsyncStream::GetConnectStatus()
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    if (m_fd < 0)
        return tlsConnectFailed;
    // Asking for the status also moves the handshake on, so polling this method alone can complete
    // a connection.
    int rc = driveLocked();
    if (m_hs == HS_FAILED || rc == handshakeFailed)
        return tlsConnectFailed;
    if (m_hs == HS_PENDING)
        return tlsConnectPending;
    return tlsConnectDone;
}

int CSslAsyncStream::Recv(void* buf, size_t len)
{
    if (!buf)
        return -1;
    std::lock_guard<std::mutex> lock(m_sslMutex);
    if (m_fd < 0 || !m_ssl)
        return -1;
    // Reading may come before the handshake is done: it is driven first, and 0 tells the caller to
    // try again later.
    if (m_hs == HS_PENDING) {
        int rc = driveLocked();
        if (rc < 0)
            return -1;
        if (m_hs == HS_PENDING)
            return 0;
    }
    if (m_hs != HS_DONE)
        return -1;
    if (len == 0)
        return 0;
    ERR_clear_error();
    // A read may write too (an alert, or the answer to the peer's close).
    Detail::CNoSigpipe noSigpipe;
    // SSL_read takes an int, so a larger length is cut to 2147483647 and the caller gets a short
    // count.
    int n = SSL_read(asSsl(m_ssl), buf, len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len));
    if (n > 0)
        return n;
    int err = SSL_get_error(asSsl(m_ssl), n);
    ERR_clear_error();
    // A read can also have to wait for output. In both cases 0 means no data yet, while the peer's
    // close ends in -1 as for plain TCP.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 0;
    return -1;
}

int CSslAsyncStream::Send(const void* buf, size_t len)
{
    if (!buf && len)
        return -1;
    std::lock_guard<std::mutex> lock(m_sslMutex);
    if (m_fd < 0 || !m_ssl)
        return -1;
    if (m_hs == HS_PENDING) {
        if (driveLocked() < 0)
            return -1;
        if (m_hs == HS_PENDING)
            return 0;
    }
    if (m_hs != HS_DONE)
        return -1;
    if (len == 0)
        return 0;
    ERR_clear_error();
    Detail::CNoSigpipe noSigpipe;
    // May take less than len, for instance one 16384-byte record out of 40000 bytes. After a 0 the
    // same data must be offered again, as OpenSSL expects the interrupted write to be repeated.
    int n = SSL_write(asSsl(m_ssl), buf, len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len));
    if (n > 0)
        return n;
    int err = SSL_get_error(asSsl(m_ssl), n);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 0;
    return -1;
}

int CSslAsyncStream::Send_n(const void* buf, size_t len, long timeoutUs)
{
    // Short waits: a TLS write may also be waiting for the peer's data.
    return Detail::sendAll(m_fd, buf, len, timeoutUs, 50, [this](const char* p, size_t n) { return Send(p, n); });
}

int CSslAsyncStream::Close()
{
    std::lock_guard<std::mutex> lock(m_sslMutex);
    // Calling SSL_shutdown before the handshake is done is an error, so an unfinished connection
    // is just dropped.
    if (m_ssl && m_hs == HS_DONE) {
        ERR_clear_error();
        Detail::CNoSigpipe noSigpipe;
        SSL_shutdown(asSsl(m_ssl)); // one try: never wait for the peer
        ERR_clear_error();
    }
    // Has to follow the shutdown, which still needs the SSL object, and comes before the socket
    // under it is closed.
    freeSsl();
    m_hs = HS_NONE;
    return CSockStream::Close();
}

// ---- CSslStream ----

CSslStream::CSslStream() : CSslAsyncStream(SOCK_TYPE_SSL) {}

// Waits for the first bytes, then returns what is there without filling buf. The result is 0 when
// time runs out and -1 on failure with nothing read.
int CSslStream::Recv_n(void* buf, size_t len, long timeoutMs)
{
    if (!buf)
        return -1;
    using Clock = std::chrono::steady_clock;
    // A negative time-out counts as 0: one Recv is tried, and without data the loop ends.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < len) {
        int n = Recv(p + got, len - got);
        // Bytes already read are handed over first; the failure comes back on the next call.
        if (n < 0)
            return got > 0 ? static_cast<int>(got) : -1;
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (got > 0)
            break; // hand over what came; the caller asks again
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Waits in slices of at most 50 ms, because Recv may be held up by output while this waits
        // for input. With 120 ms left the waits are up to 50, 50 and about 20.
        if (Detail::waitFd(m_fd, false, left > 50 ? 50 : static_cast<long>(left)) < 0)
            return got > 0 ? static_cast<int>(got) : -1;
    }
    return static_cast<int>(got);
}

} // namespace Tessel
