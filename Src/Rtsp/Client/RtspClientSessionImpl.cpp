// The engine's object, its four init variants, the connection and the
// orderly release.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Rtsp/Client/RtspOverHttpClientSession.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtsp/Client/ClientPushStreamSource.h"
#include "Rtsp/Client/RtspTcpSession.h"
#include "Rtsp/Client/RtspUdpSession.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Util/SessionTracer.h"

#include "FlumenLog.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncStream.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// 5,000,000 microseconds are 5 seconds, the time given to the write wait of a connect under way.
constexpr long connectTimeoutUs = 5000000;
constexpr const char* userAgent = "RtspClient/3.0";

uint64_t nowMs() { return Fundus::CTime::getCurrentMilliSecond(); }

// Counts engines, not handles: the constructor raises it and the destructor lowers it, so an
// engine still releasing its resources after close is included. Atomic because the two may run on
// different threads.
std::atomic<int> liveEngines{0};


} // namespace

// Takes the bare host, which init_internal uses as the TLS host name. After the scheme,
// user@cam:8554/live is cut at the slash, loses user@ and then :8554, leaving cam. Without :// the
// result is empty, and no host name is set then.
std::string hostOfRtspUrl(const std::string& url)
{
    size_t start = url.find("://");
    if (start == std::string::npos)
        return {};
    start += 3;
    size_t end = url.find_first_of("/?", start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last @ is the border, so one inside a password does not end up in the host.
    size_t at = host.rfind('@');
    if (at != std::string::npos)
        host.erase(0, at + 1);
    // An IPv6 host in brackets has colons of its own, so it is taken out before the port is looked
    // for. If the closing bracket is missing, everything after the opening one is returned.
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        return close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
    }
    size_t colon = host.rfind(':');
    if (colon != std::string::npos)
        host.resize(colon);
    return host;
}

// Picks the engine class by transport. nullptr comes back for an unknown transport and also for a
// failed allocation, so one test by the caller covers both.
CRtspClientSessionImpl* CRtspClientSessionImpl::create(int transport, bool privatePacking)
{
    CRtspClientSessionImpl* session = nullptr;
    if (transport == rtspTransTcp) {
        session = new (std::nothrow) CRtspTcpSession();
    // ---- begin TRANSPORTS block (UDP and TUNNEL add their branches here)
    } else if (transport == rtspTransHttpTunnel) {
        // Over the tunnel only RTP packing works: the private one is refused at SETUP.
        session = new (std::nothrow) CRtspOverHttpClientSession();
        privatePacking = true;
    } else if (transport == rtspTransUdp || transport == rtspTransMulticast || transport == rtspTransUdpAlias) {
        session = new (std::nothrow) CRtspUdpSession(transport);
    // ---- end TRANSPORTS block
    } else {
        // UDP, multicast and the HTTP tunnel are separate transports.
        FLUMEN_LOG(logError, "transport %d is not available\n", transport);
        return nullptr;
    }
    // privatePacking true selects formRtp; otherwise packet_type keeps its initial value.
    if (session && privatePacking)
        session->packet_type = Corsa::formRtp;
    return session;
}

int CRtspClientSessionImpl::liveSessions() { return liveEngines.load(); }

CRtspClientSessionImpl::CRtspClientSessionImpl()
{
    ++liveEngines;
    m_rtsp_proto_Info.state_machine = new CClientStateMachine(this);
    m_rtsp_proto_Info.rtsp_info = new RtspInfo();
    m_rtsp_proto_Info.sdp_parser = new Corsa::CSdpParser();
    m_rtsp_proto_Info.req_parser = new CRtspReqParser();
    // The state machine draws its CSeq values from takeWireCseq, so its requests are numbered from
    // the one locked counter.
    m_rtsp_proto_Info.state_machine->setCseqSource(
        CClientStateMachine::CseqSource(&CRtspClientSessionImpl::takeWireCseq, this));
    m_session_state = Component::createComponentObject<ISessionState>(
        nullptr, Component::ClassID("Flumen::CClientSessState"));
    m_last_alive_time = nowMs();
    FLUMEN_LOG(logInfo, "[%p], Rtsp client session create!\n", static_cast<void*>(this));
}

