#pragma once
// The process-wide registry of segment stores: every session asking for
// one stream URL shares one store; a store without users stays for its idle
// time, then (or once its stream is over) is stopped outside the map's lock
// and released on the next tick of the "destotySegment" timer.

#include "Component/ComPtr.h"
#include "Flumen/Export.h"
#include "Fundus/Timer.h"
#include "Http/Hls/Segments.h"

#include <list>
#include <map>
#include <mutex>
#include <string>

namespace Ostrel::Flumen {

using SegmentsPtr = Component::TComPtr<ISegments>;

class FLUMEN_INTERNAL CSegmentFactory {
public:
    static CSegmentFactory* instance();

    // The store of url (made with the class id of kind when absent); empty on failure.
    SegmentsPtr create(const std::string& url, int kind);
    void releaseSegment(const std::string& url, const SegmentsPtr& store);
    // Stops every store without users.
    void stopSegments();
    void dump(bool toConsole);

    // One idle check of both maps (the timer's tick; tests call it).
    void tick();
    // Users and idle ticks of a URL's entry; false when absent (tests).
    bool entryOf(const std::string& url, unsigned int& users, int& idleTicks);
    int liveIdleCount() const { return m_liveIdle; }

    static int idleCountOf(int seconds);

private:
    struct SegmentEntry {
        unsigned int users = 0;
        int idleTicks = -1;
        SegmentsPtr store;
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

    Map m_live;
    Map m_vod;
    int m_liveIdle = 0;
    int m_vodIdle = 0;
    std::mutex m_releaseMutex;
    std::list<SegmentsPtr> m_release;
    Fundus::CTimer m_timer{"destotySegment"};
};

} // namespace Ostrel::Flumen
