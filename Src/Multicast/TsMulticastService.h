#pragma once

#include "Flumen/IMulticastService.h"
#include "Fundus/Mutex.h"
#include "Fundus/Timer.h"

#include <cstdint>
#include <list>
#include <map>

namespace Ostrel::Flumen {

class CTsMulticastChannel;

// The "TsMulticast" multicast service: one MPEG-TS channel per MPEG-TS entry
// of the "Multicast" configuration. A channel that stopped is handed back
// (collect), destroyed by the release timer three ticks later and replaced
// by a fresh channel for its entry, which starts again when the entry is
// enabled: that is how a changed entry, a failed source or an SDP change
// restart the multicast.
//
// Threads: configuration calls on host threads, collect on host or engine
// threads, the release tick on the timer's thread. The recursive mutex
// guards the table and the stored configuration, the release mutex the
// release list and the tick counter; they are never held together.
class FLUMEN_INTERNAL CTsMulticastService : public IMulticastService {
public:
    static constexpr uint32_t releaseFirstMs = 10;
    static constexpr uint32_t releasePeriodMs = 1000;
    static constexpr uint64_t releaseDelayTicks = 3;

    static CTsMulticastService& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool updateTransStrategy(const CEncodeConfig& config) override;
    bool stopByConfig(const CRemoteChannelsConfig& config) override;
    bool updateConfig(const CMulticastConfig& config) override;

    // A stopped channel comes back for a delayed restart: 0, -1 when unknown.
    int collect(CTsMulticastChannel* channel);
    // The release tick (the timer's procedure).
    void destoryMulticastChannel(uint32_t param);

    // For tests: the channel of an entry index (null when none) and how many
    // channels wait for their release.
    CTsMulticastChannel* channelAt(int index);
    size_t releasePending();

private:
    struct ReleaseRecord {
        int index = 0;
        CTsMulticastChannel* channel = nullptr;
        uint64_t stamp = 0;
    };

    CTsMulticastService();
    ~CTsMulticastService() override;

    Fundus::CRecursiveMutex m_mutex;
    std::map<int, CTsMulticastChannel*> m_channels;
    CMulticastConfig m_tsMulticastInfo;

    std::list<ReleaseRecord> m_release;
    Fundus::CMutex m_releaseMutex;
    uint64_t m_ticks = 0;
    Fundus::CTimer m_timer;
};

// The factory registered under "IMulticastService" with class id "TsMulticast".
class FLUMEN_INTERNAL CTsMulticastServiceFactory : public IMulticastService::IFactory {
public:
    ~CTsMulticastServiceFactory() override;
    const char* getClassID() override { return "TsMulticast"; }
    Component::IUnknown* create() override;
};

} // namespace Ostrel::Flumen
