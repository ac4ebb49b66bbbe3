// The media transports of the RTSP session: interleaved in the RTSP
// connection, UDP to the client, a separate TCP media connection, and the
// multicast group.
#include "Rtsp/Server/RtspSvrSession.h"

#include "Corsa/Separator/OXSeparator.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "FlumenLog.h"
#include "Multicast/MulticastAddrInfo.h"
#include "Multicast/RtspMulticastChannel.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSocketBuffers.h"
#include "Tessel/SockDgram.h"
#include "Tessel/SockStream.h"
#include "Util/TcpTransmiter.h"

#include <json/value.h>

#include <new>

namespace Ostrel::Flumen {

// One source for the peer's address: the UDP data channels send to it, create_media_transport
// starts the media connection with it, and add_media_connect compares an incoming peer against it.
// A stored m_tcpPeerAddress takes precedence over the client address.
std::string CRtspSvrSession::mediaDestination() const
{
    // SETUP stores a destination only after checking it: the RTSP peer, or
    // a host the configuration allows for cascading. Anything else never
    // gets this far, so media cannot be aimed at a third party.
    if (!m_tcpPeerAddress.empty()) {
        return m_tcpPeerAddress;
    }
    return m_clientAddrText;
}

// Connects one track to the session's transport while its SETUP is handled. The separator comes
// first, then the kind is settled for the whole session, then the channel is wired up for the
// track. m_interleaveChannel must exist whatever the kind, since the separator and receive options
// are set on it.
int CRtspSvrSession::update_transport(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex >= svrMaxMediaTracks || m_interleaveChannel == nullptr) {
        FLUMEN_LOG(logError, "[%p], update transport fail, mediaIndex[%d] is out of range\n", static_cast<void*>(this),
                   mediaIndex);
        appendErrorText("[update transport fail]");
        return -1;
    }
    const MediaTrack& track = m_mediaTracks[mediaIndex];
    FLUMEN_LOG(logInfo, "[%p], update_transport:mediaIndex %d, packetType %d, transType %d \n",
               static_cast<void*>(this), mediaIndex, track.packetType, track.transType);

    if (track.packetType == Corsa::formPrivateInterleaved && (m_isTalk || m_isPush)) {
        // The connection will also carry private packets from the client:
        // the separator must know their framing.
        if (m_separatorState == separatorNone) {
            // Installed once per session: m_separatorState becomes separatorPrivate, so the SETUP
            // of a second track passes by both branches.
            auto* separator = new (std::nothrow) Corsa::COXSeparator();
            if (separator == nullptr) {
                FLUMEN_LOG(logError, "[%p], new CPVSeparator fail\n", static_cast<void*>(this));
                appendErrorText("[new CPVSeparator fail]");
                return -1;
            }
            // A result other than 0 leaves the separator with us, hence the delete; the state is
            // changed only after success.
            if (m_interleaveChannel->setStreamSeparator(separator, true) != 0) {
                FLUMEN_LOG(logError, "[%p], set streamseparator fail \n", static_cast<void*>(this));
                appendErrorText("[set streamseparator fail]");
                delete separator;
                return -1;
            }
            m_separatorState = separatorPrivate;
        } else if (m_separatorState == separatorWebSocket && install_private_separator() < 0) {
            return -1;
        }
        int interval = 0;
        {
            Fundus::CGuard guard(sharedSessionConfigMutex());
            interval = sharedSessionConfigLocked().onvifRecvInterval;
        }
        // The shared value is copied under the mutex and used outside it. Values up to 10 leave
        // the channel's own interval alone: 10 sets nothing, 11 is passed on.
        if (interval > 10) {
            m_interleaveChannel->setOption("RecvInteval", &interval, 4);
        }
    }

