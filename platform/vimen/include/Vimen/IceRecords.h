#pragma once

// Records the peer-to-peer components exchange with their users: fixed
// sizes, little-endian 32-bit integers, NUL-terminated fixed texts.

#include "Fundus/Function.h"

#include <cstddef>
#include <cstdint>

namespace Tessel {
class CSock;
}

namespace Vimen {

namespace CandidateType {
inline constexpr int32_t host = 0;
inline constexpr int32_t srflx = 1;
inline constexpr int32_t prflx = 2;
inline constexpr int32_t relay = 3;
} // namespace CandidateType

namespace CandidateFamily {
inline constexpr int32_t ipv4 = 1;
inline constexpr int32_t other = 2;
} // namespace CandidateFamily

namespace CandidateTransport {
inline constexpr int32_t udp = 0;
inline constexpr int32_t tcp = 1;
} // namespace CandidateTransport

struct IceCandidateEntry {
    int32_t type;
    uint32_t priority;
    char address[256];
    int32_t port;
    int32_t family;
    int32_t transport;
    char relatedAddress[256];
    int32_t relatedPort;
    uint8_t unused[8];
};
static_assert(sizeof(IceCandidateEntry) == 544);

inline constexpr int maxCandidates = 16;

struct IceCandidateSet {
    int32_t count;
    IceCandidateEntry entries[maxCandidates];
    char ufrag[256];
    char password[256];
};
static_assert(sizeof(IceCandidateSet) == 9220);
static_assert(offsetof(IceCandidateSet, ufrag) == 8708 && offsetof(IceCandidateSet, password) == 8964);

struct IceServerAddress {
    uint8_t unused[16];
    char text[128];
    char address[256];
    int32_t port;
    char text2[256];
};
static_assert(sizeof(IceServerAddress) == 660 && offsetof(IceServerAddress, port) == 400);

// (success, request or task id, first entry, second entry, socket)
using IceResultProc =
    Fundus::TFunction5<void, bool, uint64_t, IceCandidateEntry*, IceCandidateEntry*, Tessel::CSock*>;

struct IceCallbackRecord {
    uint32_t unused;
    uint32_t padding;
    IceResultProc proc;
    uint8_t unused2[256];
};
static_assert(sizeof(IceCallbackRecord) == 296 && offsetof(IceCallbackRecord, proc) == 8);

struct IceBindRecord {
    char address[256];
    int32_t port;
    int32_t one;
    int32_t zero;
};
static_assert(sizeof(IceBindRecord) == 268);

struct IceAgentInitRecord {
    IceServerAddress server;
    uint32_t unused;
    uint8_t unused2[256];
};
static_assert(sizeof(IceAgentInitRecord) == 920);

} // namespace Vimen
