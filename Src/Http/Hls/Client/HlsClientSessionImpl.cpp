// The HLS pull client's engine: connection, requests, replies, the segment
// queue, the keep-alive tick and the ordered teardown.
#include "Http/Hls/Client/HlsClientSessionImpl.h"

#include "Corsa/MediaRequests.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Http/Protocol/HlsSeparator.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Tessel/SockAddr.h"
#include "Util/ClientStream.h"
#include "Util/LogRedact.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// The track configured in init_client_request and flushed in flushSegment; both must name the same
// one.
constexpr int mediaTrack = 0;
constexpr int requestRecordId = 1;

uint64_t nowMs() { return Fundus::CTime::getCurrentMilliSecond(); }

} // namespace

CHlsClientSessionImpl::CHlsClientSessionImpl()
    : m_stateMachine(new (std::nothrow) CHttpClientStateMachine(this)), m_parser(std::make_shared<CM3u8Parser>())
{
    // Starts the silence clock at creation, so keepAliveTimeout does not measure from zero.
    m_keepAliveInfo.request_ts.store(nowMs());
    FLUMEN_LOG(logInfo, "[%p], Hls client Session create\n", static_cast<void*>(this));
}

// Reached through the delete in handle_close, after the media session has been taken off its
// transport and the channel destroyed.
CHlsClientSessionImpl::~CHlsClientSessionImpl()
{
    void* self = static_cast<void*>(this);
    if (m_mediaSession)
        Corsa::CMediaSession::destroy(m_mediaSession);
    m_mediaSession = nullptr;
    delete m_stateMachine;
    m_stateMachine = nullptr;
    FLUMEN_LOG(logInfo, "[%p], destroy CHlsClientSessionImpl\n", self);
}

// Returns a copy made under the playlist mutex, because a redirect replaces m_url while other
// threads may read it.
std::string CHlsClientSessionImpl::sessionUrl()
{
    Fundus::CGuard guard(m_playlist.mutex);
    return m_url;
}

// Only the first caller gets true. The closed state is final: connectTo and dealPlayList check for
// it before they set another one.
bool CHlsClientSessionImpl::markClosed()
{
    Fundus::CGuard guard(m_stateMutex);
    if (m_state == stateClosed)
        return false;
    m_state = stateClosed;
    return true;
}

// The channel callbacks read this with m_gateMutex held, and handle_close clears it under the same
// mutex, so a callback sees the gate either open for its whole run or shut.
bool CHlsClientSessionImpl::gateOpen() { return m_gateOpen; }

void CHlsClientSessionImpl::notifyOwner(unsigned int message)
{
    long owner = 0;
    {
        Fundus::CGuard guard(m_ownerMutex);
        owner = m_ownerId;
        // A failure is reported once: clearing the id silences later messages until init stores an
        // owner again. A time-out followed by a connection error therefore gives the host one
        // message.
        if (message == HlsClientMessage::failed)
            m_ownerId = 0;
    }
    // Posted after the lock is released, from the copied id.
    if (owner != 0)
        NotifySerial(owner, message, 0, 0);
}

// Serves both the host's first call and redirect, which passes the stored owner and callback back
// in. It only starts the connection: the request for url waits in m_unanswered until handle_output
// reports the connection up. The last argument is unused.
int CHlsClientSessionImpl::init(const char* url, long ownerId, const IHlsClient::StatusProc& statusProc, void*)
{
    void* self = static_cast<void*>(this);
    if (!url) {
        FLUMEN_LOG(logError, "[%p], param invalid\n", self);
        return -1;
    }
    if (init_client_request(url) < 0) {
        FLUMEN_LOG(logError, "[%p], init_client_request failed\n", self);
        return -1;
    }
    {
        Fundus::CGuard guard(m_ownerMutex);
        m_ownerId = ownerId;
        m_statusProc = statusProc;
    }
    {
        Fundus::CGuard guard(m_requestMutex);
        // A redirect drops whatever was still waiting, so the new address is the only request sent
        // when the connection comes up.
        m_unanswered.clear();
        m_unanswered.push_back(url);
    }
    HlsClientUrl target;
    const HlsUrlError error = target.parse(url);
    if (error != HlsUrlError::none) {
        FLUMEN_LOG(logError, "[%p], %s\n", self, hlsUrlErrorText(error));
        FLUMEN_LOG(logError, "[%p], getIPFromUrl failed\n", self);
        FLUMEN_LOG(logDebug, "[%p], url: %s\n", self, redactUrlForLog(url).c_str());
        return -1;
    }
    return connectTo(url, target);
}