CRtspClientSessionImpl::~CRtspClientSessionImpl()
{
    {
        // The media session goes first, under its lock, because it was created with this object
        // and may use the push source deleted next.
        Fundus::CGuard guard(m_media_mutex);
        Corsa::CMediaSession::destroy(media_session);
        media_session = nullptr;
    }
    // The media session has let go of the push source.
    delete m_push_source;
    m_push_source = nullptr;
    delete m_rtsp_proto_Info.rtsp_info;
    delete m_rtsp_proto_Info.req_parser;
    delete m_rtsp_proto_Info.state_machine;
    delete m_rtsp_proto_Info.sdp_parser;
    m_stream_modifier.reset();
    m_vk_exchange.reset();
    m_stream_checker.reset();
    m_session_state.reset();
    FLUMEN_LOG(logInfo, "[%p], Rtsp client session closed!\n", static_cast<void*>(this));
    --liveEngines;
}

void CRtspClientSessionImpl::setClosed()
{
    Fundus::CGuard guard(m_conn_state_mutex);
    m_conn_state = rtspConnClosed;
}

bool CRtspClientSessionImpl::isClosed()
{
    Fundus::CGuard guard(m_conn_state_mutex);
    return m_conn_state == rtspConnClosed;
}

void CRtspClientSessionImpl::setMsgProcEx(void* user, const MsgProcEx& proc)
{
    m_msg_user = user;
    m_msg_proc_ex = proc;
}

// ---- init

void CRtspClientSessionImpl::reportInitStart(const std::string& url)
{
    // Runs once per engine: a start time that is already set marks a repeated init, and the first
    // time is kept.
    if (!m_session_state || m_init_start_time != 0)
        return;
    m_init_start_time = nowMs();
    m_init_start_time_text = getCurrentTimeString();
    m_session_state->setSourceInfo(-1, -1, -1, url.c_str());
    if (!m_stream_info.report_proc.empty())
        m_session_state->setReportProc(m_stream_info.report_proc);
    m_session_state->setRequestInfo(m_stream_info.request_info.empty() ? nullptr : m_stream_info.request_info.c_str(),
                                    nullptr);
}

int CRtspClientSessionImpl::init(const char* url, long ownerId, int socketType,
                                 const Memory::TSharedPtr<Tessel::CSock>& sock, void* user, const MsgProcEx& proc,
                                 void* extra, bool flag, void*)
{
    // The procedure is stored before initCommon, since that can send the first request, and an
    // answer must find the procedure in place.
    m_msg_user = user;
    m_msg_proc_ex = proc;
    return initCommon(url, ownerId, -1, socketType, sock, extra, flag, "[%p], init_client_request failed\n");
}

int CRtspClientSessionImpl::init(const char* url, long ownerId, int socketType,
                                 const Memory::TSharedPtr<Tessel::CSock>& sock, void* extra, bool flag,
                                 const MsgProc& proc)
{
    m_msg_proc = proc;
    return initCommon(url, ownerId, -1, socketType, sock, extra, flag, "[%p], init_client_request failed\n");
}

int CRtspClientSessionImpl::init(const char* url, long ownerId, void* user, const MsgProcEx& proc, int fd, bool flag,
                                 void*)
{
    m_msg_user = user;
    m_msg_proc_ex = proc;
    return initCommon(url, ownerId, fd, 1, {}, nullptr, flag, "[%p], init client request failed\n");
}

int CRtspClientSessionImpl::init(const char* url, long ownerId, int fd, bool flag, const MsgProc& proc)
{
    m_msg_proc = proc;
    return initCommon(url, ownerId, fd, 1, {}, nullptr, flag, "[%p], init client request failed\n");
}

// Stores the owner, settles on one form of handover and runs the two halves: first the request
// records, then the connection. variantError is a format string and must have one %p for the
// engine.
int CRtspClientSessionImpl::initCommon(const char* url, long ownerId, int fd, int socketType,
                                       const Memory::TSharedPtr<Tessel::CSock>& sock, void* extra, bool flag,
                                       const char* variantError)
{
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = ownerId;
    }
    // init_internal accepts the asynchronous TLS kind, so the plain SSL kind is turned into it
    // first.
    if (socketType == Tessel::CSock::SOCK_TYPE_SSL)
        socketType = Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    m_sdp_frame_pending = m_settings.sdp_callback;
    Memory::TSharedPtr<Tessel::CSock> given = sock;
    if (socketType == Tessel::CSock::SOCK_TYPE_TCP && given) {
        // A connected TCP socket is taken over by its descriptor.
        Tessel::CSockAddrStorage local;
        // The address family is read before Detach, because afterwards the object has no
        // descriptor to ask.
        if (given->GetLocalAddr(local) == 0)
            m_addr_type = local.GetRealType();
        // From here the caller's object no longer holds the connection. given is emptied, so
        // init_internal goes by fd and wraps it in a stream of its own.
        fd = given->Detach();
        given.reset();
    }
    if (init_client_request_internal(url) < 0) {
        FLUMEN_LOG(logError, variantError, static_cast<void*>(this));
        appendTrace("[init client request failed]");
        dealSessionStat(MSG_RTSP_FAIL, RtspClientError::general);
        return -1;
    }
    return init_internal(m_url, socketType, given, fd, extra, flag) < 0 ? -1 : 0;
}

