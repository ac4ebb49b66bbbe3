#pragma once
// MIKEY-1 pseudo-random function and key derivation (RFC 3830 4.1.2 - 4.1.4).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Corsa::CryptoDetail {

// PRF(inkey, label) truncated to outLen bytes: inkey in 256-bit pieces, each
// expanded by P_SHA1 (HMAC-SHA1 over A_i || label, A_0 = label, A_i =
// HMAC(s, A_{i-1})), the expansions xored.
std::vector<uint8_t> mikeyPrf(std::span<const uint8_t> inkey, std::span<const uint8_t> label, size_t outLen);

// Label constant || cs_id || CSB ID || RAND (all big-endian).
std::vector<uint8_t> mikeyLabel(uint32_t constant, uint8_t csId, uint32_t csbId, std::span<const uint8_t> rand);

// Constants of RFC 3830: traffic-encrypting key from the TGK, and the
// envelope keys derived from the pre-shared key (cs_id 0xFF).
constexpr uint32_t kMikeyTekConstant = 0x2AD01C64;
constexpr uint32_t kMikeyEncrKeyConstant = 0x150533E1;
constexpr uint32_t kMikeyAuthKeyConstant = 0x2D22AC75;
constexpr uint32_t kMikeySaltKeyConstant = 0x29B88916;
constexpr uint8_t kMikeyEnvelopeCsId = 0xFF;

}  // namespace Corsa::CryptoDetail