int CHlsClientSessionImpl::init_client_request(const std::string& url)
{
    void* self = static_cast<void*>(this);
    {
        Fundus::CGuard guard(m_playlist.mutex);
        // After a redirect this is the new address, so later playlist reloads go there directly.
        m_url = url;
    }
    // The media session outlives a connection. On a redirect it is kept, and create_trans_channel
    // points it at the new channel.
    if (m_mediaSession) {
        FLUMEN_LOG(logInfo, "[%p], mediasession has already created\n", self);
        return 0;
    }
    m_mediaSession = Corsa::CMediaSession::create(this);
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], mediasession create failed\n", self);
        return -1;
    }
    Corsa::MediaCreateInfoRequest create;
    create.kind = Corsa::MediaCreateInfoRequest::kindReceive;
    create.standardPacking = 1;
    create.flag2 = 1;
    if (m_mediaSession->createMedia(create) < 0) {
        FLUMEN_LOG(logWarn, "[%p], createmedia failed\n", self);
        return -1;
    }
    Corsa::MediaConfigInfoRequest config;
    config.track = mediaTrack;
    config.direction = Corsa::MediaConfigInfoRequest::directionReceive;
    config.ch1 = 0;
    config.ch2 = 0;
    config.packetForm = Corsa::formTs;
    config.maxPacket = 1460;
    Corsa::MediaConfigInfoResponse response;
    m_mediaSession->configMedia(config, response);
    return 0;
}

// Starts a connection to target and returns before it is up. The outcome arrives in handle_output,
// handle_output_timeout or handle_exception. The url is used only for the log line, so callers
// that reconnect may pass any URL that describes the session.
int CHlsClientSessionImpl::connectTo(const std::string& url, const HlsClientUrl& target)
{
    void* self = static_cast<void*>(this);
    Tessel::CSockAddrStorage address;
    if (address.SetAddr(target.ip.c_str(), target.port) < 0) {
        FLUMEN_LOG(logError, "[%p], parse ip failed\n", self);
        return -1;
    }
    // The system's trust store checks the chain; the certificate must name
    // the address the URL gives.
    Memory::TSharedPtr<Tessel::CSock> sock = connectClientStream(address, target.tls, target.ip, ClientTlsTrust(), self);
    if (!sock)
        return -1;
    const int type = target.tls ? Tessel::CSock::SOCK_TYPE_SSL_ASYNC : Tessel::CSock::SOCK_TYPE_TCP;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state != stateClosed)
            m_state = stateConnecting;
        // A connection still on its way (a redirect before it came up) is dropped.
        if (m_transport_info.sock) {
            RemoveSock(m_transport_info.sock);
            m_transport_info.sock->Close();
        }
        // The socket stays here only while it is connecting; handle_output moves it into a
        // channel. The target is kept because sendRequest compares each URL's origin with it.
        m_transport_info.sock = sock;
        m_transport_info.sockType = type;
        m_transport_info.target = target;
        RegisterSock(m_transport_info.sock, MASK_WRITE, connectTimeoutUs);
    }
    FLUMEN_LOG(logInfo, "[%p], init success, url: %s\n", self, redactUrlForLog(url).c_str());
    return 0;
}

int CHlsClientSessionImpl::handle_output(int fd)
{
    void* self = static_cast<void*>(this);
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        Fundus::CGuard guard(m_stateMutex);
        // An event for a socket that has since been replaced or dropped carries another handle and
        // is ignored.
        if (!m_transport_info.sock || m_transport_info.sock->GetHandle() != fd)
            return 0;
        const int status = clientConnectStatus(*m_transport_info.sock, m_transport_info.sockType, "hls", self);
        // Not decided yet, so the socket stays registered for the next event or the time-out.
        if (status == ClientConnect::pending)
            return 0;
        const bool failed = status != ClientConnect::connected;
        if (failed) {
            RemoveSock(m_transport_info.sock);
            m_transport_info.sock.reset();
        } else if (m_state != stateClosed && m_transport_info.sock->IsValid()) {
            // Unregistered before the channel takes it over. With the member empty, a late
            // time-out or exception for this handle finds nothing to act on.
            RemoveSock(m_transport_info.sock);
            sock = std::move(m_transport_info.sock);
            m_transport_info.sock.reset();
        } else {
            // Closed meanwhile, or the socket is no longer valid: nothing is built and the owner
            // is not told.
            return 0;
        }
    }
    // The owner is told outside m_stateMutex; an empty sock here means the connection failed.
    if (!sock) {
        notifyOwner(HlsClientMessage::failed);
        return 0;
    }
    if (create_trans_channel(sock) < 0) {
        FLUMEN_LOG(logError, "[%p], connected create_trans_channel fail \n", self);
        notifyOwner(HlsClientMessage::failed);
        return 0;
    }
    sendUnanswered();
    return 0;
}

// Sends what was queued while no connection was up: the first URL after init, or the requests left
// over from a lost connection, oldest first.
void CHlsClientSessionImpl::sendUnanswered()
{
    std::deque<std::string> urls;
    {
        Fundus::CGuard guard(m_requestMutex);
        // Swapped out because sendRequest appends each URL to m_unanswered again. With a and b
        // waiting, the member is empty here and holds a, b again after the loop.
        urls.swap(m_unanswered);
    }
    for (const std::string& url : urls)
        if (sendRequest(url) < 0) {
            FLUMEN_LOG(logError, "[%p], sendRequest failed, url: %s\n", static_cast<void*>(this),
                       redactUrlForLog(url).c_str());
            notifyOwner(HlsClientMessage::failed);
            // The URLs after the failed one are dropped with the local queue.
            return;
        }
}

