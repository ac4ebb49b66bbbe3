#pragma once

#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corsa {
class CTransportChannelIndepent;
}

namespace Tessel {
class CSockAddrStorage;
class CSockDgram;
} // namespace Tessel

namespace Ostrel::Flumen {

struct RtspSetupReply;

// The client transport whose media arrives as RTP/RTCP over UDP: unicast to
// the ports the client offers in SETUP, or from the multicast group the SDP
// names (transport 2). The RTSP dialogue stays on the engine's control
// connection.
//
// One socket pair per media line is bound when the DESCRIBE answer arrives;
// pair k is offered in the k-th SETUP, and the answers take free pairs in
// the order they arrive. All pairs feed one independent UDP channel that
// the media session receives from. A SETUP or an answer that finds no pair
// of ours, or names ports no socket can take, fails the session.
//
// Threads: every hook runs on the reactor thread of the session.
// Made by CRtspClientSessionImpl::create(0, 2, 3 ...); ends in handle_close,
// which the reactor calls once the engine released everything.
class FLUMEN_INTERNAL CRtspUdpSession : public CRtspClientSessionImpl {
public:
    explicit CRtspUdpSession(int transProtocol);

    int set_setup_info(int track) override;
    int on_describe_rsp() override;
    int on_setup_rsp(uint32_t cseq, int track) override;
    int close_transport() override;
    int stop_media_adapter() override;
    int on_media_adpater_create(Corsa::IMediaAdapter* adapter) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // Binds n pairs (none when the host gives the media address); 0 / -1.
    int generateSocketPairs(int n);
    // Closes every open socket of the pairs that the channel does not use.
    void close_all_sock();

protected:
    ~CRtspUdpSession() override;

    struct RtpSockPair {
        std::string addr; // connection address of the media line (the group when multicast)
        uint32_t seq = 0; // CSeq of the SETUP answer that took the pair; 0 = free
        uint32_t ssrc = 0;
        int32_t ttl = 0;
        int32_t rtp_port = 0;
        int32_t rtcp_port = 0;
        Memory::TSharedPtr<Tessel::CSockDgram> rtp_sock;
        Memory::TSharedPtr<Tessel::CSockDgram> rtcp_sock; // none: multicast with a source filter
        // Sockets handed to the channel close with the channel, never
        // under a receive that may be running.
        bool rtp_in_channel = false;
        bool rtcp_in_channel = false;
    };

    bool isMulticast() const { return trans_type == rtspTransMulticast; }
    bool gbMediaGiven() const;
    const char* wildcardIp() const;
    void failSession(const char* trace);
    int openPair(RtpSockPair& pair, int media);
    int choosePorts(RtpSockPair& pair, int media, bool& fromSdp);
    int rebindPair(RtpSockPair& pair, const RtspSetupReply& reply);
    int openOnAnswer(RtpSockPair& pair, const RtspSetupReply& reply);
    int createUdpChannel();
    void addTrackChannels(RtpSockPair& pair, const RtspSetupReply& reply, int track);

    std::vector<RtpSockPair> m_sock_pairs;
    bool m_pairs_made = false;
    int m_sock_pair_num = 0;
    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> trans_chn_udp;
    Fundus::CMutex m_sock_mutex;
};

} // namespace Ostrel::Flumen
