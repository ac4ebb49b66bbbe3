/*
 * Runs the DTLS side of a WebRTC session on OpenSSL without a socket: datagrams come in through
 * on_dtls and leave through the owner's callback. An incoming datagram is screened, written to a
 * memory BIO, then drives the handshake or is read as application data. What OpenSSL writes lands
 * in a queue, one entry for each datagram, which flush_output and send empty. The remote
 * fingerprint must be set before the peer's certificate arrives, and the SRTP keys exist once the
 * handshake is done. retransmit_delay_us and on_retransmit_timer let an outside timer resend a
 * lost flight.
 */
#include "WebRtc/Protocol/Dtls/RtcDtls.h"

#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsFingerprint.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsRecordScreen.h"
#include "WebRtc/Protocol/Utils/RtcHelpers.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace Ostrel::Flumen {

namespace {

constexpr int dumpLimit = 32;
constexpr long dtlsMtu = 1500;
// Bounds the SSL_read loop for one incoming datagram, so that the loop ends even if the input BIO
// never drains.
constexpr int maxReadRounds = 1024;
constexpr unsigned firstTimeoutUs = 50000;
constexpr unsigned maxTimeoutUs = 30000000;
// DTLS 1.2 protection: GCM and CCM carry an explicit nonce; tags are 16
// bytes but for the CCM8 suites.
constexpr size_t explicitNonceLength = 8;
constexpr size_t tagLength = 16;
constexpr size_t shortTagLength = 8;

// OpenSSL's callbacks get an SSL and no user pointer, so initialize stores the engine in ex data
// slot 0 and this reads it back. Null when nothing was stored.
CRtcDtlsImpl* engineOf(const SSL* ssl)
{
    return ssl ? static_cast<CRtcDtlsImpl*>(SSL_get_ex_data(ssl, 0)) : nullptr;
}

// Self-signed certificates are the rule: the peer is identified by the
// fingerprint of its SDP instead. Its own certificate is held to it while
// the handshake runs, so that a peer who is not the one of the SDP gets an
// alert instead of our Finished; the rest of a chain is not looked at.
int verifyPeer(int, X509_STORE_CTX* store)
{
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    CRtcDtlsImpl* engine = engineOf(ssl);
    return engine && engine->matches_remote_fingerprint(X509_STORE_CTX_get_current_cert(store)) ? 1 : 0;
}

void infoTrampoline(const SSL* ssl, int where, int ret)
{
    CRtcDtlsImpl* engine = engineOf(ssl);
    if (!engine) {
        FLUMEN_LOG(logError, "DTLS: SSL get ex data failed\n");
        return;
    }
    engine->on_info(where, ret);
}

// OpenSSL calls this for the length of the next retransmission wait, in microseconds. Without an
// engine it still has to name a usable time, so it gives the first one.
unsigned timerTrampoline(SSL* ssl, unsigned previousUs)
{
    CRtcDtlsImpl* engine = engineOf(ssl);
    if (!engine) {
        FLUMEN_LOG(logError, "DTLS: SSL get ex data failed\n");
        return firstTimeoutUs;
    }
    return engine->on_timer(previousUs);
}

// The fewest bytes a record protected by cipher can have: nonce or IV,
// then tag, or MAC and at least one byte of padding in whole blocks.
size_t protectedMinimumOf(const SSL_CIPHER* cipher)
{
    const int nid = SSL_CIPHER_get_cipher_nid(cipher);
    if (SSL_CIPHER_is_aead(cipher)) {
        // OpenSSL's cipher name is the one sign used for the short tag. An AES-GCM suite gives 8 +
        // 16 = 24 bytes, a CCM8 suite 8 + 8 = 16, and ChaCha20-Poly1305, which sends no nonce, 0 +
        // 16 = 16.
        const char* name = SSL_CIPHER_get_name(cipher);
        const size_t tag = name && std::strstr(name, "CCM8") ? shortTagLength : tagLength;
        return (nid == NID_chacha20_poly1305 ? 0 : explicitNonceLength) + tag;
    }
    const EVP_CIPHER* evp = EVP_get_cipherbynid(nid);
    const EVP_MD* md = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(cipher));
    const size_t mac = md ? static_cast<size_t>(std::max(0, EVP_MD_get_size(md))) : 0;
    const size_t block = evp ? static_cast<size_t>(std::max(1, EVP_CIPHER_get_block_size(evp))) : 1;
    const size_t iv = evp ? static_cast<size_t>(std::max(0, EVP_CIPHER_get_iv_length(evp))) : 0;
    // A block size of 1 means no padding, as with a null cipher: the MAC alone remains, and at
    // least one byte.
    if (block == 1)
        return std::max<size_t>(1, mac);
    // Rounds the MAC plus one padding byte up to whole blocks. AES-CBC with SHA-1 has a MAC of 20
    // and blocks of 16: (20 + 16) / 16 * 16 = 32, and 48 with the IV. A MAC of 32 fills two blocks
    // exactly, so the padding takes a third: 48, and 64 with the IV.
    return iv + (mac + block) / block * block;
}

