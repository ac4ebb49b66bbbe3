/*
 * Turns bytes into lower-case hexadecimal digests for the Digest check: MD5 through the base
 * library, SHA-256 and SM3 through one shared OpenSSL helper. A keyed HMAC and a comparison of two
 * digest texts complete the set, and nothing here keeps state between calls.
 */
#include "AuthCenter/DigestHash.h"

#include "FlumenLog.h"
#include "Utils/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace Ostrel::Flumen {

namespace {

// Writes out only after all three EVP steps succeed, so a failure, a null md included, leaves the
// caller's text as it was. The context is freed on both outcomes.
bool evpDigest(const EVP_MD* md, const char* data, size_t length, std::string& out)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) {
        FLUMEN_LOG(logError, "evp creat fail");
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    bool ok = md && EVP_DigestInit_ex(context, md, nullptr) == 1 && EVP_DigestUpdate(context, data, length) == 1 &&
              EVP_DigestFinal_ex(context, digest, &size) == 1;
    EVP_MD_CTX_free(context);
    if (ok)
        out = Utils::toHex(digest, size);
    return ok;
}

} // namespace

void hashMD5(const char* data, size_t length, std::string& out)
{
    if (!data) {
        FLUMEN_LOG(logError, "args invalid \n");
        return;
    }
    Utils::CMd5 md5;
    md5.init();
    md5.update(data, length);
    out = md5.hex();
}

void hash256(const char* data, size_t length, std::string& out)
{
    if (!data) {
        FLUMEN_LOG(logError, "args invalid \n");
        return;
    }
    evpDigest(EVP_sha256(), data, length, out);
}

void hashSm3(const char* data, size_t length, std::string& out)
{
    if (!data || length == 0) {
        FLUMEN_LOG(logError, "args invalid: input=%p, len=%d\n", static_cast<const void*>(data), static_cast<int>(length));
        return;
    }
    evpDigest(EVP_sm3(), data, length, out);
}

std::string hmacSha256Hex(const void* key, size_t keyLength, const std::string& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // HMAC returns null on failure; a successful SHA-256 MAC is 32 bytes, so 64 hexadecimal
    // digits.
    if (!HMAC(EVP_sha256(), key, static_cast<int>(keyLength), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), mac, &size))
        return {};
    return Utils::toHex(mac, size);
}

bool sameSecret(const std::string& a, const std::string& b)
{
    // CRYPTO_memcmp takes one length for both sides, so unequal sizes must end here; the time
    // taken can show a length difference, but not where the contents differ.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace Ostrel::Flumen