int CRtspClientSessionImpl::init_client_request_internal(const char* url)
{
    if (!url) {
        FLUMEN_LOG(logError, "[%p], invalid rtsp url parameter\n", static_cast<void*>(this));
        appendTrace("[invalid rtsp url parameter]");
        return -1;
    }
    std::string text(url);
    // Credentials leave the URL before it is reported or logged anywhere.
    takeUserInfo(text);
    reportInitStart(text);
    {
        // A repeated init replaces the media session. Destroying, creating and setting the options
        // stay under one lock, so no other holder of it sees a half-configured session.
        Fundus::CGuard guard(m_media_mutex);
        if (media_session) {
            FLUMEN_LOG(logInfo, "[%p], init destroy media session:%p\n", static_cast<void*>(this),
                       static_cast<void*>(media_session));
            Corsa::CMediaSession::destroy(media_session);
            media_session = nullptr;
        }
        media_session = Corsa::CMediaSession::create(this);
        if (!media_session) {
            FLUMEN_LOG(logError, "[%p], init create media session failed. \n", static_cast<void*>(this));
            appendTrace("[init create media session failed]");
            return -1;
        }
        applyMediaOptions();
    }
    m_url = text;
    RtspInfo& info = *m_rtsp_proto_Info.rtsp_info;
    info.url = text;
    info.agent = userAgent;
    CRtspUrlParser urlParser;
    m_url_content.clear();
    urlParser.getContentFromUrl(text, m_url_content);
    FLUMEN_LOG(logInfo, "[%p], content:%s \n", static_cast<void*>(this), redactUrlForLog(m_url_content).c_str());
    // Requests for this kind of content get a Require header, one value on DESCRIBE and another on
    // PLAY.
    if (m_url_content.find("cam/playback?token=") != std::string::npos) {
        info.describe->reqFields.push_back(RtspHeaderField{"Require", "Onvif_Playback", 'r'});
        info.play->reqFields.push_back(RtspHeaderField{"Require", "onvif-replay", 'r'});
        FLUMEN_LOG(logInfo, "[%p], init_client_request_internal add play onvif-replay head field\n",
                   static_cast<void*>(this));
    }
    if (m_settings.extra_error)
        info.headFields.push_back(RtspHeaderField{"ExtraError", "support", 'r'});
    if (m_init_start_time != 0 && m_session_state) {
        m_session_state->setRequestInfo(nullptr, userAgent);
        m_session_state->setInitStart(m_init_start_time_text, m_init_start_time);
    }
    return 0;
}

