#include "AuthCenter/DigestNonces.h"

#include <limits>

namespace Ostrel::Flumen {

namespace {

// Two clocks (a test's and the process's) may meet here: a time before
// the issue counts as no time at all.
bool expired(uint64_t issuedAt, uint64_t now, uint64_t lifetimeMs)
{
    return now > issuedAt && now - issuedAt > lifetimeMs;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

} // namespace

CDigestNonces& CDigestNonces::instance()
{
    // Never destroyed: reactor threads may still use it while static objects
    // go away at exit.
    static CDigestNonces* const store = new CDigestNonces();
    return *store;
}

size_t CDigestNonces::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

void CDigestNonces::eraseLocked(Records::iterator at)
{
    if (!at->second.address.empty()) {
        auto counted = m_perAddress.find(at->second.address);
        if (counted != m_perAddress.end() && --counted->second == 0)
            m_perAddress.erase(counted);
    }
    m_records.erase(at);
}

CDigestNonces::Records::iterator CDigestNonces::oldestLocked(bool unusedOnly, const std::string* address)
{
    auto oldest = m_records.end();
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if ((unusedOnly && it->second.used) || (address && it->second.address != *address))
            continue;
        if (oldest == m_records.end() || it->second.order < oldest->second.order)
            oldest = it;
    }
    return oldest;
}

void CDigestNonces::makeRoomLocked(const std::string& address, uint64_t now)
{
    if (!address.empty()) {
        auto counted = m_perAddress.find(address);
        if (counted != m_perAddress.end() && counted->second >= maxPerAddress) {
            // One address holds only so many: its own oldest unused go first.
            auto victim = oldestLocked(true, &address);
            if (victim == m_records.end())
                victim = oldestLocked(false, &address);
            if (victim != m_records.end())
                eraseLocked(victim);
        }
    }
    if (m_records.size() < maxNonces)
        return;
    for (auto it = m_records.begin(); it != m_records.end();) {
        auto next = std::next(it);
        if (now > it->second.keepUntil)
            eraseLocked(it);
        it = next;
    }
    while (m_records.size() >= maxNonces) {
        auto victim = oldestLocked(true, nullptr);
        if (victim == m_records.end())
            victim = oldestLocked(false, nullptr);
        eraseLocked(victim);
    }
}

void CDigestNonces::issue(const std::string& nonce, uint64_t connection, const std::string& address, uint64_t now,
                          uint64_t lifetimeMs)
{
    if (nonce.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto existing = m_records.find(nonce);
    if (existing != m_records.end())
        eraseLocked(existing);
    makeRoomLocked(address, now);
    Record record;
    record.issuedAt = now;
    record.keepUntil = saturatingAdd(now, saturatingAdd(lifetimeMs, lifetimeMs));
    record.order = ++m_order;
    record.connection = connection;
    record.address = address;
    if (!address.empty())
        ++m_perAddress[address];
    m_records.emplace(nonce, std::move(record));
}

void CDigestNonces::retire(const std::string& nonce, uint64_t connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_records.find(nonce);
    if (found == m_records.end() || found->second.connection != connection)
        return;
    found->second.connection = 0;
    if (!found->second.used && found->second.address.empty())
        eraseLocked(found);
}

DigestNonceVerdict CDigestNonces::admit(const DigestNonceUse& use, uint64_t now, uint64_t lifetimeMs,
                                        DigestNonceHold& hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_records.find(use.nonce);
    if (found == m_records.end())
        return DigestNonceVerdict::unknown;
    Record& record = found->second;
    if (expired(record.issuedAt, now, lifetimeMs))
        return DigestNonceVerdict::stale;
    if (!record.address.empty() && record.address != use.address)
        return DigestNonceVerdict::otherAddress;
    const bool own = record.connection != 0 && record.connection == use.connection;
    // A nonce that went to no known address belongs to its connection
    // until a login has used it.
    if (!own && !record.used && record.address.empty())
        return DigestNonceVerdict::otherConnection;
    if (use.counted ? use.nc == 0 || use.nc <= record.highestNc : !own && record.used)
        return DigestNonceVerdict::replayed;
    hold.highestNc = record.highestNc;
    hold.connection = record.connection;
    hold.address = record.address;
    hold.used = record.used;
    if (use.counted)
        record.highestNc = use.nc;
    else
        record.connection = use.connection; // a use without a count binds it here
    if (record.address.empty() && !use.address.empty()) {
        record.address = use.address;
        ++m_perAddress[use.address];
    }
    record.used = true;
    hold.version = ++record.version;
    return DigestNonceVerdict::fresh;
}

void CDigestNonces::settle(const DigestNonceUse& use, const DigestNonceHold& hold, bool loggedIn)
{
    if (loggedIn)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_records.find(use.nonce);
    // Another use since then keeps what it found.
    if (found == m_records.end() || found->second.version != hold.version)
        return;
    Record& record = found->second;
    record.highestNc = hold.highestNc;
    record.connection = hold.connection;
    record.used = hold.used;
    if (record.address != hold.address) {
        auto counted = m_perAddress.find(record.address);
        if (counted != m_perAddress.end() && --counted->second == 0)
            m_perAddress.erase(counted);
        record.address = hold.address;
        if (!hold.address.empty())
            ++m_perAddress[hold.address];
    }
}

} // namespace Ostrel::Flumen
