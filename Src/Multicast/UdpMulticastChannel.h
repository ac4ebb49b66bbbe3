#pragma once

#include "Corsa/IMediaEventObserver.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Corsa {
class CMediaSession;
class CTransportChannelIndepent;
} // namespace Corsa

namespace Ostrel::Flumen {

// Sends the live stream of one configured channel and stream type to a
// multicast group without muxing: media i of the source's SDP goes, as its
// bare payload, from local port Port + i to the group's port Port + i. The
// channel restarts in place when its entry changes; SDP failures and changes
// do not stop it.
//
// Threads: configuration calls from the service (serialised by it), SDP
// events from the engine's threads. The mutex guards only the started flag
// and the data channels added, never held across a call out.
class FLUMEN_INTERNAL CUdpMulticastChannel : public Corsa::IMediaEventObserver {
public:
    CUdpMulticastChannel();
    ~CUdpMulticastChannel() override;

    void updateConfig(const MulticastChannelConfig& entry);
    void startMulticast();
    void stopMulticast();

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;

    const MulticastChannelConfig& entry() const { return m_entry; }
    bool started() const;
    // The media the last SDP success set up (SDP index = data channel id).
    std::vector<int> dataChannels() const;

private:
    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_transportChannel;
    std::unique_ptr<Corsa::CMediaSession, void (*)(Corsa::CMediaSession*)> m_mediaSession;
    MulticastChannelConfig m_entry;
    Corsa::CSdpParser m_sdp;
    uint8_t m_started = 0;
    bool m_requested = false; // media asked for, SDP not handled yet
    mutable Fundus::CMutex m_mutex;
    std::vector<int> m_dataChannels;
};

} // namespace Ostrel::Flumen