// For the records the peer may protect now: with the cipher in use and,
// during a handshake, the one it agreed (the peer's Finished comes under
// it before our engine switches). noCipher before any is agreed.
size_t protectedMinimum(SSL* ssl)
{
    const SSL_CIPHER* current = ssl ? SSL_get_current_cipher(ssl) : nullptr;
    const SSL_CIPHER* pending = ssl ? SSL_get_pending_cipher(ssl) : nullptr;
    // With two ciphers known, a record may come under either, so the smaller minimum applies; the
    // larger one would drop valid short records of the other cipher.
    if (current && pending)
        return std::min(protectedMinimumOf(current), protectedMinimumOf(pending));
    if (current || pending)
        return protectedMinimumOf(current ? current : pending);
    return RtcDtlsRecordScreen::noCipher;
}

// Text for the log from untrusted bytes, passed through the redaction helper with a limit of
// dumpLimit; a negative length counts as empty.
std::string dump(const char* data, int len)
{
    return redactBytesForLog(data, len > 0 ? static_cast<size_t>(len) : 0, dumpLimit);
}

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The outgoing BIO keeps each write of OpenSSL as one datagram: a memory BIO
// would run records of separate datagrams together.
int datagramWrite(BIO* bio, const char* data, int len)
{
    auto* engine = static_cast<CRtcDtlsImpl*>(BIO_get_data(bio));
    if (!engine || len < 0)
        return -1;
    // Taking the whole write at once is what keeps the datagram border; the returned len tells
    // OpenSSL that nothing is left to write again.
    engine->queue_datagram(data, len);
    return len;
}

// Answers the control calls OpenSSL and this engine make on the output BIO. Flush must report
// success, since OpenSSL takes a result of 0 or less as a failed flight; there is nothing to do
// for it, because the queue is emptied by flush_output or send.
long datagramCtrl(BIO* bio, int cmd, long, void*)
{
    auto* engine = static_cast<CRtcDtlsImpl*>(BIO_get_data(bio));
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING:
        return engine ? engine->queued_bytes() : 0;
    case BIO_CTRL_RESET:
        // Reset throws away datagrams that were not sent. The answer is 1 even without an engine,
        // and 1 is the value that do_on_dtls and send check for.
        if (engine)
            engine->clear_queue();
        return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
        return dtlsMtu;
    default:
        return 0;
    }
}

int datagramCreate(BIO* bio)
{
    // OpenSSL refuses to write to a BIO whose init flag is not set, and a BIO of a custom type
    // starts without it.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* datagramMethod()
{
    // Built once for the process, on first use, and shared by the engines; C++ makes the first
    // call safe between threads. It is never freed, and stays null if OpenSSL could not allocate
    // it, which initialize checks.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "flumen dtls datagrams");
        if (m) {
            BIO_meth_set_write(m, datagramWrite);
            BIO_meth_set_ctrl(m, datagramCtrl);
            BIO_meth_set_create(m, datagramCreate);
        }
        return m;
    }();
    return method;
}

} // namespace

void CRtcDtlsImpl::queue_datagram(const char* data, int len)
{
    m_outQueue.emplace_back(data, static_cast<size_t>(len));
}

long CRtcDtlsImpl::queued_bytes() const
{
    long total = 0;
    for (const auto& datagram : m_outQueue)
        total += static_cast<long>(datagram.size());
    return total;
}

void CRtcDtlsImpl::clear_queue()
{
    m_outQueue.clear();
}

// Takes the oldest datagram, so records leave in the order OpenSSL wrote them. The swap moves the
// bytes out without a copy, and the caller's old string is discarded with the queue entry.
bool CRtcDtlsImpl::pop_datagram(std::string& datagram)
{
    if (m_outQueue.empty())
        return false;
    datagram.swap(m_outQueue.front());
    m_outQueue.pop_front();
    return true;
}

CRtcDtlsImpl::CRtcDtlsImpl(IRtcDtlsCallback* callback, CRtcDtlsCertificate* certificate)
    : m_callback(callback), m_certificate(certificate)
{
}

