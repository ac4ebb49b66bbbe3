#include "AuthCenter/LoginGuard.h"

#include "Fundus/Time.h"

#include <algorithm>

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t maxHoldDoublings = 4;

uint64_t holdMs(const LoginGuardConfig& config, uint32_t holds)
{
    return uint64_t(config.holdSeconds) * 1000u << std::min(holds, maxHoldDoublings);
}

} // namespace

CLoginGuard::CLoginGuard(Clock clock) : m_clock(std::move(clock)) {}

CLoginGuard& CLoginGuard::instance()
{
    // Never destroyed: reactor threads may still use it while static objects
    // go away at exit.
    static CLoginGuard* const guard = new CLoginGuard();
    return *guard;
}

uint64_t CLoginGuard::now() const { return m_clock ? m_clock() : Fundus::CTime::getCurrentMilliSecond(); }

bool CLoginGuard::held(const std::string& address, const LoginGuardConfig& config)
{
    if (config.maxFailures == 0 || address.empty())
        return false;
    const uint64_t at = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_peers.find(address);
    if (found == m_peers.end())
        return false;
    found->second.lastSeen = at;
    return at < found->second.holdUntil;
}

void CLoginGuard::refused(const std::string& address, const LoginGuardConfig& config)
{
    if (config.maxFailures == 0 || address.empty())
        return;
    const uint64_t at = now();
    const uint64_t window = uint64_t(config.windowSeconds) * 1000u;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_peers.size() >= maxPeers && m_peers.find(address) == m_peers.end())
        forgetIdleLocked(at, config);
    if (m_peers.size() >= maxPeers && m_peers.find(address) == m_peers.end())
        return; // every slot busy: the addresses already held stay held
    Peer& peer = m_peers[address];
    peer.lastSeen = at;
    if (at < peer.holdUntil)
        return;
    peer.failures.erase(std::remove_if(peer.failures.begin(), peer.failures.end(),
                                       [&](uint64_t t) { return at - t > window; }),
                        peer.failures.end());
    peer.failures.push_back(at);
    if (peer.failures.size() >= config.maxFailures) {
        peer.holdUntil = at + holdMs(config, peer.holds);
        ++peer.holds;
        peer.failures.clear();
    }
}

// Addresses without a hold and without activity for the window and the
// longest hold are forgotten, their count of holds with them.
void CLoginGuard::forgetIdleLocked(uint64_t at, const LoginGuardConfig& config)
{
    const uint64_t idle = uint64_t(config.windowSeconds) * 1000u + holdMs(config, maxHoldDoublings);
    for (auto it = m_peers.begin(); it != m_peers.end();)
        it = at >= it->second.holdUntil && at - it->second.lastSeen > idle ? m_peers.erase(it) : std::next(it);
}

} // namespace Ostrel::Flumen
