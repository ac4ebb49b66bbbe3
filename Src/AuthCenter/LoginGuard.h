#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostrel::Flumen {

// How many refused logins one peer address may have before its attempts
// are held off (a setting of the servers).
struct LoginGuardConfig {
    uint32_t maxFailures = 5;    // refused logins within the window; 0: no guard
    uint32_t windowSeconds = 60;
    uint32_t holdSeconds = 60;   // the first hold; each further hold is twice as long, up to 16 times
};

// Refused logins per peer address, shared by the servers of the process:
// an address that passes the limit is held off, and while held its
// attempts are refused unchecked (the servers close the connection).
class FLUMEN_INTERNAL CLoginGuard {
public:
    using Clock = std::function<uint64_t()>; // milliseconds, monotonic
    static constexpr size_t maxPeers = 4096;

    explicit CLoginGuard(Clock clock = {});
    static CLoginGuard& instance();

    // Whether an attempt from address is to be refused without a check.
    bool held(const std::string& address, const LoginGuardConfig& config);
    // A login from address was refused.
    void refused(const std::string& address, const LoginGuardConfig& config);

private:
    struct Peer {
        std::vector<uint64_t> failures; // times within the window, oldest first
        uint64_t holdUntil = 0;
        uint64_t lastSeen = 0;
        uint32_t holds = 0;
    };
    uint64_t now() const;
    void forgetIdleLocked(uint64_t at, const LoginGuardConfig& config);

    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Peer> m_peers;
};

} // namespace Ostrel::Flumen
