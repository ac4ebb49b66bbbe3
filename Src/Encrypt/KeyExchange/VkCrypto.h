#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen::VkCrypto {

// The OpenSSL side of the video-key exchange. Texts are PEM; `error` names
// the step that failed (never key material).
enum KeyPair : int { keyPairSm2 = 2, keyPairRsa2048 = 3 };

// A fresh key pair: public key (SM2 SubjectPublicKeyInfo with a named curve,
// RSA PKCS #1) and unencrypted private key.
bool generateKeyPair(KeyPair kind, std::string& publicPem, std::string& privatePem, std::string& error);

// SM2 decryption (ASN.1 ciphertext) or RSA PKCS #1 v1.5; out holds at most outMax bytes.
bool decryptWithPrivateKey(KeyPair kind, const std::string& privatePem, const uint8_t* in, size_t inLen,
                           uint8_t* out, size_t outMax, size_t& outLen, std::string& error);

// SM4-OFB (key 16 bytes) or AES-256-OFB (key 32 bytes) from the fixed IV;
// the result has the input's length.
// The fixed IV of the unwrapping (the message envelopes' vector).
FLUMEN_INTERNAL const uint8_t* unwrapIv();

bool decryptOfb(bool sm4, const uint8_t* key, const uint8_t* in, size_t inLen, uint8_t* out, std::string& error);

} // namespace Ostrel::Flumen::VkCrypto