    {
        // The media connection of a separate TCP transport is made while the
        // SETUP is handled and may come in before this: under its lock the
        // kind is settled here, and a connection already there gets its
        // sending strategy now (add_media_connect could not, not knowing the
        // kind yet).
        Fundus::CGuard guard(m_tcpMediaMutex);
        // The first SETUP fixes the kind and later ones have to match it: a session whose first
        // track chose UDP refuses an interleaved second track with -1. handle_transportStrategy
        // serves the session as a whole, so it could not deal with two kinds.
        if (m_sendStrategy.transType == rtspTransportNotChosen) {
            m_sendStrategy.transType = track.transType;
        } else if (m_sendStrategy.transType != track.transType) {
            FLUMEN_LOG(logError, "[%p], transtype[%d, %d] not same in a session, media = %d \n",
                       static_cast<void*>(this), m_sendStrategy.transType, track.transType, mediaIndex);
            appendErrorText("[media transtype invalid]");
            return -1;
        }
        // This needs the kind stored just above, as handle_transportStrategy does nothing while it
        // is not chosen. Repeating it for a later track is harmless, because a finished strategy
        // returns 0 at once.
        if (track.transType == rtspTransportSeparateTcp && m_tcpMedia.view().channel != nullptr &&
            handle_transportStrategy() != 0) {
            FLUMEN_LOG(logError, "[%p], handle transport strategy fail for the media connection\n",
                       static_cast<void*>(this));
            appendErrorText("[handle transport strategy fail]");
            return -1;
        }
    }

    // A local copy, so the calls on sockets and channels below run without holding the config
    // mutex.
    RtspSvrSessionConfig config = sharedSessionConfig();
    if (track.transType == rtspTransportInterleaved) {
        if (!m_report.state.empty()) {
            int sendBuffer = 0;
            int recvBuffer = 0;
            m_interleaveChannel->getOption("TransportOptSndBuffer", &sendBuffer, 4);
            m_interleaveChannel->getOption("TransportOptRecvBuffer", &recvBuffer, 4);
            m_report.state->setSockBufInfo(static_cast<uint32_t>(sendBuffer), static_cast<uint32_t>(recvBuffer));
        }
        if (m_sock) {
            socket_set_Qos_LiveVideo(m_sock->GetHandle());
        }
        // RTP and RTCP of a track share the connection and are told apart by their channel
        // numbers, so both numbers are registered. The media session is not given the channel
        // here; handle_transportStrategy does that when it sets up sending.
        m_interleaveChannel->addInterleaveChannel(track.serverRtp);
        m_interleaveChannel->addInterleaveChannel(track.serverRtcp);
        if (m_mediaAdapter) {
            m_interleaveChannel->setMediaAdapter(m_mediaAdapter);
        }
    } else if (track.transType == rtspTransportUdp) {
        // One UDP channel serves the session: the first UDP track creates it and later tracks add
        // their sockets to it.
        if (!m_udpChannel) {
            m_udpChannel = Corsa::CTransportChannelIndepent::create();
            if (!m_udpChannel) {
                FLUMEN_LOG(logError, "[%p], transport invalid \n", static_cast<void*>(this));
                appendErrorText("[transport invalid]");
                return -1;
            }
            // The callback is bound to this session, so the channel must not report an exception
            // after the session is gone.
            m_udpChannel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtspSvrSession::on_exception, this));
        }
        const std::string destination = mediaDestination();
        // Each socket is registered under its server-side channel number and paired with the
        // client's matching port. A track without one of the two sockets simply gets no data
        // channel for it.
        if (track.rtpSock) {
            socket_set_Qos_LiveVideo(track.rtpSock->GetHandle());
            m_udpChannel->addDataChannel(track.rtpSock, track.serverRtp, destination.c_str(), track.clientRtpPort,
                                         true);
        }
        if (track.rtcpSock) {
            socket_set_Qos_LiveVideo(track.rtcpSock->GetHandle());
            m_udpChannel->addDataChannel(track.rtcpSock, track.serverRtcp, destination.c_str(), track.clientRtcpPort,
                                         true);
        }
        // The UDP case of setTransStrategyProcessor relies on this call, as it attaches a strategy
        // without naming the channel to the media session.
        if (m_mediaSession != nullptr) {
            m_mediaSession->setTransport(m_udpChannel.get());
        }
        if (m_mediaAdapter) {
            m_udpChannel->setMediaAdapter(m_mediaAdapter);
        }
        // A configured length of 0 leaves the socket's send buffer as it is. The option is
        // addressed by channel number, so it has to follow addDataChannel, and it is set for RTP
        // alone.
        if (config.udpSndBufLen != 0) {
            m_udpChannel->setDataChannelOption(track.serverRtp, Corsa::CTransportChannelIndepent::dataSendBuffer,
                                               &config.udpSndBufLen, 4);
        }
        if (!m_report.state.empty()) {
            int sendBuffer = 0;
            // Read back from the channel rather than taken from the config, since the system may
            // grant a size other than the one asked for. The receive size is reported as 0.
            m_udpChannel->getDataChannelOption(track.serverRtp, Corsa::CTransportChannelIndepent::dataSendBuffer,
                                               &sendBuffer, 4);
            m_report.state->setSockBufInfo(static_cast<uint32_t>(sendBuffer), 0);
        }
    }
    set_transportbuff(mediaIndex);
    return 0;
}

