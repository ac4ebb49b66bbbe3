#pragma once

#include "Corsa/Session/TransportChannelInterleave.h"
#include "Flumen/Export.h"
#include "Flumen/MediaRelay.h"
#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "Tool/RelayEndCommon.h"

#include <atomic>
#include <memory>

namespace Ostrel::Flumen {

class CMediaTransformat;
class CMsgNotifier;

// The active end of a media relay: connects from a chosen local port to a
// peer over TCP (UDT has no socket converter here), sends the host's frames
// converted by the out-side transformat and hands received frames, cut by
// the link's separator and converted by the in-side transformat, to the
// host's data callback. Link events reach the host through a CMsgNotifier.
//
// Lifetime: m_ref starts at 1 (the host's); every entry point holds one
// while it runs. destroy() gives up the host's; at 0 everything stops and
// the reactor deletes the object in handle_close.
class FLUMEN_API CMediaConnector : public IMediaConnector, public Tessel::CNetHandler {
public:
    static constexpr int firstFreePort = 20000;
    static constexpr int lastFreePort = 40000;
    static constexpr long connectTimeoutUs = 5000000;
    static constexpr int maxMediaPerSide = 8;
    // Interleave channels of the relayed frame kinds.
    static constexpr int channelVideo = RelayChannel::video;
    static constexpr int channelAudio = RelayChannel::audio;
    static constexpr int channelSecond = RelayChannel::second;

    CMediaConnector();

    void destroy() override;
    Fundus::CVersion getVersion() override;
    int init(InitConfig* cfg) override;
    int start(ConnConfig* cfg) override;
    int put(Corsa::CMediaFrame& frame) override;
    int close() override;

    int handle_output(int fd) override;
    int handle_output_timeout(int fd) override;
    int handle_exception(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // The VRQ limit that init keeps for a configured value.
    static int vrqLimitOf(int configured);
    // The interleave channel of a frame type, -1 for a type not relayed.
    static int channelOfFrameType(int type);

private:
    ~CMediaConnector() override;
    friend struct TRelayRefHold<CMediaConnector>;

    bool AddRef();
    void DelRef();
    int create_transport(const InitConfig& cfg);
    int create_transformat(MediaConfig* cfg, int n);
    int connect_transport(const ConnConfig& cfg);
    int config_transport();
    int handle_transport_strategy(Corsa::CTransportChannelInterleave* channel, int limit);
    void connectFailed(const char* why);
    void sendEvent(int code);
    void stop();

    // One read's packets (channel in each tag).
    void onPackets(Corsa::IStreamSeparator::SeparatorFrame* packets, int count);
    void on_exception(int error);

    CMediaTransformat* m_inTransFormat = nullptr;
    CMediaTransformat* m_outTransFormat = nullptr;
    Fundus::CMutex m_sendMutex;
    // Guards m_inTransFormat against a start that replaces it.
    Fundus::CMutex m_recvMutex;
    RelayDataProc m_dataProc;

    Fundus::CMutex m_transportMutex;
    Corsa::CTransportChannelInterleave* m_channel = nullptr;
    Memory::TSharedPtr<Tessel::CSock> m_sock;

    int m_sockType = 7;
    CMsgNotifier* m_notifier = nullptr;
    Fundus::CMutex m_notifierMutex;
    std::atomic<int64_t> m_ref{1};
    int m_separatorType = RelayFormat::unframed;
    int m_vrqLimit = 0;
    std::atomic<bool> m_connected{false};
    int m_logLimiter = 0;
};

} // namespace Ostrel::Flumen
