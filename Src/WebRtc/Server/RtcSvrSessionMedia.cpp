// The packet side of the RTC session: its socket to the peer, the sorting
// of received datagrams, DTLS and STUN sends, SRTP keys and the media session.
#include "WebRtc/Server/RtcSvrSession.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/OXFrame.h"
#include "Corsa/SrtpKeyConfig.h"
#include "FlumenLog.h"
#include "Tessel/SockDgram.h"
#include "WebRtc/Protocol/Utils/RtcHelpers.h"
#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"
#include "WebRtc/Server/RtcSessionManager.h"
#include "WebRtc/Server/RtcSvr.h"
#include "WebRtc/StreamSource/RtcStreamSource.h"

#include <cerrno>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Media-session options this session sets.
namespace RtcMediaOption {
// Moves packets between the peer's socket, the DTLS and STUN engines and the media session.
// addConnect or the ICE selection ends in init_udp_sock, which fixes the peer and the socket;
// handle_input then reads datagrams and on_udp_packet sorts them. A finished handshake loads the
// SRTP keys, moves the socket from the reactor to a transport channel and starts the media, after
// which packets come in through on_data. The media session and the local SDP must exist by then.
// m_mutex is held to change the socket and peer address, m_mediaMutex to use the media session
// while setting it up.
inline constexpr int flowReport = Corsa::mediaConfigFlowReport;
inline constexpr int srtp = Corsa::mediaConfigSrtp;
inline constexpr int rtcpOnRtpSocket = Corsa::mediaConfigKept20;
inline constexpr int localSsrcs = Corsa::mediaConfigLocalSsrcs;
inline constexpr int appDataFirst = Corsa::mediaConfigKept22;
inline constexpr int rtcpFeedback = Corsa::mediaConfigNackReceive;
inline constexpr int transformat = Corsa::mediaConfigTransformat;
inline constexpr int dataChannelMarks = Corsa::mediaConfigKept28;
inline constexpr int audioPacketMs = Corsa::mediaConfigAudioPacketMs;
} // namespace RtcMediaOption

// Growth of the receive buffer stops here; no UDP datagram is larger.
constexpr int maxDatagramBuffer = 65536;
// Leaves 100 bytes of a 1500-byte Ethernet payload for the IP and UDP headers and the SRTP tag.
constexpr int maxPacketSize = 1400;

} // namespace

// The socket is published in m_sock only once it is open, so a failure leaves the member as it
// was.
int CRtcSvrSession::openDgram(const Tessel::CSockAddrStorage& local)
{
    if (!local.IsValid()) {
        FLUMEN_LOG(logWarn, "[%p], param invalid, port: %d\n", static_cast<void*>(this), local.GetPort());
        return -1;
    }
    auto sock = std::make_shared<Tessel::CSockDgram>();
    if (sock->Open(local, false) < 0) {
        FLUMEN_LOG(logError, "[%p], open udp port failed, port:%d\n", static_cast<void*>(this), local.GetPort());
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], open udp success! udp port: %d, ip_type: %d\n", static_cast<void*>(this),
               local.GetPort(), local.GetAddrType());
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    m_sock = sock;
    return 0;
}

// Joins a peer to this session, with the datagram that announced it in data. The session either
// keeps the socket it opened in init or opens one of its own here; a failure returns -1 and drops
// a socket opened here.
int CRtcSvrSession::addConnect(const char* data, int len, const Tessel::CSockAddr& local,
                               const Tessel::CSockAddr& from)
{
    if (m_destroying) return -1;
    std::shared_ptr<Tessel::CSockDgram> sock;
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        sock = m_sock;
    }
    if (!m_ownSocket) {
        sock = std::make_shared<Tessel::CSockDgram>();
        // Bound to the announced address, not the shared socket's wildcard:
        // answers must come from the address the peer sent to, and with a
        // wildcard the kernel would pick one by route (another interface's
        // address for a peer on another local address).
        Tessel::CSockAddrStorage bindTo(local);
        std::vector<std::string> addrs;
        CRtcSvr::instance().getConfig(RtcSvrConfigId::iceListenAddrs, &addrs);
        for (const auto& a : addrs) {
            Tessel::CSockAddrStorage candidate(a.c_str(), local.GetPort());
            // The first valid listen address of the peer's address type wins. With an IPv6 entry
            // before an IPv4 one, an IPv4 peer passes over the first and gets the second; with no
            // match the local address stays.
            if (candidate.IsValid() && candidate.GetRealType() == Tessel::CSockAddrStorage(from).GetRealType()) {
                bindTo = candidate;
                break;
            }
        }
        if (sock->Open(bindTo, true) < 0) {
            FLUMEN_LOG(logError, "[%p], open sock error, socket(fd:%d) status:%d(%s)\n \n", static_cast<void*>(this),
                       sock->GetHandle(), errno, std::strerror(errno));
            return -1;
        }
    }
    if (init_udp_sock(sock, from) < 0) {
        FLUMEN_LOG(logError, "[%p], init udp sock failed\n", static_cast<void*>(this));
        return -1;
    }
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    m_dataReceived = true;
    // This datagram has already been read from a socket, so the STUN engine must be given it by
    // hand. It comes after init_udp_sock because the answer needs the peer address and m_sock.
    if (m_stun) m_stun->on_stun(data, len);
    return 0;
}

