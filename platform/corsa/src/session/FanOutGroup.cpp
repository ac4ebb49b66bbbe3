/*
 * Sends one packed frame to many sessions by walking arrays of entries, split into shards that
 * sender threads can take side by side. A session joins the thinnest shard in use, and a walk
 * packs the frame, evens out the shards when needed and then gives the entries their turns.
 * Entries whose turn does not end in a send are let go after the loop. Walk and dissolve take the
 * walk mutex first and shard locks second. Counts gather in an entry's tally and reach the session
 * when it is folded, removed or released.
 */
#include "FanOutGroup.h"

#include "Corsa/Session/HandOutHoldings.h"
#include "Corsa/Session/SendShares.h"
#include "SourceGroup.h"

#include <algorithm>
#include <cstdint>

namespace Corsa {

IFanOut::~IFanOut() = default;

namespace Detail {

// The array never changes length, so a shard can be indexed without a lock. Its length comes from
// m_shardCount, which must therefore stay declared before m_shards.
CFanOutGroup::CFanOutGroup(std::shared_ptr<CFramePacker> packer, std::shared_ptr<CSourceGroup> group)
    : m_perShare(CSendShares::peersPerShare()), m_shardCount(CSendShares::threads()),
      m_shards(std::make_unique<Shard[]>(m_shardCount)), m_packer(std::move(packer)), m_group(std::move(group))
{
}

CFanOutGroup::~CFanOutGroup() = default;

void CFanOutGroup::add(CFanOutMember* member, ILiveStreamSource* source, const WalkLane& lane)
{
    Entry e{lane, member, source, {}};
    for (;;) {
        const size_t used = m_used.load();
        size_t k = 0;
        // These sizes are read without locks and serve only as a hint: a stale one costs some
        // evenness, nothing else. With sizes 5, 3, 3 the first of the smallest wins, so k is 1.
        for (size_t i = 1; i < used; ++i)
            if (m_shards[i].size.load(std::memory_order_relaxed) < m_shards[k].size.load(std::memory_order_relaxed))
                k = i;
        Shard& s = m_shards[k];
        // A balance changes m_used only while holding this lock too, so the check below stays true
        // until the entry is in. Without it a session could land in a shard that walks no longer
        // visit.
        std::lock_guard<std::mutex> g(s.mutex);
        // The walk spread the sessions over fewer shards meanwhile.
        if (k >= m_used.load()) continue;
        member->walkShard.store(k);
        member->walkSlot = s.entries.size();
        s.entries.push_back(e);
        s.size.store(s.entries.size(), std::memory_order_relaxed);
        return;
    }
}

// A balance moves entries with all shard locks held, so once the number reads the same under the
// lock, the session cannot move until the lock is released. On a mismatch the lock is dropped and
// the new number tried. A session that was never added still reads 0 and gets shard 0.
std::unique_lock<std::mutex> CFanOutGroup::lockShardOf(const CFanOutMember* member, Shard*& shard)
{
    for (;;) {
        const size_t k = member->walkShard.load();
        std::unique_lock<std::mutex> lock(m_shards[k].mutex);
        // Moved to another shard before the lock was had: that one holds it.
        if (member->walkShard.load() != k) continue;
        shard = &m_shards[k];
        return lock;
    }
}

// Locks are taken in rising index order, and both callers hold m_walkMutex, so two threads never
// gather the whole set at once.
std::vector<std::unique_lock<std::mutex>> CFanOutGroup::lockAll()
{
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(m_shardCount);
    for (size_t k = 0; k < m_shardCount; ++k) locks.emplace_back(m_shards[k].mutex);
    return locks;
}

// Taking the shard's lock waits out a walk under way on that shard. The stored slot is only
// believed if the entry there names this member; otherwise the shard is searched.
bool CFanOutGroup::remove(const CFanOutMember* member)
{
    Shard* shard = nullptr;
    const auto lock = lockShardOf(member, shard);
    auto& entries = shard->entries;
    auto it = member->walkSlot < entries.size() && entries[member->walkSlot].member == member
                  ? entries.begin() + static_cast<std::ptrdiff_t>(member->walkSlot)
                  : std::find_if(entries.begin(), entries.end(), [member](const Entry& e) { return e.member == member; });
    if (it == entries.end()) return false;
    // The tally lives in the entry, so it has to be folded before the erase or the last counts are
    // lost.
    foldEntry(*it);
    it = entries.erase(it);
    // Entries behind the gap moved down by one: after slot 2 of 5 is erased, slots 3 and 4 become
    // 2 and 3.
    for (; it != entries.end(); ++it) --it->member->walkSlot;
    shard->size.store(entries.size(), std::memory_order_relaxed);
    return true;
}

// Does nothing for a session that is not in the walk, whose counts were folded when it left.
void CFanOutGroup::fold(const CFanOutMember* member)
{
    Shard* shard = nullptr;
    const auto lock = lockShardOf(member, shard);
    const size_t at = member->walkSlot;
    if (at < shard->entries.size() && shard->entries[at].member == member) foldEntry(shard->entries[at]);
}

// Shards are counted one after another, so a balance in between can make the sum miss or repeat
// moved sessions.
size_t CFanOutGroup::size()
{
    size_t n = 0;
    for (size_t k = 0; k < m_shardCount; ++k) {
        std::lock_guard<std::mutex> g(m_shards[k].mutex);
        n += m_shards[k].entries.size();
    }
    return n;
}

// Called with m_walkMutex held, which keeps m_used steady here. An even enough spread returns
// without taking a shard lock. With m_perShare 64 the allowed difference is 8: shards of 30 and 22
// stay, shards of 40 and 30 are dealt out anew.
void CFanOutGroup::balance(size_t shares)
{
    shares = std::clamp<size_t>(shares, 1, m_shardCount);
    const size_t used = m_used.load();
    if (used == shares) {
        if (shares == 1) return;
        size_t least = SIZE_MAX, most = 0;
        for (size_t k = 0; k < used; ++k) {
            const size_t n = m_shards[k].size.load(std::memory_order_relaxed);
            least = std::min(least, n);
            most = std::max(most, n);
        }
        // Leavers thin some shards more than others; joins go to the thinnest.
        if (most - least <= std::max<size_t>(m_perShare / 8, 8)) return;
    }
    const auto locks = lockAll();
    std::vector<Entry> all = takeAll();
    for (size_t k = 0; k < m_shardCount; ++k) {
        Shard& s = m_shards[k];
        if (k < shares) {
            const auto [first, last] = CSendShares::bounds(all.size(), shares, k);
            s.entries.assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                             all.begin() + static_cast<std::ptrdiff_t>(last));
            // Moved entries need both their shard and slot rewritten before the locks go, since
            // remove and fold find them by these.
            for (size_t i = 0; i < s.entries.size(); ++i) {
                s.entries[i].member->walkShard.store(k);
                s.entries[i].member->walkSlot = i;
            }
        } else {
            s.entries.shrink_to_fit();
        }
        s.size.store(s.entries.size(), std::memory_order_relaxed);
    }
    // Stored while the locks are still held, so a join that chose a shard by the old count sees
    // the new one when it checks.
    m_used.store(shares);
}

void CFanOutGroup::walk(int mediaIndex, CMediaFrame& frame)
{
    if (!frame.valid()) return;
    std::lock_guard<std::mutex> w(m_walkMutex);
    size_t total = 0;
    for (size_t k = 0; k < m_shardCount; ++k) total += m_shards[k].size.load(std::memory_order_relaxed);
    // With no sessions the frame is neither remembered nor packed here, so the converter does not
    // advance.
    if (total == 0) return;
    // A viewer that starts later begins with the GOP under way: the
    // sessions here no longer offer the frame to the group one by one.
    if (m_group) m_group->remember(mediaIndex, frame);
    // A converter may keep a frame back and give out no chunks yet; the sessions then get no turn
    // for it.
    auto packed = m_packer->pack(frame, 0, mediaIndex);
    if (!packed || packed->chunks.empty()) return;
    // The meters' clock on either path: the hand-out's one reading.
    const uint64_t now = CHandOutHoldings::clockMs();
    balance(CSendShares::shareCount(total, m_perShare));
    const size_t shares = m_used.load();
    // Each share in a send batch of its thread: its players' writes go to
    // the kernel together once the share has let go of its shard's lock.
    CSendShares::run(shares, shares, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) walkShard(m_shards[k], packed, frame, now);
    });
}

