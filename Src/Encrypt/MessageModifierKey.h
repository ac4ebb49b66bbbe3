#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Key and cipher of the "#" message envelopes.
namespace MessageKey {

constexpr size_t keySize = 32;
constexpr size_t saltSize = 2;
constexpr int iterations = 2000;

// The pass phrase setting (the default is the one deployed peers share).
FLUMEN_INTERNAL bool setPassPhrase(const std::string& passPhrase);
FLUMEN_INTERNAL std::string passPhrase();

// PBKDF2-HMAC-SHA-256 over the upper-case hexadecimal MD5 of the pass
// phrase, with the 2-byte salt, 2000 iterations, 32 bytes; key untouched on
// failure.
FLUMEN_INTERNAL bool derive(const uint8_t salt[saltSize], uint8_t key[keySize]);

// The fixed initialisation vector of every envelope.
FLUMEN_INTERNAL const uint8_t* iv();

// AES-256-OFB from the start of the vector: encryption and decryption alike.
FLUMEN_INTERNAL bool crypt(const uint8_t key[keySize], const uint8_t* in, size_t length, uint8_t* out);

} // namespace MessageKey

} // namespace Ostrel::Flumen
