/*
 * Keeps one side of a Diffie-Hellman exchange in an OpenSSL key object and adds a one-shot keyed
 * hash. Initialize has to succeed first, because the copy and derive methods refuse to work while
 * _pPrivate is null. CreateSharedKey then turns the peer's public value into a heap buffer owned
 * by the object, and CopySharedKey hands out its bytes. Calling Initialize again drops both the
 * key pair and the secret, so the public key must be sent anew.
 */
#include "Rtmp/Utils/DHWrapper.h"

#include "FlumenLog.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// RFC 2409, second Oakley group.
const char* const p1024 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

// 1024 bits / 8 = 128 bytes, the exact size CopySharedKey demands of both the stored secret and
// the destination.
constexpr uint32_t keyBytes = 128;

// A key of the group from its parameters, with an optional public value.
EVP_PKEY* makeGroupKey(const BIGNUM* publicValue)
{
    // Whatever step fails, the one cleanup block below can run, since the OpenSSL free calls
    // accept null. BN_hex2bn allocates p itself because it is handed a null pointer.
    BIGNUM* p = nullptr;
    BIGNUM* g = BN_new();
    EVP_PKEY* key = nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (build && g && ctx && BN_hex2bn(&p, p1024) && BN_set_word(g, 2) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_P, p) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_G, g) &&
        (!publicValue || OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PUB_KEY, publicValue)) &&
        (params = OSSL_PARAM_BLD_to_param(build)) != nullptr && EVP_PKEY_fromdata_init(ctx) > 0) {
        // With a public value the result can act as a peer in a derivation; without one it holds
        // only p and g and serves as the template for key generation.
        if (EVP_PKEY_fromdata(ctx, &key, publicValue ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS, params) <= 0)
            key = nullptr;
    }
    // The builder refers to the big numbers until OSSL_PARAM_BLD_to_param has run, so p and g may
    // be freed only after the chain above. The finished key has its own copies.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    EVP_PKEY_CTX_free(ctx);
    BN_free(p);
    BN_free(g);
    return key;
}

} // namespace

DHWrapper::DHWrapper(int32_t bitCount) : _bitCount(bitCount) {}

DHWrapper::~DHWrapper() { release(); }

void DHWrapper::release()
{
    EVP_PKEY_free(_pPrivate);
    _pPrivate = nullptr;
    if (_pSharedKey) {
        // The secret is wiped before its memory goes back to the heap. This needs the old length,
        // so _sharedKeyLength is reset only afterwards.
        OPENSSL_cleanse(_pSharedKey, _sharedKeyLength);
        delete[] _pSharedKey;
    }
    _pSharedKey = nullptr;
    _sharedKeyLength = 0;
}

