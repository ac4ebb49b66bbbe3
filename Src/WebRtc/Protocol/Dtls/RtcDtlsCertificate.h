#pragma once

#include "Flumen/Export.h"

#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace Ostrel::Flumen {

// The one self-signed certificate of the RTC server, announced by every
// session's SDP by its SHA-256 fingerprint. Made once, before any session
// exists; only read afterwards.
class FLUMEN_INTERNAL CRtcDtlsCertificate {
public:
    CRtcDtlsCertificate() = default;
    virtual ~CRtcDtlsCertificate();
    CRtcDtlsCertificate(const CRtcDtlsCertificate&) = delete;
    CRtcDtlsCertificate& operator=(const CRtcDtlsCertificate&) = delete;

    // ecdsa: an EC P-256 key, else RSA 2048; signed with SHA-256. A second
    // call keeps the first key. 0 or -1.
    int initialize(bool ecdsa);
    // "AB:CD:..." (32 upper-case pairs), empty before initialize.
    std::string get_fingerprint() const { return m_fingerprint; }
    X509* get_cert() const { return m_cert; }
    EVP_PKEY* get_public_key() const { return m_key; }
    bool is_ecdsa() const { return useEcdsa; }

private:
    std::string m_fingerprint;
    bool useEcdsa = true;
    X509* m_cert = nullptr;
    EVP_PKEY* m_key = nullptr;
};

// "AB:CD:..." form of a digest.
FLUMEN_INTERNAL std::string formatFingerprint(const unsigned char* digest, unsigned len);

} // namespace Ostrel::Flumen
