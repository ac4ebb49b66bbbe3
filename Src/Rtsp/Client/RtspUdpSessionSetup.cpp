// SETUP answers of the UDP client transport: the answered ports bound into
// the session's pairs, and the pairs added to the UDP channel that the
// media session receives from.
#include "Rtsp/Client/RtspUdpSession.h"

#include "Rtsp/Client/RtspUdpSessionAddress.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Tessel/SockDgram.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

using Indepent = Corsa::CTransportChannelIndepent;

// Ports a server may make us bind: never a system port, and inside the
// host's range when it set one.
bool acceptableLocalPort(uint32_t port, int low, int high)
{
    if (port < 1024 || port > 65535)
        return false;
    if (low > 0 && high > 0)
        return port >= static_cast<uint32_t>(low) && port <= static_cast<uint32_t>(high) + 1;
    return true;
}

} // namespace

int CRtspUdpSession::on_setup_rsp(uint32_t cseq, int track)
{
    void* self = static_cast<void*>(this);
    if (gbMediaGiven())
        return 0;
    const RtspSetupReply* reply = nullptr;
    for (const auto& candidate : m_rtsp_proto_Info.rtsp_info->setupReplies)
        if (candidate.cseq == cseq)
            reply = &candidate;
    if (!reply) {
        FLUMEN_LOG(logError, "[%p], no setup answer with cseq %u\n", self, cseq);
        failSession("[no setup answer]");
        return -1;
    }
    if (!m_pairs_made) {
        FLUMEN_LOG(logError, "[%p], m_sock_pairs is NULL!\n", self);
        failSession("[m_sock_pairs is NULL]");
        return -1;
    }
    RtpSockPair* pair = nullptr;
    for (auto& candidate : m_sock_pairs) {
        if (candidate.seq == cseq) {
            // The same answer twice would put one pair in two places.
            FLUMEN_LOG(logError, "[%p], setup answer %u already taken a pair!\n", self, cseq);
            failSession("[setup answer repeated]");
            return -1;
        }
        if (!pair && candidate.seq == 0)
            pair = &candidate;
    }
    if (!pair) {
        FLUMEN_LOG(logError, "[%p], too many setup channel!\n", self);
        failSession("[too many setup channel]");
        return -1;
    }
    const RtspTransportInfo& t = reply->transport;
    // A client_port the reader could not take (out of range, reversed) is
    // left 0, which would otherwise read as "keep our own ports".
    if (t.clientPortsUnusable || t.serverRtpPort > 65535 || t.serverRtcpPort > 65535 || t.clientRtpPort > 65535 ||
        t.clientRtcpPort > 65535) {
        FLUMEN_LOG(logError, "[%p], setup answer names invalid ports %u-%u / %u-%u\n", self, t.clientRtpPort,
                   t.clientRtcpPort, t.serverRtpPort, t.serverRtcpPort);
        failSession("[setup answer ports invalid]");
        return -1;
    }
    pair->seq = cseq;
    pair->ssrc = t.ssrc;
    if (rebindPair(*pair, *reply) != 0)
        return -1;
    if (t.multicast && openOnAnswer(*pair, *reply) != 0)
        return -1;
    if (!trans_chn_udp && createUdpChannel() != 0) {
        failSession("[create udp channel failed]");
        return -1;
    }
    addTrackChannels(*pair, *reply, track);
    return 0;
}

