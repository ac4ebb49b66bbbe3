// The client engine's connection and life: URL, connect (TCP or TLS),
// handshake start, keep-alive, notifications and the ordered teardown.
#include "Rtmp/Client/RtmpClientImpl.h"

#include "Corsa/MediaRequests.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "Util/ClientStream.h"
#include "Util/LogRedact.h"

#include <new>

namespace Ostrel::Flumen {

CRtmpClientImpl::CRtmpClientImpl() : m_rtmp_parse(new (std::nothrow) CRtmpReqParser()) {}

CRtmpClientImpl::~CRtmpClientImpl()
{
    void* self = static_cast<void*>(this);
    // The media session goes first: its callbacks reach this object.
    if (m_media_session)
        Corsa::CMediaSession::destroy(m_media_session);
    m_media_session = nullptr;
    delete m_rtmp_parse;
    m_rtmp_parse = nullptr;
    m_trans_chn_tcp = nullptr;
    m_separator = nullptr;
    FLUMEN_LOG(logInfo, "[%p], CRtmpClientImpl closed!\n", self);
}

int CRtmpClientImpl::init(const char* url, long ownerId, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    void* self = static_cast<void*>(this);
    if (!url || ownerId == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid, rtmpUrl:%p, ownerID:%ld \n", self, static_cast<const void*>(url),
                   ownerId);
        return -1;
    }
    if (sock) {
        FLUMEN_LOG(logError, "[%p], unsupport newsock is not null \n", self);
        return -1;
    }
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], init failed, m_rtmp_parse:%p \n", self, static_cast<void*>(m_rtmp_parse));
        return -1;
    }
    CRtmpUrlParser parser;
    if (parser.parseUrl(url) < 0) {
        FLUMEN_LOG(logError, "[%p], parseUrl failed \n", self);
        FLUMEN_LOG(logDebug, "[%p], parseUrl failed, url: %s \n", self, redactUrlForLog(url).c_str());
        return -1;
    }
    uint32_t port = 0;
    parser.getProtocol(m_proto);
    parser.getHost(m_ip, port);
    parser.getApp(m_app);
    parser.getPlaypath(m_playpath);
    parser.getTcUrl(m_tcUrl);
    m_port = static_cast<uint16_t>(port);

    int type = socketType;
    if ((type == Tessel::CSock::SOCK_TYPE_TCP && m_proto == RtmpScheme::rtmps) || type == Tessel::CSock::SOCK_TYPE_SSL)
        type = Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    {
        Fundus::CGuard guard(m_ownerMutex);
        m_owner_id = ownerId;
    }
    if (!m_media_session) {
        m_media_session = Corsa::CMediaSession::create(this);
        if (!m_media_session) {
            FLUMEN_LOG(logError, "[%p], CRtmpClientImpl::init >>> create media session failed. \n", self);
            return -1;
        }
    }
    Tessel::CSockAddrStorage address;
    if (address.SetAddr(m_ip.c_str(), m_port) < 0) {
        FLUMEN_LOG(logError, "[%p], invalid server address \n", self);
        return -1;
    }
    if (type != Tessel::CSock::SOCK_TYPE_SSL_ASYNC && type != Tessel::CSock::SOCK_TYPE_TCP) {
        FLUMEN_LOG(logError, "[%p], invalid socktype:%d \n", self, type);
        return -1;
    }
    ClientTlsTrust trust;
    trust.caFile = m_caFile;
    trust.noVerify = m_noVerify;
    Memory::TSharedPtr<Tessel::CSock> own =
        connectClientStream(address, type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC, m_ip, trust, self);
    if (!own)
        return -1;
    m_sockType = type;
    m_sock = own;
    RegisterSock(m_sock, MASK_WRITE, connectTimeoutUs);
    FLUMEN_LOG(logInfo, "[%p], CRtmpClientImpl::init \n", self);
    FLUMEN_LOG(logDebug, "[%p], url: %s, tcUrl: %s, playpath: %s \n", self, redactUrlForLog(url).c_str(),
               redactUrlForLog(m_tcUrl).c_str(), redactForLog(m_playpath).c_str());
    return 0;
}