// Points the socket at the peer, tells the STUN engine the peer's address and makes both the
// session's. Nothing is stored before the address has been converted and the STUN engine found.
int CRtcSvrSession::init_udp_sock(const std::shared_ptr<Tessel::CSockDgram>& sock, const Tessel::CSockAddr& peer)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], sock param invalid \n", static_cast<void*>(this));
        return -1;
    }
    if (sock->SetRemote(peer) < 0) {
        FLUMEN_LOG(logError, "[%p], sockDgram set remote addr failed\n", static_cast<void*>(this));
        return -1;
    }
    unsigned char bytes[16];
    // Goes in as the room available and comes back as the length written: 4 for IPv4, 16 for IPv6,
    // which picks the family below.
    size_t room = sizeof bytes;
    uint16_t port = 0;
    if (sockAddrToBytes(peer, bytes, &room, &port) < 0) {
        FLUMEN_LOG(logError, "[%p], get ip port fail \n", static_cast<void*>(this));
        return -1;
    }
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        if (!m_stun) {
            FLUMEN_LOG(logError, "[%p], invalid stun parser\n", static_cast<void*>(this));
            return -1;
        }
        m_stun->set_peer_address(bytes, static_cast<unsigned char>(room), port,
                                 room == 4 ? RtcStunFamily::ipv4 : RtcStunFamily::ipv6);
        m_remote = Tessel::CSockAddrStorage(peer);
        m_hasRemote = true;
        m_sock = sock;
    }
    FLUMEN_LOG(logInfo, "[%p], add connection, socket(fd:%d), remote port[%d]\n", static_cast<void*>(this),
               sock->GetHandle(), port);
    // Registered after the members are set, so the first handle_input finds its socket and peer.
    // The session's own socket was registered in init and must not be added twice.
    if (!m_ownSocket) RegisterSock(sock.get(), MASK_READ | MASK_EXCEPTION | MASK_LISTEN);
    return 0;
}

// Runs until the handshake moves the socket to the channel. The socket is copied under the lock,
// so it stays alive through the loop even if m_sock changes.
int CRtcSvrSession::handle_input(int)
{
    std::shared_ptr<Tessel::CSockDgram> sock;
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        if (m_ownSocket && !m_handedOver && m_manager && m_sock) {
            Memory::TSharedPtr<Tessel::CSock> copy = m_sock;
            // Until the manager has accepted the session's own socket, nothing is read here: the
            // first datagram is left for the manager. If it refuses, the next event tries again.
            if (m_manager->addNewConnect(copy) == 0) m_handedOver = true;
            return 0;
        }
        sock = m_sock;
    }
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], invalid sock, close session. \n", static_cast<void*>(this));
        report(RtcSessionEvent::closeRequest, nullptr);
        return -1;
    }
    int last = 0;
    int received = 0;
    // Bounded per event: a flood must not hold the reactor thread.
    for (int i = 0; i < 64; ++i) {
        Corsa::CMediaFrame frame(static_cast<size_t>(m_recvBufferSize));
        if (!frame.valid()) {
            FLUMEN_LOG(logError, "[%p], frame invalid! this=%p\n", static_cast<void*>(this), static_cast<void*>(this));
            return -1;
        }
        received = sock->Recv(frame.getBuffer(), static_cast<size_t>(m_recvBufferSize));
        if (received <= 0) break;
        // A datagram that fills the buffer may have been cut short. It is still handled as
        // received, and the buffer grows for the next one: 2048, then 3072, and so on up to the
        // cap.
        if (received >= m_recvBufferSize && m_recvBufferSize < maxDatagramBuffer) {
            FLUMEN_LOG_LIMITED(logWarn, "[%p], udp buffer[%d] may be small, expand it\t\n", static_cast<void*>(this),
                               m_recvBufferSize);
            m_recvBufferSize += 1024;
        }
        frame.setSize(static_cast<size_t>(received));
        int channel = -1;
        last = on_udp_packet(channel, frame);
        // Tested after each packet, because the DTLS packet that ends the handshake creates the
        // channel inside on_udp_packet. Reading on would take datagrams from the channel.
        if (m_channel) break; // the handshake handed the socket over
    }
    if (last < 0) {
        FLUMEN_LOG(logDebug, "[%p], recv failed, ret[%d] or pkt handle failed, err[%d]\n", static_cast<void*>(this),
                   received, last);
        return -1;
    }
    return 0;
}