int CRtspUdpSession::rebindPair(RtpSockPair& pair, const RtspSetupReply& reply)
{
    void* self = static_cast<void*>(this);
    const RtspTransportInfo& t = reply.transport;
    std::string group = t.multicast ? std::string(t.multicastAddress) : std::string();
    if (t.multicast && !group.empty() && !isMulticastAddress(group)) {
        FLUMEN_LOG(logError, "[%p], setup answer destination %s is no multicast group\n", self, redactForLog(group).c_str());
        failSession("[setup answer destination invalid]");
        return -1;
    }
    // A server that moved the group moves both sockets with it.
    bool groupMoved = t.multicast && !group.empty() && !pair.addr.empty() && group != pair.addr;
    struct Side {
        Memory::TSharedPtr<Tessel::CSockDgram>& sock;
        int32_t& port;
        uint32_t answered;
        const char* failText;
        const char* zeroText;
    } sides[2] = {
        {pair.rtp_sock, pair.rtp_port, t.clientRtpPort, "[%p], Open rtp Addr fail!\n", "[%p], request rtp port = 0\n"},
        {pair.rtcp_sock, pair.rtcp_port, t.clientRtcpPort, "[%p], Open rtcp Addr fail!\n",
         "[%p], request rtcp port = 0\n"},
    };
    if (t.clientRtpPort != static_cast<uint32_t>(pair.rtp_port) ||
        t.clientRtcpPort != static_cast<uint32_t>(pair.rtcp_port) || groupMoved)
        FLUMEN_LOG(logInfo, "[%p], rtsp setup response port %d is different with request %d!\n", self,
                   static_cast<int>(t.clientRtpPort), pair.rtp_port);
    for (Side& side : sides) {
        if (!side.sock)
            continue;
        if (side.answered == 0) {
            if (side.answered != static_cast<uint32_t>(side.port))
                FLUMEN_LOG(logWarn, side.zeroText, self);
            continue;
        }
        if (side.answered == static_cast<uint32_t>(side.port) && !groupMoved)
            continue;
        if (t.multicast && !side.sock->IsValid())
            continue; // its media line named no group: opened on the answer's below
        if (!acceptableLocalPort(side.answered, m_media_transport.udp_port_min, m_media_transport.udp_port_max)) {
            FLUMEN_LOG(logError, "[%p], setup answer port %u refused\n", self, side.answered);
            failSession("[setup answer port refused]");
            return -1;
        }
        std::string ip = t.multicast ? (group.empty() ? pair.addr : group) : std::string(wildcardIp());
        side.sock->Close();
        if (side.sock->Open(ip.c_str(), static_cast<unsigned short>(side.answered), t.multicast, false) != 0) {
            FLUMEN_LOG(logError, side.failText, self);
            failSession("[open answered port failed]");
            return -1;
        }
        side.port = static_cast<int32_t>(side.answered);
    }
    if (groupMoved)
        pair.addr = group;
    return 0;
}

int CRtspUdpSession::openOnAnswer(RtpSockPair& pair, const RtspSetupReply& reply)
{
    void* self = static_cast<void*>(this);
    const RtspTransportInfo& t = reply.transport;
    std::string group = t.multicastAddress;
    if (pair.rtp_sock && !pair.rtp_sock->IsValid()) {
        if (!isMulticastAddress(group) || !validUdpPort(t.clientRtpPort) ||
            pair.rtp_sock->Open(group.c_str(), static_cast<unsigned short>(t.clientRtpPort), true, false) != 0) {
            FLUMEN_LOG(logError, "[%p], Open rtp Addr fail!\n", self);
            failSession("[open multicast rtp failed]");
            return -1;
        }
        pair.rtp_port = static_cast<int32_t>(t.clientRtpPort);
        pair.addr = group;
    }
    if (pair.rtcp_sock && !pair.rtcp_sock->IsValid()) {
        if (!isMulticastAddress(group) || !validUdpPort(t.clientRtcpPort) ||
            pair.rtcp_sock->Open(group.c_str(), static_cast<unsigned short>(t.clientRtcpPort), true, false) != 0) {
            FLUMEN_LOG(logError, "[%p], Open rtcp Addr fail!\n", self);
            failSession("[open multicast rtcp failed]");
            return -1;
        }
        pair.rtcp_port = static_cast<int32_t>(t.clientRtcpPort);
    }
    return 0;
}

int CRtspUdpSession::createUdpChannel()
{
    void* self = static_cast<void*>(this);
    Memory::TSharedPtr<Indepent> channel = Indepent::create();
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], CRtspUdpSession::on_setup_rsp >>> create failed.", self);
        return -1;
    }
    Fundus::CGuard guard(m_media_mutex);
    if (!media_session) {
        FLUMEN_LOG(logError, "[%p], CRtspUdpSession::on_setup_rsp >>> not initialized. \n", self);
        return -1;
    }
    if (m_settings.tos >= 0)
        channel->setDataChannelOption(-1, Indepent::dataTos, &m_settings.tos, 4);
    if (!m_media_transport.udp_connect) {
        FLUMEN_LOG(logInfo, "[%p], disable udp connect. \n", self);
        uint8_t off = 0;
        channel->setDataChannelOption(-1, Indepent::dataUdpConnect, &off, 1);
    }
    if (m_push_mode) {
        auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
        if (!strategy) {
            FLUMEN_LOG(logError, "[%p], strategy is NULL. \n", self);
            return -1;
        }
        Corsa::TransportInitInfo init;
        init.a = 0;
        init.adaptive = 1;
        init.mode = Corsa::sendModeAdaptive;
        init.sendStrategy = Corsa::StreamSendStrategy{};
        init.transportClass = Corsa::transportClassDatagram;
        strategy->init(init);
        strategy->setTransStrategy(init.sendStrategy);
        if (channel->setTransStrategyProcessor(strategy) < 0)
            strategy->destroy();
    }
    if (media_session->setTransport(channel.get(), nullptr) != 0) {
        FLUMEN_LOG(logError, "[%p], CRtspUdpSession::on_setup_rsp >>> setTransport failed. \n", self);
        return -1;
    }
    trans_chn_udp = channel;
    return 0;
}

