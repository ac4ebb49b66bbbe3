#pragma once
// Length-preserving ciphers used by the frame ciphers (OpenSSL EVP). A stream
// mode needs no padding, so a frame keeps its size and an encrypted range can
// start and end anywhere in the payload.

#include <cstddef>
#include <cstdint>

namespace Corsa::CryptoDetail {

enum class StreamAlg { Aes128Ofb, Aes192Ofb, Aes256Ofb, Des3Ofb, Sm4Ofb, Aes128Ctr };

size_t streamKeyLength(StreamAlg alg);
size_t streamIvLength(StreamAlg alg);

// Transforms `data` in place; the same call encrypts and decrypts.
bool streamTransform(StreamAlg alg, const uint8_t* key, const uint8_t* iv, uint8_t* data, size_t len);

// Bytes from the OS CSPRNG (through OpenSSL's RAND_bytes).
bool secureRandom(void* out, size_t len);

// Overwrites key material so that it does not linger on the stack or heap.
void secureWipe(void* p, size_t len);

}  // namespace Corsa::CryptoDetail