// What the host asked of the media session, each only under its condition.
void CRtspClientSessionImpl::applyMediaOptions()
{
    // Called with m_media_mutex held and media_session just created. Apart from the optimizing
    // word, an option is sent when its condition holds, so the media session's defaults stand for
    // the rest.
    const Settings& c = m_settings;
    // Just the lowest bit is passed on: flags 3 gives 1, flags 2 gives 0. It is sent either way,
    // as a four-byte word.
    uint32_t optimizing = c.optimizing_flags & 1;
    media_session->setOption(Corsa::mediaConfigOptimizing, &optimizing, 4);
    if (c.media_notify) {
        uint32_t record[5] = {1, 60000, 60000, 1000, 200};
        media_session->setOption(Corsa::mediaConfigFrameEvents, record, sizeof record);
    }
    uint8_t one = 1, zero = 0;
    if (c.rtp_nonstandard)
        media_session->setOption(Corsa::mediaConfigRtpNonstandard, &one, 1);
    if (c.init_frame_utc != 0)
        media_session->setOption(Corsa::mediaConfigSourceWord, &c.init_frame_utc, 8);
    if (c.utc_by_pts)
        media_session->setOption(Corsa::mediaConfigUtcByPts, &one, 1);
    if (c.raw_trans != 0)
        media_session->setOption(Corsa::mediaConfigRawTransport, &c.raw_trans, 1);
    if (!c.discard_frame_if_lost && (trans_type == rtspTransUdp || trans_type == rtspTransMulticast))
        media_session->setOption(Corsa::mediaConfigDiscardIfLost, &zero, 1);
    if (c.flow_enable)
        media_session->setOption(Corsa::mediaConfigFlowReport, &one, 1);
    if (c.pack_type_flag != 0)
        media_session->setOption(Corsa::mediaConfigPackType, &c.pack_type_flag, 1);
    if (c.backchannel && c.transformat[0] == 0)
        media_session->setOption(Corsa::mediaConfigTransformat, &zero, 1);
    int32_t policy = 0;
    // recv_policy is copied as raw bytes, which avoids alignment and aliasing trouble. The number
    // itself is not passed on: a nonzero value in one of the four bytes is enough to send 1.
    memcpy(&policy, m_media_transport.recv_policy, sizeof policy);
    if (policy != 0)
        media_session->setOption(Corsa::mediaConfigRecvPolicy, &one, 1);
    if (c.nack_enable && (trans_type == rtspTransUdp || trans_type == rtspTransMulticast)) {
        // The option is a flat 48-byte block: byte 0 is 1, bytes 4 to 7 hold nack_value in the
        // machine's byte order, byte 8 holds nack_flag and the rest stay zero.
        uint8_t block[48] = {};
        block[0] = 1;
        memcpy(block + 4, &c.nack_value, 4);
        block[8] = c.nack_flag;
        media_session->setOption(Corsa::mediaConfigNackSender, block, sizeof block);
    }
    if (c.remote_time_set)
        setOnvifTimeZone();
}

