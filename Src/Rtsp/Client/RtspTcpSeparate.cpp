// The separate TCP media connection of the interleaved transport (the
// cascade setting): the port offered in SETUP, the connection made towards
// the server or accepted from it, and the channel that carries the media
// with a 2-byte length before every RTP packet.
#include "Rtsp/Client/RtspTcpSession.h"

#include "Util/RtpOverPsSeparator.h"
#include "Util/TcpTransmiter.h"

#include "FlumenLog.h"

#include "Corsa/Random.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"
#include "Util/LogRedact.h"

#include <json/value.h>

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Gives the media a TCP connection of its own beside the RTSP one. separateMediaDescribe checks
// the server's support, separateMediaSetup offers a port, and separateMediaAnswer reads the reply
// and, in active mode, starts connecting. In both modes the link delivers its socket to
// on_media_connect, which wraps it in a channel for the media session. m_gb_linker lives until
// that socket arrives, then m_gb_media_channel takes over; m_gb_mutex guards both. Teardown first
// stops the channel with stopSeparateMedia and later frees it with destroySeparateMedia.
constexpr uint32_t causeNoMediaPort = RtspClientError::mediaSocketFailed;
constexpr uint32_t causeNoCascade = RtspClientError::unsupportedPacking;
constexpr uint32_t causeModeConflict = RtspClientError::setupBadRequest;
constexpr uint32_t causeMediaConnect = RtspClientError::connectFailed;