// Gives the entries their turns and closes the gaps in the same pass. If B of A, B, C, D does not
// send, C moves to slot 1, D to slot 2, and kept ends at 3. Order among those that stay is
// preserved.
void CFanOutGroup::walkShard(Shard& shard, const std::shared_ptr<const PackedFrame>& packed,
                             const CMediaFrame& frame, uint64_t now)
{
    std::lock_guard<std::mutex> g(shard.mutex);
    auto& entries = shard.entries;
    std::vector<Entry> gone;
    std::vector<bool> skip;
    const size_t n = entries.size();
    size_t kept = 0;
    // The entries themselves are asked for further ahead than the lines
    // their lanes point to: warming those reads the entry.
    auto fetch = [&entries, n](size_t at) {
        if (at >= n) return;
        const char* e = reinterpret_cast<const char*>(&entries[at]);
        __builtin_prefetch(e);
        // The second line holds the tally, which the turn writes, so it is fetched for writing.
        __builtin_prefetch(e + 64, 1);
    };
    auto warm = [&entries, n](size_t at) {
        if (at < n) CFanOutMember::warmLane(entries[at].lane);
    };
    // These two loops cover the first turns; from then on each turn asks for just one entry and
    // one lane further ahead.
    for (size_t i = 0; i < fetchAhead && i < n; ++i) fetch(i);
    for (size_t i = 0; i < warmAhead && i < n; ++i) warm(i);
    for (size_t i = 0; i < n; ++i) {
        fetch(i + fetchAhead);
        warm(i + warmAhead);
        Entry& e = entries[i];
        const int r = CFanOutMember::walkTurn(e.lane, packed, frame, now, e.tally);
        if (r == CFanOutMember::walkSent) {
            if (kept != i) {
                entries[kept] = e;
                entries[kept].member->walkSlot = kept;
            }
            ++kept;
            continue;
        }
        // A slow peer is cut here and takes its own path: it holds nobody up.
        gone.push_back(e);
        skip.push_back(r == CFanOutMember::walkRefused);
    }
    entries.resize(kept);
    shard.size.store(kept, std::memory_order_relaxed);
    if (!gone.empty()) release(gone, skip, frame);
}

