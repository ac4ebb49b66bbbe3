/*
 * Hands out shared, counted stores by stream URL and takes them out again when idle. create finds
 * or makes an entry in the live or playback map and adds a user; releaseSegment removes one and,
 * at zero, starts the idle count that check advances on each tick. Idle expiry, room-making and
 * stopSegments all go through retire, which moves the store to m_release, where a later tick drops
 * that reference. Each map has its own mutex, and m_releaseMutex is taken after it, never before.
 * Except for stop, stores are called under the map's mutex, so they must not call back into the
 * factory.
 */
#include "Http/Hls/Segments/SegmentFactory.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Http/Hls/Protocol/HlsIndexPublisher.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Util/LogRedact.h"

#include <cstdio>

namespace Ostrel::Flumen {

namespace {

// The streamed kinds exist only for live URLs. For a playback URL they give null, which create
// turns into a refusal unless the URL already has a store.
const char* classIdOfKind(int kind, const std::string& url)
{
    bool live = url.find("/live/") != std::string::npos;
    switch (kind) {
    case HlsSegmentKind::ts: return "Local.TsSegments";
    case HlsSegmentKind::fmp4: return "Local.Fmp4Segments";
    case HlsSegmentKind::streamedTs: return live ? "Local.TstrkSegments" : nullptr;
    case HlsSegmentKind::streamedFmp4: return live ? "Local.Fmp4trkSegments" : nullptr;
    default: return nullptr;
    }
}

} // namespace

// One tick stands for two seconds and an odd rest is rounded up: 4 gives 2, 5 gives 3. 0 gives 1,
// so a store just released is not yet due at the next check.
int CSegmentFactory::idleCountOf(int seconds)
{
    int half = seconds / 2;
    if (half <= 0 || seconds % 2 != 0) half += 1;
    return half;
}

CSegmentFactory* CSegmentFactory::instance()
{
    // Built on first use, never destroyed: the timer thread stops at exit.
    static CSegmentFactory* factory = [] {
        auto* f = new CSegmentFactory();
        std::atexit([] { instance()->m_timer.stopAndWait(); });
        return f;
    }();
    return factory;
}

CSegmentFactory::CSegmentFactory()
{
    // The delays are read once, here; a later change of the configuration does not reach the two
    // counts.
    HlsSliceConfig slice = CHlsConfig::instance()->snapshot().slice;
    m_liveIdle = idleCountOf(slice.livedelay);
    m_vodIdle = idleCountOf(slice.voddelay);
    FLUMEN_LOG(logInfo, "[%p], livedelay:%d, voddelay:%d \n", static_cast<void*>(this), m_liveIdle, m_vodIdle);
    // A tick that comes on the timer thread before the constructor has returned waits inside
    // instance() until the static is set, so it does not meet a half-built factory.
    m_timer.start(Fundus::CTimer::Proc([](uint32_t) { CSegmentFactory::instance()->tick(); }), 10, 2000, 0, 60000);
}

CSegmentFactory::~CSegmentFactory() { m_timer.stopAndWait(); }

// "/live/" is tested first, so a URL with both parts counts as live, in line with classIdOfKind.
// The answer depends on the URL alone, so a release reaches the same map as its create.
CSegmentFactory::Map* CSegmentFactory::mapOf(const std::string& url)
{
    if (url.find("/live/") != std::string::npos) return &m_live;
    if (url.find("/vod/") != std::string::npos) return &m_vod;
    return nullptr;
}

SegmentsPtr CSegmentFactory::create(const std::string& url, int kind)
{
    // Owner 0 skips the bound per connection, while the bound of the map still applies. The reason
    // for a refusal is dropped.
    int refusal = SegmentRefusal::none;
    return create(url, kind, 0, refusal);
}

SegmentsPtr CSegmentFactory::create(const std::string& url, int kind, uint64_t owner, int& refusal)
{
    // Preset for the early returns; only a shared store, a new store or a reached bound changes it
    // below.
    refusal = SegmentRefusal::unknown;
    if (url.empty()) {
        FLUMEN_LOG(logError, "Invalid parameter\n");
        return {};
    }
    Map* map = mapOf(url);
    if (!map) {
        FLUMEN_LOG(logWarn, "Invalid content:%s\n", redactUrlForLog(url).c_str());
        return {};
    }
    const char* classId = classIdOfKind(kind, url);
    std::unique_lock<std::mutex> lock(map->mutex);
    // Making room may let the lock go: the URL is looked up again after it.
    for (bool roomMade = false;; roomMade = true) {
        auto it = map->entries.find(url);
        // The kind is not compared: a store that exists is shared whatever kind was asked for.
        // Setting idleTicks to -1 takes the entry out of the idle count again.
        if (it != map->entries.end() && it->second.store) {
            it->second.users += 1;
            it->second.idleTicks = -1;
            FLUMEN_LOG(logInfo, "seg[%p] ref:%d \n", static_cast<void*>(it->second.store.get()), it->second.users);
            refusal = SegmentRefusal::none;
            return it->second.store;
        }
        if (!classId) break;
        // On this second pass makeRoom has returned with the lock held and the bounds met, and
        // nothing releases it before the insertion, so the new entry cannot exceed a bound.
        if (roomMade) break;
        if (!makeRoom(*map, owner, lock)) {
            FLUMEN_LOG(logWarn, "no room for another segment store (%u stores), content:%s\n",
                       static_cast<unsigned>(map->entries.size()), redactUrlForLog(url).c_str());
            refusal = SegmentRefusal::full;
            return {};
        }
    }
    SegmentsPtr store;
    if (classId) store = Component::createComponentObject<ISegments>(nullptr, Component::ClassID(classId), url);
    if (!store) {
        FLUMEN_LOG(logWarn, "createComponentObject fail, type:%d \n", kind);
        return {};
    }
    // The caller is the first user and gives the store back through releaseSegment. The owner
    // remains the connection that made it, even when others share it later.
    map->entries[url] = SegmentEntry{1, -1, store, owner, 0};
    FLUMEN_LOG(logInfo, "create segment[%p], refcount:1 \n", static_cast<void*>(store.get()));
    refusal = SegmentRefusal::none;
    return store;
}

// The owner's bound comes first, since retiring one of its stores also frees a place in the map.
// With 64 stores, 4 of them the owner's and one of those idle, one retirement leaves 63 and 3, and
// the second loop has nothing to do.
bool CSegmentFactory::makeRoom(Map& map, uint64_t owner, std::unique_lock<std::mutex>& lock)
{
    if (owner != 0) {
        for (;;) {
            // Counted afresh in each round, because a retirement lets the lock go and other
            // threads may change the map meanwhile.
            size_t own = 0;
            for (const auto& [url, e] : map.entries)
                if (e.owner == owner) ++own;
            if (own < SegmentStoreBounds::perConnection) break;
            if (!retireOldestIdle(map, owner, lock)) return false;
        }
    }
    while (map.entries.size() >= SegmentStoreBounds::perMap)
        if (!retireOldestIdle(map, 0, lock)) return false;
    return true;
}

bool CSegmentFactory::retireOldestIdle(Map& map, uint64_t owner, std::unique_lock<std::mutex>& lock)
{
    auto oldest = map.entries.end();
    for (auto it = map.entries.begin(); it != map.entries.end(); ++it) {
        const SegmentEntry& e = it->second;
        if (!e.store || e.users > 0 || (owner != 0 && e.owner != owner)) continue;
        // The release numbers only grow, so the smaller one is older: of stores released as 7 and
        // 9, the one with 7 goes.
        if (oldest == map.entries.end() || e.released < oldest->second.released) oldest = it;
    }
    if (oldest == map.entries.end()) return false;
    FLUMEN_LOG(logInfo, "seg[%p] retired to make room\n", static_cast<void*>(oldest->second.store.get()));
    retire(map, oldest, lock);
    return true;
}

void CSegmentFactory::releaseSegment(const std::string& url, const SegmentsPtr& store)
{
    Map* map = mapOf(url);
    if (!map) {
        FLUMEN_LOG(logError, "unknown url: %s\n", redactUrlForLog(url).c_str());
        return;
    }
    std::lock_guard<std::mutex> g(map->mutex);
    auto it = map->entries.find(url);
    // The pointer is compared because the URL may have got a new store since, and a late release
    // of the old one must not take a user from it. The test for zero keeps the unsigned count from
    // wrapping on a second release.
    if (it == map->entries.end() || it->second.store.get() != store.get() || it->second.users == 0) {
        FLUMEN_LOG(logError, "releaseSegment seg:%p has been released \n", static_cast<void*>(store.get()));
        return;
    }
    SegmentEntry& e = it->second;
    e.users -= 1;
    if (e.users == 0) {
        e.store->setIdleCount(static_cast<unsigned int>(map == &m_live ? m_liveIdle : m_vodIdle));
        e.idleTicks = 0;
        // Both maps draw from this counter under different mutexes, which is why it is atomic.
        e.released = ++m_releases;
    }
    if (map == &m_live)
        FLUMEN_LOG(logInfo, "rel:%d, ref:%d, seg:%p, over:%d \n", e.idleTicks, e.users,
                   static_cast<void*>(e.store.get()), e.store->isPlayOver() ? 1 : 0);
    else
        FLUMEN_LOG(logInfo, "release:%d, refcount:%d, seg:%p, playover:%d \n", e.idleTicks, e.users,
                   static_cast<void*>(e.store.get()), e.store->isPlayOver() ? 1 : 0);
}

// The lock must be held on entry and is held again on return, but the map may have changed in
// between. The iterator comes back at the next entry to visit; references to entries taken before
// the call may be stale.
void CSegmentFactory::retire(Map& map, std::map<std::string, SegmentEntry>::iterator& it,
                             std::unique_lock<std::mutex>& lock)
{
    // This reference keeps the store alive through stop(), even if a tick empties m_release
    // meanwhile.
    SegmentsPtr store = it->second.store;
    it = map.entries.erase(it);
    {
        std::lock_guard<std::mutex> g(m_releaseMutex);
        m_release.push_back(store);
    }
    // Stopped outside the map's lock: a stop may wait for the stream's threads.
    std::string next = it == map.entries.end() ? std::string() : it->first;
    bool atEnd = it == map.entries.end();
    lock.unlock();
    store->stop();
    lock.lock();
    // The next entry may have been erased while the lock was free, so it is found again by key. If
    // "b" was next and is gone, lower_bound lands on "c". Entries added after the old end wait for
    // another pass.
    it = atEnd ? map.entries.end() : map.entries.lower_bound(next);
}

void CSegmentFactory::check(Map& map, bool live)
{
    std::unique_lock<std::mutex> lock(map.mutex);
    for (auto it = map.entries.begin(); it != map.entries.end();) {
        SegmentEntry& e = it->second;
        if (!e.store) {
            FLUMEN_LOG(logError, "segment invalid \n");
            it = map.entries.erase(it);
            continue;
        }
        int count = e.store->getIdleCount();
        // With a count of 3, the checks after the release see 0, 1, 2 and 3, and the fourth
        // retires the store. An entry in use has -1 and is not due.
        bool destroy = e.idleTicks >= 0 && e.idleTicks >= count;
        if (!destroy && e.users == 0 && e.store->isPlayOver()) {
            std::string text;
            // A finished live store goes without waiting. A playback store with an error text
            // stays for its idle time, so requests in that time still find it.
            destroy = live || !e.store->getErrorInfo(text);
        }
        if (destroy) {
            retire(map, it, lock);
            continue;
        }
        if (e.idleTicks >= 0) e.idleTicks += 1;
        ++it;
    }
}

void CSegmentFactory::tick()
{
    std::list<SegmentsPtr> release;
    {
        std::lock_guard<std::mutex> g(m_releaseMutex);
        release.swap(m_release);
    }
    // The references are dropped after the mutex is free, so a slow destructor does not hold up
    // retire. Stores retired by the checks below stay in m_release until a later tick.
    release.clear();
    check(m_live, true);
    check(m_vod, false);
}

// Stores in use are passed over and stay in their map. The lock is let go during each stop, so
// requests may come in between.
void CSegmentFactory::stopSegments()
{
    for (Map* map : {&m_live, &m_vod}) {
        std::unique_lock<std::mutex> lock(map->mutex);
        for (auto it = map->entries.begin(); it != map->entries.end();) {
            if (!it->second.store) {
                FLUMEN_LOG(logError, "segment invalid \n");
                it = map->entries.erase(it);
            } else if (it->second.users == 0) {
                retire(*map, it, lock);
            } else {
                ++it;
            }
        }
        FLUMEN_LOG(logInfo, map == &m_live ? "CSegmentFactory::stop liveSegments, size:%u \n"
                                           : "CSegmentFactory::stop vodSegments, size:%u \n",
                   static_cast<unsigned>(map->entries.size()));
    }
}

size_t CSegmentFactory::storeCount(bool live)
{
    Map& map = live ? m_live : m_vod;
    std::lock_guard<std::mutex> g(map.mutex);
    return map.entries.size();
}

// On false both outputs are left as they were. An idleTicks of -1 means the store is in use.
bool CSegmentFactory::entryOf(const std::string& url, unsigned int& users, int& idleTicks)
{
    Map* map = mapOf(url);
    if (!map) return false;
    std::lock_guard<std::mutex> g(map->mutex);
    auto it = map->entries.find(url);
    if (it == map->entries.end()) return false;
    users = it->second.users;
    idleTicks = it->second.idleTicks;
    return true;
}

void CSegmentFactory::dump(bool toConsole)
{
    for (Map* map : {&m_live, &m_vod}) {
        std::lock_guard<std::mutex> g(map->mutex);
        // The longer text with a ten-digit count takes 32 bytes with its terminator, so the line
        // is not cut.
        char line[64];
        std::snprintf(line, sizeof line, map == &m_live ? "LiveSegments size: %u \n" : "VodSegments size: %u \n",
                      static_cast<unsigned>(map->entries.size()));
        if (toConsole)
            std::fputs(line, stdout);
        else
            FLUMEN_LOG(logConsole, "%s", line);
        for (auto& [url, e] : map->entries)
            if (e.store) e.store->dump(toConsole);
    }
}

} // namespace Ostrel::Flumen