int CRtmpClientImpl::handle_output(int fd)
{
    void* self = static_cast<void*>(this);
    // close() on the host's thread reads the socket and the channel.
    Fundus::CGuard sendGuard(m_sendMutex);
    if (!m_sock || m_sock->GetHandle() != fd)
        return 0;
    switch (clientConnectStatus(*m_sock, m_sockType, "rtmp", self)) {
    case ClientConnect::pending:
        return 0;
    case ClientConnect::failed:
        RemoveSock(m_sock);
        notify_owner(RtmpClientMessage::failed);
        return 0;
    case ClientConnect::unknownType:
        return -1;
    default:
        break;
    }
    if (!m_sock->IsValid())
        return 0;
    RemoveSock(m_sock);
    Memory::TSharedPtr<Tessel::CSock> sock = std::move(m_sock);
    m_sock.reset();
    if (create_trans_channel(sock, true) < 0) {
        FLUMEN_LOG(logError, "[%p], create_trans_channel failed! \n", self);
        notify_owner(RtmpClientMessage::failed);
        return 0;
    }
    if (performhandshake(nullptr, 0) < 0) {
        FLUMEN_LOG(logError, "[%p], performhandshake failed! \n", self);
        notify_owner(RtmpClientMessage::failed);
        return 0;
    }
    m_lastRecvMs.store(Fundus::CTime::getCurrentMilliSecond());
    Fundus::CGuard guard(m_ownerMutex);
    if (!isClosed() && !m_aliveTimer) {
        m_aliveTimer = CSessionAliveTimer::create(GetID());
        if (m_aliveTimer) {
            m_aliveTimerId = m_aliveTimer->GetID();
            m_aliveTimer->Start(m_keepAliveSeconds <= 0 ? 1 : m_keepAliveSeconds,
                                CSessionAliveTimer::Callback(&CRtmpClientImpl::keep_Alive_Timeout, this));
        }
    }
    return 0;
}

int CRtmpClientImpl::handle_output_timeout(int fd)
{
    Fundus::CGuard sendGuard(m_sendMutex);
    if (!m_sock || m_sock->GetHandle() != fd)
        return -1;
    FLUMEN_LOG(logWarn, "[%p], connect timeout. \n", static_cast<void*>(this));
    RemoveSock(m_sock);
    notify_owner(RtmpClientMessage::failed);
    return -1;
}

int CRtmpClientImpl::handle_exception(int fd)
{
    Fundus::CGuard sendGuard(m_sendMutex);
    if (!m_sock || m_sock->GetHandle() != fd)
        return -1;
    long owner = 0;
    {
        Fundus::CGuard guard(m_ownerMutex);
        owner = m_owner_id;
    }
    FLUMEN_LOG(logWarn, "[%p], rtmp_socket exception! m_owner_id = %ld \n", static_cast<void*>(this), owner);
    RemoveSock(m_sock);
    notify_owner(RtmpClientMessage::failed);
    return -1;
}

int CRtmpClientImpl::send_rtmpmessage(const Corsa::CMediaFrame& frame)
{
    if (!frame.valid() || frame.size() == 0 || !m_trans_chn_tcp) {
        FLUMEN_LOG(logError, "[%p], args is invalid, valid:%d, size:%u, m_trans_chn_tcp:%p \n",
                   static_cast<void*>(this), frame.valid() ? 1 : 0, static_cast<unsigned>(frame.size()),
                   static_cast<void*>(m_trans_chn_tcp));
        return -1;
    }
    return m_trans_chn_tcp->sendCommand(frame);
}

void CRtmpClientImpl::notify_owner(unsigned int code)
{
    long owner = 0;
    {
        Fundus::CGuard guard(m_ownerMutex);
        owner = m_owner_id;
        if (code == RtmpClientMessage::failed)
            m_owner_id = 0;
    }
    if (owner != 0)
        Notify(owner, code, 0);
}

void CRtmpClientImpl::do_exception_callback(int /*code*/)
{
    Fundus::CGuard gate(m_gateMutex);
    if (!m_gateOpen)
        return;
    FLUMEN_LOG(logWarn, "[%p], CRtmpClientImpl::do_exception_callback: playpath : %s\n", static_cast<void*>(this),
               redactForLog(m_playpath).c_str());
    notify_owner(RtmpClientMessage::failed);
}

void CRtmpClientImpl::stopKeepAlive()
{
    Fundus::CGuard guard(m_ownerMutex);
    if (m_aliveTimer && m_aliveTimer->getStatus() != CSessionAliveTimer::statusStopped &&
        m_aliveTimer->getStatus() != CSessionAliveTimer::statusReleased)
        m_aliveTimer->Stop();
}

void CRtmpClientImpl::keep_Alive_Timeout()
{
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    const uint64_t limit = static_cast<uint64_t>(m_keepAliveSeconds <= 0 ? 1 : m_keepAliveSeconds) * 1000u;
    if (now - m_lastRecvMs.load() >= limit) {
        FLUMEN_LOG(logError, "[%p], Message alive timeout!\n", static_cast<void*>(this));
        notify_owner(RtmpClientMessage::failed);
    }
}