// Entries are copied with their tallies, so counts survive a move between shards without being
// folded.
std::vector<CFanOutGroup::Entry> CFanOutGroup::takeAll()
{
    std::vector<Entry> all;
    for (size_t k = 0; k < m_shardCount; ++k) {
        auto& entries = m_shards[k].entries;
        all.insert(all.end(), entries.begin(), entries.end());
        entries.clear();
        m_shards[k].size.store(0, std::memory_order_relaxed);
    }
    return all;
}

// The walk mutex makes this wait for a walk under way. No frame is pending, so the sessions leave
// with an empty one and nothing to skip.
void CFanOutGroup::dissolve()
{
    std::lock_guard<std::mutex> w(m_walkMutex);
    const auto locks = lockAll();
    std::vector<Entry> gone = takeAll();
    const std::vector<bool> skip(gone.size(), false);
    release(gone, skip, CMediaFrame());
}

void CFanOutGroup::release(std::vector<Entry>& gone, const std::vector<bool>& skip, const CMediaFrame& frame)
{
    for (size_t i = 0; i < gone.size(); ++i) {
        // Folding comes first, so the session's own counters are current when walkLeft hands it
        // back to its own path.
        foldEntry(gone[i]);
        gone[i].member->walkLeft(skip[i], frame);
        gone[i].source->leaveFanOut(this);
    }
}

// Finds or makes the one group for a packer, under the lock so that two callers get the same one.
// The map holds groups weakly, because a group holds its source group strongly and the two would
// otherwise keep each other alive. A living group also keeps its packer, so the address used as
// key cannot be reused meanwhile.
std::shared_ptr<CFanOutGroup> CSourceGroup::fanOut(const std::shared_ptr<CFramePacker>& packer,
                                                   const std::shared_ptr<CSourceGroup>& self)
{
    if (!packer) return nullptr;
    std::lock_guard<std::mutex> g(m_mutex);
    std::erase_if(m_fanOuts, [](const auto& e) { return e.second.expired(); });
    auto& slot = m_fanOuts[packer.get()];
    auto found = slot.lock();
    if (found) return found;
    found = std::make_shared<CFanOutGroup>(packer, self);
    slot = found;
    return found;
}

} // namespace Detail
} // namespace Corsa
