/*
 * Keeps the nonce records in a hash table, with side lists in issue order: one of all nonces, one
 * pair split into fresh and used, and such a pair per address. A nonce enters through issue(),
 * admit() takes a use of it before the login is decided, and settle() undoes that use if the login
 * is refused. Every public call on the store's data holds the one mutex; the helpers ending in
 * Locked expect it held already. They must change the record and its side lists together, since
 * eviction finds its victims through the lists.
 */
#include "AuthCenter/DigestNonces.h"

#include <limits>

namespace Ostrel::Flumen {

namespace {

// Two clocks (a test's and the process's) may meet here: a time before
// the issue counts as no time at all.
bool expired(uint64_t issuedAt, uint64_t now, uint64_t lifetimeMs)
{
    // The first test also keeps the unsigned subtraction from wrapping. With a lifetime of 600000
    // and an issue at 1000, 601000 is still in time and 601001 is expired.
    return now > issuedAt && now - issuedAt > lifetimeMs;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    // Compares against the room left above b, because a + b itself could wrap before it was
    // tested.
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

// The record goes last: its address, order and used flag are the keys that find its entries in the
// side lists.
void CDigestNonces::eraseLocked(Records::iterator at)
{
    const uint64_t order = at->second.order;
    setAddressLocked(at, std::string());
    m_byOrder.erase(order);
    m_all.of(at->second.used).erase(order);
    m_records.erase(at);
}

// Erases the oldest nonce of from, passing over the one whose order is keep. Orders start at 1, so
// a keep of 0 spares none. If the kept nonce is the only one, nothing is erased, which callers
// that loop must allow for.
void CDigestNonces::eraseOldestLocked(const Order& from, uint64_t keep)
{
    auto victim = from.begin();
    if (victim != from.end() && victim->first == keep)
        ++victim;
    if (victim == from.end())
        return;
    // The erase below also removes victim's entry from the list, so the iterator must not be used
    // after it.
    auto found = m_records.find(victim->second);
    if (found != m_records.end())
        eraseLocked(found);
}

// Moves the nonce between the fresh and used lists, both overall and of its address. The flag
// changes last, since its old value tells which list holds the entry now.
void CDigestNonces::setUsedLocked(Records::iterator at, bool used)
{
    Record& record = at->second;
    if (record.used == used)
        return;
    m_all.of(record.used).erase(record.order);
    m_all.of(used).emplace(record.order, at->first);
    if (!record.address.empty()) {
        auto listed = m_byAddress.find(record.address);
        if (listed != m_byAddress.end()) {
            listed->second.of(record.used).erase(record.order);
            listed->second.of(used).emplace(record.order, at->first);
        }
    }
    record.used = used;
}

void CDigestNonces::setAddressLocked(Records::iterator at, const std::string& address)
{
    Record& record = at->second;
    if (record.address == address)
        return;
    if (!record.address.empty()) {
        auto listed = m_byAddress.find(record.address);
        if (listed != m_byAddress.end()) {
            listed->second.of(record.used).erase(record.order);
            // An address without nonces loses its entry, so m_byAddress does not grow with every
            // peer ever seen.
            if (listed->second.empty())
                m_byAddress.erase(listed);
        }
    }
    record.address = address;
    if (!address.empty())
        m_byAddress[address].of(record.used).emplace(record.order, at->first);
}

void CDigestNonces::makeRoomLocked(const std::string& address, uint64_t now)
{
    // Nonces leave in about the order they came: the oldest expired first.
    while (!m_byOrder.empty()) {
        auto oldest = m_records.find(m_byOrder.begin()->second);
        // Stops at the first nonce still to be kept; a later one with a shorter lifetime waits
        // behind it.
        if (oldest == m_records.end() || now <= oldest->second.keepUntil)
            break;
        eraseLocked(oldest);
    }
    // A new challenge takes the place of an older one, never of a login's
    // nonce: one address's oldest fresh, past the bound of all the oldest.
    auto listed = address.empty() ? m_byAddress.end() : m_byAddress.find(address);
    // Runs before the new nonce is added, hence >=: with 64 fresh ones listed, the oldest goes and
    // the new one makes 64 again.
    if (listed != m_byAddress.end() && listed->second.fresh.size() >= maxPerAddress)
        eraseOldestLocked(listed->second.fresh, 0);
    while (m_all.fresh.size() >= maxFresh) {
        const size_t before = m_all.fresh.size();
        eraseOldestLocked(m_all.fresh, 0);
        // Ends the loop when nothing could be erased; otherwise it would spin with the mutex held.
        if (m_all.fresh.size() == before)
            break;
    }
}

// A login's nonce takes the place of an older used one, never of a fresh
// one: of its address first one that no connection holds any longer.
void CDigestNonces::trimUsedLocked(const std::string& address, uint64_t keep)
{
    auto listed = address.empty() ? m_byAddress.end() : m_byAddress.find(address);
    // The nonce just admitted is already in the list, hence > here: the 65th used one brings the
    // address back to 64.
    if (listed != m_byAddress.end() && listed->second.used.size() > maxUsedPerAddress) {
        const Order& own = listed->second.used;
        auto victim = m_records.end();
        for (auto it = own.begin(); it != own.end() && victim == m_records.end(); ++it) {
            auto found = m_records.find(it->second);
            // Both bindings are 0 once retire() has cleared them. If no such nonce is found, the
            // oldest used one other than keep goes.
            if (it->first != keep && found != m_records.end() && found->second.connection == 0 &&
                found->second.issuedTo == 0)
                victim = found;
        }
        if (victim != m_records.end())
            eraseLocked(victim);
        else
            eraseOldestLocked(own, keep);
    }
    while (m_all.used.size() > maxUsed) {
        const size_t before = m_all.used.size();
        eraseOldestLocked(m_all.used, keep);
        if (m_all.used.size() == before)
            break;
    }
}

void CDigestNonces::issue(const std::string& nonce, uint64_t connection, const std::string& address, uint64_t now,
                          uint64_t lifetimeMs)
{
    if (nonce.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto existing = m_records.find(nonce);
    // A nonce issued again starts over as fresh, with a new place in the order and no counts
    // taken.
    if (existing != m_records.end())
        eraseLocked(existing);
    makeRoomLocked(address, now);
    Record record;
    record.issuedAt = now;
    // Twice the lifetime, so that a late answer is still told stale and not unknown. Issued at
    // 1000 with a lifetime of 600000, the record is kept until 1201000 and is stale from 601001
    // on.
    record.keepUntil = saturatingAdd(now, saturatingAdd(lifetimeMs, lifetimeMs));
    record.order = ++m_order;
    record.connection = connection;
    record.issuedTo = connection;
    auto made = m_records.emplace(nonce, std::move(record)).first;
    m_byOrder.emplace(made->second.order, nonce);
    m_all.fresh.emplace(made->second.order, nonce);
    setAddressLocked(made, address);
}

void CDigestNonces::retire(const std::string& nonce, uint64_t connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_records.find(nonce);
    // 0 stands for no binding in a record, so a connection of 0 must not match one.
    if (found == m_records.end() || connection == 0 ||
        (found->second.connection != connection && found->second.issuedTo != connection))
        return;
    if (found->second.connection == connection)
        found->second.connection = 0;
    if (found->second.issuedTo == connection)
        found->second.issuedTo = 0;
    // A used nonce, or one with an address, stays: counted answers from that address may still
    // come over other connections.
    if (!found->second.used && found->second.address.empty())
        eraseLocked(found);
}

// Changes the record only when it returns true. Example: with highest 5 and no bits set, nc 8 is a
// step of 3, so 5 becomes bit 2 (value 4). Then nc 7 is at distance 1 and sets bit 0, giving 5; a
// second 7 finds its bit set and is refused.
bool CDigestNonces::takeCount(Record& record, uint64_t nc)
{
    if (nc == 0 || nc == record.highestNc)
        return false;
    if (nc > record.highestNc) {
        const uint64_t step = nc - record.highestNc;
        // The old highest joins the counts below, unless it was none.
        const uint64_t below = step >= ncWindow ? 0 : record.ncsBelow << step;
        const uint64_t oldHighest = record.highestNc == 0 || step > ncWindow ? 0 : uint64_t{1} << (step - 1);
        record.ncsBelow = below | oldHighest;
        record.highestNc = nc;
        return true;
    }
    const uint64_t distance = record.highestNc - nc;
    if (distance > ncWindow)
        return false;
    const uint64_t bit = uint64_t{1} << (distance - 1);
    if (record.ncsBelow & bit)
        return false;
    record.ncsBelow |= bit;
    return true;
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
    const bool own =
        use.connection != 0 && (record.connection == use.connection || record.issuedTo == use.connection);
    // A nonce that went to no known address belongs to its connection
    // until a login has used it.
    if (!own && !record.used && record.address.empty())
        return DigestNonceVerdict::otherConnection;
    // Saved before takeCount() overwrites them; settle() needs the values from before this use.
    hold.highestNc = record.highestNc;
    hold.ncsBelow = record.ncsBelow;
    // With a count, the count alone decides. Without one, the nonce's own connections may answer
    // repeatedly, another connection only while the nonce is unused.
    if (use.counted ? !takeCount(record, use.nc) : !own && record.used)
        return DigestNonceVerdict::replayed;
    hold.connection = record.connection;
    hold.address = record.address;
    hold.used = record.used;
    if (!use.counted && !own)
        record.connection = use.connection; // a use without a count binds it here
    if (record.address.empty())
        setAddressLocked(found, use.address);
    // Must come before the trim, which counts this nonce among the used ones and spares it by its
    // order. That also keeps record, and the address passed by reference, alive.
    setUsedLocked(found, true);
    hold.version = ++record.version;
    trimUsedLocked(record.address, record.order);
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
    found->second.ncsBelow = hold.ncsBelow;
    found->second.connection = hold.connection;
    setUsedLocked(found, hold.used);
    setAddressLocked(found, hold.address);
}

} // namespace Ostrel::Flumen