CRtcDtlsImpl::~CRtcDtlsImpl()
{
    if (!m_handshakeDone)
        FLUMEN_LOG(logInfo, "DTLS: Hang, done=%u, version=%d, arq=%u\n\n", 0u, m_version, arqCount);
    // Null is accepted by both free calls, so an engine whose initialize failed early, or never
    // ran, can be destroyed too.
    SSL_free(m_ssl); // frees both BIOs
    SSL_CTX_free(m_ctx);
}

// Until this is called the stored fingerprint is empty and matches_remote_fingerprint refuses
// every certificate, so a handshake cannot finish before the SDP's values are in.
void CRtcDtlsImpl::set_remote_fingerprint(const std::string& hash, const std::string& value)
{
    m_remoteHash = hash;
    m_remoteFingerprint = value;
}

int CRtcDtlsImpl::build_dtls_ctx(int version, int role)
{
    const bool server = role == RtcDtlsRole::server;
    const SSL_METHOD* method = nullptr;
    // These two versions get a method bound to the role; the others get the general one, where the
    // role is set later on the SSL. Of the two, dtls10 is also pinned below by equal lower and
    // upper bounds.
    if (version == RtcDtlsVersion::dtls10 || version == RtcDtlsVersion::flexible)
        method = server ? DTLS_server_method() : DTLS_client_method();
    else
        method = DTLS_method();
    m_ctx = SSL_CTX_new(method);
    // On this and the later failures m_ctx stays set; the destructor frees it.
    if (!m_ctx || !m_certificate || !m_certificate->get_cert())
        return -1;
    if (version == RtcDtlsVersion::dtls10) {
        SSL_CTX_set_min_proto_version(m_ctx, DTLS1_VERSION);
        SSL_CTX_set_max_proto_version(m_ctx, DTLS1_VERSION);
    }
    if (m_certificate->is_ecdsa())
        SSL_CTX_set1_groups_list(m_ctx, "P-521:P-384:P-256");
    // Cipher list: OpenSSL's default at its default security level.
    if (SSL_CTX_use_certificate(m_ctx, m_certificate->get_cert()) != 1) {
        FLUMEN_LOG(logInfo, "DTLS: SSL_CTX_use_certificate failed\n");
        return -1;
    }
    // Whatever the getter's name says, the key it returns must hold the private half, as OpenSSL
    // signs the handshake with it. The certificate is loaded first, so that OpenSSL can compare
    // the two.
    if (SSL_CTX_use_PrivateKey(m_ctx, m_certificate->get_public_key()) != 1) {
        FLUMEN_LOG(logInfo, "DTLS: SSL_CTX_use_PrivateKey failed\n");
        return -1;
    }
    // A peer without a certificate could be anyone: refused in the handshake.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE, verifyPeer);
    SSL_CTX_set_verify_depth(m_ctx, 4);
    SSL_CTX_set_read_ahead(m_ctx, 1);
    // OpenSSL answers 0 on success here.
    if (SSL_CTX_set_tlsext_use_srtp(m_ctx, "SRTP_AES128_CM_SHA1_80") != 0) {
        FLUMEN_LOG(logInfo, "DTLS: SSL_CTX_set_tlsext_use_srtp 'SRTP_AES128_CM_SHA1_80' failed\n");
        return -1;
    }
    return 0;
}

int CRtcDtlsImpl::initialize(int version, int role)
{
    m_version = version;
    m_role = role;
    if (build_dtls_ctx(version, role) != 0) {
        FLUMEN_LOG(logError, "build_dtls_ctx failed.\n");
        return -1;
    }
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        FLUMEN_LOG(logError, "SSL_new dtls\n");
        return -1;
    }
    // Stored before any callback can run, because infoTrampoline, timerTrampoline and verifyPeer
    // all find the engine through this slot.
    SSL_set_ex_data(m_ssl, 0, this);
    SSL_set_info_callback(m_ssl, infoTrampoline);
    // Stops OpenSSL from asking the BIO for a path MTU; the fixed dtlsMtu set next decides how
    // handshake messages are cut into fragments.
    SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(m_ssl, dtlsMtu);
    DTLS_set_timer_cb(m_ssl, timerTrampoline);
    m_in = BIO_new(BIO_s_mem());
    if (!m_in) {
        FLUMEN_LOG(logError, "BIO_new in\n");
        return -1;
    }
    m_out = datagramMethod() ? BIO_new(datagramMethod()) : nullptr;
    // The BIO holds a plain pointer back to this engine, through which datagramWrite reaches the
    // queue.
    if (m_out)
        BIO_set_data(m_out, this);
    if (!m_out) {
        FLUMEN_LOG(logError, "BIO_new out");
        // The SSL does not own the input BIO yet, so it is freed by hand here. After SSL_set_bio
        // both BIOs belong to the SSL and must not be freed separately.
        BIO_free(m_in);
        m_in = nullptr;
        return -1;
    }
    SSL_set_bio(m_ssl, m_in, m_out);
    return 0;
}