// Sorts one packet from either receive path. RTP and RTCP return 1 with a channel number: 0 and 1
// for video, 2 and 3 for audio, the odd one being RTCP. STUN, DTLS and private frames end here and
// leave the channel as it was.
int CRtcSvrSession::on_udp_packet(int& channel, Corsa::CMediaFrame& frame)
{
    if (!m_dtls || !m_stun) {
        FLUMEN_LOG(logError, "[%p], param invalid, pkt handle failed\n", static_cast<void*>(this));
        return -1;
    }
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], session callback null frame, need close session\n", static_cast<void*>(this));
        report(RtcSessionEvent::closeRequest, nullptr);
        return -1;
    }
    // Set before the kind is known, so even an unknown packet keeps the session timer from closing
    // the session.
    m_dataReceived = true;
    const auto* data = frame.getBuffer();
    const size_t len = frame.size();
    switch (classifyRtcPacket(data, len)) {
    case RtcPacketKind::rtp: {
        uint32_t ssrc = static_cast<uint32_t>(getMediaSsrc(data, len));
        // A remote SSRC of 0 means none is known, so it is tested first; otherwise a packet with
        // SSRC 0 would match an unset section.
        if (m_sdp.audio.remoteSsrc != 0 && ssrc == m_sdp.audio.remoteSsrc) {
            // The peer's audio is for the host's talk sink only: without a
            // talk nothing takes it.
            if (!m_talk) return 0;
            channel = 2;
        }
        else if (m_sdp.video.remoteSsrc != 0 && ssrc == m_sdp.video.remoteSsrc)
            channel = 0;
        else {
            FLUMEN_LOG(logDebug, "[%p], cur rtp ssrc[%u] match media channel failed.\n", static_cast<void*>(this),
                       ssrc);
            return -1;
        }
        return 1;
    }
    case RtcPacketKind::rtcp: {
        uint32_t ssrc = static_cast<uint32_t>(getMediaSsrc(data, len));
        // Audio is recognised by either side's SSRC; anything else, an unknown SSRC included, goes
        // to video's channel 1. The test for 0 keeps an unset remote audio SSRC from matching.
        channel = (ssrc == m_sdp.audio.remoteSsrc && ssrc != 0) || ssrc == m_sdp.audio.localSsrc ? 3 : 1;
        return 1;
    }
    case RtcPacketKind::stun: m_stun->on_stun(reinterpret_cast<const char*>(data), static_cast<int>(len)); return 0;
    case RtcPacketKind::dtls: {
        // May run the whole of on_dtls_handshake_done before it returns, so the channel and the
        // media can exist afterwards.
        const int r = m_dtls->on_dtls(reinterpret_cast<const char*>(data), static_cast<int>(len));
        // A flight of ours sent now, or one answered: its resend is due later, or never.
        armDtlsTimer();
        return r;
    }
    case RtcPacketKind::privateFrame: return 0; // no data channel: nothing to take them
    default: FLUMEN_LOG(logDebug, "[%p], invalid packet type.\n", static_cast<void*>(this)); return -1;
    }
}

// The media session's callback once the channel has the socket. A private frame with a good head
// returns 1 and keeps its channel; all else is sorted as if read by handle_input, where other
// private frames are consumed.
int CRtcSvrSession::on_data(int& channel, Corsa::CMediaFrame& frame)
{
    // The engine also shows us the source's frames on their way out: those
    // go on untouched.
    if (frame.valid() &&
        classifyRtcPacket(frame.getBuffer(), frame.size()) == RtcPacketKind::privateFrame &&
        Corsa::COXFrame::CheckFrameHeadFlag(frame.getBuffer(), static_cast<uint32_t>(frame.size()), true) == 0)
        return 1;
    int r = on_udp_packet(channel, frame);
    if (r < 0)
        FLUMEN_LOG(logDebug, "[%p], udp pkt handle failed, ret[%d], transport[%p]\n", static_cast<void*>(this), r,
                   static_cast<void*>(m_channel.get()));
    return r;
}

