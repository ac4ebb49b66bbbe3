#pragma once
// MIKEY messages of the pre-shared-key method (RFC 3830): the initiator's
// I_MESSAGE = HDR, T, RAND, [SP], KEMAC and the responder's verification
// message HDR, T, V. Without a pre-shared key the KEMAC is sent with the NULL
// encryption and NULL MAC algorithms (the key in the clear; the channel that
// carries the SDP must protect it).

#include "Corsa/Crypto/Mikey.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Corsa::CryptoDetail {

namespace MikeyPayload {
constexpr uint8_t last = 0, kemac = 1, t = 5, id = 6, v = 9, sp = 10, rand = 11, keyData = 20, generalExt = 21;
}
namespace MikeyDataType {
constexpr uint8_t pskInit = 0, pskResp = 1;
}

struct MikeyCsEntry {
    uint8_t policy = 0;
    uint32_t ssrc = 0;
    uint32_t roc = 0;
};

struct MikeyKeyData {
    uint8_t type = MikeyKeyDataType::tgkSalt;
    uint8_t kvType = MikeyKeyValidity::null;
    std::vector<uint8_t> key;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> kv;  // the KV field as carried (its length bytes included)
};

struct MikeyPolicyParam {
    uint8_t type = 0;
    std::vector<uint8_t> value;
};

struct MikeyInitMessage {
    uint32_t csbId = 0;
    bool verify = false;
    std::vector<MikeyCsEntry> cs;
    uint64_t timestamp = 0;  // NTP-UTC
    std::vector<uint8_t> rand;
    bool hasPolicy = false;
    uint8_t policyNo = 0;
    uint8_t protType = 0;
    std::vector<MikeyPolicyParam> policy;
    MikeyKeyData key;
};

// The SRTP policy offered with AES_CM_128_HMAC_SHA1_80.
std::vector<MikeyPolicyParam> mikeySrtpPolicy();

// Encodes the I_MESSAGE; `psk` empty selects NULL encryption and MAC.
bool buildMikeyInit(const MikeyInitMessage& msg, std::span<const uint8_t> psk, std::vector<uint8_t>& out);

// Decodes and authenticates an I_MESSAGE. With a pre-shared key the KEMAC
// must be AES-CM-128 encrypted and carry a valid HMAC-SHA-1; without one it
// must use the NULL algorithms. `error` names the reason of a refusal.
bool parseMikeyInit(std::span<const uint8_t> bytes, std::span<const uint8_t> psk, MikeyInitMessage& msg,
                    std::string& error);

// The verification message answering `init`.
bool buildMikeyResponse(const MikeyInitMessage& init, std::span<const uint8_t> psk, uint64_t timestamp,
                        std::vector<uint8_t>& out);

// Current time as a 64-bit NTP timestamp.
uint64_t mikeyNtpNow();

}  // namespace Corsa::CryptoDetail
