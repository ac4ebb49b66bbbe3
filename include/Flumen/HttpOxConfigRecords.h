#pragma once
// Plain records of the private HTTP server's setConfig / getConfig ids
// (httpOxServerConfig in IHttpOxSvr.h). Sizes are part of the interface.

#include "Corsa/Crypto/AesEncrypt.h"

#include <cstddef>
#include <cstdint>

namespace Ostrel::Flumen {

// id 3: ZLV frame encryption ("&encrypt=2"), 312 bytes.
struct HttpOxZLVEncryptConfig {
    uint32_t enctype = Corsa::cipherAes;    // Corsa::RecordCipher: cipherAes .. cipherAes256Ofb
    uint32_t mediatype = Corsa::selectNone; // Corsa::FrameSelection
    uint32_t offset = 0;
    uint32_t encLen = 0;
    char encKey[256] = {};
    uint32_t keyLen = 0;
    bool checkpwd = false;
    uint8_t reserved[32] = {};
};
static_assert(sizeof(HttpOxZLVEncryptConfig) == 312);

// id 4: connection limits, 40 bytes (-1 = no limit).
struct HttpOxMaxConnsConfig {
    int32_t sessions = 20;
    int32_t p2p = -1;
    int32_t reserved[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
static_assert(sizeof(HttpOxMaxConnsConfig) == 40);

// Bits of HttpOxStreamDebugConfig::eventmask.
namespace HttpOxEventMask {
inline constexpr uint32_t startSuccess = 1;
inline constexpr uint32_t disconnect = 2;
inline constexpr uint32_t startFail = 4;
inline constexpr uint32_t lostFrame = 8;
inline constexpr uint32_t frameDelay = 16;
inline constexpr uint32_t seekTimeout = 32;
} // namespace HttpOxEventMask

// id 8: stream-event reports, 80 bytes.
struct HttpOxStreamDebugConfig {
    uint32_t eventmask = 0;
    uint32_t lostFrameReportTime = 60;   // s
    uint32_t delayReportTime = 60;       // s
    uint32_t videoDelayThreshold = 1000; // ms
    uint32_t streamTimeoutThreshold = 5000; // ms
    uint32_t audioDelayThreshold = 200;  // ms
    uint32_t reserved[6] = {};
    uint64_t reserved64[4] = {};
};
static_assert(sizeof(HttpOxStreamDebugConfig) == 80);

// id 9: stream encryption version 3 ("encrypt=3"), 340 bytes.
struct HttpOxOXEncrypt3Config {
    uint32_t enctype = Corsa::cipherUnset;  // Corsa::RecordCipher; only cipherAes256Ofb turns it on
    uint32_t strategy = Corsa::selectNone;  // Corsa::FrameSelection
    uint32_t offset = 0;
    uint32_t encLen = 0;
    char encKey[256] = {};
    uint32_t keyLen = 0;
    uint8_t reserved[64] = {};
};
static_assert(sizeof(HttpOxOXEncrypt3Config) == 340);

// id 10: stream encryption version 4 ("encrypt=4"), 80 bytes.
struct HttpOxOXEncrypt4Config {
    uint32_t enctype = Corsa::cipherSm4Ofb;
    uint32_t strategy = Corsa::selectAllButInterFrames; // Corsa::FrameSelection
    uint32_t offset = 0;
    uint32_t encLen = 256;
    uint8_t reserved[64] = {};
};
static_assert(sizeof(HttpOxOXEncrypt4Config) == 80);

// Bits of HttpOxStreamControlStrategy::mask.
namespace HttpOxStreamControlMask {
inline constexpr uint64_t quickStart = 1;
inline constexpr uint64_t streamSwitch = 2;
} // namespace HttpOxStreamControlMask

// id 11: quick start and stream switching, 120 bytes. The stored default has
// adapttype 0; a record made by this constructor has adapttype 1.
struct HttpOxStreamControlStrategy {
    uint32_t adapttype = 1;
    uint64_t mask = HttpOxStreamControlMask::streamSwitch;
    uint32_t quickduration = 1000; // ms
    uint8_t reserved[64] = {};
    uint64_t reserved64[4] = {};
};
static_assert(sizeof(HttpOxStreamControlStrategy) == 120);

// Bits of id 16 (media cache switch), by the session's packing.
namespace HttpOxMediaCache {
inline constexpr uint32_t privateFrames = 1;
inline constexpr uint32_t rtp = 4;
} // namespace HttpOxMediaCache

// id 17: Digest options, 56 bytes.
struct HttpOxDigestAuthConfig {
    uint8_t getAuthorityCaps = 0;
    uint32_t reserved[4] = {};
    uint64_t reserved64[4] = {};
};
static_assert(sizeof(HttpOxDigestAuthConfig) == 56);

// id 18 values.
namespace HttpOxUdpSendStrategy {
inline constexpr uint32_t normal = 0;
inline constexpr uint32_t shaped = 1;
} // namespace HttpOxUdpSendStrategy

// id 23: which stream kinds count their bytes, 40 bytes.
struct HttpOxMediaFlowCalcConfig {
    uint8_t live_enable = 0;
    uint8_t vod_enable = 0;
    uint8_t talk_enable = 0;
    uint64_t reserved64[4] = {};
};
static_assert(sizeof(HttpOxMediaFlowCalcConfig) == 40);

// id 24: the sending policy of shaped UDP sending, 100 bytes.
struct HttpOxSendPolicyConfig {
    uint32_t policy = 1;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t packetBytes = 8192;
    uint32_t value4 = 0;
    uint8_t reserved[80] = {};
};
static_assert(sizeof(HttpOxSendPolicyConfig) == 100);

} // namespace Ostrel::Flumen