int CRtspSvrSession::install_private_separator()
{
    // Only a WebSocket session (separator state 2) knows the WebSocket
    // framing of private packets.
    FLUMEN_LOG(logError, "[%p], new CRtspPvWebSocketSeparator fail\n", static_cast<void*>(this));
    appendErrorText("[new CRtspPvWebSocketSeparator fail]");
    return -1;
}

// Enlarges or shrinks the RTSP connection's send buffer for playback that is interleaved in it.
// Live streams and the other transport kinds return early and keep their buffers.
void CRtspSvrSession::set_transportbuff(int mediaIndex)
{
    if (m_interleaveChannel == nullptr || mediaIndex < 0 || mediaIndex >= svrMaxMediaTracks) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return;
    }
    if (m_urlInfo.urlType != CRtspUrlParser::urlVod ||
        m_mediaTracks[mediaIndex].transType != rtspTransportInterleaved) {
        return;
    }
    int length = 0;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        length = sharedSessionConfigLocked().sndBufLen[0];
    }
    // Zero or a negative length means that nothing is configured, and the channel keeps its
    // current buffer.
    if (length > 0) {
        m_interleaveChannel->setOption("TransportOptSndBuffer", &length, 4);
    }
}

// Connects a track to its multicast group in one of two ways. When m_urlInfo.multicast is set, the
// media session is a CRtspMulticastChannel shared between players and is asked to attach the
// group; otherwise the session opens a socket and sends to a group of its own through
// m_udpChannel.
int CRtspSvrSession::update_multicast_transport(int mediaIndex, const MulticastAddrInfo& addr)
{
    if (mediaIndex < 0 || mediaIndex >= svrMaxMediaTracks) {
        FLUMEN_LOG(logError, "[%p], update multicastTransport mediaIndex:%d is out of range!\n",
                   static_cast<void*>(this), mediaIndex);
        appendErrorText("[update multicastTransport mediaIndex error]");
        return -1;
    }
    // Without a media session there is no source to send to the group, and this counts as success.
    if (m_mediaSession == nullptr) {
        return 0;
    }
    const MediaTrack& track = m_mediaTracks[mediaIndex];
    RtspSvrSessionConfig config = sharedSessionConfig();
    if (m_urlInfo.multicast) {
        auto* channel = dynamic_cast<CRtspMulticastChannel*>(m_mediaSession);
        if (channel == nullptr) {
            FLUMEN_LOG(logError, "[%p], get multicast channel fail\n", static_cast<void*>(this));
            appendErrorText("[get multicast channel fail]");
            return -1;
        }
        CRtspMulticastChannel::AttachOptions options;
        options.rtcp = config.multicastRtcpEnable != 0;
        options.sendBuffer = config.udpSndBufLen;
        const int rtpChannel = track.serverRtp;
        // The channel receives the address, the track's RTP number and the options, and no socket
        // is stored in this session's track.
        if (!channel->attach(addr, rtpChannel, options)) {
            FLUMEN_LOG(logError, "[%p], attach session config fail\n", static_cast<void*>(this));
            appendErrorText("[attach session config fail]");
            return -1;
        }
        return 0;
    }
    // A private multicast group of this session alone: only RTP goes out.
    auto sock = std::make_shared<Tessel::CSockDgram>();
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], rtpDgram invalid \n", static_cast<void*>(this));
        return -1;
    }
    // A colon occurs in IPv6 text but not in dotted IPv4 text, so it selects the wildcard address
    // of the group's family. With the wrong family the socket could not send to the group.
    const char* any = addr.address.find(':') != std::string::npos ? "::" : "0.0.0.0";
    // The group's port, shared with the group's receivers on this machine.
    if (sock->Open(any, static_cast<unsigned short>(addr.port), true, true) < 0) {
        FLUMEN_LOG(logError, "[%p], open dgram fail \n", static_cast<void*>(this));
        appendErrorText("[open dgram fail]");
        return -1;
    }
    // Reuses the channel when an earlier track has made it, so all private groups of the session
    // go out through one channel.
    if (!m_udpChannel) {
        m_udpChannel = Corsa::CTransportChannelIndepent::create();
        if (!m_udpChannel) {
            FLUMEN_LOG(logError, "[%p], transport invalid \n", static_cast<void*>(this));
            appendErrorText("[transport invalid]");
            return -1;
        }
        m_udpChannel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtspSvrSession::on_exception, this));
    }
    socket_set_Qos_LiveVideo(sock->GetHandle());
    m_udpChannel->addDataChannel(sock, track.serverRtp, addr.address.c_str(), addr.port, true);
    // The TTL limits how many routers the packets may cross. It is set on the data channel just
    // added, so this line cannot move above addDataChannel.
    int ttl = addr.ttl;
    m_udpChannel->setDataChannelOption(track.serverRtp, Corsa::CTransportChannelIndepent::dataMulticastTtl, &ttl, 4);
    // Done here because setTransStrategyProcessor, in its multicast case, gives the channel a
    // strategy but does not tell the media session about the channel.
    m_mediaSession->setTransport(m_udpChannel.get());
    if (config.udpSndBufLen != 0) {
        m_udpChannel->setDataChannelOption(track.serverRtp, Corsa::CTransportChannelIndepent::dataSendBuffer,
                                           &config.udpSndBufLen, 4);
    }
    if (!m_report.state.empty()) {
        int sendBuffer = 0;
        m_udpChannel->getDataChannelOption(track.serverRtp, Corsa::CTransportChannelIndepent::dataSendBuffer,
                                           &sendBuffer, 4);
        m_report.state->setSockBufInfo(static_cast<uint32_t>(sendBuffer), 0);
    }
    // The track is written through make, whose result may be null and is tested. The entry then
    // shares ownership of the socket.
    if (MediaTrack* made = m_mediaTracks.make(mediaIndex))
        made->rtpSock = sock;
    return 0;
}

