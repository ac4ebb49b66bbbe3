// SETUP's transports: the check of what the settings allow, and the three
// kinds of delivery (in or beside the RTSP connection, UDP, multicast).
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Multicast/MulticastAddrInfo.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// Decides whether a SETUP's transport may be used, then fills in the media track and the reply for
// it. checkTansportSupport only reads session state and answers with a code, while the three setup
// methods write channel numbers, ports and sockets into the track. Each setup method returns 0, or
// the result of failRequest when it refuses. Both unicast paths hold a requested destination
// against the client's address through isPeerDestination before they open media ports. Shared
// settings are copied out under sharedSessionConfigMutex and used after the lock is gone.
void copyText(char* out, size_t size, const std::string& text)
{
    // The "%s" format keeps any percent sign in the text from being read as a conversion. Text
    // that does not fit is cut and still terminated.
    std::snprintf(out, size, "%s", text.c_str());
}

// A numeric address literal; host names are never resolved here.
bool isAddressLiteral(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    // Looks at characters only, not at the form of the address: "cam1.local" stops at the 'm',
    // while "fade" passes and is left for SetIp to judge. An IPv6 zone such as "fe80::1%eth0" is
    // refused at the '%'.
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
                        c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// A SETUP that names no destination means the client itself, so null and empty count as a match.
// Callers that need to know whether one was given must test for the empty string themselves.
bool CSvrSessionBase::isPeerDestination(const char* destination) const
{
    if (destination == nullptr || destination[0] == '\0')
        return true;
    if (!isAddressLiteral(destination))
        return false;
    Tessel::CSockAddrStorage given;
    if (given.SetIp(destination) != 0)
        return false;
    // The parsed address is written out again with GetIpStr, the call setPeerAddress uses for
    // m_clientAddrText, so two spellings of one address compare equal. If the client's address is
    // unknown, a named destination is refused.
    char a[128] = {};
    if (given.GetIpStr(a, sizeof(a)) == nullptr || m_clientAddrText.empty())
        return false;
    return m_clientAddrText == a;
}

// Returns 0 when the transport is allowed, 1 when it is refused and 2 when required encryption is
// missing. The checks run in order and the first that fails decides, so a transport that breaks
// several rules reports the earliest one.
int CSvrSessionBase::checkTansportSupport(int transType, int packetType, Corsa::CSdpParser* sdp)
{
    uint8_t mask = 0xFF;
    uint8_t oxMulticastOff = 0;
    {
        // Both settings are copied under one lock, so they belong to the same state of the
        // configuration, and the lock is not held through the SDP checks and the logging below.
        Fundus::CGuard guard(sharedSessionConfigMutex());
        const RtspSvrSessionConfig& c = sharedSessionConfigLocked();
        mask = c.byteOption36;
        oxMulticastOff = c.multicastRtpOxDisable;
    }
    // The last entry of each list belongs to the newest SETUP. With an empty list the pointer
    // stays null and the rule that needs it is passed over.
    const RtspSetupReply* reply =
        m_rtspInfo != nullptr && !m_rtspInfo->setupReplies.empty() ? &m_rtspInfo->setupReplies.back() : nullptr;
    const RtspSetupInfo* request =
        m_rtspInfo != nullptr && !m_rtspInfo->setupList.empty() ? &m_rtspInfo->setupList.back() : nullptr;
    // The prefix is read from the reply, not from the request, so the reply record must be in the
    // list and filled before this check can see it. "OX" matches anywhere in the prefix.
    if (m_privateStream && reply != nullptr && std::strstr(reply->transport.profilePrefix, "OX") != nullptr) {
        FLUMEN_LOG(logWarn, "[%p], setup transport invalid\n", static_cast<void*>(this));
        return 1;
    }
    // This blocks one packet form on multicast only; other multicast requests go on and are
    // accepted by the switch below.
    if (oxMulticastOff == 1 && transType == rtspTransportMulticast && request != nullptr &&
        request->transport.profileKind == Corsa::formPrivateFrame) {
        FLUMEN_LOG(logWarn, "[%p], setup transport invalid\n", static_cast<void*>(this));
        return 1;
    }
    if (sdp != nullptr) {
        // One H26L track is enough to demand a private form. The packet type is the same for each
        // track here, so the search ends at the first match.
        for (int i = 0; i < sdp->getMediaTotal(); ++i) {
            if (sdp->getPayloadName(i) != "H26L")
                continue;
            if (!Corsa::isPrivateForm(packetType)) {
                FLUMEN_LOG(logWarn, "[%p], H26L only support Private Interleaved \n", static_cast<void*>(this));
                return 1;
            }
            break;
        }
    }
    // Either an encrypted connection or key attributes in the SDP will do: a plain TCP session
    // whose SDP carries "key-mgmt" passes. Without an SDP only a TLS socket can meet the demand.
    if (m_encryptRequired == 1 && m_sock) {
        const bool tls = m_sockType == Tessel::CSock::SOCK_TYPE_SSL || m_sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
        const bool keyed =
            sdp != nullptr && (sdp->hasSessionAttribute("key-mgmt") || sdp->hasSessionAttribute("encryptalg"));
        if (!tls && !keyed) {
            FLUMEN_LOG(logWarn, "[%p], CheckEncryptfail \n", static_cast<void*>(this));
            return 2;
        }
    }
    // The packet forms that bits 0x2 (TCP) and 0x8 (UDP) of the mask let through.
    auto isRtpLike = [](int form) {
        return form == Corsa::formRtp || form == Corsa::formTsOverRtp || form == Corsa::formPsOverRtp ||
               form == Corsa::formReserved15;
    };
    // Bits 0x1 and 0x2 of the mask govern TCP, 0x4 and 0x8 govern UDP, and multicast has no bit of
    // its own.
    switch (transType) {
    case rtspTransportMulticast: return 0;
    case rtspTransportInterleaved:
    case rtspTransportSeparateTcp:
        // Bit 0x1 covers the two private forms and bit 0x2 the RTP forms. With mask 0x1, formRtp
        // matches neither test and gets 1; with mask 0x3 it gets 0.
        if ((mask & 0x1) != 0 && (packetType == Corsa::formPrivateInterleaved || packetType == Corsa::formXPrivate))
            return 0;
        if ((mask & 0x2) != 0)
            return (isRtpLike(packetType) || packetType == Corsa::formRtpPrivate ||
                    packetType == Corsa::formRtpLengthPrefixed)
                       ? 0
                       : 1;
        return 1;
    case rtspTransportUdp:
        // Over UDP formRtpPrivate needs its own bit: with mask 0x8 alone it is refused, although
        // over TCP bit 0x2 lets it through.
        if ((mask & 0x4) != 0 && packetType == Corsa::formRtpPrivate)
            return 0;
        if ((mask & 0x8) != 0)
            return isRtpLike(packetType) ? 0 : 1;
        return 1;
    default: return 1;
    }
}

// Interleaved delivery is finished once the channel numbers are set. A separate TCP connection
// goes on to settle who connects, checks the destination and opens a port, which then replaces the
// channel numbers in the reply.
int CSvrSessionBase::setupInterleavedOrTcp(RtspSetupInfo& request, RtspSetupReply& reply, int trackId)
{
    const uint32_t cseq = request.cseq;
    MediaTrack& track = *m_mediaTracks.make(trackId); // made by the SETUP that calls this
    // The reporter can be gone by now, because releaseStartupState drops it for sessions without
    // events or trace.
    if (!m_report.state.empty())
        m_report.state->setSockType(static_cast<uint32_t>(m_sockType), false);
    if (m_urlInfo.multicast) {
        FLUMEN_LOG(logWarn, "[%p], multicast unsuport rtpoverrtsp\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[multicast unsuport rtpoverrtsp]");
    }
    // Two channels per track keep tracks on one connection apart: track 0 gets 0 and 1, track 1
    // gets 2 and 3.
    track.serverRtp = 2 * trackId;
    track.serverRtcp = 2 * trackId + 1;
    // The same field names hold different sides: serverRtpPort in the request gives the client's
    // number, while in the reply it carries the server's own.
    track.clientRtp = static_cast<int32_t>(request.transport.serverRtpPort);
    track.clientRtcp = static_cast<int32_t>(request.transport.serverRtcpPort);
    reply.transport.serverRtpPort = static_cast<uint32_t>(track.serverRtp);
    reply.transport.serverRtcpPort = static_cast<uint32_t>(track.serverRtcp);
    if (request.transport.transportMode != rtspTransportSeparateTcp)
        return 0;

    // Cascade sessions override the packet type chosen earlier, on the session and on the track
    // alike, so that the two agree.
    if (m_gbCascade) {
        m_packetType = Corsa::formRtpLengthPrefixed;
        track.packetType = Corsa::formRtpLengthPrefixed;
    }
    // The two ends take opposite roles. A client that says "passive" gets "active" back and the
    // passive flag becomes 0; any other mode text, or none, makes the server the passive end.
    const bool clientPassive = std::strstr(request.transport.tcpMode, "passive") != nullptr;
    {
        Fundus::CGuard guard(m_tcpMediaMutex);
        m_tcpMedia->passive = clientPassive ? 0 : 1;
    }
    copyText(reply.transport.tcpMode, sizeof(reply.transport.tcpMode), clientPassive ? "active" : "passive");
    // Emptiness is tested first because isPeerDestination accepts an empty destination. In that
    // case m_tcpPeerAddress keeps its earlier value and the setup goes on.
    if (request.transport.destination[0] == '\0') {
        FLUMEN_LOG(logWarn, "[%p], NO destination info in setup request\n", static_cast<void*>(this));
    } else if (!isPeerDestination(request.transport.destination)) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], setup destination is not the client, refused\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[setup destination refused]");
    } else {
        m_tcpPeerAddress = request.transport.destination;
    }
    // The result is the port itself, so anything below 1 is a failure. From here the reply carries
    // this port and the one after it, while the track keeps its channel numbers.
    const int port = create_media_transport();
    if (port < 1) {
        FLUMEN_LOG(logWarn, "[%p], create media transport failed\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[create media transport failed]");
    }
    reply.transport.serverRtpPort = static_cast<uint32_t>(port);
    reply.transport.serverRtcpPort = static_cast<uint32_t>(port + 1);
    copyText(reply.transport.source, sizeof(reply.transport.source), m_localAddressText);
    return 0;
}