// Reports any failure of do_on_dtls as -1. A datagram whose records were all dropped is no failure
// and gives 0. The logs are rate limited, since a peer could otherwise flood them with bad
// packets.
int CRtcDtlsImpl::on_dtls(const char* data, int len)
{
    if (do_on_dtls(data, len) != 0) {
        // The peer's bytes only at debug: what it sends is its to choose.
        FLUMEN_LOG_LIMITED(logError, "on_dtls size=%u\n", static_cast<unsigned>(len > 0 ? len : 0));
        FLUMEN_LOG_LIMITED(logDebug, "on_dtls size=%u, data=[%s]\n", static_cast<unsigned>(len > 0 ? len : 0),
                           dump(data, len).c_str());
        return -1;
    }
    return 0;
}

// Order matters here: screen, refill the input BIO, advance the handshake, read application data,
// then report a close. m_mutex covers the BIO refill and the alert hand-over, but not the SSL
// calls between them, because on_info takes the same mutex when an alert is read.
int CRtcDtlsImpl::do_on_dtls(const char* data, int len)
{
    if (!m_ssl || !data || len < 1)
        return -1;
    size_t dropped = 0;
    const std::string records = screenIncoming(data, static_cast<size_t>(len), dropped);
    if (dropped > 0)
        FLUMEN_LOG(logDebug, "DTLS: %u record(s) that cannot be the peer's dropped, size=%d\n",
                   static_cast<unsigned>(dropped), len);
    // Nothing usable was left, so the engine's state, its BIOs and its error queue stay untouched.
    if (records.empty())
        return 0;
    // Errors left by another connection on this thread would read as ours.
    ERR_clear_error();
    {
        std::lock_guard<Fundus::CMutex> lock(m_mutex);
        // Bytes left from an earlier datagram go first, so that the BIO holds records of this one
        // alone.
        int r0 = BIO_reset(m_in);
        if (r0 != 1) {
            FLUMEN_LOG(logError, "BIO_reset failed, r0=%d\n", r0);
            return -1;
        }
        // Discards output still queued from an earlier failed send, which would otherwise go out
        // ahead of the answer to this datagram.
        r0 = BIO_reset(m_out);
        if (r0 != 1) {
            FLUMEN_LOG(logError, "BIO_reset failed, r0=%d\n", r0);
            return -1;
        }
        // Traces the datagram as it arrived, with the records that screening took out.
        state_trace(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(len), true, 0, 0);
        r0 = BIO_write(m_in, records.data(), static_cast<int>(records.size()));
        if (r0 <= 0) {
            FLUMEN_LOG(logError, "BIO_write failed, r0=%d\n", r0);
            return -1;
        }
    }
    // Returns 0 at once when the handshake is already done, so later datagrams go straight on to
    // the read loop.
    const int handshake = do_handshake();
    if (handshake != 0) {
        FLUMEN_LOG_LIMITED(logError, "do handshake failed\n");
        return -1;
    }
    // Reads on while the input BIO holds bytes. Decrypted data goes to the callback, whose nonzero
    // answer, or a missing callback, fails the datagram.
    for (int round = 0; round < maxReadRounds && BIO_ctrl_pending(m_in) > 0; ++round) {
        char buf[8092];
        std::memset(buf, 0, sizeof(buf));
        const int r0 = SSL_read(m_ssl, buf, sizeof(buf));
        const int r1 = SSL_get_error(m_ssl, r0);
        if (r0 > 0) {
            const int r = m_callback ? m_callback->on_dtls_application_data(buf, static_cast<unsigned>(r0)) : -1;
            if (r != 0) {
                FLUMEN_LOG_LIMITED(logError, "on DTLS data, handshake done=%d, r1=%d, size=%u\n",
                                   m_handshakeDone ? 1 : 0, r, static_cast<unsigned>(r0));
                FLUMEN_LOG_LIMITED(logDebug, "on DTLS data, handshake done=%d, r1=%d, size=%u, data=[%s]\n",
                                   m_handshakeDone ? 1 : 0, r, static_cast<unsigned>(r0), dump(buf, r0).c_str());
                return -1;
            }
            continue;
        }
        // Any other result, such as the end of the stream after the peer's close, leaves the loop
        // without an error, so that the alert below is still reported.
        if (r1 != SSL_ERROR_WANT_READ && r1 != SSL_ERROR_WANT_WRITE)
            break;
        // The engine may have written an answer while reading, so it is sent before the next
        // round.
        if (flush_output() != 0)
            return -1;
    }
    std::string type;
    std::string description;
    {
        std::lock_guard<Fundus::CMutex> lock(m_mutex);
        // on_info stored these during the SSL calls above. Swapping them with empty strings clears
        // them, so one alert is reported once, and the owner's callback runs after the lock is
        // released.
        type.swap(m_alertType);
        description.swap(m_alertDescription);
    }
    // CN is OpenSSL's short text for close_notify, the one alert passed to the owner. If the
    // owner's handler fails, that is logged and the datagram still counts as handled.
    if (type == "warning" && description == "CN") {
        const int r = m_callback ? m_callback->on_dtls_alert(type, description) : -1;
        if (r != 0)
            FLUMEN_LOG(logError, "DTLS: handle ssl internal callback err = %d\n", r);
    }
    return 0;
}

