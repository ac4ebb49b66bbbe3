/*
 * Creates SM2 or RSA key pairs as PEM text, decrypts a wrapped key with the private half, and
 * decrypts OFB data with a symmetric key. The private PEM from generateKeyPair is what
 * decryptWithPrivateKey parses again, so no key object outlives a call. The functions share no
 * state; each one that can fail returns false and names the step in error. OpenSSL objects sit in
 * unique_ptr holders, so the early returns need no cleanup of their own.
 */
#include "Encrypt/KeyExchange/VkCrypto.h"

#include "Encrypt/MessageModifierKey.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

namespace Ostrel::Flumen::VkCrypto {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct EncoderFree {
    void operator()(OSSL_ENCODER_CTX* p) const { OSSL_ENCODER_CTX_free(p); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// PEM of one part of a key in the key type's own structure ("type-specific":
// PKCS #1 for RSA, SEC1 for EC keys) or SubjectPublicKeyInfo.
bool writePem(EVP_PKEY* key, int selection, const char* structure, std::string& pem, std::string& error)
{
    std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> encoder(
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", structure, nullptr));
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        error = "BIO_new failed";
        return false;
    }
    // A context can come back non-null although no encoder fits the requested structure, so the
    // count is checked as well.
    if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
        OSSL_ENCODER_to_bio(encoder.get(), bio.get()) != 1) {
        error = "key encoding failed";
        return false;
    }
    char* data = nullptr;
    // data points into the memory BIO's own storage and stays valid only while bio lives.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || !data) {
        error = "key encoding empty";
        return false;
    }
    pem.assign(data, size_t(length));
    // For EVP_PKEY_KEYPAIR this storage holds the unencrypted private key, so it is wiped before
    // BIO_free releases it. The copy must come first, or pem would receive zeros.
    OPENSSL_cleanse(data, size_t(length));
    return true;
}

} // namespace

// The private half is written only after the public half succeeded, so a false return can leave
// publicPem filled. Callers must check the result before using either text.
bool generateKeyPair(KeyPair kind, std::string& publicPem, std::string& privatePem, std::string& error)
{
    Pkey key;
    if (kind == keyPairSm2) {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        if (!key) {
            error = "EC_KEY_new_by_curve_name(sm2) failed";
            return false;
        }
        return writePem(key.get(), EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo", publicPem, error) &&
               writePem(key.get(), EVP_PKEY_KEYPAIR, "type-specific", privatePem, error);
    }
    if (kind == keyPairRsa2048) {
        // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t; a plain int argument
        // would not match what it fetches.
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
        if (!key) {
            error = "RSA_new failed";
            return false;
        }
        return writePem(key.get(), EVP_PKEY_PUBLIC_KEY, "type-specific", publicPem, error) &&
               writePem(key.get(), EVP_PKEY_KEYPAIR, "type-specific", privatePem, error);
    }
    error = "unknown key pair";
    return false;
}

// Decrypts into a private buffer and copies to out only once the length is known to fit. On every
// failure outLen is 0 and out is untouched.
bool decryptWithPrivateKey(KeyPair kind, const std::string& privatePem, const uint8_t* in, size_t inLen,
                           uint8_t* out, size_t outMax, size_t& outLen, std::string& error)
{
    outLen = 0;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(privatePem.data(), int(privatePem.size())));
    if (!bio) {
        error = "BIO_new_mem_buf failed";
        return false;
    }
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        error = "PEM_read_bio_PrivateKey failed";
        return false;
    }
    // A PEM private key of any type parses above, including EC keys on other curves, so the type
    // is checked by name.
    if (kind == keyPairSm2 && !EVP_PKEY_is_a(key.get(), "SM2")) {
        error = "not an SM2 key";
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx) {
        error = "EVP_PKEY_CTX_new failed";
        return false;
    }
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1) {
        error = "EVP_PKEY_decrypt_init failed";
        return false;
    }
    // This call also fails for a key that is not RSA, which does the job of the SM2 name check
    // above.
    if (kind == keyPairRsa2048 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        error = "RSA padding refused";
        return false;
    }
    size_t needed = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &needed, in, inLen) != 1) {
        error = "EVP_PKEY_decrypt failed";
        return false;
    }
    // OpenSSL asks for room up to the ciphertext size; decrypt into that
    // and keep only what fits the caller's buffer.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[needed ? needed : 1]);
    // Goes in as the buffer's capacity and comes out as the real length: a 2048-bit RSA key can
    // turn 256 into 16.
    size_t written = needed;
    if (EVP_PKEY_decrypt(ctx.get(), buffer.get(), &written, in, inLen) != 1) {
        // The full capacity is wiped on each path from here on, because delete[] returns memory to
        // the heap without clearing it.
        OPENSSL_cleanse(buffer.get(), needed);
        error = "EVP_PKEY_decrypt failed";
        return false;
    }
    if (written > outMax) {
        OPENSSL_cleanse(buffer.get(), needed);
        error = "decrypted key too long";
        return false;
    }
    std::copy(buffer.get(), buffer.get() + written, out);
    OPENSSL_cleanse(buffer.get(), needed);
    outLen = written;
    return true;
}

const uint8_t* unwrapIv() { return MessageKey::iv(); }

// out needs room for inLen bytes. OFB carries no check value, so true means that the cipher ran,
// not that the key was the right one.
bool decryptOfb(bool sm4, const uint8_t* key, const uint8_t* in, size_t inLen, uint8_t* out, std::string& error)
{
    // The EVP calls count in int; a larger size would change its value in the cast below.
    if (inLen > size_t(INT_MAX)) {
        error = "input too long";
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        error = "EVP_CIPHER_CTX_new failed";
        return false;
    }
    if (EVP_DecryptInit_ex(ctx.get(), sm4 ? EVP_sm4_ofb() : EVP_aes_256_ofb(), nullptr, key, unwrapIv()) != 1) {
        error = sm4 ? "EVP_DecryptInit_ex failed" : "set decrypt key failed";
        return false;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int written = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &written, in, int(inLen)) != 1) {
        error = "EVP_DecryptUpdate failed";
        return false;
    }
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &tail) != 1) {
        error = "EVP_DecryptFinal_ex failed";
        return false;
    }
    // A stream mode gives one byte out for each byte in, so 100 bytes must come back as 100, with
    // tail at 0.
    if (size_t(written + tail) != inLen) {
        error = "unexpected output length";
        return false;
    }
    return true;
}

} // namespace Ostrel::Flumen::VkCrypto
