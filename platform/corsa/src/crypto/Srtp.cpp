/*
 * Protects and unprotects RTP and RTCP for one session, with a separate Direction object for
 * sending and for receiving. Installing a key builds a CSrtpSender for the outbound side or a
 * libsrtp context for the inbound side, and the packet calls then use whichever was built. Each
 * Direction has its own mutex, so sending and receiving do not block each other. Packet calls
 * return -1 until a key has been installed.
 */
#include "Corsa/Crypto/Srtp.h"
#include "Corsa/SrtpKeyConfig.h"
#include "SrtpLibrary.h"
#include "SrtpSender.h"
#include "StreamCipher.h"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>

namespace Corsa {

// The packet calls reserve kMaxTrailer bytes of room, so it must not fall below the largest
// trailer libsrtp may append.
static_assert(CSrtpSession::kMaxTrailer >= SRTP_MAX_TRAILER_LEN);

bool CryptoDetail::ensureSrtpLibrary()
{
    static std::once_flag once;
    static bool ok = false;
    // The outcome of the single attempt is kept: a failed initialisation is not retried, and later
    // callers get false too.
    std::call_once(once, [] { ok = srtp_init() == srtp_err_status_ok; });
    return ok;
}

// Key state of one direction. At most one of ctx and sender is set, chosen by outbound, and both
// are guarded by mutex.
struct CSrtpSession::Direction {
    const bool outbound;
    mutable std::mutex mutex;
    // The inbound side is libsrtp's; the outbound side (RTP and RTCP) is our
    // own EVP sender: libsrtp's crypto here is a PKCS#11 round trip per call
    // behind a process-wide lock, which every viewer's sender would share.
    srtp_t ctx = nullptr;
    std::unique_ptr<CryptoDetail::CSrtpSender> sender;

    explicit Direction(bool out) : outbound(out) {}
    ~Direction() { reset(); }

    // Takes no lock: callers other than the destructor must already hold mutex.
    void reset()
    {
        if (ctx)
            srtp_dealloc(ctx);
        ctx = nullptr;
        sender.reset();
    }

    // Also expects the caller to hold mutex, which is not recursive.
    bool keyed() const { return outbound ? sender != nullptr : ctx != nullptr; }

    int install(int encryptType, const uint8_t* key, size_t keyLen, uint32_t ssrc, uint32_t roc)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The old key goes first, so a refused key leaves the direction without one instead of
        // still running on the former key.
        reset();
        // Choosing no encryption counts as success but leaves the direction unkeyed, so later
        // packet calls return -1 and do not pass data through.
        if (encryptType == srtpNone)
            return 0;
        if (!key || keyLen < kMasterKeyAndSaltSize)
            return -1;
        if (outbound) {
            auto keyedSender = std::make_unique<CryptoDetail::CSrtpSender>();
            // Tag length in bytes: 80 bits are 10, 32 bits are 4.
            const size_t tag = suiteOf(encryptType) == AesCm128HmacSha1_80 ? 10 : 4;
            if (!keyedSender->init(key, tag, ssrc, roc))
                return -1;
            sender = std::move(keyedSender);
            return 0;
        }
        if (!CryptoDetail::ensureSrtpLibrary())
            return -1;
        uint8_t master[kMasterKeyAndSaltSize];
        // The policy's key pointer is not const, so libsrtp gets a local copy that can be wiped
        // afterwards.
        std::memcpy(master, key, sizeof(master));

        srtp_policy_t policies[2];
        // Zeroing also leaves next null, which ends the policy list when no specific stream is
        // linked in below.
        std::memset(policies, 0, sizeof(policies));
        for (auto& p : policies) {
            if (suiteOf(encryptType) == AesCm128HmacSha1_80)
                srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
            else
                srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
            // RTCP keeps the 80-bit tag in both suites (RFC 4568 section 6.2.2 / RFC 3711).
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
            p.key = master;
            // Replay window: a packet 128 or more behind the highest index received is refused.
            p.window_size = 128;
        }
        // Template for senders not known in advance: libsrtp opens a stream from it when a new
        // SSRC arrives.
        policies[0].ssrc.type = ssrc_any_inbound;
        // A known sender also gets its own stream so that its rollover counter can be set.
        const bool specific = ssrc != 0;
        if (specific) {
            policies[0].next = &policies[1];
            policies[1].ssrc.type = ssrc_specific;
            policies[1].ssrc.value = ssrc;
        }
        const bool created = srtp_create(&ctx, policies) == srtp_err_status_ok;
        // srtp_create() has derived its session keys by now, so the master key is no longer
        // needed, whether or not it succeeded.
        CryptoDetail::secureWipe(master, sizeof(master));
        if (!created) {
            ctx = nullptr;
            return -1;
        }
        // A new stream already starts at rollover counter 0, so only another value has to be set.
        if (specific && roc != 0 && srtp_set_stream_roc(ctx, ssrc, roc) != srtp_err_status_ok) {
            reset();
            return -1;
        }
        return 0;
    }

    int roc(uint32_t ssrc, uint32_t& value) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sender) return sender->roc(ssrc, value) ? 0 : -1;
        return ctx && srtp_get_stream_roc(ctx, ssrc, &value) == srtp_err_status_ok ? 0 : -1;
    }
};

CSrtpSession::CSrtpSession() : m_out(std::make_unique<Direction>(true)), m_in(std::make_unique<Direction>(false)) {}

CSrtpSession::~CSrtpSession() = default;

int CSrtpSession::setOutboundKey(int encryptType, const uint8_t* key, size_t keyLen, uint32_t ssrc, uint32_t roc)
{
    return m_out->install(encryptType, key, keyLen, ssrc, roc);
}

int CSrtpSession::setInboundKey(int encryptType, const uint8_t* key, size_t keyLen, uint32_t ssrc, uint32_t roc)
{
    return m_in->install(encryptType, key, keyLen, ssrc, roc);
}

int CSrtpSession::setKeys(const SrtpKeyConfig& send, const SrtpKeyConfig& recv)
{
    // Both lengths are checked before either key is touched and before the casts: -1 as a size_t
    // would be huge and pass the minimum length test in install().
    for (const SrtpKeyConfig* c : {&send, &recv}) {
        if (c->keyLen < 0 || c->keyLen > int(sizeof(c->key))) {
            clear();
            return -1;
        }
    }
    if (setOutboundKey(send.encryptType, send.key, size_t(send.keyLen), send.ssrc, send.roc) != 0 ||
        setInboundKey(recv.encryptType, recv.key, size_t(recv.keyLen), recv.ssrc, recv.roc) != 0) {
        // Both or neither: if the inbound key is refused, the outbound key just installed is
        // dropped as well.
        clear();
        return -1;
    }
    return 0;
}

bool CSrtpSession::hasOutboundKey() const
{
    std::lock_guard<std::mutex> lock(m_out->mutex);
    return m_out->keyed();
}

bool CSrtpSession::hasInboundKey() const
{
    std::lock_guard<std::mutex> lock(m_in->mutex);
    return m_in->keyed();
}

void CSrtpSession::clear()
{
    for (Direction* d : {m_out.get(), m_in.get()}) {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->reset();
    }
}

// Holds the outbound lock for the object's whole life, so a run of packets costs one lock. While
// it exists, the same thread must not call protectRtp(), protectRtcp(), setKeys() or clear() on
// this session, or it deadlocks.
CSrtpSession::RtpRun::RtpRun(CSrtpSession& session) : m_out(*session.m_out) { m_out.mutex.lock(); }

CSrtpSession::RtpRun::~RtpRun() { m_out.mutex.unlock(); }

int CSrtpSession::RtpRun::protect(uint8_t* packet, int& len, int capacity)
{
    // 12 bytes is the fixed RTP header. The room is tested by subtraction because len +
    // kMaxTrailer could overflow an int.
    if (!m_out.sender || !packet || len < 12 || capacity - kMaxTrailer < len)
        return -1;
    return m_out.sender->protect(packet, len, capacity);
}

int CSrtpSession::protectRtp(uint8_t* packet, int& len, int capacity)
{
    RtpRun run(*this);
    return run.protect(packet, len, capacity);
}

int CSrtpSession::unprotectRtp(uint8_t* packet, int& len)
{
    std::lock_guard<std::mutex> lock(m_in->mutex);
    if (!m_in->ctx || !packet || len < 12)
        return -1;
    // libsrtp works on a copy of the length, so len keeps its value when the packet is refused,
    // for instance for a bad tag or a replay.
    int n = len;
    if (srtp_unprotect(m_in->ctx, packet, &n) != srtp_err_status_ok)
        return -1;
    len = n;
    return 0;
}

int CSrtpSession::protectRtcp(uint8_t* packet, int& len, int capacity)
{
    std::lock_guard<std::mutex> lock(m_out->mutex);
    // 8 bytes is the first RTCP header word plus the sender's SSRC, the part that stays
    // unencrypted.
    if (!m_out->sender || !packet || len < 8 || capacity - kMaxTrailer < len)
        return -1;
    return m_out->sender->protectRtcp(packet, len, capacity);
}

int CSrtpSession::unprotectRtcp(uint8_t* packet, int& len)
{
    std::lock_guard<std::mutex> lock(m_in->mutex);
    if (!m_in->ctx || !packet || len < 8)
        return -1;
    int n = len;
    if (srtp_unprotect_rtcp(m_in->ctx, packet, &n) != srtp_err_status_ok)
        return -1;
    len = n;
    return 0;
}

int CSrtpSession::getOutboundRoc(uint32_t ssrc, uint32_t& roc) const
{
    return m_out->roc(ssrc, roc);
}

int CSrtpSession::getInboundRoc(uint32_t ssrc, uint32_t& roc) const
{
    return m_in->roc(ssrc, roc);
}

}  // namespace Corsa
