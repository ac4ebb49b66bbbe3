// The engine's life: construction and destruction, the four starts with the
// choice of socket by type, close and the shared failure report.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "AuthCenter/AuthModuleClient.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpPushStreamSource.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Util/LogRedact.h"
#include "Util/SessionTracer.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/ILiveStreamSource.h"
#include "Fundus/Time.h"
#include "Tessel/SslAsyncStream.h"
#include "Tessel/SockStream.h"

#include <cstdio>
#include <fstream>

namespace Ostrel::Flumen {

namespace {

// Counts sessions across the process. It is atomic so that sessions can be created and destroyed
// on different threads without a lock.
std::atomic<int> liveEngines{0};

// Socket types a client connection can be made on.
bool acceptedSocketType(int type)
{
    // Plain SOCK_TYPE_SSL is missing because init_internal changes it to the asynchronous type
    // before asking. The default branch of the switch there counts on this list: a type added here
    // without its own case would be treated as KWRT.
    return type == Tessel::CSock::SOCK_TYPE_TCP || type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC ||
           type == Tessel::CSock::SOCK_TYPE_UDT || type == Tessel::CSock::SOCK_TYPE_QUIC ||
           type == Tessel::CSock::SOCK_TYPE_KWRT;
}

// A trust file the TLS layer can use: readable and holding a PEM block.
bool loadableTrustFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Only the first 16384 bytes are searched, so a PEM block that begins further down is not
    // found. Text ahead of the block does no harm within that range.
    std::string head(16384, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A short file ends the read early, and gcount() tells how much arrived: with 1200 bytes in
    // the file, the buffer shrinks from 16384 to 1200 before the search.
    head.resize(static_cast<size_t>(in.gcount()));
    return head.find("-----BEGIN ") != std::string::npos;
}

} // namespace

int CHttpClientSessionImpl::liveSessions() { return liveEngines.load(); }

// Sets up the parts that every start needs. The media session and the socket come later, in the
// init functions, once the configuration is known.
CHttpClientSessionImpl::CHttpClientSessionImpl()
{
    ++liveEngines;
    m_sdp_parser = new Corsa::CSdpParser();
    m_stateMachine = new CHttpOxClientStateMachine(this);
    // May yield null; initSessionState and getInfo check for that, so a session without statistics
    // can still run.
    m_sessionState = Component::createComponentObject<ISessionState>(
        nullptr, Component::ClassID("Flumen::CClientSessState"));
    FLUMEN_LOG(logInfo, "[%p], http client session create!\n", static_cast<void*>(this));
}

// Frees what the session owns through raw pointers. It does not send the STOP or close the
// connection; that orderly end is the work of close().
CHttpClientSessionImpl::~CHttpClientSessionImpl()
{
    // Created with a pointer to this session, so it is destroyed first, while the other members
    // still exist.
    if (m_media_session != nullptr) {
        Corsa::CMediaSession::destroy(m_media_session);
        m_media_session = nullptr;
    }
    delete m_sdp_parser;
    m_sdp_parser = nullptr;
    delete m_stateMachine;
    m_stateMachine = nullptr;
    if (m_authClient != nullptr) {
        // Goes through destroy() and not delete, just as configAuthorization does when it replaces
        // a builder.
        m_authClient->destroy();
        m_authClient = nullptr;
    }
    delete m_udpSocks;
    m_udpSocks = nullptr;
    delete m_tracer;
    m_tracer = nullptr;
    delete m_verify;
    m_verify = nullptr;
    // The pointer leads into m_streamIdCopy, so it is dropped before that string goes away.
    m_streamInfo.streamId = nullptr;
    // A push source is destroyed only when the session owns it; otherwise just the pointer is
    // forgotten.
    if (m_ownsPushSrc && m_push_stream_src != nullptr)
        m_push_stream_src->destroy();
    m_push_stream_src = nullptr;
    {
        // The handlers belong to the session. Deleting them and emptying the list happen under one
        // lock, so nobody who takes the lock sees a deleted handler.
        Fundus::CGuard guard(m_handlerMutex);
        for (IHttpClientEventHandler* handler : m_eventHandlers)
            delete handler;
        m_eventHandlers.clear();
    }
    FLUMEN_LOG(logInfo, "[%p], http client session closed!\n", static_cast<void*>(this));
    --liveEngines;
}

// Gives null both when no source is set and when the source is of another kind, so callers have to
// test the result.
CHttpPushStreamSourceBase* CHttpClientSessionImpl::pushSource() const
{
    return dynamic_cast<CHttpPushStreamSourceBase*>(m_push_stream_src);
}

// Test and change happen under one lock, so when several threads try to close the session exactly
// one gets true and the others get false.
bool CHttpClientSessionImpl::markClosed()
{
    Fundus::CGuard guard(m_stateMutex);
    if (m_state == HttpClientState::closed)
        return false;
    m_state = HttpClientState::closed;
    return true;
}

// A snapshot: the state may have changed by the time the caller looks at it. Code that acts on the
// state has to hold m_stateMutex itself, as init_internal does.
uint32_t CHttpClientSessionImpl::state()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_state;
}

