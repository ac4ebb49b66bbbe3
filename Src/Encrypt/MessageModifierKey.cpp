/*
 * Turns a process-wide pass phrase and a two-byte salt into an AES-256 key, and runs the OFB
 * cipher with such a key. One mutex guards the phrase; derive works on a copy, so the slow
 * derivation runs outside the lock. A new phrase affects later derive calls only.
 */
#include "Encrypt/MessageModifierKey.h"

#include "Fundus/Mutex.h"
#include "Utils/Digest.h"

#include <openssl/evp.h>

#include <climits>

namespace Ostrel::Flumen::MessageKey {

namespace {

Fundus::CMutex& phraseMutex()
{
    static Fundus::CMutex mutex;
    return mutex;
}

// Call only with phraseMutex held; the returned reference is to the shared text itself.
std::string& phrase()
{
    static std::string text = "QomuB:Tarnk@1973";
    return text;
}

} // namespace

bool setPassPhrase(const std::string& passPhrase)
{
    if (passPhrase.empty() || passPhrase.size() > 64)
        return false;
    // Bytes above 0x7f are refused either way: as negative values where char is signed, by the
    // upper bound where it is not.
    for (char c : passPhrase)
        if (c < 0x20 || c > 0x7e)
            return false;
    Fundus::CGuard guard(phraseMutex());
    phrase() = passPhrase;
    return true;
}

std::string passPhrase()
{
    Fundus::CGuard guard(phraseMutex());
    return phrase();
}

bool derive(const uint8_t salt[saltSize], uint8_t key[keySize])
{
    const std::string text = passPhrase();
    const std::string password = Utils::CMd5::hexOf(text.data(), text.size(), true);
    uint8_t out[keySize];
    // An MD5 digest has 16 bytes, two hexadecimal digits each, hence 32.
    if (password.size() != 32 ||
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltSize),
                          iterations, EVP_sha256(), static_cast<int>(keySize), out) != 1)
        return false;
    for (size_t i = 0; i < keySize; ++i)
        key[i] = out[i];
    OPENSSL_cleanse(out, sizeof out);
    return true;
}

const uint8_t* iv()
{
    // Both ends must use the same vector; it is not secret.
    static const uint8_t vector[16] = {0x4f, 0x78, 0x45, 0x6e, 0x76, 0x65, 0x6c, 0x6f,
                                       0x70, 0x65, 0x2d, 0x49, 0x56, 0x2d, 0x30, 0x31};
    return vector;
}

bool crypt(const uint8_t key[keySize], const uint8_t* in, size_t length, uint8_t* out)
{
    if (length > static_cast<size_t>(INT_MAX))
        return false;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context)
        return false;
    int written = 0, tail = 0;
    // OFB XORs the data with a key stream, so the encrypt calls also undo an earlier run with the
    // same key.
    bool ok = EVP_EncryptInit_ex(context, EVP_aes_256_ofb(), nullptr, key, iv()) == 1 &&
              EVP_EncryptUpdate(context, out, &written, in, static_cast<int>(length)) == 1 &&
              EVP_EncryptFinal_ex(context, out + written, &tail) == 1 &&
              static_cast<size_t>(written + tail) == length;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

} // namespace Ostrel::Flumen::MessageKey