int CHlsClientSessionImpl::handle_output_timeout(int fd)
{
    {
        Fundus::CGuard guard(m_stateMutex);
        // The connection may have come up or been replaced just before the time-out fired; then
        // this is not our socket any more.
        if (!m_transport_info.sock || m_transport_info.sock->GetHandle() != fd)
            return -1;
        RemoveSock(m_transport_info.sock);
        m_transport_info.sock->Close();
        m_transport_info.sock.reset();
    }
    FLUMEN_LOG(logError, "[%p], hls connect timeout, url: %s\n", static_cast<void*>(this),
               redactUrlForLog(sessionUrl()).c_str());
    notifyOwner(HlsClientMessage::failed);
    return -1;
}

// Covers errors while the socket is still connecting. Once a channel owns it, errors come through
// on_exception instead.
int CHlsClientSessionImpl::handle_exception(int fd)
{
    long owner = 0;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (!m_transport_info.sock || m_transport_info.sock->GetHandle() != fd)
            return -1;
        RemoveSock(m_transport_info.sock);
        m_transport_info.sock->Close();
        m_transport_info.sock.reset();
    }
    {
        Fundus::CGuard guard(m_ownerMutex);
        owner = m_ownerId;
    }
    FLUMEN_LOG(logError, "[%p], hls exception, owner_id = %ld, url: %s\n", static_cast<void*>(this), owner,
               redactUrlForLog(sessionUrl()).c_str());
    notifyOwner(HlsClientMessage::failed);
    return -1;
}

// Builds the new channel completely before it replaces the current one, so a failure on the way
// destroys only the new one and leaves the old in place. Sending the waiting requests is left to
// handle_output.
int CHlsClientSessionImpl::create_trans_channel(Memory::TSharedPtr<Tessel::CSock>& sock)
{
    void* self = static_cast<void*>(this);
    if (!sock || !sock->IsValid()) {
        FLUMEN_LOG(logError, "[%p], invalid sock\n", self);
        return -1;
    }
    Corsa::CTransportChannelInterleave* channel = Corsa::CTransportChannelInterleave::create();
    if (!channel) {
        FLUMEN_LOG(logError, "[%p], m_transport_info.transchn create failed\n", self);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], create_trans_channel with fd %d \n", self, sock->GetHandle());
    auto fail = [&](const char* text) {
        FLUMEN_LOG(logError, "[%p], %s\n", self, text);
        channel->destroy();
        return -1;
    };
    if (channel->setInterleaveChannelSock(sock, true) != 0)
        return fail("setInterleaveChannelSock failed ");
    channel->setCommandCallback(Corsa::ChannelCommandProc(&CHlsClientSessionImpl::on_response, this));
    channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CHlsClientSessionImpl::on_exception, this));
    CHlsSeparator* separator = new (std::nothrow) CHlsSeparator();
    if (!separator)
        return fail("create CHlsSeparator failed");
    separator->attachEventProc(CHttpSeparator::EventProc(&CHlsClientSessionImpl::onSepEvent, this));
    if (channel->setStreamSeparator(separator, true) != 0) {
        // The channel refused the separator, so it is still ours to delete. After success the code
        // keeps only a plain pointer and never deletes it.
        delete separator;
        return fail("set streamseparator fail");
    }
    Corsa::CTransportChannelInterleave* old = nullptr;
    {
        // The channel and both connection flags change under one lock, so sendRequest never sees
        // the new channel still marked as lost.
        Fundus::CGuard guard(m_chnMutex);
        old = m_transport_info.transchn;
        m_transport_info.transchn = channel;
        m_separator = separator;
        m_connectionLost = false;
        m_reconnecting = false;
    }
    // These describe the body and replies of one connection and must start afresh. A count left
    // from the old one would make an early failure look like an end after a whole reply.
    m_repliesOnConnection = 0;
    m_bodyKind = bodyNone;
    m_earlyBodyEnd = false;
    // The media session takes its segments from whichever connection is current.
    if (m_mediaSession && m_mediaSession->setTransport(channel) != 0)
        FLUMEN_LOG(logError, "[%p], setTransport fail \n", self);
    // Done after setTransport, so the media session no longer uses the channel being destroyed.
    // The exception callback goes first; otherwise the end of the old connection could be reported
    // as a failure of the new one.
    if (old) {
        old->setExceptionCallback(Corsa::ChannelExceptionProc());
        old->stop();
        old->destroy();
    }
    // Requests still waiting for a reply on the old connection never get one.
    {
        Fundus::CGuard guard(m_requestMutex);
        delete m_stateMachine;
        m_stateMachine = new (std::nothrow) CHttpClientStateMachine(this);
    }
    return 0;
}