int CRtspClientSessionImpl::init_internal(const std::string& url, int socketType,
                                          const Memory::TSharedPtr<Tessel::CSock>& sock, int fd, void* extra, bool flag)
{
    // There are three ways on: a converted kind goes to init_converted, a connected socket gets
    // its channel and first request at once, and otherwise a connect is started that handle_output
    // completes. In that last case a result of 0 means under way, not connected.
    void* self = static_cast<void*>(this);
    if (socketType == Tessel::CSock::SOCK_TYPE_UDT || socketType == Tessel::CSock::SOCK_TYPE_QUIC ||
        socketType == Tessel::CSock::SOCK_TYPE_KWRT)
        return init_converted(url, socketType, sock, extra, flag);
    if (socketType != Tessel::CSock::SOCK_TYPE_TCP && socketType != Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        FLUMEN_LOG(logError, "[%p], invalid socktype: %d \n", self, socketType);
        appendTrace("[invalid socktype]");
        dealSessionStat(MSG_RTSP_FAIL, RtspClientError::general);
        return -1;
    }

    Memory::TSharedPtr<Tessel::CSock> handed = sock;
    if (socketType == Tessel::CSock::SOCK_TYPE_TCP && fd >= 1) {
        auto stream = std::make_shared<Tessel::CSockStream>();
        if (stream->Attach(fd) < 0) {
            FLUMEN_LOG(logError, "[%p], stream is invalid. \n", self);
            return -1;
        }
        handed = stream;
    }
    // A socket handed in is taken as connected, so it needs no write wait and skips the connecting
    // state.
    if (handed) {
        if (create_trans_channel(handed, flag) < 0) {
            FLUMEN_LOG(logError, "[%p], init create transport channel failed. \n", self);
            appendTrace("[init create transport channel failed]");
            dealSessionStat(MSG_RTSP_FAIL, RtspClientError::general);
            return -1;
        }
        if (socketType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC && m_session_state)
            m_session_state->setInitstat("sslconnect", nowMs());
        SendFirstCmd();
        return 0;
    }

    Tessel::CSockAddrStorage address;
    if (m_rtsp_proto_Info.req_parser->getIPFromUrl(url.c_str(), static_cast<int>(url.size()), address, 554) < 0) {
        if (socketType == Tessel::CSock::SOCK_TYPE_TCP) {
            FLUMEN_LOG(logError, "[%p], getIPFromUrl failed\n", self);
            FLUMEN_LOG(logDebug, "[%p], getIPFromUrl failed, rtspUrl: %s \n", self, redactUrlForLog(url).c_str());
        } else {
            FLUMEN_LOG(logError, "[%p], getIPFromUrl failed. \n", self);
        }
        appendTrace("[get ip from url failed]");
        dealSessionStat(MSG_RTSP_FAIL, RtspClientError::general);
        return -1;
    }
    m_addr_type = address.GetRealType();

    Memory::TSharedPtr<Tessel::CSock> own;
    int connected = 0;
    if (socketType == Tessel::CSock::SOCK_TYPE_TCP) {
        auto stream = std::make_shared<Tessel::CSockStream>();
        own = stream;
        connected = stream->Connect(address);
        if (connected < 0) {
            FLUMEN_LOG(logError, "[%p], Connect failed. \n", self);
            appendTrace("[connect failed.]");
        }
    } else {
        auto stream = std::make_shared<Tessel::CSslAsyncStream>();
        own = stream;
        // For TLS, extra is read as a C string, so an SSL init must pass a terminated path or null
        // there.
        const char* pemPath = static_cast<const char*>(extra);
        if (pemPath && stream->SetPemPath(pemPath) < 0) {
            FLUMEN_LOG(logError, "[%p], SetPemPath failed \n", self);
            FLUMEN_LOG(logDebug, "[%p], pempath: %s \n", self, pemPath);
        }
        // Without a CA file the system store decides; the name always counts.
        m_tls_host = hostOfRtspUrl(url);
        if (!m_tls_host.empty())
            stream->SetOption(Tessel::CSslAsyncStream::OPT_HOST_NAME, 0, m_tls_host.c_str());
        if (m_settings.tls_no_verify)
            stream->SetOption(Tessel::CSslAsyncStream::OPT_NO_VERIFY, 1, nullptr);
        connected = stream->Connect(address);
        if (connected < 0) {
            FLUMEN_LOG(logWarn, "[%p], ssl rtsp connect failed!\n", self);
            FLUMEN_LOG(logDebug, "[%p], ssl rtsp connect failed! url: %s\n", self, redactUrlForLog(url).c_str());
            appendTrace("[ssl rtsp connect failed]");
        }
    }
    // A connect that fails at once is told by the result and the statistics. handle_output, which
    // finds a failure later, sends the owner a message instead.
    if (connected < 0) {
        reportDgsError(rtspCodeConnectDiag);
        m_error_code = RtspClientError::connectFailed;
        dealSessionStat(MSG_RTSP_FAIL, m_error_code);
        return -1;
    }
    getAddr(own);
    {
        // The socket is stored and registered under one lock. handle_output, which may run on
        // another thread as soon as the registration stands, takes the same lock to read m_sock
        // and so finds it set.
        Fundus::CGuard guard(m_conn_state_mutex);
        if (m_conn_state != rtspConnClosed)
            m_conn_state = rtspConnConnecting;
        m_sock = own;
        m_sock_type = own->GetType();
        RegisterSock(m_sock, MASK_WRITE, connectTimeoutUs);
    }
    return 0;
}