// Filters in two stages: by what a record can be under the current ciphers, then, until the
// handshake is done, by m_handshakeScreen. dropped ends up as the sum of both, and the result may
// be empty.
std::string CRtcDtlsImpl::screenIncoming(const char* data, size_t len, size_t& dropped)
{
    std::string records = screenDtlsRecords(data, len, protectedMinimum(m_ssl), dropped);
    if (m_handshakeDone || records.empty())
        return records;
    size_t outOfHandshake = 0;
    records = m_handshakeScreen.keep(records, outOfHandshake);
    dropped += outOfHandshake;
    return records;
}

// Sends the queued datagrams in order. A callback result of 0 or less stops at once with -1: the
// datagram in hand is gone, and those behind it stay queued until a later flush or reset.
int CRtcDtlsImpl::flush_output()
{
    std::string datagram;
    while (pop_datagram(datagram)) {
        if (datagram.empty())
            continue;
        const unsigned n = static_cast<unsigned>(datagram.size());
        state_trace(reinterpret_cast<const unsigned char*>(datagram.data()), n, false, 0, 0);
        const int sent = m_callback ? m_callback->on_dtls_send(datagram.data(), n) : -1;
        if (sent <= 0) {
            FLUMEN_LOG_LIMITED(logError, "dtls send size=%u, data=[%s]\n", n,
                               dump(datagram.data(), static_cast<int>(n)).c_str());
            return -1;
        }
    }
    return 0;
}

// Advances the handshake by one step and sends what it produced. Waiting for more input is the
// normal outcome and gives 0, just as a finished handshake does.
int CRtcDtlsImpl::do_handshake()
{
    if (m_handshakeDone)
        return 0;
    const int r0 = SSL_do_handshake(m_ssl);
    const int r1 = SSL_get_error(m_ssl, r0);
    FLUMEN_LOG(logInfo, "DTLS: Do handshake and get the result r0=%d, r1=%d, m_handshakeDone = %d\n", r0, r1,
               m_handshakeDone ? 1 : 0);
    if (r0 < 0 && r1 != SSL_ERROR_NONE && r1 != SSL_ERROR_WANT_READ && r1 != SSL_ERROR_WANT_WRITE) {
        FLUMEN_LOG_LIMITED(logError, "DTLS: handshark r0=%d, r1=%d\n", r0, r1);
        flush_output(); // the alert that tells the peer why
        return -1;
    }
    // SSL_get_error gives SSL_ERROR_NONE only for a positive result, which means that the
    // handshake has completed in this very call.
    const bool justDone = r1 == SSL_ERROR_NONE;
    if (justDone)
        m_handshakeDone = true;
    // Lets on_handshake_output see each datagram first. The queue is only read here, so
    // flush_output still finds them all.
    for (const auto& datagram : m_outQueue) {
        if (on_handshake_output(datagram.data(), static_cast<int>(datagram.size())) != 0) {
            FLUMEN_LOG(logError, "handle callback data failed\n");
            return -1;
        }
    }
    if (flush_output() != 0)
        return -1;
    // The last flight has been sent by now, so the peer can finish before the owner hears of it.
    // The fingerprint is tested first: on a mismatch handshake_finished is not called.
    if (justDone && (check_peer_fingerprint() != 0 || handshake_finished() != 0)) {
        FLUMEN_LOG(logError, "handle handshark done failed\n");
        return -1;
    }
    return 0;
}

