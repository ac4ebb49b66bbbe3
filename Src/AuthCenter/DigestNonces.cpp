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
    const uint64_t order = at->second.order;
    setAddressLocked(at, std::string());
    m_byOrder.erase(order);
    m_unused.erase(order);
    m_records.erase(at);
}

void CDigestNonces::setUsedLocked(Records::iterator at, bool used)
{
    if (at->second.used == used)
        return;
    at->second.used = used;
    if (used)
        m_unused.erase(at->second.order);
    else
        m_unused.emplace(at->second.order, at->first);
}

void CDigestNonces::setAddressLocked(Records::iterator at, const std::string& address)
{
    Record& record = at->second;
    if (record.address == address)
        return;
    if (!record.address.empty()) {
        auto listed = m_byAddress.find(record.address);
        if (listed != m_byAddress.end()) {
            listed->second.erase(record.order);
            if (listed->second.empty())
                m_byAddress.erase(listed);
        }
    }
    record.address = address;
    if (!address.empty())
        m_byAddress[address].emplace(record.order, at->first);
}

void CDigestNonces::makeRoomLocked(const std::string& address, uint64_t now)
{
    auto listed = address.empty() ? m_byAddress.end() : m_byAddress.find(address);
    if (listed != m_byAddress.end() && listed->second.size() >= maxPerAddress) {
        // One address holds only so many: its own oldest unused go first.
        const Order& own = listed->second;
        auto victim = own.begin();
        for (auto it = own.begin(); it != own.end(); ++it) {
            auto found = m_records.find(it->second);
            if (found != m_records.end() && !found->second.used) {
                victim = it;
                break;
            }
        }
        auto found = m_records.find(victim->second);
        if (found != m_records.end())
            eraseLocked(found);
    }
    // Nonces leave in about the order they came: the oldest expired go first,
    // then the oldest never used, then the oldest.
    while (!m_byOrder.empty()) {
        auto oldest = m_records.find(m_byOrder.begin()->second);
        if (oldest == m_records.end() || now <= oldest->second.keepUntil)
            break;
        eraseLocked(oldest);
    }
    while (m_records.size() >= maxNonces) {
        const Order& from = m_unused.empty() ? m_byOrder : m_unused;
        auto victim = m_records.find(from.begin()->second);
        if (victim == m_records.end())
            break;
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
    auto made = m_records.emplace(nonce, std::move(record)).first;
    m_byOrder.emplace(made->second.order, nonce);
    m_unused.emplace(made->second.order, nonce);
    setAddressLocked(made, address);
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
    if (record.address.empty())
        setAddressLocked(found, use.address);
    setUsedLocked(found, true);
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
    found->second.highestNc = hold.highestNc;
    found->second.connection = hold.connection;
    setUsedLocked(found, hold.used);
    setAddressLocked(found, hold.address);
}

} // namespace Ostrel::Flumen