// Runs when the connecting socket becomes writable. It asks the socket whether the connect is
// pending, failed or done; when done, the socket is turned into the transport channel and the
// first request is sent. Pending returns 0, leaving the wait in place.
int CRtspClientSessionImpl::handle_output(int fd)
{
    void* self = static_cast<void*>(this);
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        if (m_client_sink.id == 0)
            return -1;
    }
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        // The copy keeps the socket object alive during the checks below even if close drops
        // m_sock at the same time.
        Fundus::CGuard guard(m_conn_state_mutex);
        sock = m_sock;
    }
    if (!sock || sock->GetHandle() != fd)
        return 0;
    // This stays false for the QUIC and KWRT kinds: no status is asked for them, and the event
    // itself counts as connected.
    bool failed = false;
    bool tls = sock->GetType() == Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    if (sock->GetType() == Tessel::CSock::SOCK_TYPE_TCP) {
        int status = static_cast<Tessel::CSockStream*>(sock.get())->GetConnectStatus();
        if (status == Tessel::CSockStream::connectPending) {
            FLUMEN_LOG(logWarn, "[%p], socket is connecting \n", self);
            return 0;
        }
        failed = status == Tessel::CSockStream::connectFailed;
    } else if (tls) {
        int status = static_cast<Tessel::CSslAsyncStream*>(sock.get())->GetConnectStatus();
        if (status == Tessel::CSslAsyncStream::tlsConnectPending) {
            FLUMEN_LOG(logWarn, "[%p], rtspssl is connecting \n", self);
            return 0;
        }
        failed = status == Tessel::CSslAsyncStream::tlsConnectFailed;
    } else if (sock->GetType() == Tessel::CSock::SOCK_TYPE_UDT && m_udt_convert) {
        auto* stream = dynamic_cast<Tessel::CSockStream*>(sock.get());
        int status = stream ? m_udt_convert->getConnectStatus(*stream) : Corsa::OxtsConnectStatus::failed;
        if (status == Corsa::OxtsConnectStatus::connecting) {
            FLUMEN_LOG(logWarn, "[%p], udt socket is connecting \n", self);
            return 0;
        }
        failed = status == Corsa::OxtsConnectStatus::failed;
    } else if (sock->GetType() != Tessel::CSock::SOCK_TYPE_QUIC && sock->GetType() != Tessel::CSock::SOCK_TYPE_KWRT) {
        FLUMEN_LOG(logError, "[%p], invalid socktype.\n", self);
        appendTrace("[invalid socktype]");
        return -1;
    }
    if (failed) {
        if (sock->GetType() == Tessel::CSock::SOCK_TYPE_UDT) {
            FLUMEN_LOG(logError, "[%p], udt rtsp connect failed!\n", self);
            FLUMEN_LOG(logDebug, "[%p], udt rtsp connect failed! url: %s\n", self, redactUrlForLog(m_url).c_str());
            appendTrace("[udt rtsp connect failed]");
        } else if (tls) {
            FLUMEN_LOG(logError, "[%p], rtsp ssl connect failed!\n", self);
            FLUMEN_LOG(logDebug, "[%p], rtsp ssl connect failed! url: %s\n", self, redactUrlForLog(m_url).c_str());
            appendTrace("[rtsp ssl connect failed]");
        } else {
            FLUMEN_LOG(logError, "[%p], rtsp connect failed!\n", self);
            FLUMEN_LOG(logDebug, "[%p], rtsp connect failed! url: %s\n", self, redactUrlForLog(m_url).c_str());
            appendTrace("[rtsp connect failed]");
        }
        reportDgsError(rtspCodeConnectDiag);
        m_error_code = RtspClientError::connectFailed;
        notifyOwner(MSG_RTSP_FAIL, rtspCodeConnectFailed, m_error_code);
        return 0;
    }
    {
        // m_sock is tested again because close may have taken it since the copy was made; then
        // there is nothing left to set up.
        Fundus::CGuard guard(m_conn_state_mutex);
        if (!m_sock)
            return 0;
        // The write wait ends before the channel takes the socket over. m_sock is left empty, so a
        // late event falls out at the first check.
        RemoveSock(m_sock);
        Memory::TSharedPtr<Tessel::CSock> connected = std::move(m_sock);
        m_sock.reset();
        if (create_trans_channel(connected, true) < 0) {
            FLUMEN_LOG(logError, "[%p], init create transport channel failed. \n", self);
            appendTrace("[init create transport channel failed]");
            m_error_code = RtspClientError::general;
            notifyOwner(MSG_RTSP_FAIL, rtspCodeConnectFailed, m_error_code);
            return 0;
        }
    }
    if (m_session_state)
        m_session_state->setInitstat(tls ? "sslconnect" : "connect", nowMs());
    // Called outside the lock, since SendFirstCmd takes m_conn_state_mutex itself.
    SendFirstCmd();
    return 0;
}