// Writes one failure to the log and to the trace, without telling the owner or changing the state.
// The init functions call reportFailure separately for that. The log text brings its own line end.
void CHttpClientSessionImpl::fail(const char* logLine, const char* errorText)
{
    FLUMEN_LOG(logError, "[%p], %s", static_cast<void*>(this), logLine);
    appendTrace(errorText);
}

std::string CHttpClientSessionImpl::redactRequest(const std::string& text)
{
    LogRedactOptions options;
    // Long requests are cut, so one message cannot flood the log. The two WSSE headers are added
    // because they carry login data.
    options.maxLength = 4096;
    options.extraSecretHeaders = {"WSSE", "X-WSSE"};
    return redactForLog(text, options);
}

// Brings a failure code to three places: the tracer, if there is one, the session statistics, and
// the owner as a notification.
void CHttpClientSessionImpl::reportFailure(uint32_t code)
{
    long owner;
    {
        // The id is copied and the lock released before anything is called, so the steps below are
        // free to take the same mutex.
        Fundus::CGuard guard(m_client_sink.mutex);
        owner = m_client_sink.id;
    }
    if (m_tracer != nullptr)
        m_tracer->info().errorCode = code;
    dealSessionStat(HttpClientMessage::ownerNotice, code);
    // Zero stands for no owner. close() sets it, and later failures then reach the statistics but
    // no longer the owner.
    if (owner != 0)
        NotifySerial(owner, HttpClientMessage::ownerNotice, static_cast<long>(code), 0);
}

// Runs first in each init function, even before the address is checked, so that a start that fails
// at once still has its start time and source recorded.
void CHttpClientSessionImpl::initSessionState(const char* url)
{
    if (!m_sessionState)
        return;
    m_startTimeText = getCurrentTimeString();
    m_sessionState->setReportProc(m_streamInfo.reportProc);
    m_sessionState->setRequestInfo(m_streamInfo.requestId.c_str(), "Http Stream Client/1.0");
    // A start time given by the caller wins, which lets the measured time include work done before
    // this session; zero means to take the current time.
    uint64_t start = m_streamInfo.startTime != 0 ? m_streamInfo.startTime : Fundus::CTime::getCurrentMilliSecond();
    m_sessionState->setInitStart(m_startTimeText, start);
    m_sessionState->setSourceInfo(-1, -1, getTraceKind(m_stream_type, m_trackidFlags), url != nullptr ? url : "");
}

