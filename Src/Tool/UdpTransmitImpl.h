#pragma once

#include "Component/ComPtr.h"
#include "Corsa/Session/NackSender.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/TransportPolicy.h"
#include "Flumen/Export.h"
#include "Flumen/UdpTransmit.h"
#include "Fundus/Mutex.h"
#include "Tessel/SockAddr.h"

#include <memory>
#include <vector>

namespace Ostrel::Flumen {

class CMediaTransformat;

// What setConfig stores for init and the receive path.
struct UdpTransmitOptions {
    bool reportRemote = false;
    int32_t channelOption1 = 0;
    int32_t channelOption0 = 0;
    UdpRecvPolicy recvPolicy;
    bool ignoreException = false;
    bool adaptRemotePort = false;
    UdpNackConfig nack{false, 0, 0};
};

// The record one stream is initialised with: its socket and its entries.
struct UdpTransmitRecord : UdpSockInfo {
    std::vector<MediaConfig> media;
    RelayDataProc dataProc;
};

// One media stream of the UDP transmitter: a UDP data channel (id 0) with
// a send and a receive converter, retransmission requests and answers,
// remote-port adaptation and a receive buffer that follows key frames.
class FLUMEN_INTERNAL CUdpTransmitImpl {
public:
    static constexpr int maxMediaPerSide = 12;
    static constexpr int firstGuessPort = 20000;
    static constexpr int lastGuessPort = 49999;

    CUdpTransmitImpl();
    ~CUdpTransmitImpl();
    CUdpTransmitImpl(const CUdpTransmitImpl&) = delete;
    CUdpTransmitImpl& operator=(const CUdpTransmitImpl&) = delete;

    int init(const UdpTransmitRecord& record);
    int setConfig(int id, const void* opt, int len);
    int put(Corsa::CMediaFrame& frame, const char* ip, int port);
    int close();

    // The local port the socket is bound to, 0 when none.
    int localPort() const;
    bool multiPort() const { return m_multiPort; }
    bool adaptRemotePort() const { return m_options.adaptRemotePort; }
    bool hasNack() const { return static_cast<bool>(m_nack); }
    // The remote address puts without an address go to (adaptation on).
    bool storedRemote(Tessel::CSockAddrStorage& out);
    // Multicast by the address text alone.
    static bool isMulticastText(const std::string& ip);

private:
    int creatTransformat(const std::vector<MediaConfig>& media);
    int createTransChannel(UdpSockInfo record, const RelayDataProc& dataProc);
    int handleTransportStrategy();
    void onData(int channel, const Corsa::CMediaFrame& frame, const Corsa::TransportInfo& info);
    void deliver(int channel, const Corsa::CMediaFrame& frame, RelayTransportInfo& info);
    void updateRecvBuf(int channel, const Corsa::CMediaFrame& frame);
    int sendOne(const Corsa::CMediaFrame& packet, const Tessel::CSockAddrStorage* to);
    void answerNack(const Corsa::CMediaFrame& rtcp, const Tessel::CSockAddrStorage& from);
    void askNack(const Tessel::CSockAddrStorage& from);

    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_channel;
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    std::shared_ptr<Tessel::CSockAddrStorage> m_remote;
    bool m_remoteSet = false;
    Fundus::CMutex m_addrMutex;
    CMediaTransformat* m_inTransFormat = nullptr;
    CMediaTransformat* m_outTransFormat = nullptr;
    Fundus::CMutex m_sendMutex;
    Fundus::CMutex m_recvMutex;
    int m_packType = RelayFormat::unframed;
    RelayDataProc m_dataProc;
    Corsa::ChannelPolicy m_policy;
    UdpTransmitOptions m_options;
    bool m_recvBufActive = false;
    bool m_recvBufPending = false;
    size_t m_largestKeyFrame = 0;
    Component::TComPtr<Corsa::INackSender> m_nack;
    Fundus::CMutex m_nackMutex;
    bool m_multiPort = false;
    int m_logLimiter = 0;
};

} // namespace Ostrel::Flumen
