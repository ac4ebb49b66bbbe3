#pragma once

#include <cstddef>
#include <cstdint>

namespace Corsa {

// SRTP key record of one track, passed by address with its size (376).
struct SrtpKeyConfig {
    int32_t trackIndex;     // @0
    int32_t encryptType;    // @4   0 none, 1 AES_CM_128_HMAC_SHA1_80, other AES_CM_128_HMAC_SHA1_32
    uint8_t key[128];       // @8   master key + salt
    int32_t keyLen;         // @136 30 for AES_CM_128 (DTLS-SRTP)
    uint8_t reserved0[44];  // @140
    uint8_t kv[32];         // @184 key verification value
    int32_t kvLen;          // @216
    uint32_t ssrc;          // @220
    uint32_t roc;           // @224
    int32_t payloadType;    // @228
    uint8_t reserved1[144]; // @232
};

static_assert(sizeof(SrtpKeyConfig) == 376);
static_assert(offsetof(SrtpKeyConfig, keyLen) == 136);
static_assert(offsetof(SrtpKeyConfig, kv) == 184);
static_assert(offsetof(SrtpKeyConfig, kvLen) == 216);
static_assert(offsetof(SrtpKeyConfig, ssrc) == 220);
static_assert(offsetof(SrtpKeyConfig, roc) == 224);
static_assert(offsetof(SrtpKeyConfig, payloadType) == 228);

enum SrtpEncryptType : int {
    srtpNone = 0,
    srtpAesCm128HmacSha1_80 = 1,
    srtpAesCm128HmacSha1_32 = 2,
};

} // namespace Corsa
