/*
 * Generates a key pair and a self-signed X.509 certificate with OpenSSL, and keeps both with the
 * text of the certificate's SHA-256 digest. initialize builds everything in locals and stores
 * certificate, key and fingerprint only once each step has succeeded. The object then owns both
 * OpenSSL handles until its destructor, so pointers from its getters must not outlive it.
 */
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"

#include "Corsa/Random.h"
#include "FlumenLog.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace Ostrel::Flumen {

namespace {
constexpr long validSeconds = 31536000; // 365 days
constexpr unsigned rsaBits = 2048;
} // namespace

// Bytes 0x0A, 0xF3 give "0A:F3"; a zero len gives an empty string.
std::string formatFingerprint(const unsigned char* digest, unsigned len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < len; ++i) {
        if (i)
            text += ':';
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

CRtcDtlsCertificate::~CRtcDtlsCertificate()
{
    // Both calls accept null, so an object that was never initialized can be destroyed.
    EVP_PKEY_free(m_key);
    X509_free(m_cert);
}

int CRtcDtlsCertificate::initialize(bool ecdsa)
{
    // m_cert is set only on success, so a failed call can be repeated; after a success the ecdsa
    // argument is ignored.
    if (m_cert) {
        FLUMEN_LOG(logWarn, "X509 Initialize once.\n");
        return 0;
    }
    useEcdsa = ecdsa;
    EVP_PKEY* key = ecdsa ? EVP_EC_gen("P-256") : EVP_RSA_gen(rsaBits);
    if (!key) {
        FLUMEN_LOG(logError, ecdsa ? "DTLS: EC_KEY_generate_key failed.\n" : "DTLS: RSA Initialize failed.\n");
        return -1;
    }
    X509* cert = X509_new();
    X509_NAME* name = X509_NAME_new();
    int result = -1;
    // Order matters: the signature covers the fields and public key set before it, and the digest
    // covers the signature too.
    if (!cert) {
        FLUMEN_LOG(logError, "DTLS: X509 Initialize failed.\n");
    } else if (!name) {
        FLUMEN_LOG(logError, "DTLS: X509_NAME Initialize failed.\n");
    } else if (ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(Corsa::random_uint32())) != 1 ||
               X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>("Flumen"), -1, -1, 0) != 1 ||
               X509_set_subject_name(cert, name) != 1 || X509_set_issuer_name(cert, name) != 1 ||
               !X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
               !X509_gmtime_adj(X509_getm_notAfter(cert), validSeconds) || X509_set_version(cert, 2) != 1) {
        FLUMEN_LOG(logError, "DTLS: X509 Initialize failed.\n");
    } else if (X509_set_pubkey(cert, key) != 1) {
        FLUMEN_LOG(logError, "DTLS: X509_set_pubkey failed.\n");
    } else if (X509_sign(cert, key, EVP_sha256()) <= 0) {
        FLUMEN_LOG(logError, "DTLS: X509_sign failed.\n");
    } else {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned digestLen = 0;
        if (X509_digest(cert, EVP_sha256(), digest, &digestLen) != 1) {
            FLUMEN_LOG(logError, "DTLS: X509_digest failed.\n");
        } else {
            m_fingerprint = formatFingerprint(digest, digestLen);
            result = 0;
        }
    }
    // The certificate holds its own copy of the name, so this one is freed on success as well.
    X509_NAME_free(name);
    if (result != 0) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return -1;
    }
    m_cert = cert;
    m_key = key;
    FLUMEN_LOG(logInfo, "m_fingerprint=%s\n", m_fingerprint.c_str());
    return 0;
}

} // namespace Ostrel::Flumen
