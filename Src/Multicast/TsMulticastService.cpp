#include "Multicast/TsMulticastService.h"

#include "ComponentStep.h"
#include "FlumenLog.h"
#include "Multicast/TsMulticastChannel.h"

#include <algorithm>
#include <new>
#include <vector>

namespace Ostrel::Flumen {

namespace {

size_t tsEntryCount(const CMulticastConfig& config)
{
    return static_cast<size_t>(
        std::clamp<int64_t>(config.m_ts_multicast_count, 0, static_cast<int64_t>(config.m_ts_multicast.size())));
}

} // namespace

CTsMulticastService& CTsMulticastService::instance()
{
    static CTsMulticastService service;
    return service;
}

CTsMulticastService::CTsMulticastService() : m_timer("tsMulticastRelease")
{
    m_timer.start(Fundus::CTimer::Proc(&CTsMulticastService::destoryMulticastChannel, this), releaseFirstMs,
                  releasePeriodMs, 0, 60000);
}

// At process end only the timer is stopped: the channels' sources and the
// engine's threads may already be gone, so the channels are left alone.
CTsMulticastService::~CTsMulticastService()
{
    m_timer.stopAndWait();
    static auto* kept = new std::vector<CTsMulticastChannel*>();
    for (auto& [index, channel] : m_channels) kept->push_back(channel);
    for (auto& record : m_release) kept->push_back(record.channel);
}

Fundus::CVersion CTsMulticastService::getVersion()
{
    return Fundus::CVersion("TsMulticastService", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

bool CTsMulticastService::updateConfig(const CMulticastConfig& config)
{
    if (config.m_ts_multicast_count == 0) {
        FLUMEN_LOG(logError, "[%p], multCfg.m_ts_element_size is 0!\n", this);
        return false;
    }
    Fundus::CGuard guard(m_mutex);
    if (config == m_tsMulticastInfo) {
        FLUMEN_LOG(logError, "[%p], m_tsMulticastInfo is same as multCfg! no changed!\n", this);
        return true;
    }
    m_tsMulticastInfo = config;
    size_t count = tsEntryCount(m_tsMulticastInfo);
    for (size_t i = 0; i < count; ++i) {
        int index = static_cast<int>(i);
        CTsMulticastChannel*& channel = m_channels[index];
        if (!channel) channel = new CTsMulticastChannel();
        // A copy: a stop inside may collect the channel and change the table.
        MulticastChannelConfig entry = m_tsMulticastInfo.m_ts_multicast[i];
        CTsMulticastChannel* current = channel;
        current->updateConfig(entry);
    }
    return true;
}

bool CTsMulticastService::updateTransStrategy(const CEncodeConfig& config)
{
    Fundus::CGuard guard(m_mutex);
    for (auto& [index, channel] : m_channels) channel->updateConfig(config);
    return true;
}

bool CTsMulticastService::stopByConfig(const CRemoteChannelsConfig&) { return true; }

int CTsMulticastService::collect(CTsMulticastChannel* channel)
{
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], collect session[%p] to queue\n", this, static_cast<void*>(channel));
        return -1;
    }
    int index = -1;
    {
        Fundus::CGuard guard(m_mutex);
        for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
            if (it->second == channel) {
                index = it->first;
                m_channels.erase(it);
                break;
            }
        }
    }
    if (index < 0) {
        FLUMEN_LOG(logError, "[%p], not find ts multicast channel: %p\n", this, static_cast<void*>(channel));
        return -1;
    }
    Fundus::CGuard guard(m_releaseMutex);
    m_release.push_back(ReleaseRecord{index, channel, m_ticks});
    FLUMEN_LOG(logInfo, "[%p], CTsMulticastService::collect, index: %d, session=%p\n", this, index,
               static_cast<void*>(channel));
    return 0;
}

void CTsMulticastService::destoryMulticastChannel(uint32_t)
{
    m_releaseMutex.enter();
    while (!m_release.empty()) {
        ReleaseRecord record = m_release.front();
        if (m_ticks - record.stamp < releaseDelayTicks) break;
        m_release.pop_front();
        m_releaseMutex.leave();
        {
            Fundus::CGuard guard(m_mutex);
            if (record.channel) {
                delete record.channel;
                auto found = m_channels.find(record.index);
                if (found != m_channels.end() && found->second) {
                    FLUMEN_LOG(logDebug, "[%p], index: %d CTsMulticastChannel has created alrealdy\n", this,
                               record.index);
                } else if (static_cast<size_t>(record.index) >= tsEntryCount(m_tsMulticastInfo)) {
                    // The configuration shrank since: the entry is gone, and
                    // so is its multicast.
                    FLUMEN_LOG(logInfo, "[%p], index: %d no longer configured, not restarted\n", this, record.index);
                } else {
                    auto* fresh = new CTsMulticastChannel();
                    m_channels[record.index] = fresh;
                    MulticastChannelConfig entry = m_tsMulticastInfo.m_ts_multicast[record.index];
                    fresh->updateConfig(entry);
                }
            }
        }
        m_releaseMutex.enter();
    }
    ++m_ticks;
    m_releaseMutex.leave();
}

CTsMulticastChannel* CTsMulticastService::channelAt(int index)
{
    Fundus::CGuard guard(m_mutex);
    auto found = m_channels.find(index);
    return found != m_channels.end() ? found->second : nullptr;
}

size_t CTsMulticastService::releasePending()
{
    Fundus::CGuard guard(m_releaseMutex);
    return m_release.size();
}

CTsMulticastServiceFactory::~CTsMulticastServiceFactory() { unregisterFactory(IMulticastService::IFactory::iid()); }

Component::IUnknown* CTsMulticastServiceFactory::create() { return &CTsMulticastService::instance(); }

} // namespace Ostrel::Flumen

void initFlumenTsMulticastServiceComponent()
{
    using namespace Ostrel::Flumen;
    static CTsMulticastServiceFactory factory;
    registerComponentStep("initFlumenTsMulticastServiceComponent", factory, IMulticastService::IFactory::iid());
}
