#pragma once

#include "Corsa/IMediaEventObserver.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/TransportPolicy.h"
#include "Flumen/Config/ConfigItems.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"

#include <cstdint>
#include <memory>

namespace Corsa {
class CMediaSession;
class CTransportChannelIndepent;
} // namespace Corsa

namespace Tessel {
class CSockDgram;
}

namespace Ostrel::Flumen {

// Sends the live stream of one configured channel and stream type as one
// MPEG-TS stream (188-byte packets) to one multicast group, with no client.
// Owned by the MPEG-TS multicast service: a channel that stopped is handed
// back to it and replaced by a fresh one a few seconds later, so a started
// channel never starts again.
//
// Threads: configuration calls come from the service, SDP events from the
// engine's threads. The mutex guards only the started flag and is never held
// across a call out.
class FLUMEN_INTERNAL CTsMulticastChannel : public Corsa::IMediaEventObserver {
public:
    static constexpr int firstLocalPort = 20000;
    static constexpr int lastLocalPort = 50000;
    static constexpr int tsPacketSize = 188;
    static constexpr int tsDatagramSize = 1316; // seven TS packets

    CTsMulticastChannel();
    ~CTsMulticastChannel() override;

    void updateConfig(const MulticastChannelConfig& entry);
    void updateConfig(const CEncodeConfig& encode);
    void startMulticast();
    void stopMulticast();

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;

    // For the service and tests.
    const MulticastChannelConfig& entry() const { return m_entry; }
    bool started() const;
    // The local port of the group socket, 0 before the SDP was handled.
    int localPort() const { return m_localPort; }
    uint32_t savedPolicy() const { return m_savedPolicy.policy[0]; }
    int bitRate() const { return m_bitRate; }
    int vbr() const { return m_vbr; }

private:
    int handleSdpSuccess(const Corsa::TransformatParameterEx* param);
    int guess_local_port(const MulticastChannelConfig& entry, Memory::TSharedPtr<Tessel::CSockDgram>& sock);
    int handleTransportStrategy();
    void stopOnEvent();

    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_transportChannel;
    std::unique_ptr<Corsa::CMediaSession, void (*)(Corsa::CMediaSession*)> m_mediaSession;
    MulticastChannelConfig m_entry;
    Corsa::CSdpParser m_sdp;
    uint8_t m_started = 0;
    bool m_requested = false; // media asked for, SDP not handled yet
    bool m_collected = false; // handed back to the service
    mutable Fundus::CMutex m_mutex;
    int m_channel = -1;
    int m_subtype = -1;
    int m_bitRate = 0;
    int m_vbr = 0;
    Corsa::ChannelPolicy m_savedPolicy{}; // first nine words as last given to the strategy
    int m_localPort = 0;
};

} // namespace Ostrel::Flumen