// Sends a GET for url or, when the connection is known to be lost, queues it for the next one. A
// return of 0 therefore means accepted, not sent. The URL enters m_unanswered and stays there
// until its reply is complete, which is what lets a new connection ask for it again.
int CHlsClientSessionImpl::sendRequest(const std::string& url)
{
    void* self = static_cast<void*>(this);
    HlsClientUrl target;
    HlsClientUrl current;
    {
        Fundus::CGuard guard(m_stateMutex);
        // Once closed nothing more goes out (and no connection is made again).
        if (m_state == stateClosed)
            return -1;
        current = m_transport_info.target;
    }
    // Every request goes on the connection to the playlist's server; a URL
    // naming another one is refused rather than asked of the wrong server.
    if (target.parse(url) != HlsUrlError::none || !current.sameOrigin(target)) {
        FLUMEN_LOG(logError, "[%p], url of another server refused: %s\n", self, redactUrlForLog(url).c_str());
        return -1;
    }
    // Held to the end so that the order in m_unanswered is the order on the wire; cheackResponse
    // relies on it when it takes the front entry for the reply that just ended. m_chnMutex and
    // m_stateMutex are taken inside it, so code holding either of those must not wait for this
    // one.
    Fundus::CGuard requestGuard(m_requestMutex);
    CHttpHelper helper;
    helper.appendHead("Host", current.hostHeader());
    helper.appendHead("User-Agent", "Hls Client/1.0");
    helper.appendHead("Connection", "keep-alive");
    const std::string path = target.path;
    std::string request;
    if (helper.getRequest(HttpMethod::get, path, request) < 0) {
        FLUMEN_LOG(logError, "[%p], getRequest failed\n", self);
        return -1;
    }
    HttpRequestRecord record;
    record.method = requestRecordId;
    record.request = request;
    bool connect = false;
    bool lost = false;
    {
        Fundus::CGuard guard(m_chnMutex);
        lost = m_connectionLost;
        if (lost) {
            // Only the first caller to find the connection lost opens a new one; later callers
            // just queue their URL. create_trans_channel clears both flags.
            connect = !m_reconnecting;
            m_reconnecting = true;
        }
    }
    if (lost) {
        // The silence is measured from the oldest request still unanswered.
        if (m_unanswered.empty())
            m_keepAliveInfo.request_ts.store(nowMs());
        m_unanswered.push_back(url);
        if (connect) {
            FLUMEN_LOG(logInfo, "[%p], the server closed the connection between replies: connecting again\n", self);
            return connectTo(url, current);
        }
        return 0;
    }
    if (!m_stateMachine) {
        FLUMEN_LOG(logError, "[%p], invalid state machine\n", self);
        return -1;
    }
    // With requests already waiting the clock is left alone, so sending more cannot hide a server
    // that has gone silent.
    if (m_unanswered.empty())
        m_keepAliveInfo.request_ts.store(nowMs());
    m_unanswered.push_back(url);
    if (m_stateMachine->sendRequest(&record) < 0) {
        // The server closed between two replies and we learn it here first.
        if (m_bodyKind.load() == bodyNone && m_repliesOnConnection.load() > 0) {
            bool again = false;
            {
                Fundus::CGuard guard(m_chnMutex);
                m_connectionLost = true;
                again = !m_reconnecting;
                m_reconnecting = true;
            }
            FLUMEN_LOG(logInfo, "[%p], the connection is gone: connecting again\n", self);
            return again ? connectTo(url, current) : 0;
        }
        // A real failure: the URL is taken back off, so that it is neither waited for nor
        // repeated.
        m_unanswered.pop_back();
        return -1;
    }
    return 0;
}

// Puts the finished request text on the current channel.
int CHlsClientSessionImpl::sendCommand(const std::string& request)
{
    void* self = static_cast<void*>(this);
    Corsa::CMediaFrame frame(request.size());
    const bool valid = frame.valid() && frame.append(request.data(), request.size());
    // Held across the send, so create_trans_channel cannot swap out and destroy the channel
    // meanwhile.
    Fundus::CGuard guard(m_chnMutex);
    if (!valid || !m_transport_info.transchn) {
        FLUMEN_LOG(logError, "[%p], sendcmd args invalid, valid:%d, m_trans_chn_tcp:%p \n", self, valid ? 1 : 0,
                   static_cast<void*>(m_transport_info.transchn));
        return -1;
    }
    // Only the request line is logged, and redacted, because its path may carry credentials.
    FLUMEN_LOG(logInfo, "[%p], send request: %s\n", self, redactForLog(request.substr(0, request.find("\r\n"))).c_str());
    return m_transport_info.transchn->sendCommand(frame) < 0 ? -1 : 0;
}

// Closes the books on the oldest request: replies come in the order of the requests, so the front
// entry is the one answered. Its URL is copied out when the caller passes answered. The owner is
// told of a failure only after m_requestMutex is released.
void CHlsClientSessionImpl::cheackResponse(std::string* answered)
{
    int r = 0;
    {
        Fundus::CGuard guard(m_requestMutex);
        if (!m_unanswered.empty()) {
            if (answered)
                *answered = m_unanswered.front();
            m_unanswered.pop_front();
        }
        r = m_stateMachine ? m_stateMachine->checkResponse() : -1;
    }
    if (r < 0) {
        FLUMEN_LOG(logError, "[%p], checkResponse failed\n", static_cast<void*>(this));
        notifyOwner(HlsClientMessage::failed);
    }
}