void CRtcSvrSession::on_exception(int code)
{
    FLUMEN_LOG(logWarn, "[%p], exception occurs, exception code(%d)\n", static_cast<void*>(this), code);
    report(RtcSessionEvent::closeRequest, nullptr);
}

// DTLS and STUN answers both leave this way, and -1 means there is no socket yet. m_mutex is not
// taken here: addConnect holds it while the STUN engine runs, and a reply sent from inside that
// call would lock it twice.
int CRtcSvrSession::on_stun_send(const char* data, unsigned len)
{
    std::shared_ptr<Tessel::CSockDgram> sock = m_sock;
    if (!sock) return -1;
    return sock->Send(data, len);
}

int CRtcSvrSession::on_dtls_send(const char* data, unsigned len) { return on_stun_send(data, len); }

int CRtcSvrSession::on_dtls_alert(std::string type, std::string description)
{
    // CN is OpenSSL's short form of close notify, the peer's orderly goodbye. Other alerts change
    // nothing here, and 0 is returned either way.
    if (type == "warning" && description == "CN") {
        FLUMEN_LOG(logInfo, "[%p], RTC: session destroy by DTLS alert, username=%s\n", static_cast<void*>(this),
                   getUserName().c_str());
        report(RtcSessionEvent::closeRequest, nullptr);
    }
    return 0;
}

int CRtcSvrSession::on_dtls_application_data(const char*, unsigned) { return 0; }

// Each step runs only if those before it succeeded: keys first, then the transport, then the
// media, so that no track starts without its keys or a way out. The first failure names the cause
// and asks for the close.
int CRtcSvrSession::on_dtls_handshake_done()
{
    const char* failed = nullptr;
    int transport = RtcTransportMode::adaptor;
    CRtcSvr::instance().getConfig(RtcSvrConfigId::transportMode, &transport);
    if (srtp_initialize() < 0)
        failed = "[%p], RTC: srtp init failed.\n";
    else if (!m_audioRtp && !m_videoRtp)
        failed = "[%p], no media setup \n";
    else if (transport == RtcTransportMode::dataChannel)
        // Media over a data channel need SCTP, which this build lacks.
        failed = "[%p], RTC: sctp init failed.\n";
    else if (init_transport_channel() < 0)
        failed = "[%p], init udp transport channel failed.\n";
    else if (start_media() < 0)
        failed = "[%p], RTC: session start media failed.\n";
    if (!failed) return 0;
    // The chosen text is itself the format, so each one must hold exactly one %p.
    FLUMEN_LOG(logError, failed, static_cast<void*>(this));
    FLUMEN_LOG(logError, "[%p], dtls_handshake_done, init resource failed.\n", static_cast<void*>(this));
    report(RtcSessionEvent::closeRequest, nullptr);
    return -1;
}

int CRtcSvrSession::srtp_initialize()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
    if (!m_dtls || !m_media) {
        FLUMEN_LOG(logError, "[%p], param invalid, srtp init failed\n", static_cast<void*>(this));
        return -1;
    }
    std::string peerKey, localKey;
    // AES-128 counter mode takes a 16-byte key and a 14-byte salt, 30 bytes in all. A shorter
    // string is refused because record copies 30 bytes without looking at the length; a longer one
    // is cut.
    if (m_dtls->get_srtp_key(peerKey, localKey) < 0 || peerKey.size() < 30 || localKey.size() < 30) {
        FLUMEN_LOG(logError, "[%p], get srtp key fail.\n", static_cast<void*>(this));
        return -1;
    }
    auto record = [](int track, const std::string& key, uint32_t ssrc, int payload) {
        Corsa::SrtpKeyConfig c;
        // Zeroed first, so that fields not named here do not carry stack contents.
        std::memset(&c, 0, sizeof c);
        c.trackIndex = track;
        c.encryptType = Corsa::srtpAesCm128HmacSha1_80;
        std::memcpy(c.key, key.data(), 30);
        c.keyLen = 30;
        c.ssrc = ssrc;
        c.payloadType = payload;
        return c;
    };
    const uint8_t on = 1;
    m_media->setOption(RtcMediaOption::srtp, &on, 1);
    // The local key protects what this side sends under its own SSRC, the peer's key opens what
    // arrives under the remote one. Audio uses the same two keys, told apart by SSRC and track.
    Corsa::SrtpKeyConfig videoSend = record(0, localKey, m_sdp.video.localSsrc, m_sdp.video.payloadType);
    Corsa::SrtpKeyConfig videoRecv = record(0, peerKey, m_sdp.video.remoteSsrc, m_sdp.video.payloadType);
    if (m_media->setSrtpKeyConfig(0, videoSend, videoRecv) < 0) {
        FLUMEN_LOG(logError, "[%p], set video srtp config fail, index:%d \n", static_cast<void*>(this), 0);
        return -1;
    }
    Corsa::SrtpKeyConfig audioSend = record(1, localKey, m_sdp.audio.localSsrc, m_sdp.audio.payloadType);
    Corsa::SrtpKeyConfig audioRecv = record(1, peerKey, m_sdp.audio.remoteSsrc, m_sdp.audio.payloadType);
    if (m_media->setSrtpKeyConfig(1, audioSend, audioRecv) < 0) {
        FLUMEN_LOG(logError, "[%p], set audio srtp config fail, index:%d \n", static_cast<void*>(this), 1);
        return -1;
    }
    return 0;
}