// Hashes the certificate with the digest named in the SDP and compares the text without regard to
// case, so AB equals ab. A missing certificate, an unknown digest name or an empty fingerprint
// counts as no match.
bool CRtcDtlsImpl::matches_remote_fingerprint(X509* cert) const
{
    const EVP_MD* md = fingerprintDigest(m_remoteHash);
    if (!cert || !md || m_remoteFingerprint.empty())
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (X509_digest(cert, md, digest, &len) != 1)
        return false;
    return equalIgnoringCase(formatFingerprint(digest, len), m_remoteFingerprint);
}

int CRtcDtlsImpl::check_peer_fingerprint()
{
    // This call returns its own reference, hence the X509_free; both accept a peer without a
    // certificate, for which the match fails on null.
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    const bool matches = matches_remote_fingerprint(peer);
    X509_free(peer);
    return matches ? 0 : -1;
}

// Encrypts application data and sends it at once. m_mutex is held throughout, so on_dtls_send runs
// under the lock. The result is that of the last datagram sent, not a sum: answers of 60 and 80
// give 80. It is 1 if nothing was queued.
int CRtcDtlsImpl::send(const char* data, int len)
{
    std::lock_guard<Fundus::CMutex> lock(m_mutex);
    if (!m_ssl || !data || len < 1) {
        FLUMEN_LOG(logError, "[%p], send packet failed, invalid param\n", this);
        return -1;
    }
    const int r0 = BIO_reset(m_out);
    if (r0 != 1) {
        FLUMEN_LOG(logError, "BIO_reset failed, err=%d\n", r0);
        return -1;
    }
    if (SSL_write(m_ssl, data, len) <= 0) {
        FLUMEN_LOG(logError, "[%p], SSL_write failed", this);
        return -1;
    }
    int result = 1;
    std::string datagram;
    while (pop_datagram(datagram)) {
        if (datagram.empty())
            continue;
        result = m_callback ? m_callback->on_dtls_send(datagram.data(), static_cast<unsigned>(datagram.size())) : -1;
        if (result < 1) {
            FLUMEN_LOG(logError, "[%p], send dtls packet failed, err = %d\n", this, result);
            return result;
        }
    }
    return result;
}

// Derives both directions' SRTP keys from the finished handshake; each result is a key followed by
// its salt. An export that fails, as it does before the handshake is done, leaves both strings
// unchanged.
int CRtcDtlsImpl::get_srtp_key(std::string& peerKey, std::string& localKey)
{
    constexpr int total = 2 * (srtpKeyLen + srtpSaltLen);
    unsigned char material[total];
    static const char label[] = "EXTRACTOR-dtls_srtp";
    if (!m_ssl || SSL_export_keying_material(m_ssl, material, total, label, sizeof(label) - 1, nullptr, 0, 0) != 1) {
        FLUMEN_LOG(logError, "SSL export key r0=%lu\n", ERR_get_error());
        return -1;
    }
    const char* m = reinterpret_cast<const char*>(material);
    // The exported block holds client key, server key, client salt, server salt. With keys of 16
    // bytes and salts of 14 it has 60 bytes: the keys start at 0 and 16, the salts at 32 and 46.
    const std::string clientKey = std::string(m, srtpKeyLen) + std::string(m + 2 * srtpKeyLen, srtpSaltLen);
    const std::string serverKey =
        std::string(m + srtpKeyLen, srtpKeyLen) + std::string(m + 2 * srtpKeyLen + srtpSaltLen, srtpSaltLen);
    // Wipes the exported block on the stack; unlike a memset on a buffer about to go away, this
    // call is not optimised out.
    OPENSSL_cleanse(material, sizeof(material));
    // The active side is the DTLS client, so its own key is the client's and the peer's is the
    // server's; a passive engine has them the other way round.
    if (is_active()) {
        peerKey = serverKey;
        localKey = clientKey;
    } else {
        peerKey = clientKey;
        localKey = serverKey;
    }
    return 0;
}

// Time until the current flight is due again, or -1 when no timer needs to be set: handshake done,
// resends used up, or no flight waiting. For example, 1 s and 600000 us give 1600000.
long CRtcDtlsImpl::retransmit_delay_us()
{
    if (!m_ssl || m_handshakeDone || m_resendsUsedUp)
        return -1;
    timeval left{};
    if (DTLSv1_get_timeout(m_ssl, &left) != 1)
        return -1;
    return static_cast<long>(left.tv_sec) * 1000000L + static_cast<long>(left.tv_usec);
}

