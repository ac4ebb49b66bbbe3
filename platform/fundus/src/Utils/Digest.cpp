/*
 * Computes MD5 and SHA-1 digests through OpenSSL's EVP interface, as raw bytes or hex text. Each
 * object owns one digest context for its lifetime and goes through init, any number of updates,
 * then final or hex. A ready flag shared by these steps turns down updates and finishes that come
 * without a successful init. The static hexOf runs the whole sequence over one buffer.
 */
#include "Utils/Digest.h"

#include <openssl/evp.h>

namespace Utils {

namespace {

EVP_MD_CTX* context(void* p)
{
    return static_cast<EVP_MD_CTX*>(p);
}

bool start(void* ctx, const EVP_MD* md)
{
    // A context that could not be allocated is null and fails here, so init leaves the ready flag
    // false.
    return ctx && EVP_DigestInit_ex(context(ctx), md, nullptr) == 1;
}

bool finish(void* ctx, bool& ready, uint8_t* digest, size_t size)
{
    if (!ready || !digest)
        return false;
    // Cleared before the outcome is known: even after a failed finish, the object needs init
    // again.
    ready = false;
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context(ctx), digest, &length) == 1 && length == size;
}

} // namespace

std::string toHex(const void* data, size_t size, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x4F gives "4f" in lower case.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

CMd5::CMd5() : m_context(EVP_MD_CTX_new()) {}

CMd5::~CMd5()
{
    EVP_MD_CTX_free(context(m_context));
}

bool CMd5::init()
{
    m_ready = start(m_context, EVP_md5());
    return m_ready;
}

bool CMd5::update(const void* data, size_t size)
{
    if (!m_ready || (!data && size))
        return false;
    // An empty update succeeds without calling OpenSSL, even with null data.
    return size == 0 || EVP_DigestUpdate(context(m_context), data, size) == 1;
}

bool CMd5::final(uint8_t digest[digestSize])
{
    return finish(m_context, m_ready, digest, digestSize);
}

std::string CMd5::hex(bool upperCase)
{
    uint8_t digest[digestSize];
    // Ends the run as final does, so a second call without init gives an empty string.
    return final(digest) ? toHex(digest, sizeof digest, upperCase) : std::string();
}

std::string CMd5::hexOf(const void* data, size_t size, bool upperCase)
{
    CMd5 md5;
    if (!md5.init() || !md5.update(data, size))
        return {};
    return md5.hex(upperCase);
}

CSha1::CSha1() : m_context(EVP_MD_CTX_new()) {}

CSha1::~CSha1()
{
    EVP_MD_CTX_free(context(m_context));
}

bool CSha1::init()
{
    m_ready = start(m_context, EVP_sha1());
    return m_ready;
}

bool CSha1::update(const void* data, size_t size)
{
    if (!m_ready || (!data && size))
        return false;
    return size == 0 || EVP_DigestUpdate(context(m_context), data, size) == 1;
}

bool CSha1::final(uint8_t digest[digestSize])
{
    return finish(m_context, m_ready, digest, digestSize);
}

std::string CSha1::hex(bool upperCase)
{
    uint8_t digest[digestSize];
    return final(digest) ? toHex(digest, sizeof digest, upperCase) : std::string();
}

std::string CSha1::hexOf(const void* data, size_t size, bool upperCase)
{
    CSha1 sha1;
    if (!sha1.init() || !sha1.update(data, size))
        return {};
    return sha1.hex(upperCase);
}

} // namespace Utils