// Remembers the group a media was sent to, as a copy of its own, so that is_multicast_addr_update
// can later compare it with the configuration. A second call for the same index replaces the
// earlier entry.
void CRtspSvrSession::set_multicast_addr(uint32_t mediaIndex, const MulticastAddrInfo& addr)
{
    // The index is unsigned, so one comparison covers both ends: a caller's -1 arrives as
    // 4294967295 and is refused.
    if (mediaIndex >= static_cast<uint32_t>(svrMaxMediaTracks)) {
        FLUMEN_LOG(logError, "[%p], set Multicast info of Media[%d] error!\n", static_cast<void*>(this),
                   static_cast<int>(mediaIndex));
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], add Multicast info of Media[%d] !\n", static_cast<void*>(this),
               static_cast<int>(mediaIndex));
    // The latest destination of a media is the one destroy_session detaches.
    m_multicastTable.get()[static_cast<int>(mediaIndex)] = std::make_shared<MulticastAddrInfo>(addr);
}

// Tells whether the configured group of a media differs from the one stored by set_multicast_addr.
// It changes nothing, so it keeps answering true until the new address is stored. Bad arguments
// and an empty table both give false.
bool CRtspSvrSession::is_multicast_addr_update()
{
    if (m_urlInfo.channel < 0 || m_urlInfo.subtype < 0) {
        FLUMEN_LOG(logError, "[%p], args invalid, channel:%d, subtype:%d \n", static_cast<void*>(this),
                   m_urlInfo.channel, m_urlInfo.subtype);
        appendErrorText("[args invalid]");
        return false;
    }
    if (m_multicastTable.view().empty()) {
        FLUMEN_LOG(logInfo, "[%p], MulticastTable has no member, not need update.\n", static_cast<void*>(this));
        return false;
    }
    for (const auto& [mediaIndex, stored] : m_multicastTable.view()) {
        MulticastAddrInfo current;
        // The lookup uses the same channel and subtype for all entries; the URL's private flag
        // decides which of the two address tables is consulted.
        get_multicast_cfginfo(m_urlInfo.channel, m_urlInfo.subtype, mediaIndex,
                              m_urlInfo.multicastRtpPrivate ? multicastTablePrivate : multicastTableRtp,
                              ipVersionText(), &current);
        // An entry without an address counts as changed, and testing it first keeps the comparison
        // from dereferencing null.
        if (!stored || current != *stored) {
            FLUMEN_LOG(logInfo, "[%p], multicast addr update\n", static_cast<void*>(this));
            FLUMEN_LOG(logInfo, "[%p], %s %s:%d %d \n", static_cast<void*>(this), current.ipVersion.c_str(),
                       current.address.c_str(), current.port, current.ttl);
            if (stored) {
                FLUMEN_LOG(logInfo, "[%p], %s %s:%d %d \n", static_cast<void*>(this), stored->ipVersion.c_str(),
                           stored->address.c_str(), stored->port, stored->ttl);
            }
            // The first difference settles the answer, so the remaining entries are not looked up.
            return true;
        }
    }
    return false;
}

