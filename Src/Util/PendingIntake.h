#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// Defaults every listener's waiting table shares: a first request (and a TLS
// handshake) must be complete this long after accept, whatever trickles in,
// and one peer address may hold this many of the waiting places.
namespace PendingIntakeDefaults {
inline constexpr int32_t firstRequestSeconds = 5;
inline constexpr int32_t maxPendingPerAddress = 32;
// Sessions one peer address may hold (a camera's recorder and viewers).
inline constexpr int32_t maxSessionsPerAddress = 256;
// A first-request deadline outside this range is refused by the settings.
inline constexpr int32_t minSeconds = 1;
inline constexpr int32_t maxSeconds = 3600;
} // namespace PendingIntakeDefaults

// The bookkeeping of connections that wait for their first request: when
// each was accepted, its peer address, whether it has shown it is slow. It
// holds no socket: each server keeps its own table of what it reads and asks
// this one who may enter, who must make room and who is past the deadline.
// Not locked: the owner calls it under the mutex of its own table.
class FLUMEN_INTERNAL CPendingIntake {
public:
    // A waiting connection is the first to make room for a newer one once it
    // has shown it is slow: part of a request arrived, or nothing for this long.
    static constexpr uint64_t silentEvictableMs = 1000;

    struct Limits {
        long total = -1;      // negative: no cap of this table's own
        long perAddress = PendingIntakeDefaults::maxPendingPerAddress;
        uint64_t deadlineMs = static_cast<uint64_t>(PendingIntakeDefaults::firstRequestSeconds) * 1000;
    };
    struct Admission {
        bool admitted = false;
        // A slow waiting connection the owner must drop to make the room (-1: none).
        int evicted = -1;
    };

    // Takes fd in. When the table (or its address's share) is full, an older
    // one gives way: the oldest slow one, else the oldest; only a cap of 0
    // (or an address whose share is 0) refuses.
    Admission admit(int fd, const std::string& address, uint64_t nowMs, const Limits& limits);
    // Bytes arrived on fd and did not complete its request.
    void notePartial(int fd);
    void erase(int fd);
    bool contains(int fd) const;
    // The connections past their deadline (still listed: the owner drops
    // each and erases it).
    std::vector<int> expired(uint64_t nowMs) const;
    // Milliseconds until fd's deadline (0 when past or unknown).
    uint64_t remainingMs(int fd, uint64_t nowMs) const;
    size_t size() const { return m_entries.size(); }
    size_t countOf(const std::string& address) const;

private:
    struct Entry {
        std::string address;
        uint64_t acceptedMs = 0;
        uint64_t deadlineMs = 0;
        bool partial = false;
    };
    // The entry to drop for a newcomer (of address, when given): the oldest
    // slow one, else the oldest; -1 when there is none.
    int oldestEvictable(const std::string* address, uint64_t nowMs) const;

    std::map<int, Entry> m_entries;
    std::map<std::string, long> m_perAddress;
};

// The peer's address as text ("" when the socket has none): the key of the
// per-address caps.
FLUMEN_INTERNAL std::string peerAddressOf(Tessel::CSock& sock);
// Monotonic milliseconds, the clock of the deadlines.
FLUMEN_INTERNAL uint64_t pendingIntakeNowMs();

} // namespace Ostrel::Flumen