// Resends the last flight if its time has run out. A call that comes too early does no harm and
// gives 0. After -1 the handshake is lost, and m_resendsUsedUp makes later calls answer the same.
int CRtcDtlsImpl::on_retransmit_timer()
{
    if (m_resendsUsedUp)
        return -1;
    if (!m_ssl || m_handshakeDone)
        return 0;
    ERR_clear_error();
    // 0: the timer has not run out (or runs for no flight); -1: the resends
    // are used up and the engine has failed the handshake.
    const int r = DTLSv1_handle_timeout(m_ssl);
    if (r < 0) {
        m_resendsUsedUp = true;
        return -1;
    }
    if (r == 0)
        return 0;
    ++arqCount;
    // OpenSSL has written the flight again into the queue, but nothing leaves until it is flushed
    // here.
    return flush_output();
}

// Doubles the wait at each resend: 50 ms, 100 ms, 200 ms and so on to 25.6 s, then 30 s from there
// on. OpenSSL passes 0 for the first wait of a flight.
unsigned CRtcDtlsImpl::on_timer(unsigned previousUs)
{
    unsigned next = previousUs * 2;
    if (previousUs == 0 || reset_arq_timer())
        next = firstTimeoutUs;
    // The second test catches a doubling that overflowed unsigned and came out smaller than
    // before.
    if (next > maxTimeoutUs || next < previousUs)
        next = maxTimeoutUs;
    FLUMEN_LOG(logInfo, "DTLS: ARQ timer cb timeout=%ums, previous=%ums\n\n", next / 1000, previousUs / 1000);
    return next;
}

// Called by OpenSSL in the middle of its own work. It logs and, for an alert that was read, stores
// the text for do_on_dtls, so the owner is not called from inside an SSL call.
void CRtcDtlsImpl::on_info(int where, int ret)
{
    const char* method = (where & SSL_ST_CONNECT) ? "SSL_connect" : (where & SSL_ST_ACCEPT) ? "SSL_accept" : "undefined";
    const int r1 = SSL_get_error(m_ssl, ret);
    if (where & SSL_CB_LOOP) {
        FLUMEN_LOG(logInfo, "DTLS: method=%s state=%s(%s), where=%d, ret=%d, r1=%d\n\n", method,
                   SSL_state_string(m_ssl), SSL_state_string_long(m_ssl), where, ret, r1);
    } else if (where & SSL_CB_ALERT) {
        const char* direction = (where & SSL_CB_READ) ? "read" : "write";
        const std::string type = SSL_alert_type_string_long(ret);
        const std::string description = SSL_alert_desc_string(ret);
        const bool closeNotify = type == "warning" && description == "CN";
        // A close is every session's end; any other alert a peer can send at will.
        if (closeNotify)
            FLUMEN_LOG(logInfo, "DTLS: SSL3 alert method=%s type=%s, desc=%s(%s), where=%d, ret=%d, r1=%d\n\n",
                       direction, type.c_str(), description.c_str(), SSL_alert_desc_string_long(ret), where, ret, r1);
        else
            FLUMEN_LOG_LIMITED(logError,
                               "DTLS: SSL3 alert method=%s type=%s, desc=%s(%s), where=%d, ret=%d, r1=%d\n\n",
                               direction, type.c_str(), description.c_str(), SSL_alert_desc_string_long(ret), where,
                               ret, r1);
        // Only what the peer says ends the session; our own alerts are logged.
        if (where & SSL_CB_READ) {
            std::lock_guard<Fundus::CMutex> lock(m_mutex);
            // A later alert in the same datagram replaces an earlier one, as there is room for
            // one.
            m_alertType = type;
            m_alertDescription = description;
        }
    } else if (where & SSL_CB_EXIT) {
        // A negative result that only wants more input or output is the everyday case of a
        // handshake without a blocking socket, so it is logged as information in the last branch.
        if (ret == 0)
            FLUMEN_LOG_LIMITED(logWarn, "DTLS: Fail method=%s state=%s(%s), where=%d, ret=%d, r1=%d\n\n", method,
                               SSL_state_string(m_ssl), SSL_state_string_long(m_ssl), where, ret, r1);
        else if (ret < 0 && r1 != SSL_ERROR_NONE && r1 != SSL_ERROR_WANT_READ && r1 != SSL_ERROR_WANT_WRITE)
            FLUMEN_LOG_LIMITED(logError, "DTLS: Error method=%s state=%s(%s), where=%d, ret=%d, r1=%d\n\n", method,
                               SSL_state_string(m_ssl), SSL_state_string_long(m_ssl), where, ret, r1);
        else if (ret < 0)
            FLUMEN_LOG(logInfo, "DTLS: Error method=%s state=%s(%s), where=%d, ret=%d, r1=%d\n\n", method,
                       SSL_state_string(m_ssl), SSL_state_string_long(m_ssl), where, ret, r1);
    }
}

