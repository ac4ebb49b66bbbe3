#pragma once

#include "Flumen/IMulticastService.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"

#include <map>
#include <string>

namespace Ostrel::Flumen {

class CUdpMulticastChannel;

// The "UdpMulticast" multicast service: one raw-UDP channel per raw-UDP entry
// of the "Multicast" configuration, restarted in place when its entry
// changes; multicasts of remote channels the remote-channel configuration
// disables are stopped.
//
// Threads: configuration calls from host threads. The table is guarded by
// one mutex that serialises the calls into the channels too.
class FLUMEN_INTERNAL CUdpMulticastService : public IMulticastService {
public:
    static CUdpMulticastService& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool stopByConfig(const CRemoteChannelsConfig& config) override;
    bool updateConfig(const CMulticastConfig& config) override;

    // For tests: the channel of an entry index, null when none.
    Memory::TSharedPtr<CUdpMulticastChannel> channelAt(int index);

private:
    CUdpMulticastService();
    ~CUdpMulticastService() override;

    Fundus::CMutex m_mutex;
    std::map<int, Memory::TSharedPtr<CUdpMulticastChannel>> m_channels;
    CMulticastConfig m_udpMulticastInfo;
};

// The device channel of remote channel n: the number of local video inputs
// plus n, or n unchanged on the device model set below; 0 when the host
// cannot tell the number of inputs.
FLUMEN_INTERNAL int GetRealChannel(int remoteChannel);
// The device model (product definition "Device") that numbers its remote
// channels before the local ones; empty (the default) for none.
FLUMEN_INTERNAL void setRemoteFirstDeviceModel(const std::string& model);

class FLUMEN_INTERNAL CUdpMulticastServiceFactory : public IMulticastService::IFactory {
public:
    ~CUdpMulticastServiceFactory() override;
    const char* getClassID() override { return "UdpMulticast"; }
    Component::IUnknown* create() override;
};

} // namespace Ostrel::Flumen