// Cuts text that does not fit and always ends it with a zero: with a size of 4, "abcdef" becomes
// "abc". The size must be at least 1, as size - 1 would wrap at 0.
void copyText(char* out, size_t size, const std::string& text)
{
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

int CRtspTcpSession::separateMediaSetup(RtspSetupInfo& setup)
{
    const MediaTransportSettings& s = m_media_transport;
    // Returning 0 leaves the record's ports to the caller, which then fills in the interleaved
    // channel pair.
    if (!m_settings.gb_require ||
        (s.gb_media_mode != GBMediaMode::clientLink && s.gb_media_mode != GBMediaMode::addressGiven))
        return 0;
    RtspTransportInfo& t = setup.transport;
    int port = s.gb_media_port;
    // In clientLink mode the port belongs to a link made here. In addressGiven mode the configured
    // port is offered as it stands and no socket is opened.
    if (s.gb_media_mode == GBMediaMode::clientLink) {
        port = create_media_transport();
        if (port <= 0) {
            FLUMEN_LOG(logError, "[%p], create media socket failed\n", static_cast<void*>(this));
            failureReport("[create media socket failed]", causeNoMediaPort, rtspCodeSendFailed);
            return -1;
        }
    }
    copyText(t.destination, sizeof t.destination, s.gb_media_ip);
    // The offered pair is the port and its successor: 12000 gives 12000 and 12001.
    t.clientRtpPort = static_cast<uint32_t>(port);
    t.clientRtcpPort = static_cast<uint32_t>(port + 1);
    // This field tells the server our role; any mode other than active is written as passive.
    copyText(t.tcpMode, sizeof t.tcpMode, s.gb_tcp_mode != GBTcpMode::active ? "passive" : "active");
    return 1;
}

int CRtspTcpSession::create_media_transport()
{
    void* self = static_cast<void*>(this);
    const MediaTransportSettings& s = m_media_transport;
    if (s.gb_media_ip.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid local ip\n", self);
        return -1;
    }
    // Held until m_gb_linker is stored. A passive link can accept a connection as soon as it
    // starts, and on_media_connect then waits for this lock before it takes the linker down.
    Fundus::CGuard guard(m_gb_mutex);
    // One separate media connection per session, also once the link has
    // handed its connection over.
    if (m_gb_linker || m_gb_media_channel ||
        (s.gb_tcp_mode != GBTcpMode::active && s.gb_tcp_mode != GBTcpMode::passive))
        return 0;
    CTcpTransmiter* linker = CTcpTransmiter::create(s.gb_tcp_mode == GBTcpMode::active ? CTcpTransmiter::modeActive
                                                                                       : CTcpTransmiter::modePassive);
    if (!linker) {
        FLUMEN_LOG(logError, "[%p], create CTcpTransmiter failed\n", self);
        return -1;
    }
    uint32_t r = Corsa::random_uint32();
    // The proposed port lies between 10000 and 19999: a random value of 123456789 leaves the
    // remainder 6789 and proposes 16789. The port that init returns is the one passed on, not the
    // proposal.
    int port = linker->init(1, s.gb_media_ip.c_str(), static_cast<uint16_t>(10000 + r % 10000), 60000, Json::Value());
    if (port < 1) {
        FLUMEN_LOG(logError, "[%p], bind local addr failed\n", self);
        linker->destroy();
        return -1;
    }
    // A passive link has to listen before its port is offered, because the server may connect
    // right after SETUP. An active one waits for the server's address and is started in
    // separateMediaAnswer.
    if (s.gb_tcp_mode == GBTcpMode::passive &&
        linker->start(AcceptProc(&CRtspTcpSession::on_media_connect, this), nullptr, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], start linker failed\n", self);
        linker->destroy();
        return -1;
    }
    // Stored only after every step has succeeded, so each failure path above destroys the link
    // itself and the member never points to a half-made one.
    m_gb_linker = linker;
    return port;
}

int CRtspTcpSession::separateMediaDescribe()
{
    // The server's support matters only when we make the link ourselves; addressGiven mode skips
    // this check.
    if (!m_settings.gb_require || m_media_transport.gb_media_mode != GBMediaMode::clientLink)
        return 0;
    std::string supported = m_rtsp_proto_Info.sdp_parser->getSessionAttribute("x-transport-supported");
    if (supported.find("GB28181_Cascade") != std::string::npos)
        return 0;
    FLUMEN_LOG(logError, "[%p], server unsupprt GB28181_Cascade\n", static_cast<void*>(this));
    failureReport("[server unsupprt GB28181_Cascade]", causeNoCascade, rtspStatusCode(rtspStatusNotImplemented));
    return 0;
}

int CRtspTcpSession::separateMediaAnswer(uint32_t)
{
    void* self = static_cast<void*>(this);
    if (!m_settings.gb_require || m_media_transport.gb_media_mode != GBMediaMode::clientLink)
        return 0;
    const auto& replies = m_rtsp_proto_Info.rtsp_info->setupReplies;
    if (replies.empty())
        return -1;
    // The last recorded reply is the one examined.
    const RtspTransportInfo& t = replies.back().transport;
    FLUMEN_LOG(logInfo, "[%p], remote channel:%d, mode:%s\n", self, static_cast<int>(t.serverRtpPort), redactForLog(t.tcpMode).c_str());
    bool passive = m_media_transport.gb_tcp_mode == GBTcpMode::passive;
    if (m_media_transport.gb_tcp_mode != GBTcpMode::active && !passive)
        return 0;
    const char* own = passive ? "passive" : "active";
    // The reply names the server's role, which must be the opposite of ours. If we are passive and
    // it says "passive" too, neither side would connect. A reply without a mode passes.
    if (strstr(t.tcpMode, own)) {
        FLUMEN_LOG(logError, passive ? "[%p], conflict of client passive request\n"
                                     : "[%p], conflict of client active request\n",
                   self);
        failureReport(passive ? "[conflict of client passive request]" : "[conflict of client active request]",
                      causeModeConflict, rtspStatusCode(rtspStatusUnsupportedTransport));
        return 0;
    }
    if (passive)
        return 0; // the link listens already
    Fundus::CGuard guard(m_gb_mutex);
    if (!m_gb_linker) {
        FLUMEN_LOG(logError, "[%p], invalid linker\n", self);
        failureReport("[invalid linker]", causeMediaConnect, rtspCodeConnectFailed);
        return -1;
    }
    // The media comes from the server we talk to: an answer may not send
    // our connection anywhere else.
    std::string remote = t.source[0] ? std::string(t.source) : m_peer_ip;
    // An empty source means the server itself and passes. The addresses are compared as text. The
    // port range is checked because of the cast to 16 bits below, where 65537 would turn into 1.
    if (remote != m_peer_ip || t.serverRtpPort < 1 || t.serverRtpPort > 65535) {
        FLUMEN_LOG(logError, "[%p], refused media address %s:%u (server %s)\n", self, remote.c_str(),
                   t.serverRtpPort, m_peer_ip.c_str());
        failureReport("[media address refused]", causeMediaConnect, rtspCodeConnectFailed);
        return 0;
    }
    if (m_gb_linker->start(AcceptProc(&CRtspTcpSession::on_media_connect, this), remote.c_str(),
                           static_cast<uint16_t>(t.serverRtpPort)) < 0) {
        FLUMEN_LOG(logError, "[%p], start connect failed\n", self);
        failureReport("[start connect failed]", causeMediaConnect, rtspCodeConnectFailed);
    }
    return 0;
}

int CRtspTcpSession::on_media_connect(Memory::TSharedPtr<Tessel::CSock>& sock, const char*, int)
{
    void* self = static_cast<void*>(this);
    // When entry is refused the method returns without leaveCallback, which pairs only with a
    // successful enterCallback.
    if (!enterCallback())
        return 0;
    int result = 0;
    bool failed = false;
    // The loop runs once. Its breaks serve as exits that release the locks and still reach
    // leaveCallback, so a return inside it would leave the callback count unbalanced.
    do {
        if (isClosed())
            break;
        if (!sock || sock->GetHandle() < 0 || sock->GetType() != Tessel::CSock::SOCK_TYPE_TCP) {
            FLUMEN_LOG(logError, "[%p], add media connect failed! \n", self);
            failed = true;
            break;
        }
        // An active link needs no such check, since separateMediaAnswer has already compared the
        // address it connects to.
        if (m_media_transport.gb_tcp_mode == GBTcpMode::passive) {
            // Only the server may connect to the port we offered; anyone
            // else is turned away and we go on listening.
            Tessel::CSockAddrStorage peer;
            char text[64] = {};
            if (sock->GetRemoteAddr(peer) != 0 || !peer.GetIpStr(text, sizeof text) || m_peer_ip != text) {
                FLUMEN_LOG(logError, "[%p], media connect from %s refused, server is %s\n", self, text,
                           m_peer_ip.c_str());
                result = -1;
                break;
            }
        }
        // The lock order is m_gb_mutex first, then m_media_mutex. Code that takes both the other
        // way round could deadlock with this method.
        Fundus::CGuard guard(m_gb_mutex);
        {
            Fundus::CGuard media(m_media_mutex);
            // An early test that avoids building a channel for nothing. The media lock is released
            // again afterwards, so the session is tested once more before setTransport.
            if (!media_session) {
                FLUMEN_LOG(logError, "[%p], invalid media session\n", self);
                result = -1;
                break;
            }
        }
        FLUMEN_LOG(logInfo, "[%p], type:%d\n", self, sock->GetType());
        // The link's work ends with the first accepted connection; in passive mode this also ends
        // the listening.
        if (m_gb_linker) {
            m_gb_linker->destroy();
            m_gb_linker = nullptr;
        }
        if (m_gb_media_channel)
            break; // one media connection per session
        Corsa::CTransportChannelInterleave* channel = Corsa::CTransportChannelInterleave::create();
        if (!channel) {
            failed = true;
            break;
        }
        // The separator first: once the socket is in, the reactor may read.
        auto* separator = new CRtpOverPsSeparator();
        // If the channel refuses the separator, it is still ours and is deleted here. After
        // success this method no longer frees it.
        if (channel->setStreamSeparator(separator, true) != 0) {
            FLUMEN_LOG(logError, "[%p], media transport set stream separator failed.\n", self);
            delete separator;
            channel->destroy();
            result = -1;
            break;
        }
        channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtspTcpSession::media_exception, this));
        if (m_settings.realtime_recv) {
            uint8_t on = 1;
            channel->setOption("TransportOptRealTimeRecv", &on, 1);
        }
        // Zero or less leaves the channel's receive buffer alone. The TOS test below differs: 0 is
        // a real value there and is passed on, and only a negative one means not set.
        if (m_settings.recv_buf_size > 0)
            channel->setOption("TransportOptRecvBuffer", &m_settings.recv_buf_size, 4);
        if (m_settings.tos >= 0)
            channel->setOption("TransportOptTOS", &m_settings.tos, 4);
        {
            Fundus::CGuard media(m_media_mutex);
            // The media session gets the channel before the socket goes in, so the first data read
            // already has a receiver. On failure the channel is still ours to destroy.
            if (!media_session || media_session->setTransport(channel, nullptr) != 0) {
                FLUMEN_LOG(logError, "[%p], Cascade setTransport failed. \n", self);
                channel->destroy();
                result = -1;
                break;
            }
        }
        if (channel->setInterleaveChannelSock(sock, true) != 0) {
            FLUMEN_LOG(logError, "[%p], media transport set sock failed.\n", self);
            failed = true;
        }
        // Stored even when setting the socket failed, because the media session already refers to
        // the channel; destroySeparateMedia frees it later.
        m_gb_media_channel = channel;
    } while (false);
    // Reported after the loop, when m_gb_mutex has been released, so the owner's reaction does not
    // run under that lock.
    if (failed)
        failureReport("[add media connect failed]", causeMediaConnect, rtspCodeConnectFailed);
    leaveCallback();
    return result;
}

void CRtspTcpSession::media_exception(int reason) { exception_callback(reason); }

// The channel is stopped but its pointer is kept, and destroySeparateMedia frees it later. The
// linker goes at once, so that no new connection comes in during the close.
void CRtspTcpSession::stopSeparateMedia()
{
    Fundus::CGuard guard(m_gb_mutex);
    if (m_gb_media_channel)
        m_gb_media_channel->stop();
    if (m_gb_linker) {
        m_gb_linker->destroy();
        m_gb_linker = nullptr;
    }
}

void CRtspTcpSession::destroySeparateMedia()
{
    Fundus::CGuard guard(m_gb_mutex);
    // A link can still be here if the session closes without stopSeparateMedia. Clearing both
    // pointers makes a repeated call do nothing.
    if (m_gb_linker) {
        m_gb_linker->destroy();
        m_gb_linker = nullptr;
    }
    if (m_gb_media_channel) {
        m_gb_media_channel->destroy();
        m_gb_media_channel = nullptr;
    }
}

} // namespace Ostrel::Flumen
