#pragma once

#include <cstddef>
#include <cstdint>

namespace Corsa {

// Uniform values from the operating system's cryptographic generator; used
// for SSRCs, cookies, nonces and session ids, so never a seeded PRNG.
uint16_t random_uint16();
uint32_t random_uint32();
// Fills buf; false only when the generator fails (buf is then zeroed).
bool random_bytes(void* buf, size_t len);

} // namespace Corsa
