#include "WebRtc/Protocol/Dtls/RtcDtlsFingerprint.h"

#include <openssl/evp.h>

#include <strings.h>

#include <cctype>

namespace Ostrel::Flumen {

namespace {

struct FingerprintHash {
    const char* name;
    const EVP_MD* (*digest)();
};

// The hash names a peer may give its certificate under (RFC 8122 names,
// without the broken MD2 and MD5).
const FingerprintHash fingerprintHashes[] = {
    {"sha-1", EVP_sha1}, {"sha-224", EVP_sha224}, {"sha-256", EVP_sha256},
    {"sha-384", EVP_sha384}, {"sha-512", EVP_sha512},
};

// Each digest byte is written as two hex digits, the bytes joined by colons.
constexpr size_t charsPerByte = 3;
constexpr size_t separatorAt = 2;

const char* const notADigest = "fingerprint not a digest of its hash";

} // namespace

const EVP_MD* fingerprintDigest(const std::string& hash)
{
    for (const auto& h : fingerprintHashes)
        if (strcasecmp(h.name, hash.c_str()) == 0) return h.digest();
    return nullptr;
}

const char* fingerprintFault(const std::string& hash, const std::string& value)
{
    if (hash.empty() || value.empty()) return "no fingerprint";
    const EVP_MD* md = fingerprintDigest(hash);
    if (!md) return "fingerprint hash not supported";
    const size_t bytes = static_cast<size_t>(EVP_MD_get_size(md));
    if (value.size() != bytes * charsPerByte - 1) return notADigest;
    for (size_t i = 0; i < value.size(); ++i) {
        const bool separator = i % charsPerByte == separatorAt;
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (separator ? c != ':' : !std::isxdigit(c)) return notADigest;
    }
    return nullptr;
}

} // namespace Ostrel::Flumen