// Opens the local end of the separate TCP media connection and returns its port, or -1. It holds
// m_tcpMediaMutex throughout: a connection arriving on another thread waits in add_media_connect
// until the link is filled in. On failure link.transmiter stays null, so a later SETUP can try
// again.
int CRtspSvrSession::create_media_transport()
{
    Fundus::CGuard guard(m_tcpMediaMutex);
    TcpMediaLink& link = m_tcpMedia.get();
    if (link.transmiter != nullptr || link.channel != nullptr) {
        // One connection carries every track: a later SETUP gets the same port,
        // and its channels join a connection that is already up.
        if (link.channel != nullptr)
            addTcpMediaTracks(*link.channel);
        return link.localPort;
    }
    const int mode = link.passive == 0 ? CTcpTransmiter::modeActive : CTcpTransmiter::modePassive;
    // Stored before start, because add_media_connect reads the mode to decide whether the peer's
    // address has to be compared.
    link.mode = mode;
    link.destination = m_tcpPeerAddress;
    link.hasDestination = m_tcpPeerAddress.empty() ? 0 : 1;
    CTcpTransmiter* transmiter = CTcpTransmiter::create(mode);
    if (transmiter == nullptr) {
        FLUMEN_LOG(logError, "[%p], create CTcpTransmiter failed\n", static_cast<void*>(this));
        return -1;
    }
    PortRangeConfig range;
    {
        // The config mutex is taken while m_tcpMediaMutex is held, as add_media_connect does too.
        // Code that took the two in the opposite order could deadlock with these methods.
        Fundus::CGuard configGuard(sharedSessionConfigMutex());
        range = sharedSessionConfigLocked().gbCascade;
    }
    const int port = transmiter->init(1, m_localAddressText.c_str(), static_cast<uint16_t>(range.tcpMinPort),
                                      static_cast<uint16_t>(range.tcpMaxPort), Json::Value());
    // Port 0 counts as a failure along with negative results, since the returned number is what
    // the client will be told. The transmiter is released with destroy, here and after a failed
    // start.
    if (port < 1) {
        FLUMEN_LOG(logError, "[%p], bind local addr failed\n", static_cast<void*>(this));
        transmiter->destroy();
        return -1;
    }
    uint32_t remotePort = 0;
    if (m_rtspInfo != nullptr && !m_rtspInfo->setupList.empty()) {
        const RtspTransportInfo& transport = m_rtspInfo->setupList.front().transport;
        // The client's RTP port is preferred and the server's is the substitute: client 0 and
        // server 20000 gives 20000. Without a SETUP entry the port stays 0.
        remotePort = transport.clientRtpPort != 0 ? transport.clientRtpPort : transport.serverRtpPort;
    }
    const std::string remote = mediaDestination();
    // From here on on_media_connect can be called for this session, with the mode already in
    // place.
    if (transmiter->start(AcceptProc(&CRtspSvrSession::on_media_connect, this), remote.c_str(),
                          static_cast<uint16_t>(remotePort)) < 0) {
        FLUMEN_LOG(logError, "[%p], start linker failed\n", static_cast<void*>(this));
        transmiter->destroy();
        return -1;
    }
    // Published only after start succeeded; a non-null transmiter makes later calls return the
    // stored port instead of opening a second one.
    link.transmiter = transmiter;
    link.localPort = port;
    return port;
}

// Registers the channel numbers of the tracks on the separate connection. It goes through the
// whole table, so when a later SETUP calls it again, numbers registered earlier are passed a
// second time along with the new ones.
void CRtspSvrSession::addTcpMediaTracks(Corsa::CTransportChannelInterleave& channel)
{
    // Every track set up on the separate connection, with its RTCP.
    for (int i = 0; i < svrMaxMediaTracks; ++i) {
        const MediaTrack& track = m_mediaTracks[i];
        // A track of another kind, or one without an RTP number yet, is left out; it is picked up
        // by a later call once its SETUP is complete.
        if (track.transType != rtspTransportSeparateTcp || track.serverRtp < 0)
            continue;
        channel.addInterleaveChannel(track.serverRtp);
        channel.addInterleaveChannel(track.serverRtcp);
    }
}