int CRtspClientSessionImpl::SendFirstCmd()
{
    m_last_alive_time = nowMs();
    if (m_push_mode && m_first_request.method == rtspAnnounce) {
        // A push may open with its own description instead of OPTIONS.
        sendPushAnnounce();
    } else {
        m_first_req_time = nowMs();
        send_request(rtspOptions);
    }
    traceEvent(traceFirstRequest);
    // From here to the end the lock is held, so state and timer change together.
    // releaseCommonResources takes the timers under this lock: either it sees the new one, or
    // closed is already set and none is made here. Otherwise a timer could be started after the
    // release and stay behind.
    Fundus::CGuard guard(m_conn_state_mutex);
    if (m_conn_state == rtspConnClosed)
        return 0;
    if (!m_message_timer) {
        m_message_timer = CSessionAliveTimer::create(GetID());
        if (m_message_timer) {
            // The timer ticks five times per time-out, but its period is at least 1: a time-out of
            // 10 gives 2, while 3 would give 0 and becomes 1.
            int period = m_settings.message_timeout / 5;
            m_message_timer->Start(period < 1 ? 1 : period,
                                   CSessionAliveTimer::Callback(&CRtspClientSessionImpl::waitMessage_timeout, this));
            // The id is kept apart from the pointer, because the pointer is already cleared when
            // the timer's closing message is matched in handle_message.
            message_timeoutid = m_message_timer->GetID();
        }
    }
    FLUMEN_LOG(logDebug, "[%p], SendFirstCmd, message_timeoutid:%ld, message_timeout:%d \n", static_cast<void*>(this),
               message_timeoutid, m_settings.message_timeout);
    m_conn_state = rtspConnFirstRequestSent;
    return 0;
}

// ---- close

int CRtspClientSessionImpl::close()
{
    // The order matters: the state first, against late connection steps; then the host's
    // procedures and the owner, who hear nothing more; then the pending socket; then TEARDOWN,
    // while the channel still runs; then the transport.
    setClosed();
    closeHostCalls();
    if (m_session_state)
        m_session_state->setReportProc(ISessionState::ReportProc());
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = 0;
        m_settings.media_notify_proc = Fundus::TFunction3<void, int, void*, void*>();
    }
    {
        Fundus::CGuard guard(m_conn_state_mutex);
        if (m_sock) {
            RemoveSock(m_sock);
            m_sock->Close();
            m_sock.reset();
        }
    }
    send_request(rtspTeardown);
    traceEvent(traceClose);
    if (trans_chn_tcp)
        trans_chn_tcp->stop();
    close_transport();
    return 0;
}

int CRtspClientSessionImpl::releaseCommonResources()
{
    {
        // The engine's own bit is set first and cleared by the message it sends itself at the end.
        // It keeps session_resource from reaching zero while the timers' bits are still being
        // added.
        Fundus::CGuard guard(m_resource_mutex);
        session_resource |= rtspResHandler;
    }
    CSessionAliveTimer* timers[2];
    {
        // The pointers are taken out under the lock but released without it: release waits for a
        // running tick, and a tick that wanted this lock would then never finish.
        Fundus::CGuard guard(m_conn_state_mutex);
        timers[0] = m_alive_timer;
        timers[1] = m_message_timer;
        m_alive_timer = nullptr;
        m_message_timer = nullptr;
    }
    uint32_t bits[2] = {rtspResAliveTimer, rtspResMessageTimer};
    for (int i = 0; i < 2; ++i) {
        if (!timers[i])
            continue;
        {
            // The bit goes up before release, because the closing message could otherwise arrive
            // first and find nothing to clear, and the bit would then stay set for good.
            Fundus::CGuard guard(m_resource_mutex);
            session_resource |= bits[i];
        }
        // Waits for a tick that is calling us right now; message 1 follows.
        timers[i]->release();
    }
    // A checker left running would call into the object after its end.
    stopStreamChecker();
    // The host-call gate is shut already, so nothing is using them.
    m_msg_proc = MsgProc();
    m_rtcp_proc = RtcpProc();
    // Comes back to handle_message with the engine's own id. If no other bit is left by then, that
    // call closes the object.
    NotifySerial(GetID(), 1, 0, 0);
    return -1;
}

int CRtspClientSessionImpl::stopMediaSession()
{
    Fundus::CGuard guard(m_media_mutex);
    if (media_session) {
        Corsa::MediaStopInfoRequest request;
        request.track = -1;
        media_session->stopMedia(request);
    }
    return 0;
}

void CRtspClientSessionImpl::closeCommonChannels()
{
    // No channel callback may be running into this object from here on.
    closeCallbacks();
    {
        // The media session must forget the channel before the channel is destroyed below.
        Fundus::CGuard guard(m_media_mutex);
        if (media_session)
            media_session->setTransport(nullptr, nullptr);
    }
    if (trans_chn_tcp) {
        // The gate above turns away callbacks that start from now on; one
        // that the channel's thread has already taken must end before this
        // object can go.
        trans_chn_tcp->detachCallbacks();
        trans_chn_tcp->destroy();
        trans_chn_tcp = nullptr;
    }
}