// The URL, the client ports and the destination are all checked before guess_local_port runs, so a
// request refused on those grounds takes no local ports.
int CSvrSessionBase::setupUdp(RtspSetupInfo& request, RtspSetupReply& reply, int trackId)
{
    const uint32_t cseq = request.cseq;
    MediaTrack& track = *m_mediaTracks.make(trackId); // made by the SETUP that calls this
    if (!m_report.state.empty())
        m_report.state->setSockType(2, false);
    if (m_urlInfo.multicast) {
        FLUMEN_LOG(logWarn, "[%p], checkMulticastAttr fail\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[checkMulticastAttr fail]");
    }
    if (request.transport.clientPortsUnusable) {
        FLUMEN_LOG(logWarn, "[%p], setup client ports unusable, refused\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[setup client ports unusable]");
    }
    // Media go to the RTSP peer only: a destination naming another host
    // would let any client aim the stream at a third party.
    if (!isPeerDestination(request.transport.destination)) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], setup destination is not the client, refused\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[setup destination refused]");
    }
    // The track keeps the 2n and 2n + 1 numbering for UDP as well; the real socket ports go into
    // the reply.
    track.serverRtp = 2 * trackId;
    track.serverRtcp = 2 * trackId + 1;
    if (!track.rtpSock && !track.rtcpSock) {
        int rtpPort = -1;
        int rtcpPort = -1;
        if (guess_local_port(track.rtpSock, rtpPort, track.rtcpSock, rtcpPort) < 0) {
            FLUMEN_LOG(logError, "[%p], guess_local_port fail \n", static_cast<void*>(this));
            return failRequest(cseq, rtspSetup, rtspStatusBadRequest, SessionExit::noCause, "[guess_local_port fail]");
        }
        reply.transport.serverRtpPort = static_cast<uint32_t>(rtpPort);
        reply.transport.serverRtcpPort = static_cast<uint32_t>(rtcpPort);
        // A result that is not negative does not settle it: both sockets must exist, since RTP and
        // RTCP each need one.
        if (!track.rtpSock || !track.rtcpSock) {
            FLUMEN_LOG(logError, "[%p], new udp sock fail, rtp:%p, rtcp:%p \n", static_cast<void*>(this),
                       static_cast<void*>(track.rtpSock.get()), static_cast<void*>(track.rtcpSock.get()));
            return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::noCause, "[new udp sock fail]");
        }
    } else {
        FLUMEN_LOG(logError, "[%p], rtp and rtcp port has get already! index:%d, rtp_sock:%p, rtcp_sock:%p \n",
                   static_cast<void*>(this), trackId, static_cast<void*>(track.rtpSock.get()),
                   static_cast<void*>(track.rtcpSock.get()));
    }
    // For UDP the clientRtp pair repeats the port numbers; with interleaved delivery the same
    // fields hold channel numbers.
    track.clientRtpPort = static_cast<int32_t>(request.transport.clientRtpPort);
    track.clientRtcpPort = static_cast<int32_t>(request.transport.clientRtcpPort);
    track.clientRtp = track.clientRtpPort;
    track.clientRtcp = track.clientRtcpPort;
    if (m_gbCascade) {
        m_packetType = Corsa::formPsOverRtp;
        track.packetType = Corsa::formPsOverRtp;
        // A destination that gets this far has passed isPeerDestination, so it names the client.
        if (request.transport.destination[0] == '\0')
            FLUMEN_LOG(logWarn, "[%p], NO destination info in setup request\n", static_cast<void*>(this));
        else
            m_tcpPeerAddress = request.transport.destination;
        copyText(reply.transport.source, sizeof(reply.transport.source), m_localAddressText);
    }
    return 0;
}