// Stores the address, picks the transport from it and creates the media session with the options
// chosen through setConfig. It opens no connection.
int CHttpClientSessionImpl::init_client_request(const char* url)
{
    if (url == nullptr) {
        fail("args invalid \n", "[args invalid]");
        return -1;
    }
    m_url = url;
    // Looks for the text anywhere in the address. Multicast is tested first and wins if both
    // appear; with neither, m_transType keeps its value.
    if (m_url.find("transtype=multicast") != std::string::npos)
        m_transType = HttpClientTransport::multicast;
    else if (m_url.find("transtype=udp") != std::string::npos)
        m_transType = HttpClientTransport::udp;
    // An existing media session is kept with its options, so settings read below have an effect
    // only if they were made before the first start.
    if (m_media_session != nullptr)
        return 0;
    m_media_session = Corsa::CMediaSession::create(this);
    if (m_media_session == nullptr) {
        fail("malloc media session failed \n", "[malloc media session failed]");
        return -1;
    }
    if (m_recvPolicy.enable != 0) {
        // Options travel as an address and a byte count, so the count has to match the variable: 1
        // for the uint8_t flags and 4 for the int32_t below.
        uint8_t one = 1;
        m_media_session->setOption(Corsa::mediaConfigRecvPolicy, &one, 1);
    }
    // For the two talk types the option is set to 0 explicitly unless the caller enabled a
    // transformation.
    if ((m_stream_type == HttpClientStreamType::talk || m_stream_type == HttpClientStreamType::visualTalk) &&
        m_transformatParam.enable == 0) {
        int32_t zero = 0;
        m_media_session->setOption(Corsa::mediaConfigTransformat, &zero, 4);
    }
    if (m_flowEnable) {
        uint8_t on = 1;
        m_media_session->setOption(Corsa::mediaConfigFlowReport, &on, 1);
    }
    if (m_stream_type == HttpClientStreamType::download) {
        uint8_t one = 1;
        m_media_session->setOption(Corsa::mediaConfigRawTransport, &one, 1);
    }
    return 0;
}

// Start on a socket that the session opens itself. The order is statistics, request, owner,
// connection; each failure is reported and returns -1.
int CHttpClientSessionImpl::init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, void* extra,
                                 const MsgProc& msgProc)
{
    initSessionState(url);
    if (init_client_request(url) < 0) {
        fail("init client_request failed\n", "[init client request failed]");
        // The new owner is not stored yet at this point, so it learns of this failure from the
        // return value and not from a notification.
        reportFailure(HttpClientError::internal);
        return -1;
    }
    {
        // Stored before the connection begins, so that its failures reach the owner. The lock ends
        // with the block because init_internal may call reportFailure, which takes it again.
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = ownerId;
        m_client_sink.msgProc = msgProc;
    }
    return init_internal(sockType, extra);
}

// Same order as the plain start, with the extended callback, a user pointer and the PaaS data.
int CHttpClientSessionImpl::initExt(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, void* extra,
                                    const MsgProcExt& msgProcExt, void* user, const HttpOxPaasInfo* paasInfo)
{
    initSessionState(url);
    if (init_client_request(url) < 0) {
        fail("init client_request failed\n", "[init client request failed]");
        reportFailure(HttpClientError::internal);
        return -1;
    }
    // The PaaS data is required and copied only in this mode; otherwise the argument is ignored,
    // even if it is given.
    if (m_paasPushMode) {
        if (paasInfo == nullptr) {
            fail("paas info invalid \n", "[paas info invalid]");
            reportFailure(HttpClientError::internal);
            return -1;
        }
        m_paasInfo = *paasInfo;
    }
    m_user = user;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = ownerId;
        m_client_sink.msgProcExt = msgProcExt;
    }
    return init_internal(sockType, extra);
}

int CHttpClientSessionImpl::init(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, bool flag,
                                 const MsgProc& msgProc)
{
    initSessionState(url);
    // The given socket must exist and have a usable handle. This is checked before the media
    // session is created, so a bad socket costs nothing.
    if (!sock || sock->GetHandle() < 0) {
        fail("sock args invalid \n", "[sock args invalid]");
        reportFailure(HttpClientError::internal);
        return -1;
    }
    if (init_client_request(url) < 0) {
        fail("initex client_request failed\n", "[initex client request failed]");
        reportFailure(HttpClientError::internal);
        return -1;
    }
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = ownerId;
        m_client_sink.msgProc = msgProc;
    }
    return init_internal(sock, flag);
}

// Here a null socket is caught by init_internal, after the request has been prepared.
int CHttpClientSessionImpl::initExt(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, bool flag,
                                    const MsgProcExt& msgProcExt, void* user)
{
    initSessionState(url);
    if (init_client_request(url) < 0) {
        fail("initex client_request failed\n", "[initex client request failed]");
        reportFailure(HttpClientError::internal);
        return -1;
    }
    m_user = user;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        m_client_sink.id = ownerId;
        m_client_sink.msgProcExt = msgProcExt;
    }
    return init_internal(sock, flag);
}