bool DHWrapper::Initialize()
{
    // Leaves _pPrivate null, which makes EVP_PKEY_keygen allocate a new key instead of reusing an
    // old one.
    release();
    // The handshake's group is the 1024-bit one; no other size is known.
    EVP_PKEY* params = _bitCount == 1024 ? makeGroupKey(nullptr) : nullptr;
    // Reached for an unsupported bit count as well as for a failure inside makeGroupKey.
    if (!params) {
        FLUMEN_LOG(logError, "[%p], Unable to parse P1024", static_cast<void*>(this));
        return false;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_keygen(ctx, &_pPrivate) > 0;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(params);
    if (!ok) {
        FLUMEN_LOG(logError, "[%p], Unable to generate public/private keys", static_cast<void*>(this));
        release();
        return false;
    }
    return true;
}

// Asks the key for its public value as a number and pads it on the left. With length 128, a value
// that needs only 127 bytes gets one leading zero byte; a value longer than the field fails.
bool DHWrapper::CopyPublicKey(uint8_t* dst, uint32_t length)
{
    if (!_pPrivate) {
        FLUMEN_LOG(logError, "[%p], PrivateWrapper not initialized", static_cast<void*>(this));
        return false;
    }
    BIGNUM* pub = nullptr;
    bool ok = dst && EVP_PKEY_get_bn_param(_pPrivate, OSSL_PKEY_PARAM_PUB_KEY, &pub) > 0 &&
              static_cast<uint32_t>(BN_num_bytes(pub)) <= length &&
              BN_bn2binpad(pub, dst, static_cast<int>(length)) == static_cast<int>(length);
    BN_free(pub);
    if (!ok)
        FLUMEN_LOG(logError, "[%p], CopyPublicKey failed due to either invalid state or invalid call",
                   static_cast<void*>(this));
    return ok;
}

// Works once for each Initialize: a second call is refused while a secret is stored, so an agreed
// key is never replaced silently.
bool DHWrapper::CreateSharedKey(const uint8_t* peerPublicKey, uint32_t length)
{
    if (!_pPrivate) {
        FLUMEN_LOG(logError, "[%p], PrivateWrapper not initialized", static_cast<void*>(this));
        return false;
    }
    if (_pSharedKey) {
        FLUMEN_LOG(logError, "[%p], Shared key already computed", static_cast<void*>(this));
        return false;
    }
    // For a DH key this is the byte length of the prime, 128 here, and so the largest secret that
    // can come out.
    const int size = EVP_PKEY_get_size(_pPrivate);
    if (size <= 0 || size > 1024) {
        FLUMEN_LOG(logError, "[%p], Unable to get shared key size in bytes", static_cast<void*>(this));
        return false;
    }
    BIGNUM* value = peerPublicKey ? BN_bin2bn(peerPublicKey, static_cast<int>(length), nullptr) : nullptr;
    EVP_PKEY* peer = value ? makeGroupKey(value) : nullptr;
    // The peer key no longer needs this number, so it is freed whether or not makeGroupKey
    // succeeded.
    BN_free(value);
    if (!peer) {
        FLUMEN_LOG(logError, "[%p], Unable to get the peer public key", static_cast<void*>(this));
        return false;
    }
    auto* secret = new uint8_t[static_cast<size_t>(size)]();
    // Goes into the derive call as the buffer's capacity and comes back as the number of bytes
    // written. Padding is switched on below so that leading zeros stay; without it a secret with a
    // zero top byte would be 127 bytes long and CopySharedKey would reject it.
    size_t secretLength = static_cast<size_t>(size);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, _pPrivate, nullptr);
    // The peer check refuses 0, 1, p - 1 and values outside the group.
    bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_dh_pad(ctx, 1) > 0 &&
              EVP_PKEY_derive_set_peer_ex(ctx, peer, 1) > 0 && EVP_PKEY_derive(ctx, secret, &secretLength) > 0;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    if (!ok) {
        FLUMEN_LOG(logError, "[%p], Unable to compute the shared key", static_cast<void*>(this));
        OPENSSL_cleanse(secret, static_cast<size_t>(size));
        delete[] secret;
        return false;
    }
    // Ownership passes to the object only on success; release wipes and frees the buffer later.
    _pSharedKey = secret;
    _sharedKeyLength = static_cast<uint32_t>(secretLength);
    return true;
}

bool DHWrapper::CopySharedKey(uint8_t* dst, uint32_t length)
{
    if (!_pPrivate || !_pSharedKey || !dst) {
        FLUMEN_LOG(logError, "[%p], args invalid, _pPrivate:%p, _pSharedKey:%p, pDst:%p \n", static_cast<void*>(this),
                   static_cast<void*>(_pPrivate), static_cast<void*>(_pSharedKey), static_cast<void*>(dst));
        return false;
    }
    if (_sharedKeyLength != keyBytes || length != keyBytes) {
        FLUMEN_LOG(logError, "[%p], Destination has different size", static_cast<void*>(this));
        return false;
    }
    std::memcpy(dst, _pSharedKey, keyBytes);
    return true;
}

void HMACsha256(const void* data, uint32_t dataLength, const void* key, uint32_t keyLength, void* out)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // A writable array, since the parameter constructor takes a non-const pointer. The size 0
    // passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    size_t written = 0;
    bool ok = ctx && EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), keyLength, params) > 0 &&
              EVP_MAC_update(ctx, static_cast<const unsigned char*>(data), dataLength) > 0 &&
              EVP_MAC_final(ctx, static_cast<unsigned char*>(out), &written, 32) > 0;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    // The function returns nothing, so a failure shows only in the log; out must have room for the
    // full 32 bytes.
    if (!ok || written != 32)
        FLUMEN_LOG(logError, "invalid digestLen:%u \n", static_cast<unsigned>(written));
}

} // namespace Ostrel::Flumen