// Logs the first record of a datagram, and returns before any work unless this debug point is
// selected.
void CRtcDtlsImpl::state_trace(const unsigned char* data, unsigned len, bool received, int r0, int r1)
{
    if (!Corsa::streamDebugSelected(__FILE__, "Ostrel::Flumen::CRtcDtlsImpl::state_trace"))
        return;
    if (!data) {
        FLUMEN_LOG(logConsole, "state trace data failed\n");
        return;
    }
    const unsigned contentType = len > 0 ? data[0] : 0;
    // A DTLS record header has 13 bytes: the type at 0 and the length, high byte first, at 11 and
    // 12, so 0x01 and 0x2C give 300. Byte 13 is the first of the payload, which is the message
    // type in an unencrypted handshake record. Short input gives 0 for what it lacks.
    const unsigned recordLen = len > 12 ? (static_cast<unsigned>(data[11]) << 8 | data[12]) : 0;
    const unsigned handshakeType = len > 13 ? data[13] : 0;
    FLUMEN_LOG(logConsole,
               "[%p], DTLS: State %s %s, done=%u, arq=%u/%u, r0=%d, r1=%d, len=%u, cnt=%u, size=%u, hs=%u\n\n",
               this, is_active() ? "Active" : "Passive", received ? "RECV" : "SEND", m_handshakeDone ? 1u : 0u, 0u,
               arqCount, r0, r1, len, contentType, recordLen, handshakeType);
}

int CRtcDtlsServerImpl::initialize(int version, int role)
{
    const int result = CRtcDtlsImpl::initialize(version, role);
    if (result != 0)
        return result;
    // The SSL exists only after the base class has succeeded, and the role must be set before
    // SSL_do_handshake runs.
    SSL_set_accept_state(ssl());
    return 0;
}

// Tells the owner that the handshake is done. A missing callback or a nonzero answer becomes -1,
// which makes do_handshake, and with it on_dtls, fail.
int CRtcDtlsServerImpl::handshake_finished()
{
    if (!m_callback || m_callback->on_dtls_handshake_done() != 0)
        return -1;
    return 0;
}

// The outer class owns its engine and forwards to it; its engine is the server kind, which waits
// for the peer's first message.
CRtcDtls::CRtcDtls(IRtcDtlsCallback* callback, CRtcDtlsCertificate* certificate)
    : m_impl(new CRtcDtlsServerImpl(callback, certificate))
{
}

CRtcDtls::~CRtcDtls()
{
    delete m_impl;
}

int CRtcDtls::initialize()
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], init failed, invalid param.\n", this);
        return -1;
    }
    return m_impl->initialize(RtcDtlsVersion::flexible, RtcDtlsRole::server);
}

void CRtcDtls::set_remote_fingerprint(const std::string& hash, const std::string& value)
{
    if (m_impl)
        m_impl->set_remote_fingerprint(hash, value);
}

int CRtcDtls::on_dtls(const char* data, int len)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], handle dtls packet failed, invalid param.\n", this);
        return -1;
    }
    return m_impl->on_dtls(data, len);
}

int CRtcDtls::get_srtp_key(std::string& peerKey, std::string& localKey)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], get srtp key failed, invalid param.\n", this);
        return -1;
    }
    return m_impl->get_srtp_key(peerKey, localKey);
}

int CRtcDtls::send(const char* data, int len)
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], send failed, invalid param.\n", this);
        return -1;
    }
    return m_impl->send(data, len);
}

// Without an engine the answer is -1, the same as for no timer to set.
long CRtcDtls::retransmit_delay_us()
{
    return m_impl ? m_impl->retransmit_delay_us() : -1;
}

int CRtcDtls::on_retransmit_timer()
{
    return m_impl ? m_impl->on_retransmit_timer() : -1;
}

int CRtcDtls::start_active_handshake()
{
    if (!m_impl) {
        FLUMEN_LOG(logError, "[%p], handshake failed, invalid param.\n", this);
        return -1;
    }
    return m_impl->start_active_handshake();
}

} // namespace Ostrel::Flumen