// Address, port and TTL are settled one by one: the request's value first, the configured one
// where the request gives none. The outcome is written to both the request and the reply.
int CSvrSessionBase::setupMulticast(RtspSetupInfo& request, RtspSetupReply& reply, int trackId)
{
    const uint32_t cseq = request.cseq;
    MediaTrack& track = *m_mediaTracks.make(trackId); // made by the SETUP that calls this
    if (!m_report.state.empty())
        m_report.state->setSockType(2, true);
    // A unicast URL may still ask for multicast, so this is only logged. The reverse, a multicast
    // URL with unicast delivery, is refused by the other two methods.
    if (!m_urlInfo.multicast)
        FLUMEN_LOG(logDebug, "[%p], deal with multicast by unicast url\n", static_cast<void*>(this));
    if (m_urlInfo.urlType == CRtspUrlParser::urlVod) {
        FLUMEN_LOG(logError, "[%p], vod unsupport multicast\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[vod unsupport multicast]");
    }
    bool ignoreSetup = false;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        ignoreSetup = sharedSessionConfigLocked().multicastIgnoreSetupConfig != 0;
    }
    // These values stand if the lookup leaves them alone: port 0 then fails the range check unless
    // the request named a port, and 64 becomes the fallback TTL.
    MulticastAddrInfo configured;
    configured.port = 0;
    configured.ttl = 64;
    get_multicast_cfginfo(m_urlInfo.channel, m_urlInfo.subtype, trackId,
                          m_urlInfo.multicastRtpPrivate ? multicastTablePrivate : multicastTableRtp,
                          ipVersionText(), &configured);

    // Blanking the request's values is what makes the setting work: each one then looks absent and
    // the configured value steps in.
    std::string address = ignoreSetup ? std::string() : std::string(request.transport.multicastAddress);
    int port = ignoreSetup ? 0 : static_cast<int>(request.transport.serverRtpPort);
    int ttl = ignoreSetup ? 0 : request.transport.ttl;
    if (address.empty())
        address = configured.address;
    if (address.empty()) {
        FLUMEN_LOG(logError, "[%p], no multicast ip addr \n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[no multicast ip addr]");
    }
    // Runs after the fallback, so a configured address is checked just like a requested one.
    if (!isValidMulticastAddress(address.c_str())) {
        FLUMEN_LOG(logWarn, "[%p], invalid multicast address \n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[invalid multicast address]");
    }
    copyText(request.transport.multicastAddress, 128, address);
    copyText(reply.transport.multicastAddress, 128, address);
    if (port == 0)
        port = configured.port;
    // The limit is 65534 because RTCP takes the next port: 65534 gives 65535, the highest there
    // is.
    if (port < 1 || port > 65534) {
        FLUMEN_LOG(logError, "[%p], no multicast port \n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::refusedRequest, "[no multicast port]");
    }
    // Sender and receivers of a group share one port pair, so the server and client fields get the
    // same numbers.
    request.transport.serverRtpPort = reply.transport.serverRtpPort = static_cast<uint32_t>(port);
    request.transport.serverRtcpPort = reply.transport.serverRtcpPort = static_cast<uint32_t>(port + 1);
    request.transport.clientRtpPort = reply.transport.clientRtpPort = static_cast<uint32_t>(port);
    request.transport.clientRtcpPort = reply.transport.clientRtcpPort = static_cast<uint32_t>(port + 1);
    // A TTL of 0 means not set, in the request and in the configuration; if both are 0, the result
    // is 1.
    const int configuredTtl = configured.ttl != 0 ? configured.ttl : 1;
    if (ttl == 0)
        ttl = configuredTtl;
    // An IPv6 group, recognised by the colon, cannot change the configured TTL. With 64 configured
    // and 16 requested, IPv6 ends with 64 and IPv4 with 16.
    if (ttl != configuredTtl && address.find(':') != std::string::npos) {
        FLUMEN_LOG(logError, "[%p], can't setup TTL %d to %d\n", static_cast<void*>(this), configuredTtl, ttl);
        ttl = configuredTtl;
    }
    track.serverRtp = 2 * trackId;
    track.serverRtcp = 2 * trackId + 1;
    MulticastAddrInfo group;
    group.address = address;
    group.ipVersion = address.find(':') != std::string::npos ? "IPV6" : "IPV4";
    group.port = port;
    group.ttl = ttl;
    if (update_multicast_transport(trackId, group) < 0) {
        FLUMEN_LOG(logError, "[%p], update multicast transport fail\n", static_cast<void*>(this));
        return failRequest(cseq, rtspSetup, rtspStatusUnsupportedTransport, SessionExit::noCause, "[update multicast transport fail]");
    }
    reply.transport.ttl = ttl;
    track.clientRtpPort = port;
    track.clientRtcpPort = port + 1;
    return 0;
}

} // namespace Ostrel::Flumen