void CRtspUdpSession::addTrackChannels(RtpSockPair& pair, const RtspSetupReply& reply, int track)
{
    void* self = static_cast<void*>(this);
    const RtspTransportInfo& t = reply.transport;
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    Indepent& channel = *trans_chn_udp;
    int media = reply.trackId;
    int c = 2 * track;
    // The answer's source, else the server we talk to; a server port of 0
    // leaves the peer to be learnt from the first datagram.
    std::string peer = t.source[0] ? std::string(t.source) : m_peer_ip;
    const char* rtpPeer = t.serverRtpPort != 0 && !peer.empty() ? peer.c_str() : nullptr;
    const char* rtcpPeer = t.serverRtcpPort != 0 && !peer.empty() ? peer.c_str() : nullptr;

    // Options first: whether the socket may be connected to its peer is
    // decided when the channel is added.
    if (m_media_transport.udp_recv_buf > 0)
        channel.setDataChannelOption(c, Indepent::dataRecvBuffer, &m_media_transport.udp_recv_buf, 4);
    if (sdp.getMediaTypeByIndex(media) == Corsa::sdpMediaVideo) {
        channel.setDataChannelOption(c, Indepent::dataReorderWindow, m_media_transport.disorder_window,
                                     sizeof m_media_transport.disorder_window);
        int32_t policyOn = 0;
        memcpy(&policyOn, m_media_transport.recv_policy, sizeof policyOn);
        if (policyOn != 0)
            channel.setDataChannelOption(c, Indepent::dataRecvPolicy, m_media_transport.recv_policy,
                                         sizeof m_media_transport.recv_policy);
    }
    if (m_media_transport.udp_send_buf > 0)
        channel.setDataChannelOption(c, Indepent::dataSendBuffer, &m_media_transport.udp_send_buf, 4);
    channel.setDataChannelOption(c, Indepent::dataSsrc, &t.ssrc, 4);
    if (t.multicast) {
        uint8_t on = 1;
        channel.setDataChannelOption(c, Indepent::dataMulticast, &on, 1);
        channel.setDataChannelOption(c + 1, Indepent::dataMulticast, &on, 1);
    }
    std::string filter = sdp.getSourceFilterUnicastAddr(media);
    if (filter.empty() && m_media_transport.multicast_src_filter)
        filter = m_peer_ip;
    if (!filter.empty())
        channel.setDataChannelOption(c, Indepent::dataSourceFilter, filter.c_str(), static_cast<int>(filter.size()));

    if (channel.addDataChannel(pair.rtp_sock, c, rtpPeer, static_cast<int>(t.serverRtpPort), true) != 0)
        FLUMEN_LOG(logError, "[%p], addDataChannel for rtp channel %d failed. \n", self, c);
    else
        pair.rtp_in_channel = true;
    if (!t.multicast && pair.rtcp_sock) {
        if (channel.addDataChannel(pair.rtcp_sock, c + 1, rtcpPeer, static_cast<int>(t.serverRtcpPort), true) != 0) {
            FLUMEN_LOG(logError, "[%p], addDataChannel for rtcp channel %d failed. remoteip is %s:%d !\n", self, c + 1,
                       peer.c_str(), static_cast<int>(t.serverRtcpPort));
        } else {
            pair.rtcp_in_channel = true;
            FLUMEN_LOG(logInfo, "[%p], add udp rtcp channel %d with port %d \n", self, c + 1, pair.rtcp_port);
        }
    }
    if (m_session_state) {
        int recvBuf = 0;
        channel.getDataChannelOption(c, Indepent::dataRecvBuffer, &recvBuf, 4);
        m_session_state->setSockBufInfo(0, static_cast<uint32_t>(recvBuf));
        m_session_state->setSockType(2, t.multicast);
    }
}

} // namespace Ostrel::Flumen
