#pragma once
// Independent UDP data channels: one channel id per RTP or RTCP flow
// (RTP 2*track, RTCP 2*track + 1); several ids may share a socket. Each
// packet goes out as one datagram to the channel's peer. Datagrams from
// anyone but the peer are dropped once the peer is known (a null peer is
// learnt from the first datagram), except on multicast receive channels,
// which filter by source address and SSRC instead.
//
// Threads: receive callbacks on the channel's reactor thread; sends from
// any thread. Made shared by create (the deleter calls destroy, which
// defers the delete until no callback runs any more).

#include "Corsa/Session/TransportChannel.h"
#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tessel {
class CSock;
}

namespace Corsa {

namespace Detail {
class CCallbackGate;
}

// What the media callback learns besides the packet.
struct TransportInfo {
    enum Kind : int { kindSenderAddress = 1 };
    int kind = kindSenderAddress;
    Tessel::CSockAddrStorage from;
};

using IndepentMediaProc = Fundus::TFunction3<void, int, const CMediaFrame&, const TransportInfo&>;

class CTransportChannelIndepent : public CTransportChannel, public Tessel::CNetHandler {
public:
    enum DataOption : int {
        dataSendBuffer = 0,     // 4
        dataRecvBuffer = 1,     // 4
        dataMulticastTtl = 4,   // 4
        dataSsrc = 6,           // 4: receive filter when non-zero
        dataReorderWindow = 8,  // 88 (kept)
        dataSourceFilter = 10,  // text: accepted sender address
        dataUdpConnect = 12,    // 1, default 1
        dataMulticast = 13,     // 1: multicast receive channel
        dataTos = 14,           // 4
        dataReportSender = 16,  // 1: report the sender, follow its port
        dataRecvPolicy = 17,    // 56 (kept)
        dataEnableRecv0 = 20,   // 4
    };

    // Values of create's workMode and of the "WorkMode" option: a send-only
    // channel never registers its sockets for reading.
    enum WorkMode : int { workSendReceive = 0, workSendOnly = 1 };
    static Memory::TSharedPtr<CTransportChannelIndepent> create(int workMode = workSendReceive);

    int setTransStrategyProcessor(CTransportStrategy* strategy) override;
    int setMediaAdapter(const Memory::TSharedPtr<IMediaAdapter>& adapter) override;
    int getKind() const override { return kindIndependent; }
    int sendMedia(int id, const CMediaFrame& frame, int flag) override;
    // One datagram per segment run is not how UDP works: refused (-1).
    int sendUnit(SendUnit&& unit) override;
    void setEngineSink(const ChannelMediaProc& sink) override;
    int destroy() override;
    virtual int stop();
    // Clears the owner's callbacks and waits, at most timeoutMs, until none
    // runs on another thread: after it returns nothing reaches the owner.
    // False when a callback was still running at the time-out.
    bool detachCallbacks(int timeoutMs = 5000);

    // peerIp null: the peer is learnt from the first datagram.
    int addDataChannel(const Memory::TSharedPtr<Tessel::CSock>& sock, int id, const char* peerIp, int port,
                       bool flag = false);
    int removeDataChannel(int id);
    // id -1: every channel (and those added later).
    int setDataChannelOption(int id, int opt, const void* value, int len);
    int getDataChannelOption(int id, int opt, void* value, int len);
    // Receive-buffer policy (option 17: enable byte, then a float factor at
    // offset 4): grows the socket's receive buffer to factor x the size of a
    // key frame that just arrived. done 1 when the buffer was set (or is
    // already large enough), 0 when it could not be. 0, -1 unknown id.
    int updateRecvBuffer(int id, const CMediaFrame& keyFrame, int& done);
    // One datagram from borrowed bytes (the engine's shared packed frames).
    int sendPacket(int id, const uint8_t* data, size_t size);
    // A frame's datagrams in order, batched to the kernel. A full socket
    // buffer loses the datagrams it did not take (counted as dropped), as
    // UDP would on the way: the peer sees the gap in the sequence numbers.
    // 0, or -1 on an error or an unknown id.
    int sendPackets(int id, const Tessel::CSockDgram::Datagram* datagrams, size_t count);
    // Sends to an explicit address instead of the channel's peer.
    int sendMedia(const CMediaFrame& frame, int id, const Tessel::CSockAddr& to, int flag);

    // "PKTSIZE", "PKTHDR", "MTU", "TransportOptRealTimeRecv", "DOEXCEPTIONCB",
    // "IGNOREEXCEPTION", "WorkMode".
    int setOption(const char* name, const void* value, int len);
    int getOption(const char* name, void* value, int len);
    int setOption(int id, const void* value, int len);

    void setMediaCallback(const IndepentMediaProc& proc);
    void setExceptionCallback(const ChannelExceptionProc& proc);

    uint64_t droppedDatagrams() const { return m_dropped.load(); }

    int handle_input(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;

protected:
    explicit CTransportChannelIndepent(int workMode);
    ~CTransportChannelIndepent() override;

private:
    struct Options {
        int connect = 1;
        int multicast = 0;
        uint32_t ssrc = 0;
        std::string sourceFilter;
        int reportSender = 0;
        int ttl = -1;
        int tos = -1;
        int sndBuf = 0;
        int rcvBuf = 0;
        uint8_t reorder[88] = {};
        uint8_t recvPolicy[56] = {};
    };
    struct DataChannel {
        int id = 0;
        Memory::TSharedPtr<Tessel::CSock> sock;
        Tessel::CSockAddrStorage peer;
        bool hasPeer = false;
        bool connected = false;
        Options opt;
    };

    int applyOption(Options& o, int opt, const void* value, int len);
    void applyToSocket(DataChannel& dc);
    bool accepts(DataChannel& dc, const uint8_t* p, size_t n, const Tessel::CSockAddrStorage& from);
    // The UDP socket of a data channel and the channel itself; null for an
    // unknown id or another kind of socket. Under m_mutex.
    Tessel::CSockDgram* datagramSocket(int id, DataChannel*& dc);

    int m_workMode;
    mutable Fundus::CMutex m_mutex;
    std::map<int, DataChannel> m_channels;
    std::vector<Memory::TSharedPtr<Tessel::CSock>> m_retiredSocks; // removed, kept until the channel ends
    std::map<int, Options> m_pending; // options for ids not added yet (-1: all)
    bool m_hasDefault = false;
    Options m_default;

    Fundus::CMutex m_cbMutex;
    IndepentMediaProc m_mediaCb;
    ChannelMediaProc m_engineSink;
    ChannelExceptionProc m_exceptionCb;
    std::unique_ptr<Detail::CCallbackGate> m_cbGate; // callbacks running into the owner
    std::unique_ptr<CTransportStrategy> m_strategy;
    Memory::TSharedPtr<IMediaAdapter> m_adapter;
    int m_packetSize = 1460;
    int m_packetHeader = 0;
    int m_mtu = 1460;
    int m_realTimeRecv = 0;
    int m_doExceptionCb = 1;
    int m_ignoreException = 0;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<bool> m_destroyed{false};
    std::atomic<bool> m_stopped{false};
};

} // namespace Corsa