// Moves the connected socket from the reactor to a new transport channel and ties that to the
// media session. A second call finds the channel and returns 0 without changing anything.
int CRtcSvrSession::init_transport_channel()
{
    if (m_channel) {
        FLUMEN_LOG(logWarn, "[%p], transport channel aleady created! \n", static_cast<void*>(this));
        return 0;
    }
    std::shared_ptr<Tessel::CSockDgram> sock;
    Tessel::CSockAddrStorage remote;
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        sock = m_sock;
        remote = m_remote;
    }
    if (!m_hasRemote || !sock) {
        FLUMEN_LOG(logError, "[%p], invalid remote addr:%p or sock:%p \n", static_cast<void*>(this),
                   static_cast<void*>(&remote), static_cast<void*>(sock.get()));
        return -1;
    }
    auto channel = Corsa::CTransportChannelIndepent::create();
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], create transport channel failed \n", static_cast<void*>(this));
        return -1;
    }
    const uint8_t on = 1;
    channel->setOption("DOEXCEPTIONCB", &on, 1);
    channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtcSvrSession::on_exception, this));
    char ip[128] = {};
    remote.GetIpStr(ip, sizeof ip);
    // The session's socket stays ours until the channel has taken it.
    RemoveSock(sock.get());
    Memory::TSharedPtr<Tessel::CSock> shared = sock;
    // One socket serves all four channels, with both RTP ones (0 and 2) added before the RTCP ones
    // (1 and 3). The numbers must agree with on_udp_packet and config_media.
    for (int id : {0, 2, 1, 3})
        if (channel->addDataChannel(shared, id, ip, remote.GetPort(), true) < 0) {
            FLUMEN_LOG(logError, "[%p], add data channel %d failed \n", static_cast<void*>(this), id);
            channel->stop();
            return -1;
        }
    // Kept even if the media turns out to be missing below, so that destroy can still stop it.
    m_channel = channel;
    std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
    if (!m_media) return -1;
    // Set before the transport is, so the first packets already have a taker. setTransport gets a
    // raw pointer: m_channel must hold the channel for as long as the media session may use it.
    m_media->setAppDataCallback(Corsa::AppDataProc(&CRtcSvrSession::on_data, this));
    m_media->setTransport(channel.get());
    return 0;
}