// The callback given to the transmiter. Its result is that of add_media_connect, where -1 stands
// both for a refused peer and for a setup that failed.
int CRtspSvrSession::on_media_connect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int length)
{
    (void)data;
    (void)length;
    return add_media_connect(sock);
}

// Turns an accepted socket into the media connection of the session. An unusable socket or a
// failed setup ends the session, whereas a peer with the wrong address is turned away and the
// session lives on. The mutex is taken twice, briefly for the mode and then for the whole change
// of the link.
int CRtspSvrSession::add_media_connect(Memory::TSharedPtr<Tessel::CSock>& sock)
{
    if (!sock || sock->GetHandle() <= 0 || sock->GetType() != Tessel::CSock::SOCK_TYPE_TCP) {
        FLUMEN_LOG(logError, "[%p], add media connect failed! \n", static_cast<void*>(this));
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    Tessel::CSockAddrStorage remote;
    sock->GetRemoteAddr(remote);
    char remoteText[128] = {};
    remote.GetIpStr(remoteText, sizeof(remoteText));
    FLUMEN_LOG(logInfo, "[%p], add_media_connect type:%d, remote_ip:%s:%d\n", static_cast<void*>(this),
               static_cast<int>(sock->GetType()), remoteText, static_cast<int>(remote.GetPort()));
    // Copied under the lock, which is released again before the address is compared and logged.
    int mode = CTcpTransmiter::modePassive;
    {
        Fundus::CGuard guard(m_tcpMediaMutex);
        mode = m_tcpMedia.view().mode;
    }
    if (mode == CTcpTransmiter::modePassive) {
        // Only the RTSP client (or the destination SETUP checked) may
        // connect to the media port; anyone else is refused and we wait on.
        const std::string expected = mediaDestination();
        // Text is compared with text, so mediaDestination has to hold the address in the form
        // GetIpStr writes. A connection in active mode skips this, as its remote address was given
        // to start.
        if (expected != remoteText) {
            FLUMEN_LOG(logError, "[%p], invalid remote ip:%s, require ip:%s\n", static_cast<void*>(this), remoteText,
                       expected.c_str());
            return -1;
        }
    }
    bool failed = false;
    {
        Fundus::CGuard guard(m_tcpMediaMutex);
        // Asked under the lock, before anything is built: a connection that arrives after the
        // session has exited gets 0 and leaves the link as it is.
        if (hasExited()) {
            return 0;
        }
        TcpMediaLink& link = m_tcpMedia.get();
        // One media connection is enough, so the transmiter is given up as soon as a peer is
        // accepted. The port remains in link.localPort for create_media_transport to return.
        if (link.transmiter != nullptr) {
            link.transmiter->destroy();
            link.transmiter = nullptr;
        }
        // If a channel already exists, the new socket is not used and the result is 0.
        if (link.channel == nullptr) {
            Corsa::CTransportChannelInterleave* channel = Corsa::CTransportChannelInterleave::create();
            if (channel == nullptr) {
                failed = true;
            } else {
                // The link has to hold the channel, and further down the socket, before
                // handle_transportStrategy runs, since that method reads both from m_tcpMedia and
                // not from its caller.
                link.channel = channel;
                channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtspSvrSession::on_exception, this));
                int sendBuffer = 0;
                {
                    Fundus::CGuard configGuard(sharedSessionConfigMutex());
                    sendBuffer = sharedSessionConfigLocked().tcpSndBufLen;
                }
                // Covers the tracks set up so far; create_media_transport adds those of a later
                // SETUP to the same channel.
                addTcpMediaTracks(*channel);
                channel->setInterleaveChannelSock(sock, true);
                // The buffer size follows the socket, as the channel has nothing to apply it to
                // before that.
                applyTcpSendBuffer(*channel, sendBuffer, this);
                link.sock = sock;
                // If the connection came in before the kind was settled, this returns 0 without
                // doing anything, and update_transport calls it again once the kind is known.
                const int result = handle_transportStrategy();
                if (result != 0) {
                    FLUMEN_LOG(logError, "[%p], handle transport strategy fail, ret: %d!\n", static_cast<void*>(this),
                               result);
                    appendErrorText("[handle transport strategy fail]");
                    failed = true;
                }
            }
        }
    }
    // The exit waits until the guard's block has ended, so on_session_exit runs without
    // m_tcpMediaMutex held by this method.
    if (failed) {
        on_session_exit(SessionExit::noCause);
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen
