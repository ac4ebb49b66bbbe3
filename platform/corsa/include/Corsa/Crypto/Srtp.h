#pragma once
// SRTP and SRTCP protection of one media track (RFC 3711): protection on
// our own OpenSSL sender, unprotection on libsrtp2. One object holds an
// outbound context (protect) and an inbound context (unprotect); each has
// its own lock, so a sending thread and a receiving thread can use one
// object at the same time.

#include "Corsa/SrtpKeyConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Corsa {

class CSrtpSession {
    struct Direction;

public:
    // Room a protected packet may grow by (authentication tag, SRTCP index).
    static constexpr int kMaxTrailer = 144;
    // AES_CM_128 master key (16) followed by the master salt (14).
    static constexpr size_t kMasterKeyAndSaltSize = 30;

    enum Suite { AesCm128HmacSha1_80 = 1, AesCm128HmacSha1_32 = 2 };
    // Encrypt type of a key record: 1 -> the 80-bit tag, any other non-zero value -> the 32-bit tag.
    static Suite suiteOf(int encryptType) { return encryptType == srtpAesCm128HmacSha1_80 ? AesCm128HmacSha1_80 : AesCm128HmacSha1_32; }

    CSrtpSession();
    ~CSrtpSession();
    CSrtpSession(const CSrtpSession&) = delete;
    CSrtpSession& operator=(const CSrtpSession&) = delete;

    // Installs a key (master key + salt, at least 30 bytes; the first 30 are used)
    // for one direction, replacing an earlier one. Encrypt type 0 removes the
    // direction's key. `ssrc` 0 = any sender; a known SSRC also takes `roc`.
    int setOutboundKey(int encryptType, const uint8_t* key, size_t keyLen, uint32_t ssrc, uint32_t roc);
    int setInboundKey(int encryptType, const uint8_t* key, size_t keyLen, uint32_t ssrc, uint32_t roc);
    // Both directions from the media session's key records; a refused pair
    // leaves neither direction keyed.
    int setKeys(const SrtpKeyConfig& send, const SrtpKeyConfig& recv);

    bool hasOutboundKey() const;
    bool hasInboundKey() const;
    void clear();

    // In place; `len` in: packet bytes, out: result. Protect needs
    // `capacity` >= len + kMaxTrailer. 0 success, -1 refused (no key, bad
    // packet, authentication or replay failure).
    int protectRtp(uint8_t* packet, int& len, int capacity);
    int unprotectRtp(uint8_t* packet, int& len);
    int protectRtcp(uint8_t* packet, int& len, int capacity);
    int unprotectRtcp(uint8_t* packet, int& len);

    // Outbound RTP packets protected under one take of the outbound lock (a
    // frame's packets to one peer): protect() is protectRtp() packet by
    // packet, in the order sent. Keys cannot change while it lives; hold it
    // for the protect loop only, never while sending.
    class RtpRun {
    public:
        explicit RtpRun(CSrtpSession& session);
        ~RtpRun();
        RtpRun(const RtpRun&) = delete;
        RtpRun& operator=(const RtpRun&) = delete;
        int protect(uint8_t* packet, int& len, int capacity);

    private:
        Direction& m_out;
    };

    // Rollover counter a direction holds for an SSRC; -1 when unknown.
    int getOutboundRoc(uint32_t ssrc, uint32_t& roc) const;
    int getInboundRoc(uint32_t ssrc, uint32_t& roc) const;

private:
    std::unique_ptr<Direction> m_out;
    std::unique_ptr<Direction> m_in;
};

// Initialises libsrtp (once per process) and registers the SRTP component.
void initCorsaSrtpComponent();

}  // namespace Corsa