void CRtmpClientImpl::close()
{
    {
        Fundus::CGuard guard(m_sendMutex);
        // A connection that never came up still has its socket registered.
        if (m_sock && m_sock->IsValid()) {
            RemoveSock(m_sock);
            m_sock->Close();
        }
        sendDeleteStreamMsg();
        if (m_trans_chn_tcp)
            m_trans_chn_tcp->stop();
    }
    if (m_media_session) {
        Corsa::MediaStopInfoRequest stop;
        stop.track = -1;
        m_media_session->stopMedia(stop);
    }
    CSessionAliveTimer* timer = nullptr;
    {
        Fundus::CGuard guard(m_ownerMutex);
        m_owner_id = 0;
        timer = m_aliveTimer;
        m_aliveTimer = nullptr;
    }
    m_closeTally.closing(timer);
    Notify(GetID(), msgClosed, 0);
}

int CRtmpClientImpl::handle_message(long fromId, unsigned int msg, long /*param*/)
{
    if (msg != msgClosed)
        return 0;
    if (m_closeTally.arrived(fromId, GetID(), m_aliveTimerId, this))
        Close();
    return 0;
}

int CRtmpClientImpl::handle_close(Tessel::CNetHandler*)
{
    {
        // Waits for a channel callback running on another reactor thread.
        Fundus::CGuard gate(m_gateMutex);
        m_gateOpen = false;
    }
    if (m_media_session)
        m_media_session->setTransport(nullptr);
    if (m_trans_chn_tcp) {
        // A read on another reactor thread may be past the gate's check and
        // about to call in (the separator counts received bytes into this
        // object): stopped first, so that no later read calls, then waited
        // for, before this object goes.
        m_trans_chn_tcp->stop();
        m_trans_chn_tcp->detachCallbacks();
        m_trans_chn_tcp->destroy();
    }
    m_trans_chn_tcp = nullptr;
    delete this;
    return 0;
}

int CRtmpClientImpl::openChannel(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag, const char* who)
{
    void* self = static_cast<void*>(this);
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], %s::create_trans_channel >>> args invalid.\n", self, who);
        return -1;
    }
    if (!m_trans_chn_tcp) {
        m_trans_chn_tcp = Corsa::CTransportChannelInterleave::create();
        if (!m_trans_chn_tcp) {
            FLUMEN_LOG(logError, "[%p], %s::create_trans_channel >>> create  failed.\n", self, who);
            return -1;
        }
        FLUMEN_LOG(logInfo, "[%p], create_trans_channel with fd %d \n", self, sock->GetHandle());
    }
    if (m_trans_chn_tcp->setInterleaveChannelSock(sock, flag) != 0) {
        FLUMEN_LOG(logError, "[%p], %s::create_trans_channel >>> setInterleaveChannelSock failed.\n", self, who);
        return -1;
    }
    m_trans_chn_tcp->setCommandCallback(Corsa::ChannelCommandProc(&CRtmpClientImpl::parse_command, this));
    m_trans_chn_tcp->setExceptionCallback(Corsa::ChannelExceptionProc(&CRtmpClientImpl::do_exception_callback, this));
    return 0;
}

int CRtmpClientImpl::attachSeparator(const char* who, const Fundus::TFunction1<void, unsigned int>& received)
{
    void* self = static_cast<void*>(this);
    if (m_separator)
        return 0;
    m_separator = new (std::nothrow) CRtmpSeparator();
    if (!m_separator) {
        FLUMEN_LOG(logError, "[%p], new Rtmp Separator failed. \n", self);
        return -1;
    }
    if (!received.empty())
        m_separator->setReceivedLengthProc(received);
    if (m_trans_chn_tcp->setStreamSeparator(m_separator, true) != 0) {
        FLUMEN_LOG(logError, "[%p], %s::create_trans_channel >>> setStreamSeparator failed.\n", self, who);
        delete m_separator;
        m_separator = nullptr;
        return -1;
    }
    return 0;
}

bool CRtmpClientImpl::connectSucceeded(Variant& message)
{
    std::string code;
    if (!statusCode(message, "process_invoke_connect_result", code))
        return false;
    if (code != "NetConnection.Connect.Success") {
        FLUMEN_LOG(logError, "[%p], process_invoke_connect_result failed, code: %s\n", static_cast<void*>(this),
                   redactForLog(code).c_str());
        return false;
    }
    return true;
}

int CRtmpClientImpl::sendCreateStream(bool checkSend)
{
    void* self = static_cast<void*>(this);
    return sendCommand(
        "createStream",
        [&](Corsa::CMediaFrame& frame, double id) {
            Variant args;
            args[0] = Variant();
            const int built = m_rtmp_parse->get_invoke_create_stream(m_outChannels, rtmpChannelCount, frame,
                                                                     rtmpCommandChannel, 0, 0, false, id, args);
            if (built < 0)
                FLUMEN_LOG(logError, "[%p], get_invoke_create_stream failed, ret:%d \n", self, built);
            return built;
        },
        checkSend);
}

} // namespace Ostrel::Flumen