// Runs when the next reply or the end of the connection shows that the last segment is over.
// bodyEnded sets the flag, and clearing it here makes a second call do nothing.
void CHlsClientSessionImpl::flushSegment()
{
    if (!m_segmentEnded)
        return;
    m_segmentEnded = false;
    const int32_t track = mediaTrack;
    if (m_mediaSession)
        m_mediaSession->setOption(Corsa::mediaConfigRecvFlush, &track, sizeof(track));
}

// Receives either a head alone, whose body travels as media, or a head with its body, as for a
// playlist. The gate mutex is held throughout, so handle_close cannot free the engine under it.
void CHlsClientSessionImpl::on_response(const Corsa::CMediaFrame& frame)
{
    Fundus::CGuard gate(m_gateMutex);
    if (!gateOpen() || !frame.valid())
        return;
    // The last frame of the segment before is complete only now.
    flushSegment();
    const std::string text(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    FLUMEN_LOG(logInfo, "[%p], recv response:%s\n", static_cast<void*>(this),
               redactForLog(text.substr(0, text.find("\r\n"))).c_str());
    // A reply counts as a sign of life and also restarts the wait before the next request.
    m_keepAliveInfo.request_ts.store(nowMs());
    ++m_repliesOnConnection;
    dealResponse(text);
}

// Sorts a reply by status and shape: redirects start a new connection, other statuses than 200 and
// 206 fail the session, a head alone opens a segment, and a body with a playlist goes to
// dealPlayList. A segment's request stays unanswered until its body ends; the others are settled
// here.
void CHlsClientSessionImpl::dealResponse(const std::string& response)
{
    void* self = static_cast<void*>(this);
    if (!m_parser) {
        FLUMEN_LOG(logError, "[%p], invalid param\n", self);
        notifyOwner(HlsClientMessage::failed);
    }
    const size_t headEnd = response.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        FLUMEN_LOG(logError, "[%p], response miss rnrn\n", self);
    const std::string head = headEnd == std::string::npos ? response : response.substr(0, headEnd + 4);
    CHttpMsgParser parser;
    parser.parse(head);
    const int status = static_cast<int>(parser.getStatusCode());
    // True when the frame stops right after the blank line but the head announces a body.
    // "Content-Length: 188000" gives true, "Content-Length: 0" gives false.
    const bool loneHead = headEnd != std::string::npos && headEnd + 4 == response.size() &&
                          (parser.head().contentLength > 0 ||
                           parser.head().transferEncoding.find("chunked") != std::string::npos);
    if (loneHead && status != httpStatusOk && status != httpStatusPartialContent) {
        // Its body follows as media and is not ours; only its end is noted.
        if (m_earlyBodyEnd)
            m_earlyBodyEnd = false;
        else
            m_bodyKind = bodyDiscarded;
    }
    if (status == httpStatusUnauthorized)
        FLUMEN_LOG(logError, "[%p], the server asks for a login; this client has none\n", self);
    if (status == httpStatusMovedPermanently || status == httpStatusFound) {
        // The redirect itself is a complete answer, so its request is settled before init refills
        // the queue.
        cheackResponse();
        if (redirect(parser.head().location) < 0) {
            FLUMEN_LOG(logError, "[%p], redirect failed\n", self);
            notifyOwner(HlsClientMessage::failed);
        }
        return;
    }
    if (status != httpStatusOk && status != httpStatusPartialContent) {
        FLUMEN_LOG(logError, "[%p], invalid responsecode: %d, response: %s\n", self, status,
                   redactForLog(head.substr(0, head.find("\r\n"))).c_str());
        notifyOwner(HlsClientMessage::failed);
        return;
    }
    // A good reply clears the count, so maxRedirects limits redirects in a row and not over the
    // whole session.
    m_redirects = 0;
    {
        Fundus::CGuard guard(m_requestMutex);
    }
    if (headEnd == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], getContent failed, response: %s\n", self,
                   redactForLog(head.substr(0, head.find("\r\n"))).c_str());
        notifyOwner(HlsClientMessage::failed);
        return;
    }
    const std::string body = response.substr(headEnd + 4);
    if (body.empty()) {
        FLUMEN_LOG(logInfo, "[%p], recv video response\n", self);
        if (parser.head().transferEncoding.find("chunked") != std::string::npos)
            m_chunked.store(true);
        if (!loneHead) {
            // "Content-Length: 0": no body and no end of one to wait for.
            cheackResponse();
        } else if (m_earlyBodyEnd) {
            m_earlyBodyEnd = false;
            bodyEnded(bodySegment);
        } else {
            m_bodyKind = bodySegment;
        }
        return;
    }
    cheackResponse();
    // A body without the playlist tag is dropped without failing the session. Its request is
    // already settled, so the keep-alive tick can go on.
    if (body.find("#EXTM3U") == std::string::npos) {
        FLUMEN_LOG(logInfo, "[%p], ignore unknow content: %s\n", self, redactForLog(body).c_str());
        return;
    }
    M3u8PlayList playlist;
    if (!m_parser || m_parser->parseM3u8list(sessionUrl(), body, playlist) < 0) {
        FLUMEN_LOG(logError, "[%p], parse m3u8 content failed, content: %s\n", self, redactForLog(body).c_str());
        notifyOwner(HlsClientMessage::failed);
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], size: %u\n", self, static_cast<unsigned>(playlist.segments.size()));
    if (dealPlayList(playlist) < 0) {
        FLUMEN_LOG(logError, "[%p], dealPlayList failed\n", self);
        notifyOwner(HlsClientMessage::failed);
    }
}

