#pragma once

#include <cstddef>
#include <cstdint>

namespace Ostrel::Flumen {

// Frame-encryption settings of the RTSP service, one record per scheme. The
// host stores them through the service's setConfig; the stream modifiers
// copy them when a stream starts.

// MIKEY frame encryption ("&encrypt=1"), 1044 bytes.
struct PWQTEncryptConfig {
    uint32_t Level;            // 0 none, 1/2 key frames, 3 all but P/B/2, 4 reads as 2
    uint32_t Alg;
    uint32_t keyType;          // key-exchange type; 3 = no stream encryption
    char psk[1024];            // pre-shared key text
    uint32_t psklen;
    uint32_t dataUnvarnished;  // first byte set: clients take the stream as it is
};
static_assert(sizeof(PWQTEncryptConfig) == 1044);

// Values of PWQTEncryptConfig::Level: which frames the MIKEY scheme encrypts.
namespace PwqtLevel {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t keyFrames = 1;
inline constexpr uint32_t keyFramesToo = 2;   // the same frames as keyFrames
inline constexpr uint32_t allButInter = 3;    // all but 'P', 'B' and type 2, audio included
inline constexpr uint32_t legacyKeyFrames = 4; // read as keyFramesToo; the service's initial level
} // namespace PwqtLevel

// Values of PWQTEncryptConfig::keyType and ::Alg this code reads or sets.
namespace PwqtKeyType {
inline constexpr uint32_t noStreamEncryption = 3; // the service's initial key type
} // namespace PwqtKeyType
namespace PwqtAlg {
inline constexpr uint32_t initial = 6; // kept and reported, never read
} // namespace PwqtAlg

// Configured ZLV encryption ("&encrypt=2"), 276 bytes.
struct ZLVEncryptConfig {
    uint32_t enctype;
    uint32_t mediatype;        // frame selection 0..4
    uint32_t offset;           // low 16 bits used
    uint32_t encLen;
    char encKey[256];
    uint32_t keyLen;
};
static_assert(sizeof(ZLVEncryptConfig) == 276);

// Version 3 ("&encrypt=3"), 340 bytes; also the record of the modifier's init(record, length).
struct OXEncrypt3Config {
    uint32_t enctype;          // 3 = AES-256-OFB (the only one version 3 turns on)
    uint32_t strategy;         // frame selection 0..4
    uint32_t offset;
    uint32_t encLen;
    char encKey[256];
    uint32_t keyLen;
    char base64key[64];
};
static_assert(sizeof(OXEncrypt3Config) == 340);

// Version 4 ("&encrypt=4"), 80 bytes; also the record of the modifier's init(record, length).
struct OXEncrypt4Config {
    uint32_t enctype;          // 4 = SM4-OFB through the host cipher component
    uint32_t strategy;
    uint32_t offset;
    uint32_t encLen;
    uint8_t reserved[64];
};
static_assert(sizeof(OXEncrypt4Config) == 80);

} // namespace Ostrel::Flumen
