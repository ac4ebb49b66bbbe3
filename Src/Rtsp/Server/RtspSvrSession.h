#pragma once

#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/MediaFrame.h"
#include "Corsa/RtspServiceTypes.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace Corsa {
class CTransportChannelIndepent;
class CTransportStrategy;
} // namespace Corsa

namespace Tessel {
class CMediaStreamSender;
class CSock;
class CSockStream;
} // namespace Tessel

namespace Ostrel::Flumen {

class IRtspSessionManager;
class ISenderCreateFactory;

// The RTSP server session of one plain client connection (TCP, or a TLS,
// UDT or QUIC stream handed over as a stream socket). It reads requests out
// of the connection, sends the replies, carries the media interleaved, over
// UDP, over a separate TCP connection or to a multicast group, and reacts
// to socket errors by ending the session.
//
// Threads: the connection's callbacks run on its reactor thread; manager
// notices come from the manager's threads; the TCP media connection's
// callback from its transmitter's thread (under m_tcpMediaMutex).
// Life: new'd by the manager, init'ed, ended once by on_session_exit, handed
// back with collect and deleted by the manager.
class FLUMEN_INTERNAL CRtspSvrSession : public CSvrSessionBase {
public:
    // Which separator cuts the connection's incoming bytes: none yet, the
    // private-packet one, the WebSocket one, or the WebSocket one that also
    // reads private packets (four-byte lengths).
    enum SeparatorState : int { separatorNone = 0, separatorPrivate = 1, separatorWebSocket = 2,
                                separatorWebSocketPrivate = 3 };

    explicit CRtspSvrSession(IRtspSessionManager* manager);
    ~CRtspSvrSession() override;

    int updateAlgorithm() override;
    int send_cmd(const char* text) override;
    void destroy_session(bool keepSocket) override;
    int update_transport(int mediaIndex) override;
    void on_session_exit(uint32_t exitCode) override;
    int update_multicast_transport(int mediaIndex, const MulticastAddrInfo& addr) override;
    void create_auth_module(const char* request) override;
    void set_buffer_mode(uint32_t mode) override;
    void set_multicast_addr(uint32_t mediaIndex, const MulticastAddrInfo& addr) override;
    int handle_transportStrategy() override;
    int create_media_transport() override;
    // The channels of the separately carried tracks; m_tcpMediaMutex held.
    void addTcpMediaTracks(Corsa::CTransportChannelInterleave& channel);
    int SendDiagnoseInfoToVrq() override;

    // Slots 19 to 22.
    // The connection and the bytes the manager already read from it (at
    // least one whole request): 0, or -1 after the session has ended.
    virtual int init(Memory::TSharedPtr<Tessel::CSockStream>& sock, const char* preRead, int preReadLen,
                     const Corsa::AddSessionOption* option);
    int on_manager_event(int notice) override;
    int on_config_change(int id) override;
    int updateEncodeConfig() override;

    bool hasExited();
    uint32_t exitCode();

protected:
    // What every init begins with: start time, argument check, the option
    // record and the connection's addresses. -1 after the session has ended.
    int beginInit(Memory::TSharedPtr<Tessel::CSockStream>& sock, const char* preRead, int preReadLen,
                  const Corsa::AddSessionOption* option);
    void on_request(const Corsa::CMediaFrame& message);
    void on_exception(int code);
    // The separate TCP media connection has been made (either direction).
    int add_media_connect(Memory::TSharedPtr<Tessel::CSock>& sock);
    // The transmitter's callback form of add_media_connect.
    int on_media_connect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int length);
    void set_transportbuff(int mediaIndex);
    // A transport in the private packing on a session whose connection is
    // cut by a WebSocket separator (state 2) and receives on it (talk,
    // push): private packets from now on. 0, or -1 (the transport is refused).
    virtual int install_private_separator();
    bool is_multicast_addr_update();
    // The destination the client's media goes to: the RTSP peer, or a
    // destination the SETUP checked.
    std::string mediaDestination() const;

    int initTransportStrategy(Corsa::CTransportStrategy* strategy);
    int setTransportStrategy(Corsa::CTransportStrategy* strategy);
    int setTransStrategyProcessor(Corsa::CTransportStrategy* strategy);
    int currentAlgorithm() const;
    // The host's sender, made once and attached to the RTSP connection: 0,
    // or -1 when the factory gives none or it cannot take the connection.
    int attachHostSender(ISenderCreateFactory& factory);
    // A reply or request while the stream plays through the host's sender,
    // in the order of everything else on the connection.
    void sendThroughHostSender(Tessel::CMediaStreamSender& sender, const char* bytes, size_t length);
    // Stops every channel's calls into this session and waits for those
    // running: each destructor's first step, while the object is whole.
    void detachChannelCallbacks();
    // The peer and local addresses of the session's connection.
    void recordPeer(const Memory::TSharedPtr<Tessel::CSockStream>& sock);
    // create_auth_module with the authentication type of non-ONVIF requests given.
    void createAuthModuleOfType(const char* request, uint32_t rtspType);

    Corsa::CTransportChannelInterleave* m_interleaveChannel = nullptr;
    int m_separatorState = separatorNone;
    uint8_t m_realTimeRecv = 0;
    // Set once on the connection's thread; replies read it on any thread.
    std::atomic<Tessel::CMediaStreamSender*> m_streamSender{nullptr};
    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_udpChannel;
    IRtspSessionManager* m_manager = nullptr;
    // The multicast destination of each media (only multicast sessions set any).
    TOnDemand<std::map<int, std::shared_ptr<MulticastAddrInfo>>> m_multicastTable;
    // Until init has handed the socket to the connection channel, replies
    // are written straight to the socket (the channel is not reading yet).
    Fundus::CMutex m_attachMutex;
    bool m_channelReading = false;
    // m_exited and m_exitCode are under the base's m_textMutex.
    uint32_t m_exited = 0;
    uint32_t m_exitCode = 0;
};

} // namespace Ostrel::Flumen
