#pragma once
// The process-wide registry of segment stores: every session asking for
// one stream URL shares one store; a store without users stays for its idle
// time, then (or once its stream is over) is stopped outside the map's lock
// and released on the next tick of the "destotySegment" timer.

#include "Component/ComPtr.h"
#include "Flumen/Export.h"
#include "Fundus/Timer.h"
#include "Http/Hls/Segments/Segments.h"

#include <list>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Ostrel::Flumen {

using SegmentsPtr = Component::TComPtr<ISegments>;

// How many stores may live at once: in each map (live, playback) and made by
// one connection. A store owns a stream with its threads, so a peer that
// keeps asking for new streams must not add one per request: at a bound the
// oldest store without users goes first, and without one the request is
// refused.
namespace SegmentStoreBounds {
inline constexpr size_t perMap = 64;
inline constexpr size_t perConnection = 4;
} // namespace SegmentStoreBounds

// Why create gave no store.
namespace SegmentRefusal {
inline constexpr int none = 0;
inline constexpr int unknown = 1; // a URL or kind without a store class, or the store could not be made
inline constexpr int full = 2;    // a bound is reached and every store there is in use
} // namespace SegmentRefusal

class FLUMEN_INTERNAL CSegmentFactory {
public:
    static CSegmentFactory* instance();

    // The store of url (made with the class id of kind when absent); empty on failure.
    SegmentsPtr create(const std::string& url, int kind);
    // The same for one connection (owner, never 0), whose new stores count
    // against its own bound; refusal says why none came.
    SegmentsPtr create(const std::string& url, int kind, uint64_t owner, int& refusal);
    void releaseSegment(const std::string& url, const SegmentsPtr& store);
    // Stops every store without users.
    void stopSegments();
    void dump(bool toConsole);

    // One idle check of both maps (the timer's tick; tests call it).
    void tick();
    // Users and idle ticks of a URL's entry; false when absent (tests).
    bool entryOf(const std::string& url, unsigned int& users, int& idleTicks);
    // Stores in the live or the playback map (tests).
    size_t storeCount(bool live);
    int liveIdleCount() const { return m_liveIdle; }

    static int idleCountOf(int seconds);

private:
    struct SegmentEntry {
        unsigned int users = 0;
        int idleTicks = -1;
        SegmentsPtr store;
        uint64_t owner = 0;    // the connection that made it (0: none)
        uint64_t released = 0; // order of the last release to no users
    };
    struct Map {
        std::mutex mutex;
        std::map<std::string, SegmentEntry> entries;
    };

    CSegmentFactory();
    ~CSegmentFactory();
    Map* mapOf(const std::string& url);
    void check(Map& map, bool live);
    void retire(Map& map, std::map<std::string, SegmentEntry>::iterator& it, std::unique_lock<std::mutex>& lock);
    // Retires the least recently released store without users among those
    // of owner (any when 0); false when every one is in use.
    bool retireOldestIdle(Map& map, uint64_t owner, std::unique_lock<std::mutex>& lock);
    // Under the map's lock: room for one more store of owner; false when a
    // bound is reached and nothing there can go.
    bool makeRoom(Map& map, uint64_t owner, std::unique_lock<std::mutex>& lock);

    Map m_live;
    Map m_vod;
    int m_liveIdle = 0;
    int m_vodIdle = 0;
    std::atomic<uint64_t> m_releases{0};
    std::mutex m_releaseMutex;
    std::list<SegmentsPtr> m_release;
    Fundus::CTimer m_timer{"destotySegment"};
};

} // namespace Ostrel::Flumen