// Takes over a socket that the caller supplies, so there is no connect step and no wait for
// writability: the channel is built and the first command goes out at once.
int CHttpClientSessionImpl::init_internal(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag)
{
    if (!sock) {
        fail("init failed sock invalid \n", "[init failed sock invalid]");
        reportFailure(HttpClientError::internal);
        return -1;
    }
    m_sock = sock;
    m_sockType = sock->GetType();
    // The channel has to exist before send_first_cmd below, and a failure here ends the start
    // before anything is sent.
    if (create_trans_channel(sock, flag) < 0) {
        fail("create transport channel failed \n", "[create transport channel failed]");
        reportFailure(HttpClientError::internal);
        return -1;
    }
    initTracer(sock->GetType(), sock->GetHandle());
    if (m_verify != nullptr)
        m_verify->socketType = sock->GetType();
    // Left to the end so that the tracer and the verify record already know the socket when the
    // exchange begins.
    send_first_cmd();
    return 0;
}

// Opens a socket of the wanted type and starts the connection. What extra means depends on the
// type: a trust file path for TLS, a configuration structure for QUIC, a URI for KWRT; TCP and UDT
// do not read it.
int CHttpClientSessionImpl::init_internal(Tessel::CSock::SOCKET_TYPE sockType, void* extra)
{
    // The blocking TLS type is replaced by the asynchronous one, since the connection is completed
    // later through the registered socket.
    int type = sockType == Tessel::CSock::SOCK_TYPE_SSL ? Tessel::CSock::SOCK_TYPE_SSL_ASYNC : sockType;
    // The port test applies to each type, including KWRT, which connects by its URI.
    if (m_serverPort == 0 || !acceptedSocketType(type)) {
        FLUMEN_LOG(logError, "[%p], invalid port or socktype,  socktype:%d \n", static_cast<void*>(this), type);
        appendTrace("[invalid port or socktype]");
        reportFailure(HttpClientError::internal);
        return -1;
    }
    Tessel::CSockAddrStorage server;
    server.SetAddr(m_serverIp.c_str(), m_serverPort);
    FLUMEN_LOG(logInfo, "[%p], Connect start, socktype:%d \n", static_cast<void*>(this), type);
    {
        Fundus::CGuard guard(m_stateMutex);
        // A session that was already closed keeps that state and is not turned back to connecting.
        if (m_state != HttpClientState::closed)
            m_state = HttpClientState::connecting;
    }
    m_sockType = type;
    // Zero means no failure. The branches set a code and break, so that one place after the switch
    // reports it; a code used here must therefore not be zero.
    uint32_t failure = 0;
    switch (type) {
    case Tessel::CSock::SOCK_TYPE_TCP: {
        auto* stream = new (std::nothrow) Tessel::CSockStream();
        if (stream == nullptr) {
            fail("malloc sock failed \n", "[malloc sock failed]");
            failure = HttpClientError::internal;
            break;
        }
        // The shared pointer takes the socket over before the connection is tried, so an early
        // exit does not leak it.
        m_sock = Memory::TSharedPtr<Tessel::CSock>(stream);
        if (stream->Connect(server) < 0) {
            fail("connect failed \n", "[connect failed]");
            failure = HttpClientError::socketException;
        } else {
            FLUMEN_LOG(logInfo, "[%p], httpPrivate connect success. \n", static_cast<void*>(this));
        }
        break;
    }
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC: {
        auto* stream = new (std::nothrow) Tessel::CSslAsyncStream();
        if (stream == nullptr) {
            fail("malloc sock failed \n", "[malloc sock failed]");
            failure = HttpClientError::internal;
            break;
        }
        m_sock = Memory::TSharedPtr<Tessel::CSock>(stream);
        if (extra != nullptr) {
            const char* pem = static_cast<const char*>(extra);
            // A trust file that cannot be used must not silently widen the
            // trust to whatever the system store accepts.
            if (!loadableTrustFile(pem) || stream->SetPemPath(pem) < 0) {
                fail("SetPemPath failed \n", "[SetPemPath failed]");
                // The path itself appears only at debug level, while the error line above names
                // just the failed step.
                FLUMEN_LOG(logDebug, "[%p], pempath: %s \n", static_cast<void*>(this), pem);
                failure = HttpClientError::internal;
                break;
            }
        }
        stream->SetOption(Tessel::CSslAsyncStream::OPT_HOST_NAME, 0, m_serverIp.c_str());
        if (stream->Connect(server) < 0) {
            fail("ssl httpPrivate connect failed! \n", "[ssl connect failed]");
            failure = HttpClientError::socketException;
        } else {
            FLUMEN_LOG(logInfo, "[%p], ssl httpPrivate connect success. \n", static_cast<void*>(this));
        }
        break;
    }
    case Tessel::CSock::SOCK_TYPE_UDT: {
        m_oxtsConvert = Component::getComponentInstance<Corsa::IOxtsSockConvert>(Component::ClassID("Local"),
                                                                                Component::ServerInfo::none);
        if (!m_oxtsConvert) {
            fail("Component::getComponentInstance<Corsa::IUdtSockConvert> failed. \n",
                 "[component::getComponentInstance<Corsa::IUdtSockConvert> failed]");
            failure = HttpClientError::internal;
            break;
        }
        Tessel::CSockStream* stream = m_oxtsConvert->createSocket();
        if (stream == nullptr) {
            fail("malloc sock failed \n", "[malloc sock failed]");
            failure = HttpClientError::internal;
            break;
        }
        m_sock = Memory::TSharedPtr<Tessel::CSock>(stream);
        int r;
        std::vector<Corsa::IOxtsSockConvert::Path> paths;
        {
            // Held until the connect call has returned, because the Path entries borrow the name
            // text and the socket pointer from m_extraPaths; a change to the list in between could
            // leave them dangling.
            Fundus::CGuard guard(m_extraPathMutex);
            for (const ExtraPath& p : m_extraPaths) {
                if (paths.size() == 2)
                    break;
                Corsa::IOxtsSockConvert::Path path;
                path.name = p.name.c_str();
                path.address = p.address;
                path.sock = p.sock.get();
                path.value = p.value;
                paths.push_back(path);
            }
            // With one or two stored paths the multipath connect gets them. With none, visual talk
            // still uses the multipath call, with an empty list, and the other stream types use
            // the simple one.
            if (!paths.empty())
                r = m_oxtsConvert->connectMultipath(*stream, paths.data(), static_cast<int>(paths.size()), server,
                                                    true);
            else if (m_stream_type == HttpClientStreamType::visualTalk)
                r = m_oxtsConvert->connectMultipath(*stream, nullptr, 0, server, true);
            else
                r = m_oxtsConvert->connect(*stream, server);
        }
        if (r < 0) {
            fail("udt httpPrivate connect failed! \n", "[udt connect failed]");
            failure = HttpClientError::udtFailed;
        } else {
            FLUMEN_LOG(logInfo, "[%p], udt httpPrivate connect success \n", static_cast<void*>(this));
        }
        break;
    }
    case Tessel::CSock::SOCK_TYPE_QUIC: {
        // The structure is dereferenced in the connect call below, so a missing one ends the start
        // before a component or socket is requested.
        if (extra == nullptr) {
            fail("quic client ssl config is NULL\n", "[quic client ssl config is NULL]");
            failure = HttpClientError::internal;
            break;
        }
        m_quicConvert = Component::getComponentInstance<Corsa::IQuicSockConvert>(Component::ClassID("Local"),
                                                                                Component::ServerInfo::none);
        if (!m_quicConvert) {
            fail("Component::getComponentInstance<Corsa::IQuicSockConvert> failed. \n",
                 "[component::getComponentInstance<Corsa::IQuicSockConvert> failed]");
            failure = HttpClientError::internal;
            break;
        }
        Tessel::CSockStream* stream = m_quicConvert->createSocket();
        if (stream == nullptr) {
            fail("malloc sock failed \n", "[malloc sock failed]");
            failure = HttpClientError::internal;
            break;
        }
        m_sock = Memory::TSharedPtr<Tessel::CSock>(stream);
        if (m_quicConvert->connect(*stream, server, *static_cast<const Tessel::zquic_client_ssl_config*>(extra)) < 0) {
            fail("quic httpPrivate connect failed! \n", "[quic connect failed]");
            failure = HttpClientError::socketException;
        } else {
            FLUMEN_LOG(logInfo, "[%p], quic httpPrivate connect success \n", static_cast<void*>(this));
        }
        break;
    }
    // acceptedSocketType has let through five types and four have their own case, so KWRT is what
    // remains.
    default: { // KWRT
        if (extra == nullptr) {
            fail("websocket uri is NULL\n", "[websocket uri is NULL]");
            failure = HttpClientError::internal;
            break;
        }
        m_kwrtConvert = Component::getComponentInstance<Corsa::IKwrtSockConvert>(Component::ClassID("Local"),
                                                                                Component::ServerInfo::none);
        if (!m_kwrtConvert) {
            fail("Component::getComponentInstance<Corsa::IKwrtSockConvert> failed. \n",
                 "[component::getComponentInstance<Corsa::IKwrtSockConvert> failed]");
            failure = HttpClientError::internal;
            break;
        }
        Tessel::CSockStream* stream = m_kwrtConvert->createSocket();
        if (stream == nullptr) {
            fail("malloc sock failed \n", "[malloc sock failed]");
            failure = HttpClientError::internal;
            break;
        }
        m_sock = Memory::TSharedPtr<Tessel::CSock>(stream);
        if (m_kwrtConvert->connect(*stream, static_cast<const char*>(extra)) < 0) {
            fail("kwrt connect failed!\n", "[kwrt connect failed]");
            failure = HttpClientError::socketException;
        } else {
            FLUMEN_LOG(logInfo, "[%p], kwrt connect success \n", static_cast<void*>(this));
        }
        break;
    }
    }
    // Done for a failed connection too, as long as a socket object exists; m_sock can still be
    // null when its creation failed.
    if (m_sock)
        getAddr(m_sock);
    // The only report for errors from the switch, so the owner gets one notification for each
    // failed attempt.
    if (failure != 0) {
        reportFailure(failure);
        return -1;
    }
    // 5 s for the connection (and a TLS handshake) to complete.
    RegisterSock(m_sock, MASK_WRITE, 5000000);
    // Success means that the connection is under way. Its outcome arrives later, when the socket
    // becomes writable or the time runs out.
    return 0;
}