// Makes the media session and asks it for the source behind m_url; a second call keeps the first
// one. If createMedia fails, m_media stays set and the destructor frees it.
int CRtcSvrSession::create_media()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
    if (m_media) {
        FLUMEN_LOG(logWarn, "[%p], media session aleady create! \n", static_cast<void*>(this));
        return 0;
    }
    m_media = Corsa::CMediaSession::create(this);
    if (!m_media) {
        FLUMEN_LOG(logError, "[%p], create media failed\n", static_cast<void*>(this));
        return -1;
    }
    const uint8_t on = 1;
    const int32_t one = 1;
    // The last argument is the value's size in bytes and must fit the variable: 1 for the flags, 4
    // for the int32_t options.
    m_media->setOption(RtcMediaOption::rtcpOnRtpSocket, &on, 1);
    m_media->setOption(RtcMediaOption::rtcpFeedback, &on, 1);
    m_media->setOption(RtcMediaOption::appDataFirst, &on, 1);
    m_media->setOption(RtcMediaOption::transformat, &one, 4);
    // 20 ms G.711 packets, what every WebRTC peer takes.
    const int32_t ptimeMs = 20;
    // At the 8000 samples a second of G.711, one byte each, 20 ms make 160 bytes of payload.
    m_media->setOption(RtcMediaOption::audioPacketMs, &ptimeMs, 4);
    std::string content = m_url;
    // A talk session adds its user name to the url after the two ampersands. getUserName takes
    // m_mutex while m_mediaMutex is held, so code holding m_mutex must not wait for m_mediaMutex.
    if (m_talk) content += "&&" + getUserName();
    Corsa::MediaCreateInfoRequest request;
    request.kind = m_talk ? Corsa::MediaCreateInfoRequest::kindSendBackChannel : Corsa::MediaCreateInfoRequest::kindSend;
    // Points into the local string, which has to live until createMedia returns.
    request.content = content.c_str();
    request.liveCreate = Corsa::LiveSourceCreateProc(&CRtcStreamSource::create);
    request.flag = 1;
    request.flag2 = 1;
    if (m_media->createMedia(request) < 0) {
        FLUMEN_LOG(logError, "[%p], create media failed\n", static_cast<void*>(this));
        return -1;
    }
    RtcFlowStatConfig flow;
    CRtcSvr::instance().getConfig(RtcSvrConfigId::flowStat, &flow);
    if (flow.liveFlow || flow.vodFlow) m_media->setOption(RtcMediaOption::flowReport, &on, 1);
    return 0;
}

// The caller must hold m_mediaMutex and have checked m_media, as start_media does.
int CRtcSvrSession::config_media(int track)
{
    Corsa::MediaConfigInfoRequest request;
    request.track = track;
    request.direction = Corsa::MediaConfigInfoRequest::directionSend;
    // Track 0 (video) gets channels 0 and 1, track 1 (audio) gets 2 and 3, as the transport
    // channel numbers them.
    request.ch1 = 2 * track;
    request.ch2 = 2 * track + 1;
    request.packetForm = Corsa::formRtp;
    request.maxPacket = maxPacketSize;
    // The local SDP names each track's payload type and, for talk, the codec received.
    request.sdp.type = Corsa::paramSdpUrlTracks;
    request.sdp.text = m_localSdp;
    request.statistics = 1;
    request.rtcpEnable = 1;
    Corsa::MediaConfigInfoResponse response;
    m_media->configMedia(request, response);
    return 0;
}

// Sets up the tracks that go as RTP and starts them playing. It needs the transport in place and
// m_localSdp composed, since config_media hands that text on.
int CRtcSvrSession::start_media()
{
    std::lock_guard<Fundus::CRecursiveMutex> g(m_mediaMutex);
    if (!m_media) {
        FLUMEN_LOG(logError, "[%p], invalid media session \n", static_cast<void*>(this));
        return -1;
    }
    uint32_t ssrcs[8] = {};
    uint32_t marks[2] = {};
    FLUMEN_LOG(logInfo, "[%p], rtc start media, use standard transport mode.\n", static_cast<void*>(this));
    if (!m_audioRtp && !m_videoRtp) {
        FLUMEN_LOG(logError, "[%p], rtc start media failed, no media setup.\n", static_cast<void*>(this));
        return -1;
    }
    // Each track's packets carry the SSRC this session's SDP announced.
    if (m_videoRtp) ssrcs[0] = m_sdp.video.localSsrc;
    // The index is the track number, 0 for video and 1 for audio; a track not carried keeps 0.
    if (m_audioRtp) ssrcs[1] = m_sdp.audio.localSsrc;
    // Given before the tracks are configured and played, so the first packet already has the
    // announced SSRC.
    m_media->setOption(RtcMediaOption::localSsrcs, ssrcs, sizeof ssrcs);
    m_media->setOption(RtcMediaOption::dataChannelMarks, marks, sizeof marks);
    if (m_audioRtp) config_media(1);
    if (m_videoRtp) config_media(0);
    Corsa::MediaPlayInfoRequest play;
    play.track = -1;
    play.speed = 1.0f;
    Corsa::MediaPlayInfoResponse response;
    if (m_media->playMedia(play, response) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    m_media->startStreaming(Corsa::MediaFrameProc());
    // Reached only after playMedia has succeeded, so the flag is not set by a failed start.
    m_mediaStarted = true;
    return 0;
}

} // namespace Ostrel::Flumen
