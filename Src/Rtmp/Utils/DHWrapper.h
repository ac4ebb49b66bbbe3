#pragma once

#include "Flumen/Export.h"

#include <cstdint>

typedef struct evp_pkey_st EVP_PKEY;

namespace Ostrel::Flumen {

// Diffie-Hellman on the 1024-bit MODP group (generator 2) for the digest
// handshake: a key pair, its public key as a big-endian field, and the
// secret shared with a peer's public key. Every failure logs and gives false.
class FLUMEN_INTERNAL DHWrapper {
public:
    explicit DHWrapper(int32_t bitCount = 1024);
    virtual ~DHWrapper();
    DHWrapper(const DHWrapper&) = delete;
    DHWrapper& operator=(const DHWrapper&) = delete;

    bool Initialize();
    // Writes the public key right-aligned in `length` bytes.
    bool CopyPublicKey(uint8_t* dst, uint32_t length);
    // Refuses a peer key that is not a valid public value of the group.
    bool CreateSharedKey(const uint8_t* peerPublicKey, uint32_t length);
    bool CopySharedKey(uint8_t* dst, uint32_t length);

private:
    void release();

    int32_t _bitCount;
    EVP_PKEY* _pPrivate = nullptr;
    uint8_t* _pSharedKey = nullptr;
    uint32_t _sharedKeyLength = 0;
};

// HMAC-SHA256 of data under key, 32 bytes into out.
FLUMEN_INTERNAL void HMACsha256(const void* data, uint32_t dataLength, const void* key, uint32_t keyLength, void* out);

} // namespace Ostrel::Flumen