// The first playlist only fills the queue, starts the tick and tells the owner it is ready; the
// first segment waits for play. Later playlists add their new entries and request the next segment
// at once.
int CHlsClientSessionImpl::dealPlayList(M3u8PlayList& playlist)
{
    void* self = static_cast<void*>(this);
    std::string next;
    bool first = false;
    {
        Fundus::CGuard guard(m_playlist.mutex);
        // -1 means that no playlist has been taken yet. An empty first playlist returns -1 and
        // leaves it so, and the next one still counts as the first.
        if (m_playlist.sequence == -1) {
            {
                Fundus::CGuard stateGuard(m_stateMutex);
                if (m_state != stateClosed) {
                    if (!m_keepAliveInfo.timer) {
                        m_keepAliveInfo.timer = CSessionAliveTimer::create(GetID());
                        if (m_keepAliveInfo.timer) {
                            // The id is kept beside the pointer because close clears the pointer
                            // while handle_message still needs the id.
                            m_keepAliveInfo.timerId = m_keepAliveInfo.timer->GetID();
                            m_keepAliveInfo.timer->Start(
                                1, CSessionAliveTimer::Callback(&CHlsClientSessionImpl::keepAliveTimeout, this));
                        }
                    }
                    m_state = statePlaying;
                }
            }
            if (playlist.segments.empty()) {
                FLUMEN_LOG(logError, "[%p], playlist.segments empty\n", self);
                return -1;
            }
            // The cursor is the number of the segment at the front of the queue; each removal from
            // the front moves it on by one.
            m_playlist.sequence = playlist.segments.front().sequence;
            m_playlist.segments = playlist.segments;
            m_duration = static_cast<uint64_t>(playlist.segments.front().duration);
            first = true;
        } else {
            if (playlist.segments.empty()) {
                FLUMEN_LOG(logError, "[%p], playlist is empty\n", self);
                return -1;
            }
            // Entries still queued are past the cursor too: only what lies
            // beyond them is new.
            const int64_t firstNew = int64_t(m_playlist.sequence) + int64_t(m_playlist.segments.size());
            for (const M3u8Segment& segment : playlist.segments)
                if (int64_t(segment.sequence) >= firstNew)
                    m_playlist.segments.push_back(segment);
            if (!m_playlist.segments.empty()) {
                const M3u8Segment& taken = m_playlist.segments.front();
                next = taken.url;
                // Whole seconds; keepAliveTimeout derives from it how long to wait before the next
                // request.
                m_duration = static_cast<uint64_t>(taken.duration);
                m_playlist.segments.pop_front();
                ++m_playlist.sequence;
            }
        }
    }
    // Messages and requests go out after the playlist mutex is released, so it is not held while
    // sendRequest waits for its own locks.
    if (first) {
        notifyOwner(HlsClientMessage::ready);
        return 0;
    }
    if (!next.empty() && sendRequest(next) < 0) {
        FLUMEN_LOG(logInfo, "[%p], sendRequest failed, url: %s\n", self, redactUrlForLog(next).c_str());
        return -1;
    }
    return 0;
}

// Requests the first queued segment. It fails while the queue is empty, so the host calls it after
// the ready message; from then on the tick and the playlist reloads keep the requests going.
int CHlsClientSessionImpl::play()
{
    void* self = static_cast<void*>(this);
    std::string next;
    {
        Fundus::CGuard guard(m_playlist.mutex);
        if (m_playlist.segments.empty()) {
            FLUMEN_LOG(logError, "[%p], invalid playlist segments\n", self);
            return -1;
        }
        next = m_playlist.segments.front().url;
        m_playlist.segments.pop_front();
        ++m_playlist.sequence;
    }
    if (sendRequest(next) < 0) {
        FLUMEN_LOG(logInfo, "[%p], sendRequest failed, url: %s\n", self, redactUrlForLog(next).c_str());
        return -1;
    }
    return 0;
}

// Follows a Location by running init again with the stored owner and callback. Unlike sendRequest
// it may move to another server, because connectTo then records the new target.
int CHlsClientSessionImpl::redirect(const std::string& location)
{
    void* self = static_cast<void*>(this);
    if (location.empty()) {
        FLUMEN_LOG(logError, "[%p], not find Location\n", self);
        return -1;
    }
    const std::string url = location.substr(0, maxLocation);
    FLUMEN_LOG(logInfo, "[%p], redirect_url: %s\n", self, redactUrlForLog(url).c_str());
    HlsClientUrl target;
    bool wasTls = false;
    {
        Fundus::CGuard guard(m_stateMutex);
        wasTls = m_transport_info.target.tls;
    }
    // Counted before the check: maxRedirects redirects in a row are followed and the next one
    // fails, which ends a loop between servers.
    if (++m_redirects > maxRedirects) {
        FLUMEN_LOG(logError, "[%p], too many redirects\n", self);
        return -1;
    }
    // A redirect never leaves TLS: the rest would travel in the clear.
    if (target.parse(url) != HlsUrlError::none || (wasTls && !target.tls)) {
        FLUMEN_LOG(logError, "[%p], redirect init failed, url: %s\n", self, redactUrlForLog(url).c_str());
        return -1;
    }
    {
        Fundus::CGuard guard(m_chnMutex);
        if (m_transport_info.transchn)
            m_transport_info.transchn->setExceptionCallback(Corsa::ChannelExceptionProc());
    }
    long owner = 0;
    IHlsClient::StatusProc status;
    {
        Fundus::CGuard guard(m_ownerMutex);
        owner = m_ownerId;
        status = m_statusProc;
    }
    if (init(url.c_str(), owner, status, nullptr) < 0) {
        FLUMEN_LOG(logError, "[%p], redirect init failed, url: %s\n", self, redactUrlForLog(url).c_str());
        return -1;
    }
    return 0;
}

