// UDP unicast and multicast transport of the RTSP client: the socket pairs
// and the SETUP records that offer them.
#include "Rtsp/Client/RtspUdpSession.h"

#include "Rtsp/Client/RtspUdpSessionAddress.h"
#include "Rtsp/UdpPortPair.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Tessel/SockDgram.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t pairFailCause = RtspClientError::general;
// A port taken between the probe and our bind: try a few other pairs.
constexpr int maxBindAttempts = 8;

void copyText(char* out, size_t size, const std::string& text)
{
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

CRtspUdpSession::CRtspUdpSession(int transProtocol)
{
    trans_type = transProtocol == rtspTransMulticast ? rtspTransMulticast : rtspTransUdp;
    FLUMEN_LOG(logInfo, "[%p], create RtspUdpSession,transProtocol=%d\n", static_cast<void*>(this), transProtocol);
}

CRtspUdpSession::~CRtspUdpSession()
{
    if (m_pairs_made)
        close_all_sock();
    m_sock_pairs.clear();
    FLUMEN_LOG(logInfo, "[%p], destroy RtspUdpSession\n", static_cast<void*>(this));
}

bool CRtspUdpSession::gbMediaGiven() const
{
    return m_settings.gb_require && m_media_transport.gb_media_mode == GBMediaMode::addressGiven;
}

const char* CRtspUdpSession::wildcardIp() const { return m_addr_type == Tessel::CSockAddr::ADDR_TYPE_IPV6 ? "::" : "0.0.0.0"; }

void CRtspUdpSession::failSession(const char* trace) { failureReport(trace, pairFailCause, 0); }

int CRtspUdpSession::set_setup_info(int track)
{
    void* self = static_cast<void*>(this);
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    RtspSetupInfo setup;
    setup.cseq = 0;
    setup.trackId = track;
    setup.url = sdp.getMediaURLByIndex(track);
    setup.mode = "play";
    RtspTransportInfo& t = setup.transport;
    t.profileKind = static_cast<uint32_t>(packet_type);
    copyText(t.profilePrefix, sizeof t.profilePrefix, m_packet_name);
    t.secure = m_srtp;
    if (m_settings.gb_require && !m_media_transport.gb_media_ip.empty())
        copyText(t.destination, sizeof t.destination, m_media_transport.gb_media_ip);

    if (gbMediaGiven()) {
        // The host receives the media itself: offer its address and ports.
        t.clientRtpPort = static_cast<uint32_t>(m_media_transport.gb_media_port);
        t.clientRtcpPort = static_cast<uint32_t>(m_media_transport.gb_media_port + 1);
        t.transportMode = rtspTransportUdp;
        t.multicast = false;
    } else {
        // A push session answers ANNOUNCE, not DESCRIBE: its pairs are made
        // with its first SETUP.
        if (!m_pairs_made && m_push_mode && on_describe_rsp() != 0)
            return -1;
        if (!m_pairs_made) {
            FLUMEN_LOG(logError, "[%p], m_sock_pairs is NULL!\n", self);
            failSession("[m_sock_pairs is NULL]");
            return -1;
        }
        size_t k = info.setupList.size();
        if (k >= m_sock_pairs.size()) {
            // More SETUPs than media lines: no pair of ours to offer.
            FLUMEN_LOG(logError, "[%p], no socket pair for setup %u of %u\n", self, static_cast<unsigned>(k),
                       static_cast<unsigned>(m_sock_pairs.size()));
            failSession("[no socket pair for setup]");
            return -1;
        }
        const RtpSockPair& pair = m_sock_pairs[k];
        t.clientRtpPort = static_cast<uint32_t>(pair.rtp_port);
        t.clientRtcpPort = static_cast<uint32_t>(pair.rtcp_port);
        if (m_push_mode)
            setup.mode = "record";
        if (isMulticast()) {
            t.transportMode = rtspTransportMulticast;
            t.multicast = true;
            t.ttl = pair.ttl != 0 ? pair.ttl : 1;
            copyText(t.multicastAddress, sizeof t.multicastAddress, pair.addr);
        } else {
            t.transportMode = rtspTransportUdp;
            t.multicast = false;
        }
    }
    queueSetup(setup, "[%p], CRtspUdpSession add setup onvif-replay head field\n");
    return 0;
}

int CRtspUdpSession::on_describe_rsp()
{
    if (m_pairs_made && m_sock_pair_num != 0)
        return -1; // the pairs of a session are made once
    int total = m_rtsp_proto_Info.sdp_parser->getMediaTotal();
    m_sock_pair_num = total > 0 ? total : 1;
    if (generateSocketPairs(m_sock_pair_num) >= 0)
        return 0;
    FLUMEN_LOG(logError, "[%p], generateSocketPairs fail!\n", static_cast<void*>(this));
    failSession("[generateSocketPairs fail]");
    return 0;
}

int CRtspUdpSession::choosePorts(RtpSockPair& pair, int media, bool& fromSdp)
{
    void* self = static_cast<void*>(this);
    const MediaTransportSettings& s = m_media_transport;
    uint32_t rtp = 0, rtcp = 0;
    int sdpPort = m_rtsp_proto_Info.sdp_parser->getMediaPortByIndex(media);
    bool userRange = s.udp_port_min > 0 && s.udp_port_max > 0;
    if (userRange) {
        CUdpPortRange range(static_cast<uint32_t>(s.udp_port_min), static_cast<uint32_t>(s.udp_port_max));
        if (range.getPortPairInRange(rtp, rtcp) < 0) {
            FLUMEN_LOG(logError, "[%p], user set range, getContinuousPair fail!\n", self);
            return -1;
        }
        FLUMEN_LOG(logInfo, "[%p], user range! media[%d] rtp port: %d, rtcp port:%d \n", self, media,
                   static_cast<int>(rtp), static_cast<int>(rtcp));
    } else if (fromSdp && sdpPort >= 1 && sdpPort < 65535) {
        rtp = static_cast<uint32_t>(sdpPort);
        rtcp = rtp + 1;
    } else {
        fromSdp = false;
        CUdpPortRange range;
        if (range.getPortPairInRange(rtp, rtcp) < 0) {
            FLUMEN_LOG(logError, "[%p], default range, getContinuousPair fail!\n", self);
            return -1;
        }
    }
    pair.rtp_port = static_cast<int32_t>(rtp);
    pair.rtcp_port = static_cast<int32_t>(rtcp);
    return 0;
}

int CRtspUdpSession::openPair(RtpSockPair& pair, int media)
{
    void* self = static_cast<void*>(this);
    // A multicast group is joined on the port the SDP gives; a unicast
    // port of the SDP is only a wish, another free pair does as well.
    bool fromSdp = true;
    for (int attempt = 0; attempt < maxBindAttempts; ++attempt) {
        if (choosePorts(pair, media, fromSdp) != 0)
            return -1;
        if (isMulticast() && pair.addr.empty()) {
            FLUMEN_LOG(logInfo, "[%p], invalid 'C' line in sdp \n", self);
            return 0; // the SETUP answer names the group
        }
        // Unicast binds are exclusive, so no other socket can share (and
        // steal from) the pair; group members share the group's port.
        bool shared = isMulticast();
        const char* ip = shared ? pair.addr.c_str() : wildcardIp();
        bool opened = pair.rtp_sock->Open(ip, static_cast<unsigned short>(pair.rtp_port), shared, false) == 0 &&
                      (!pair.rtcp_sock ||
                       pair.rtcp_sock->Open(ip, static_cast<unsigned short>(pair.rtcp_port), shared, false) == 0);
        if (opened)
            return 0;
        pair.rtp_sock->Close();
        if (pair.rtcp_sock)
            pair.rtcp_sock->Close();
        if (shared)
            break;
        fromSdp = false;
    }
    FLUMEN_LOG(logError, "[%p], open rtp or rtcp socket error!\n", self);
    return -1;
}

int CRtspUdpSession::generateSocketPairs(int n)
{
    void* self = static_cast<void*>(this);
    if (gbMediaGiven())
        return 0;
    if (n < 1)
        return -1;
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    bool withRtcp = !(isMulticast() && m_media_transport.multicast_src_filter);
    {
        Fundus::CGuard guard(m_sock_mutex);
        if (!m_pairs_made) {
            std::vector<RtpSockPair> pairs;
            try {
                pairs.resize(static_cast<size_t>(n));
                for (auto& pair : pairs) {
                    pair.rtp_sock = std::make_shared<Tessel::CSockDgram>();
                    if (withRtcp)
                        pair.rtcp_sock = std::make_shared<Tessel::CSockDgram>();
                }
            } catch (const std::bad_alloc&) {
                FLUMEN_LOG(logError, "[%p], new sock pair fail \n", self);
                return -1;
            }
            m_sock_pairs = std::move(pairs);
            m_pairs_made = true;
        }
    }
    std::string sessionAddr;
    int sessionTtl = 0;
    bool sessionConn = false;
    std::vector<Corsa::sdp_conn> conns;
    if (sdp.getConnectionOfSession(conns) >= 0 && !conns.empty()) {
        sessionConn = true;
        sessionAddr = usableConnAddress(conns.front().address);
        sessionTtl = conns.front().ttl;
    }
    int count = n < static_cast<int>(m_sock_pairs.size()) ? n : static_cast<int>(m_sock_pairs.size());
    for (int m = 0; m < count; ++m) {
        RtpSockPair& pair = m_sock_pairs[static_cast<size_t>(m)];
        conns.clear();
        if (sdp.getConnListOfMediaByIndex(m, conns) >= 0 && !conns.empty()) {
            pair.addr = usableConnAddress(conns.front().address);
            pair.ttl = conns.front().ttl;
        } else if (sessionConn) {
            pair.addr = sessionAddr;
            pair.ttl = sessionTtl;
        } else {
            pair.addr.clear();
            pair.ttl = 0;
            FLUMEN_LOG(logError, "[%p], no conn ip info in sdp \n", self);
        }
        // Only a group can be joined; any other address is the server's
        // business and the SETUP answer tells us the group.
        if (isMulticast() && !isMulticastAddress(pair.addr))
            pair.addr.clear();
        if (openPair(pair, m) != 0)
            return -1;
    }
    return 0;
}

void CRtspUdpSession::close_all_sock()
{
    Fundus::CGuard guard(m_sock_mutex);
    if (!m_pairs_made) {
        FLUMEN_LOG(logError, "[%p], m_sock_pairs is NULL!\n", static_cast<void*>(this));
        return;
    }
    for (auto& pair : m_sock_pairs) {
        if (pair.rtp_sock && pair.rtp_sock->IsValid() && !pair.rtp_in_channel)
            pair.rtp_sock->Close();
        if (pair.rtcp_sock && pair.rtcp_sock->IsValid() && !pair.rtcp_in_channel)
            pair.rtcp_sock->Close();
    }
}

} // namespace Ostrel::Flumen
