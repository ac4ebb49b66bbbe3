#pragma once

// The little of STUN (RFC 5389 / 8445) the components speak: binding
// requests and responses with MESSAGE-INTEGRITY and FINGERPRINT.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr_storage;

namespace Vimen::Stun {

inline constexpr uint16_t bindingRequest = 0x0001;
inline constexpr uint16_t bindingSuccess = 0x0101;
inline constexpr uint16_t bindingError = 0x0111;
inline constexpr uint16_t attrUsername = 0x0006;
inline constexpr uint16_t attrIntegrity = 0x0008;
inline constexpr uint16_t attrErrorCode = 0x0009;
inline constexpr uint16_t attrXorMapped = 0x0020;
inline constexpr uint16_t attrPriority = 0x0024;
inline constexpr uint16_t attrUseCandidate = 0x0025;
inline constexpr uint16_t attrFingerprint = 0x8028;
inline constexpr uint16_t attrControlled = 0x8029;
inline constexpr uint16_t attrControlling = 0x802A;

// ERROR-CODE values.
inline constexpr int errorRoleConflict = 487;

struct Attribute {
    uint16_t type;
    std::string value;
};

struct Message {
    uint16_t type = 0;
    std::string transactionId;
    std::vector<Attribute> attributes;
    // Offset of MESSAGE-INTEGRITY in the parsed bytes, -1 without one.
    int integrityOffset = -1;

    const std::string* find(uint16_t attr) const;
};

// Random bytes from the kernel's CSPRNG: the threads of our components
// then hold no per-thread generator state of the crypto library.
void randomBytes(void* out, size_t size);
std::string newTransactionId();
// Header, attributes, then MESSAGE-INTEGRITY (with a key) and FINGERPRINT.
std::string encode(const Message& message, const std::string* integrityKey);
// Well-formed STUN with a correct FINGERPRINT when it carries one; with a
// key, also a correct MESSAGE-INTEGRITY. False otherwise.
bool decode(const std::string& bytes, Message& out, const std::string* integrityKey);
// ERROR-CODE value for a code (300..699) and back (-1 when malformed).
std::string errorCode(int code, const std::string& reason);
int readErrorCode(const std::string& value);
// The 64-bit tie-breaker of ICE-CONTROLLING / ICE-CONTROLLED (0 when short).
uint64_t readTieBreaker(const std::string& value);
// XOR-MAPPED-ADDRESS value for a sockaddr and back.
std::string xorAddress(const sockaddr_storage& addr, const std::string& transactionId);
bool readXorAddress(const std::string& value, const std::string& transactionId, std::string& ip, int& port);

} // namespace Vimen::Stun