// Tells a harmless end of the connection from a broken one. After a harmless end it reconnects
// only if requests are waiting; otherwise m_connectionLost makes the next sendRequest do it.
void CHlsClientSessionImpl::on_exception(int code)
{
    Fundus::CGuard gate(m_gateMutex);
    if (!gateOpen())
        return;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state == stateClosed)
            return;
    }
    // A server may end the connection after a whole reply (HTTP/1.0, or
    // "Connection: close"); the next request then opens a new one. An end
    // inside a body, or before the connection carried any reply, fails.
    if (m_bodyKind == bodyNone && m_repliesOnConnection > 0) {
        // No further reply comes on this connection to trigger the flush, so the last segment is
        // completed here.
        flushSegment();
        bool first = false;
        {
            Fundus::CGuard guard(m_chnMutex);
            first = !m_connectionLost;
            m_connectionLost = true;
        }
        if (!first)
            return; // a connection is being made again already
        {
            FLUMEN_LOG(logInfo, "[%p], connection ended after a whole reply, code: %d\n", static_cast<void*>(this),
                       code);
            // Requests that went out on it are asked again, in order, on a new one.
            bool waiting = false;
            {
                Fundus::CGuard guard(m_requestMutex);
                waiting = !m_unanswered.empty();
            }
            bool again = false;
            if (waiting) {
                Fundus::CGuard guard(m_chnMutex);
                // sendRequest may have started the new connection in the meantime; the flag leaves
                // the job to whichever came first.
                again = !m_reconnecting;
                m_reconnecting = true;
            }
            HlsClientUrl current;
            {
                Fundus::CGuard guard(m_stateMutex);
                current = m_transport_info.target;
            }
            if (again && connectTo(sessionUrl(), current) < 0)
                notifyOwner(HlsClientMessage::failed);
            return;
        }
    }
    FLUMEN_LOG(logWarn, "[%p], on_excepetion, exceptionCode: %d, url: %s\n", static_cast<void*>(this), code,
               redactUrlForLog(sessionUrl()).c_str());
    notifyOwner(HlsClientMessage::failed);
}

// Handles the end of a reply's body as the separator sees it, which can be before on_response has
// handled the head.
void CHlsClientSessionImpl::onSepEvent(int event, int)
{
    Fundus::CGuard gate(m_gateMutex);
    if (!gateOpen() || event != HttpSeparatorEvent::bodyEnd)
        return;
    FLUMEN_LOG(logInfo, "[%p], recv slice data finish\n", static_cast<void*>(this));
    const int kind = m_bodyKind;
    m_bodyKind = bodyNone;
    if (kind == bodyNone)
        m_earlyBodyEnd = true; // its head is still on the way
    else
        bodyEnded(kind);
}

// Only a segment's end settles its request. The body of a refused or redirected reply was dealt
// with when its head came.
void CHlsClientSessionImpl::bodyEnded(int kind)
{
    if (kind != bodySegment)
        return;
    // The flush waits for the next reply or the end of the connection, since the segment's last
    // frame may not be complete yet.
    m_segmentEnded = true;
    cheackResponse();
}