// Ends the session from the outside in: no more adaptation, STOP to the server, final figures,
// owner, socket, callbacks, and then the internal stop. The steps depend on each other's order.
int CHttpClientSessionImpl::close()
{
    if (m_adaptor) {
        // Detached before it is stopped, so the adaptor no longer refers to this session while it
        // winds down.
        m_adaptor->detach(this);
        m_adaptor->stop();
    }
    // The STOP goes out while the channel still writes: stopping it first
    // would drop the request and leave the server streaming until its time-out.
    sendStop();
    if (m_trans_chn_tcp != nullptr)
        m_trans_chn_tcp->stop();
    if (m_tracer != nullptr) {
        // The figures come from the media session and so are read before stopSession stops it. If
        // there is none, the byte count stays 0.
        uint64_t received = 0;
        Corsa::RecvJitterStat jitter;
        if (m_media_session != nullptr) {
            m_media_session->getOption(Corsa::mediaStatBytesReceived, &received, sizeof(received));
            m_media_session->getOption(Corsa::mediaStatRecvJitter, &jitter, sizeof(jitter));
        }
        // Each group of figures is put into info() ahead of the tracer call that follows it, and
        // tracerClose comes last.
        m_tracer->info().recvMediaBytes = received;
        m_tracer->tracerStopMedia(true);
        m_tracer->info().lostCount = jitter.lostCount;
        m_tracer->info().lostFrames = jitter.lostFrames;
        m_tracer->info().maxInterval = jitter.maxInterval;
        m_tracer->tracerVideoRecvJitter();
        m_tracer->tracerClose();
    }
    detachFrameTracks();
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        // From here on reportFailure finds no owner, so closing the socket below cannot lead to a
        // failure notice for it.
        m_client_sink.id = 0;
    }
    {
        Fundus::CGuard guard(m_stateMutex);
        // The socket leaves the event loop before it is closed; otherwise the loop could still
        // watch a handle that the system may give to another connection.
        if (m_sock && m_sock->IsValid()) {
            RemoveSock(m_sock);
            m_sock->Close();
        }
    }
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        // The callbacks are released after the socket is closed, which also frees whatever they
        // had captured. The sink lock and the state lock are taken one after the other, not
        // nested.
        m_client_sink.msgProc = MsgProc();
        m_client_sink.msgProcExt = MsgProcExt();
    }
    stopSession();
    return 0;
}