// Collects the closing messages of the timers, the stream checker and the engine itself. Each
// clears its bit, and the one that leaves zero closes the object. With the message timer's and the
// engine's bits set, the first message leaves one bit and the second empties the word.
int CRtspClientSessionImpl::handle_message(long fromId, unsigned int msg, long)
{
    if (msg != CSessionAliveTimer::closedMessage)
        return 0;
    bool empty;
    {
        Fundus::CGuard guard(m_resource_mutex);
        // An id of 0 means that the timer was not made, so it must not match.
        if (fromId == message_timeoutid && message_timeoutid != 0)
            session_resource &= ~static_cast<uint32_t>(rtspResMessageTimer);
        else if (fromId == alive_timerid && alive_timerid != 0)
            session_resource &= ~static_cast<uint32_t>(rtspResAliveTimer);
        else if (fromId == GetID())
            session_resource &= ~static_cast<uint32_t>(rtspResHandler);
        else if (isStreamCheckerId(fromId))
            session_resource &= ~static_cast<uint32_t>(rtspResStreamChecker);
        FLUMEN_LOG(logInfo, "[%p], from_id:%ld, session_resource:%#x \n", static_cast<void*>(this), fromId,
                   session_resource);
        // Decided under the lock but acted on after it, because Close may end the object that
        // holds the mutex.
        empty = session_resource == 0;
    }
    if (empty)
        Close();
    return 0;
}

// ---- host calls

bool CRtspClientSessionImpl::enterHostCall()
{
    // A result of true obliges the caller to a matching leaveHostCall. A thread may be listed more
    // than once, as when SendRequest is inside a host call and callMsgProcs enters another.
    std::lock_guard<std::mutex> lock(m_host_mutex);
    if (m_host_closed)
        return false;
    m_host_callers.push_back(std::this_thread::get_id());
    return true;
}

void CRtspClientSessionImpl::leaveHostCall()
{
    std::lock_guard<std::mutex> lock(m_host_mutex);
    // One entry is removed per call, so an outer call of the same thread stays listed.
    auto self = std::find(m_host_callers.begin(), m_host_callers.end(), std::this_thread::get_id());
    if (self != m_host_callers.end())
        m_host_callers.erase(self);
    m_host_idle.notify_all();
}

void CRtspClientSessionImpl::closeHostCalls()
{
    // Shuts the gate, then waits until no other thread is inside a host procedure. With callers A,
    // A and B, a close from A waits for B alone; an empty list passes at once.
    std::unique_lock<std::mutex> lock(m_host_mutex);
    m_host_closed = true;
    // A host procedure that closes the session from inside waits for nobody
    // but the other threads.
    std::thread::id me = std::this_thread::get_id();
    m_host_idle.wait(lock, [this, me] {
        return std::all_of(m_host_callers.begin(), m_host_callers.end(), [me](std::thread::id t) { return t == me; });
    });
}

void CRtspClientSessionImpl::callMsgProcs(const char* text)
{
    // With the gate shut neither procedure is called. While a call is inside, closeHostCalls on
    // another thread waits, so the procedures are not cleared in the middle of it.
    CHostCall call(*this);
    if (!call)
        return;
    if (!m_msg_proc.empty())
        m_msg_proc(text);
    if (!m_msg_proc_ex.empty())
        m_msg_proc_ex(m_msg_user, text, nullptr);
}

void CRtspClientSessionImpl::callDataProc(int track, Corsa::CMediaFrame& frame)
{
    CHostCall call(*this);
    if (call && !m_data_proc.empty())
        m_data_proc(track, frame);
}

// ---- callback gate

bool CRtspClientSessionImpl::enterCallback()
{
    // On true the gate mutex stays held until leaveCallback, so closeCallbacks on another thread
    // cannot finish while a callback runs. On false it is already released, and leaveCallback must
    // not follow.
    m_gate_mutex.enter();
    if (m_gate_closed) {
        m_gate_mutex.leave();
        return false;
    }
    return true;
}

void CRtspClientSessionImpl::leaveCallback() { m_gate_mutex.leave(); }

void CRtspClientSessionImpl::closeCallbacks()
{
    // Getting the lock waits for a callback on another thread to leave; callbacks that come later
    // find the gate closed.
    Fundus::CGuard guard(m_gate_mutex);
    m_gate_closed = true;
}

} // namespace Ostrel::Flumen