// The periodic tick that drives playback: it reports a silent server, and once the current segment
// has nearly played out it requests the next one, or the playlist when none is queued.
void CHlsClientSessionImpl::keepAliveTimeout()
{
    void* self = static_cast<void*>(this);
    const uint64_t now = nowMs();
    const uint64_t last = m_keepAliveInfo.request_ts.load();
    // A clock set back would make the unsigned difference huge and look like a time-out; it counts
    // as no silence instead.
    const uint64_t idle = now > last ? now - last : 0;
    if (idle > static_cast<uint64_t>(m_keepAliveInfo.timeout) * 1000u) {
        FLUMEN_LOG(logError, "[%p], Message alive timeout, now: %llu, m_keepAliveInfo.request_ts:%llu\n", self,
                   static_cast<unsigned long long>(now), static_cast<unsigned long long>(last));
        notifyOwner(HlsClientMessage::failed);
    }
    {
        // One request at a time: a server that stopped answering is not
        // sent more, and its silence runs into the time-out above.
        Fundus::CGuard guard(m_requestMutex);
        if (!m_unanswered.empty())
            return;
    }
    std::string next;
    {
        Fundus::CGuard guard(m_playlist.mutex);
        // For a 10-second segment the wait is 10000 ms less requestLeadMs. A segment no longer
        // than the lead gives 0, which keeps the subtraction from wrapping.
        const uint64_t wait = m_duration * 1000u > requestLeadMs ? m_duration * 1000u - requestLeadMs : 0;
        if (idle < wait)
            return;
        if (!m_playlist.segments.empty()) {
            const M3u8Segment& taken = m_playlist.segments.front();
            next = taken.url;
            m_duration = static_cast<uint64_t>(taken.duration);
            m_playlist.segments.pop_front();
            ++m_playlist.sequence;
        } else {
            // Nothing is queued, so the playlist is loaded again; dealPlayList then requests the
            // first new segment itself.
            next = m_url;
        }
    }
    if (sendRequest(next) < 0) {
        FLUMEN_LOG(logError, "[%p], sendRequest failed, url: %s\n", self, redactUrlForLog(next).c_str());
        notifyOwner(HlsClientMessage::failed);
    }
}

// Needs the media session and so fails before init has created it.
int CHlsClientSessionImpl::attachDataProc(int media, const IHlsClient::FrameProc& proc)
{
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], invalid mediasession\n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_dataMutex);
        // Stored before attach, so that the first frame already finds the host's procedure.
        m_dataProc = proc;
    }
    // close uses this index to detach the same media.
    m_mediaIndex.store(media);
    return m_mediaSession->attach(media, Corsa::MediaFrameProc(&CHlsClientSessionImpl::frameProc, this));
}

void CHlsClientSessionImpl::frameProc(int media, Corsa::CMediaFrame& frame)
{
    // Held while the host's procedure runs; close takes the same mutex and so waits for a frame in
    // progress on another thread.
    Fundus::CGuard guard(m_dataMutex);
    if (m_dataProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid data proc\n", static_cast<void*>(this));
        return;
    }
    m_dataProc(media, frame);
}

// Stops the sources of new work but frees neither the engine nor its channel, since callbacks may
// still be running. The rest follows through msgClosed, handle_message and handle_close.
int CHlsClientSessionImpl::close()
{
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_transport_info.sock && m_transport_info.sock->IsValid()) {
            RemoveSock(m_transport_info.sock);
            m_transport_info.sock->Close();
        }
        m_transport_info.sock.reset();
    }
    {
        Fundus::CGuard guard(m_chnMutex);
        if (m_transport_info.transchn)
            m_transport_info.transchn->stop();
    }
    if (m_mediaSession) {
        const int media = m_mediaIndex.load();
        if (media >= 0)
            m_mediaSession->detach(media);
        Corsa::MediaStopInfoRequest stop;
        stop.track = -1;
        m_mediaSession->stopMedia(stop);
    }
    {
        // Once close returns the host's procedure is not called again.
        Fundus::CGuard guard(m_dataMutex);
        m_dataProc = IHlsClient::FrameProc();
    }
    {
        Fundus::CGuard guard(m_ownerMutex);
        m_ownerId = 0;
        m_statusProc = IHlsClient::StatusProc();
    }
    CSessionAliveTimer* timer = nullptr;
    {
        // dealPlayList creates the timer under this mutex and only while the state is not closed,
        // so the pointer is not taken while it is being set.
        Fundus::CGuard guard(m_stateMutex);
        timer = m_keepAliveInfo.timer;
        m_keepAliveInfo.timer = nullptr;
    }
    m_closeTally.closing(timer);
    Notify(GetID(), msgClosed, 0);
    return 0;
}

int CHlsClientSessionImpl::handle_message(long fromId, unsigned int msg, long)
{
    if (msg != msgClosed)
        return 0;
    // Our own message and the timer's id are matched in the tally; Close runs only once it reports
    // that all have arrived.
    if (m_closeTally.arrived(fromId, GetID(), m_keepAliveInfo.timerId, this))
        Close();
    return 0;
}

// The last step of the teardown. The order matters: shut the gate, take the media session off the
// channel, destroy the channel, then free the engine.
int CHlsClientSessionImpl::handle_close(Tessel::CNetHandler*)
{
    {
        // Waits for a channel callback running on another reactor thread.
        Fundus::CGuard gate(m_gateMutex);
        // The guard's block ends before delete this, because the mutex is a member and must not be
        // unlocked after it is gone.
        m_gateOpen = false;
    }
    if (m_mediaSession)
        m_mediaSession->setTransport(nullptr);
    Corsa::CTransportChannelInterleave* channel = nullptr;
    {
        Fundus::CGuard guard(m_chnMutex);
        channel = m_transport_info.transchn;
        // Cleared under the lock, so sendCommand finds no channel from here on and returns -1.
        m_transport_info.transchn = nullptr;
        m_separator = nullptr;
    }
    if (channel) {
        // Callbacks are removed before the channel goes, so that it cannot call into an engine
        // about to be deleted.
        channel->detachCallbacks();
        channel->destroy();
    }
    // No member may be touched after this; the destructor releases the media session and the state
    // machine.
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