// Stops the internal helpers and posts the teardown message. m_stopFlags records which of them
// were asked to stop.
int CHttpClientSessionImpl::stopSession()
{
    if (m_media_session != nullptr) {
        Corsa::MediaStopInfoRequest all;
        // A track of -1 covers all tracks in one request.
        all.track = -1;
        m_media_session->stopMedia(all);
    }
    {
        Fundus::CGuard guard(m_stopMutex);
        m_stopFlags |= HttpClientStopFlag::engine;
    }
    CSessionAliveTimer* timer = nullptr;
    {
        Fundus::CGuard guard(m_stateMutex);
        // The pointer is taken and cleared under the lock, so a second call finds null and the
        // timer is released once. The release happens outside the lock, because it waits for a
        // running tick that might need the same mutex.
        timer = m_aliveTimer;
        m_aliveTimer = nullptr;
    }
    if (timer != nullptr) {
        {
            Fundus::CGuard guard(m_stopMutex);
            // Set before release(), since the timer's message may be handled before that call
            // returns.
            m_stopFlags |= HttpClientStopFlag::aliveTimer;
        }
        // release() stops the timer, waits for a running tick and posts message 1 back.
        timer->release();
    }
    if (m_checker) {
        {
            Fundus::CGuard guard(m_stopMutex);
            m_stopFlags |= HttpClientStopFlag::checker;
        }
        // When the checker refuses to stop, its bit is taken back, so the flag does not stand for
        // a stop that is not under way. The bit is set first for the same reason as with the
        // timer.
        if (m_checker->stopCheck() < 0) {
            Fundus::CGuard guard(m_stopMutex);
            m_stopFlags &= ~HttpClientStopFlag::checker;
        }
    }
    // Posted last, when the flags above already show what was stopped.
    Notify(GetID(), HttpClientMessage::teardown, 0);
    return 0;
}

