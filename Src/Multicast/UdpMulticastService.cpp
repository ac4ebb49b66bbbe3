#include "Multicast/UdpMulticastService.h"

#include "Component/Component.h"
#include "ComponentStep.h"
#include "FlumenLog.h"
#include "Manager/IVantor.h"
#include "Media/IDevVideoIn.h"
#include "Multicast/UdpMulticastChannel.h"

#include <json/value.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Ostrel::Flumen {

namespace {

std::mutex& modelMutex()
{
    static std::mutex m;
    return m;
}

std::string& remoteFirstModel()
{
    static std::string model;
    return model;
}

} // namespace

void setRemoteFirstDeviceModel(const std::string& model)
{
    std::lock_guard<std::mutex> lock(modelMutex());
    remoteFirstModel() = model;
}

int GetRealChannel(int remoteChannel)
{
    Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<Media::IDevVideoIn::IFactory*>(Component::CComponentHelper::getComponentFactory(
        Media::IDevVideoIn::IFactory::iid(), Component::ClassID::local, Component::ServerInfo::none, client));
    int count = 0;
    bool answered = false;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        answered = factory->getChannelCount(count);
    }
    Component::CComponentHelper::release(client);
    if (answered) return count + remoteChannel;

    auto vantor = Component::getComponentInstance<Manager::IVantor>(Component::ClassID::local,
                                                                    Component::ServerInfo::none);
    if (!vantor) {
        FLUMEN_LOG(logError, "get IVantor failed \n");
        return 0;
    }
    Json::Value value;
    if (!vantor->getProductDefinition("VideoInputChannels", value) || !value.isInt()) {
        FLUMEN_LOG(logError, "getProductDefinition failed \n");
        return 0;
    }
    count = value.asInt();
    Json::Value device;
    std::string model;
    if (vantor->getProductDefinition("Device", device)) {
        if (device.isString())
            model = device.asString();
        else if (device.isObject() && device["Name"].isString())
            model = device["Name"].asString();
    }
    {
        std::lock_guard<std::mutex> lock(modelMutex());
        if (!model.empty() && model == remoteFirstModel()) return remoteChannel;
    }
    return count + remoteChannel;
}

CUdpMulticastService& CUdpMulticastService::instance()
{
    static CUdpMulticastService service;
    return service;
}

CUdpMulticastService::CUdpMulticastService() = default;

// At process end the channels are kept, not destroyed: the engine's own
// process-wide parts and the host's sources may be gone already.
CUdpMulticastService::~CUdpMulticastService()
{
    static auto* kept = new std::vector<Memory::TSharedPtr<CUdpMulticastChannel>>();
    for (auto& [index, channel] : m_channels) kept->push_back(channel);
}

Fundus::CVersion CUdpMulticastService::getVersion()
{
    return Fundus::CVersion("UdpMulticastService", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

bool CUdpMulticastService::updateConfig(const CMulticastConfig& config)
{
    if (config.m_udp_multicast_count == 0) {
        FLUMEN_LOG(logInfo, "[%p], multCfg.m_udp_element_size is 0!\n", this);
        return false;
    }
    Fundus::CGuard guard(m_mutex);
    if (config == m_udpMulticastInfo) {
        FLUMEN_LOG(logError, "[%p], m_udpMulticastInfo is same as multCfg! no changed!\n", this);
        return false;
    }
    m_udpMulticastInfo = config;
    size_t count = static_cast<size_t>(std::clamp<int64_t>(config.m_udp_multicast_count, 0,
                                                           static_cast<int64_t>(config.m_udp_multicast.size())));
    for (size_t i = 0; i < count; ++i) {
        auto& channel = m_channels[static_cast<int>(i)];
        if (!channel) channel = std::make_shared<CUdpMulticastChannel>();
        channel->updateConfig(m_udpMulticastInfo.m_udp_multicast[i]);
    }
    return true;
}

bool CUdpMulticastService::stopByConfig(const CRemoteChannelsConfig& config)
{
    Fundus::CGuard guard(m_mutex);
    for (auto& [index, channel] : m_channels) {
        const RemoteChannelConfig* match = nullptr;
        for (const auto& remote : config.entries) {
            if (GetRealChannel(remote.channel) == channel->entry().channel) {
                match = &remote;
                break;
            }
        }
        if (!match) continue;
        if (!match->enable) {
            if (channel->started()) channel->stopMulticast();
            continue;
        }
        // Unchanged: it starts again only when its entry next changes.
        MulticastChannelConfig own = channel->entry();
        channel->updateConfig(own);
    }
    return true;
}

Memory::TSharedPtr<CUdpMulticastChannel> CUdpMulticastService::channelAt(int index)
{
    Fundus::CGuard guard(m_mutex);
    auto found = m_channels.find(index);
    return found != m_channels.end() ? found->second : nullptr;
}

CUdpMulticastServiceFactory::~CUdpMulticastServiceFactory() { unregisterFactory(IMulticastService::IFactory::iid()); }

Component::IUnknown* CUdpMulticastServiceFactory::create() { return &CUdpMulticastService::instance(); }

} // namespace Ostrel::Flumen

void initFlumenUdpMulticastServiceComponent()
{
    using namespace Ostrel::Flumen;
    static CUdpMulticastServiceFactory factory;
    registerComponentStep("initFlumenUdpMulticastServiceComponent", factory, IMulticastService::IFactory::iid());
}
