#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Ostrel::Flumen {

// What the nonce store makes of an answer to one of its nonces.
enum class DigestNonceVerdict : int {
    fresh = 0,           // may go to the login; the use is held for it until settled
    unknown = 1,         // never issued here, or forgotten since
    stale = 2,           // issued here, past its lifetime
    replayed = 3,        // nc not above the highest taken, or used up without a count
    otherAddress = 4,    // issued to, or first used from, another peer address
    otherConnection = 5, // bound to a connection that is not the answering one
};

// One answer to a nonce as the Digest check presents it.
struct DigestNonceUse {
    std::string nonce;
    uint64_t connection = 0; // the answering connection's module
    std::string address;     // the peer address the answer came from
    bool counted = false;    // with qop: nc counts the nonce's uses
    uint64_t nc = 0;
};

// What an admitted use changed, so that a refused login gives it back.
struct DigestNonceHold {
    uint64_t version = 0;
    uint64_t highestNc = 0;
    uint64_t ncsBelow = 0;
    uint64_t connection = 0;
    std::string address;
    bool used = false;
};

// Every Digest nonce of the process and what has been answered with it,
// shared by all servers: a nonce is answered once per nc (with qop; counts
// may come out of order within ncWindow below the highest), or,
// without a count, on the one connection it is bound to and the one it
// was issued to; it is answered only from the address it went to or was
// first used from, and only within its lifetime. The store is bounded, and counts the nonces still
// waiting for an answer (fresh) apart from those a login has used: a peer
// that asks for challenges without end pushes out only its own oldest fresh
// ones, never a login's; logins push out only older used ones, never a
// challenge still to be answered. Past its lifetime a nonce goes first. A
// fresh nonce stays until maxPerAddress later challenges to its address
// (maxFresh to all): a client answers long before. Forgetting a used nonce
// weakens nothing: an answer to a nonce not known here is refused.
// Callers give the time (a monotonic millisecond clock) with every call.
class FLUMEN_INTERNAL CDigestNonces {
public:
    static constexpr size_t maxFresh = 8192;
    static constexpr size_t maxUsed = 8192;
    static constexpr size_t maxNonces = maxFresh + maxUsed;
    static constexpr size_t maxPerAddress = 64;     // fresh ones of one address
    static constexpr size_t maxUsedPerAddress = 64; // used ones of one address
    static constexpr uint64_t ncWindow = 64;        // counts taken out of order

    static CDigestNonces& instance();
    CDigestNonces() = default;

    // A new nonce, the current one of connection; address is the peer it
    // goes to when known (an answer over another connection from that
    // address may then use it once), empty when not.
    void issue(const std::string& nonce, uint64_t connection, const std::string& address, uint64_t now,
               uint64_t lifetimeMs);
    // The connection has replaced the nonce or ended: no more answers
    // without a count on it; a nonce that nobody else may answer goes.
    void retire(const std::string& nonce, uint64_t connection);
    // Whether the answer may go to the login; fresh holds its use (its nc,
    // its connection) until settle() says how the login went.
    DigestNonceVerdict admit(const DigestNonceUse& use, uint64_t now, uint64_t lifetimeMs, DigestNonceHold& hold);
    // A refused login gives back what admit() took.
    void settle(const DigestNonceUse& use, const DigestNonceHold& hold, bool loggedIn);
    size_t size();

private:
    struct Record {
        uint64_t issuedAt = 0;
        uint64_t keepUntil = 0;  // known as ours (stale once expired) until then
        uint64_t order = 0;      // issue order, the oldest goes first
        uint64_t connection = 0; // the connection it is bound to; 0: none
        // The connection it was issued to answers it still once another of
        // its address took it first: a browser sends its newest nonce on
        // every connection, and the one that got it in a 401 answers there.
        uint64_t issuedTo = 0;
        std::string address;
        uint64_t highestNc = 0;
        // Which of the ncWindow counts below the highest were taken (bit i:
        // highestNc - 1 - i): a client's parallel connections may answer
        // out of order, and each count is still taken once.
        uint64_t ncsBelow = 0;
        uint64_t version = 0;
        bool used = false;       // answered by a login (or one under way)
    };
    // Takes nc for record when it was not taken yet.
    static bool takeCount(Record& record, uint64_t nc);
    using Records = std::unordered_map<std::string, Record>;
    using Order = std::map<uint64_t, std::string>; // issue order -> nonce
    // Fresh and used nonces, each in issue order.
    struct Orders {
        Order fresh;
        Order used;
        Order& of(bool used_) { return used_ ? used : fresh; }
        bool empty() const { return fresh.empty() && used.empty(); }
    };

    void makeRoomLocked(const std::string& address, uint64_t now);
    void trimUsedLocked(const std::string& address, uint64_t keep);
    void eraseLocked(Records::iterator at);
    void eraseOldestLocked(const Order& from, uint64_t keep);
    void setUsedLocked(Records::iterator at, bool used);
    void setAddressLocked(Records::iterator at, const std::string& address);

    std::mutex m_mutex;
    Records m_records;
    Order m_byOrder;
    Orders m_all;
    std::unordered_map<std::string, Orders> m_byAddress;
    uint64_t m_order = 0;
};

} // namespace Ostrel::Flumen