// Needs the media session that init_client_request creates; before a start it fails with -1.
int CHttpClientSessionImpl::attachDataProc(uint32_t packetType, const HttpClientFrameProc& proc)
{
    if (m_media_session == nullptr) {
        fail("attach data proc media layer not initialized \n", "[attach data proc media layer not initialized]");
        return -1;
    }
    return m_media_session->attach(static_cast<int>(packetType), proc);
}

// Connects one track to frameProc and notes it as a bit in m_frameTracks, so track 3 is kept as
// the value 8. Asking again for an attached track gives 0 and does nothing.
int CHttpClientSessionImpl::attachFrameTrack(uint32_t track)
{
    // Also keeps the shift below within the range of tracks that detachFrameTracks walks through.
    if (track >= maxFrameTracks)
        return -1;
    const uint32_t bit = 1u << track;
    if (m_frameTracks & bit)
        return 0;
    const int result = attachDataProc(track, HttpClientFrameProc(&CHttpClientSessionImpl::frameProc, this));
    // Noted only on success, so a failed attach can be tried again and is not detached later.
    if (result >= 0)
        m_frameTracks |= bit;
    return result;
}

void CHttpClientSessionImpl::detachFrameTracks()
{
    // Reads and empties the set in one step, so a second call has no noted tracks left to detach.
    const uint32_t tracks = m_frameTracks.exchange(0);
    // The destination packet type's track is detached even when its attach
    // never happened, as before.
    detachDataProc(m_dataProc.dstPacketType);
    // The destination track is skipped because it was detached above. With tracks 0 and 2 noted
    // and destination 0, the loop detaches just track 2.
    for (uint32_t track = 0; track < maxFrameTracks; ++track)
        if ((tracks & (1u << track)) && track != m_dataProc.dstPacketType)
            detachDataProc(track);
}

int CHttpClientSessionImpl::detachDataProc(uint32_t packetType)
{
    // Reached when close() is called on a session that was not started. detachFrameTracks ignores
    // the result, so closing goes on.
    if (m_media_session == nullptr) {
        fail("detach data proc media layer not initialized\n", "[detach data proc media layer not initialized]");
        return -1;
    }
    return m_media_session->detach(static_cast<int>(packetType));
}

} // namespace Ostrel::Flumen
