/*
 * Decides which waiting connection may enter and which gives way, on times the caller passes in.
 * The entries by descriptor and the counts by address change together in admit and erase, so the
 * two maps agree. Evicting only forgets the entry here; the caller learns the descriptor from the
 * result and drops the connection itself.
 */
#include "Util/PendingIntake.h"

#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"

#include <chrono>

namespace Ostrel::Flumen {

int CPendingIntake::oldestEvictable(const std::string* address, uint64_t nowMs) const
{
    int oldestSlow = -1;
    uint64_t oldestSlowMs = 0;
    int oldest = -1;
    uint64_t oldestMs = 0;
    // The map runs in descriptor order and the comparisons are strict, so of two accepted in the
    // same millisecond the lower descriptor goes.
    for (const auto& [fd, entry] : m_entries) {
        if (address != nullptr && entry.address != *address) {
            continue;
        }
        // Accepted at 5000, a silent connection is slow from 6000 on, a partial one at once. nowMs
        // must not lie behind acceptedMs, or the unsigned difference wraps to a huge age.
        const bool slow = entry.partial || nowMs - entry.acceptedMs >= silentEvictableMs;
        if (slow && (oldestSlow < 0 || entry.acceptedMs < oldestSlowMs)) {
            oldestSlow = fd;
            oldestSlowMs = entry.acceptedMs;
        }
        if (oldest < 0 || entry.acceptedMs < oldestMs) {
            oldest = fd;
            oldestMs = entry.acceptedMs;
        }
    }
    // A young silent connection may be a client about to send: it goes only
    // when no slow one is left, since a refusal would not spare it either.
    return oldestSlow >= 0 ? oldestSlow : oldest;
}

CPendingIntake::Admission CPendingIntake::admit(int fd, const std::string& address, uint64_t nowMs,
                                                const Limits& limits)
{
    Admission result;
    // A descriptor number comes back once its old connection is closed.
    erase(fd);
    // With perAddress 2, a third connection from one address replaces one of its own two. The
    // total needs no look then: one out, one in. An empty address has no share and meets only the
    // total.
    if (limits.perAddress >= 0 && !address.empty() && static_cast<long>(countOf(address)) >= limits.perAddress) {
        // Only the address's own slow connection may give way: another
        // peer's never pays for this one's crowd.
        result.evicted = oldestEvictable(&address, nowMs);
        if (result.evicted < 0) {
            return result;
        }
    } else if (limits.total >= 0 && static_cast<long>(m_entries.size()) >= limits.total) {
        result.evicted = oldestEvictable(nullptr, nowMs);
        if (result.evicted < 0) {
            return result;
        }
    }
    if (result.evicted >= 0) {
        erase(result.evicted);
    }
    // The erase at the top makes this a fresh entry, so partial starts false and the address is
    // counted once.
    Entry& entry = m_entries[fd];
    entry.address = address;
    entry.acceptedMs = nowMs;
    entry.deadlineMs = nowMs + limits.deadlineMs;
    if (!address.empty()) {
        ++m_perAddress[address];
    }
    result.admitted = true;
    return result;
}

void CPendingIntake::notePartial(int fd)
{
    auto it = m_entries.find(fd);
    if (it != m_entries.end()) {
        it->second.partial = true;
    }
}

void CPendingIntake::erase(int fd)
{
    auto it = m_entries.find(fd);
    if (it == m_entries.end()) {
        return;
    }
    if (!it->second.address.empty()) {
        auto count = m_perAddress.find(it->second.address);
        // A count that reaches zero is removed, so the map holds only addresses that still wait.
        if (count != m_perAddress.end() && --count->second <= 0) {
            m_perAddress.erase(count);
        }
    }
    m_entries.erase(it);
}

bool CPendingIntake::contains(int fd) const { return m_entries.count(fd) != 0; }

std::vector<int> CPendingIntake::expired(uint64_t nowMs) const
{
    std::vector<int> late;
    for (const auto& [fd, entry] : m_entries) {
        if (nowMs >= entry.deadlineMs) {
            late.push_back(fd);
        }
    }
    return late;
}

uint64_t CPendingIntake::remainingMs(int fd, uint64_t nowMs) const
{
    auto it = m_entries.find(fd);
    // Same bound as in expired: at the deadline itself the time is up. Testing first also keeps
    // the subtraction from wrapping.
    if (it == m_entries.end() || nowMs >= it->second.deadlineMs) {
        return 0;
    }
    return it->second.deadlineMs - nowMs;
}

size_t CPendingIntake::countOf(const std::string& address) const
{
    auto it = m_perAddress.find(address);
    return it == m_perAddress.end() ? 0 : static_cast<size_t>(it->second);
}

std::string peerAddressOf(Tessel::CSock& sock)
{
    Tessel::CSockAddrStorage remote;
    char text[128] = {};
    if (sock.GetRemoteAddr(remote) == 0 && remote.IsValid() && remote.GetIpStr(text, sizeof(text)) != nullptr) {
        return text;
    }
    return {};
}

uint64_t pendingIntakeNowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace Ostrel::Flumen
