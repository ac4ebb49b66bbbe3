/*
 * Answers HTTP signalling requests that set up a WebRTC session, one session object per accepted
 * connection, under a shared list that limits how many are open. Received bytes pass from
 * handle_input through the framer in onBytes to handleRequest, and a POST is checked,
 * authenticated and turned into an RTC session by on_process_post. The reply to a successful setup
 * is not sent there: the RTC session reports its local SDP through on_event_proc, which queues an
 * event that handle_message later sends as JSON. Two endings are kept apart: dropConnection gives
 * up the socket and may leave a running RTC session alive, while close ends both. The object
 * deletes itself in handle_close, after leaving the list.
 */
#include "WebRtc/Server/Signalling/RtcSigSvrSession.h"

#include "AuthCenter/AuthModule.h"
#include "Config/JsonRead.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"
#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/IStreamUrlService.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Tessel/SockStream.h"
#include "Util/LogRedact.h"
#include "WebRtc/Protocol/Utils/RtcHelpers.h"
#include "WebRtc/Server/RtcSvr.h"
#include "WebRtc/Server/RtcSvrSession.h"
#include "WebRtc/Server/Signalling/SigStreamUrl.h"

#include <json/writer.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>

namespace Ostrel::Flumen {

namespace {

// Messages to the session itself.
constexpr unsigned msgRtcEvent = 1;

constexpr size_t readChunk = 16384;
constexpr long idleCheckUs = 1000 * 1000;

// The CORS lines of a request: a preflight's answer, or those every other
// reply to it carries (the login challenge readable to the page).
std::string corsLinesOf(const SigHttpRequest& request, const CCorsPolicy& cors)
{
    // A header that does not parse gives an empty origin, so the CORS policy still decides what
    // lines, if any, the reply gets.
    CHttpMsgParser parser;
    const std::string origin = parser.parse(request.header) == 0 ? parser.head().origin : std::string();
    return request.kind == SigRequestKind::options ? cors.preflightHeaders(origin, "POST, OPTIONS")
                                                   : cors.replyHeaders(origin);
}

const char* statusLine(int status)
{
    // A status without a case here goes out as 500, so a new code needs its own line or the peer
    // sees a server error.
    switch (status) {
    case httpStatusOk: return "HTTP/1.1 200 OK\r\n";
    case httpStatusBadRequest: return "HTTP/1.1 400 Bad Request\r\n";
    case httpStatusUnauthorized: return "HTTP/1.1 401 Unauthorized\r\n";
    case httpStatusForbidden: return "HTTP/1.1 403 Forbidden\r\n";
    case httpStatusPayloadTooLarge: return "HTTP/1.1 413 Request Entity Too Large\r\n";
    default: return "HTTP/1.1 500 Internal Server Error\r\n";
    }
}

std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write everything on one line without padding, as in
    // {"sessionid":"ab:cd"}.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool containsNoCase(const std::string& text, const char* part)
{
    size_t n = std::strlen(part);
    // Writing the bound as i + n <= size avoids the unsigned wrap that size - n would have for a
    // text shorter than the part; such a text never enters the loop and gives false.
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, part, n) == 0) return true;
    return false;
}

// Request texts reach the log only masked, and only at debug level.
std::string forLog(const std::string& text)
{
    // Starts from the SDP masking options and adds the masking of an Authorization value inside
    // the text, because request headers go through here as well as bodies.
    LogRedactOptions options = rtcSdpLogOptions();
    options.maskInlineAuthorization = true;
    return redactForLog(text, options);
}

} // namespace

// Admits a session or refuses it with false. At a limit, the oldest connection that has not yet
// sent a request is closed to make room, so connections already in use are never the ones
// sacrificed; if none is waiting, the newcomer is refused. Counting, choosing and inserting happen
// under one lock, so two simultaneous accepts cannot both take the last place.
bool CSigSessionList::add(CRtcSigSvrSession* session, const SigSvrSettings& settings)
{
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    // Closed sessions stay listed until their handler ends: not counted.
    auto oldestWaiting = [&](const std::string* address) {
        // A null address means any address. The strict comparison keeps the earlier listed session
        // when two were accepted in the same millisecond.
        CRtcSigSvrSession* oldest = nullptr;
        for (CRtcSigSvrSession* s : m_sessions)
            if (!s->closed() && s->awaitingFirstRequest() && (!address || s->remoteIp() == *address) &&
                (!oldest || s->acceptedMs() < oldest->acceptedMs()))
                oldest = s;
        return oldest;
    };
    size_t open = 0;
    size_t waitingFromAddress = 0;
    for (CRtcSigSvrSession* s : m_sessions) {
        if (s->closed()) continue;
        ++open;
        if (s->awaitingFirstRequest() && !session->remoteIp().empty() && s->remoteIp() == session->remoteIp())
            ++waitingFromAddress;
    }
    CRtcSigSvrSession* victim = nullptr;
    // The address limit is tested first, and one eviction serves both limits: with maxSessions 100
    // and 100 open, closing one waiting session and adding this one leaves 100. The two settings
    // treat zero differently: maxSessions 0 turns that limit off, while maxPendingPerAddress 0
    // refuses a newcomer with a known address, since 0 >= 0 holds and no session of that address
    // is waiting. A session whose address is unknown skips the address limit.
    if (!session->remoteIp().empty() && waitingFromAddress >= static_cast<size_t>(std::max(0, settings.maxPendingPerAddress))) {
        victim = oldestWaiting(&session->remoteIp());
        if (!victim) return false;
    } else if (settings.maxSessions > 0 && open >= static_cast<size_t>(settings.maxSessions)) {
        victim = oldestWaiting(nullptr);
        if (!victim) return false;
    }
    if (victim) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], signalling connection [%p] still without a request makes room\n",
                           static_cast<void*>(this), static_cast<void*>(victim));
        // The victim is closed but not erased here; it leaves the list through remove when its
        // handler ends, and until then the closed() tests above pass over it.
        victim->close();
    }
    m_sessions.push_back(session);
    return true;
}

// Called from handle_close for any session that has a list, including one that add refused, so not
// finding it is normal and does nothing.
void CSigSessionList::remove(CRtcSigSvrSession* session)
{
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it != m_sessions.end()) {
        FLUMEN_LOG(logInfo, "[%p], erase [%p] from webrtc signalling sessions\n", static_cast<void*>(this),
                   static_cast<void*>(session));
        m_sessions.erase(it);
    }
}

void CSigSessionList::closeAll()
{
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    // Holding the mutex over the loop keeps the sessions alive: handle_close has to get through
    // remove, which takes the same mutex, before it deletes the object. The list is not emptied
    // here; each session takes itself out later.
    for (CRtcSigSvrSession* s : m_sessions) s->close();
}

size_t CSigSessionList::size()
{
    std::lock_guard<Fundus::CMutex> g(m_mutex);
    // Includes sessions that are closed but whose handler has not ended, unlike the count that add
    // compares with maxSessions.
    return m_sessions.size();
}

// Records what later decisions rest on: the accept time for the first-request deadline, the ICE
// mode for the Connection header, and both addresses of the socket. An address that cannot be read
// stays empty, which add and on_process_post test for.
CRtcSigSvrSession::CRtcSigSvrSession(Memory::TSharedPtr<Tessel::CSock> sock, std::shared_ptr<CSigSessionList> list,
                                     const SigSvrSettings& settings)
    : m_list(std::move(list)), m_settings(settings), m_sock(std::move(sock)), m_framer(settings.maxBody)
{
    m_acceptedMs = Fundus::CTime::getCurrentMilliSecond();
    CRtcSvr::instance().getConfig(RtcSvrConfigId::iceMode, &m_iceMode);
    if (m_sock) {
        Tessel::CSockAddrStorage addr;
        char text[64] = {};
        if (m_sock->GetRemoteAddr(addr) == 0 && addr.GetIpStr(text, sizeof text)) m_remoteIp = text;
        if (m_sock->GetLocalAddr(addr) == 0 && addr.GetIpStr(text, sizeof text)) m_localIp = text;
    }
    FLUMEN_LOG(logInfo, "[%p], create a signalling svr session\n", static_cast<void*>(this));
}

CRtcSigSvrSession::~CRtcSigSvrSession()
{
    // The auth module is released here and not in close(), so it lives as long as the object even
    // when the socket is already gone.
    if (m_auth) m_auth->destroy();
    FLUMEN_LOG(logInfo, "[%p], destroy signalling svr session\n", static_cast<void*>(this));
}

// Arms the idle timer, registers the socket and then handles bytes the caller already has as the
// beginning of the stream, so a request that arrived with them is answered without waiting for
// more input. Any failure closes the whole session and returns -1.
int CRtcSigSvrSession::start(const char* bytes, int count)
{
    m_lastActivityMs = Fundus::CTime::getCurrentMilliSecond();
    m_idleTimer = SetTimer(idleCheckUs);
    if (!m_sock || RegisterSock(m_sock, MASK_READ | MASK_EXCEPTION) < 0) {
        close();
        return -1;
    }
    if (bytes && count > 0 && onBytes(bytes, static_cast<size_t>(count)) < 0) {
        close();
        return -1;
    }
    return 0;
}

int CRtcSigSvrSession::close()
{
    // The atomic exchange lets exactly one caller through, since close is reached from the list as
    // well as from the session's own handlers. Later calls return 0 without touching anything.
    if (m_closed.exchange(true)) return 0;
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        std::lock_guard<Fundus::CMutex> g(m_sockMutex);
        // The pointer is taken out under the lock and the socket closed outside it. A send or read
        // already under way holds its own shared pointer, so the socket object outlives that call.
        sock = std::exchange(m_sock, nullptr);
    }
    if (sock) {
        RemoveSock(sock);
        sock->Close();
    }
    // The member is cleared before destroy() is called, so no code reached from it can find or
    // destroy the RTC session a second time.
    IRtcSession* rtc = std::exchange(m_rtc, nullptr);
    if (rtc) rtc->destroy();
    FLUMEN_LOG(logInfo, "[%p], close signalling session[%p]\n", static_cast<void*>(this), static_cast<void*>(this));
    Close();
    return 0;
}

// The last call on the object: it leaves the list, destroys an RTC session that close() has not
// already taken, and deletes itself. Nothing may use the session once this returns.
int CRtcSigSvrSession::handle_close(Tessel::CNetHandler*)
{
    // Out of the list before it goes: a stop never reaches a deleted session.
    if (m_list) m_list->remove(this);
    if (!m_closed) {
        m_closed = true;
        if (m_rtc) m_rtc->destroy();
        m_rtc = nullptr;
    }
    delete this;
    return 0;
}

// Gives up the socket without necessarily ending the session: once an RTC session is set up, it
// goes on and only its signalling stops. Calling it again is harmless, because the socket pointer
// is already null. Callers must allow for the session being closed afterwards.
void CRtcSigSvrSession::dropConnection()
{
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        std::lock_guard<Fundus::CMutex> g(m_sockMutex);
        sock = std::exchange(m_sock, nullptr);
    }
    if (sock) {
        RemoveSock(sock);
        sock->Close();
    }
    m_connectionGone = true;
    // Without an RTC session nothing is left to wait for.
    if (!m_rtc || !m_initialised) close();
}

int CRtcSigSvrSession::handle_exception(int fd)
{
    FLUMEN_LOG(logDebug, "[%p], signalling session exception, fd[%d], close session.\n", static_cast<void*>(this), fd);
    dropConnection();
    return -1;
}

int CRtcSigSvrSession::handle_input(int)
{
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        std::lock_guard<Fundus::CMutex> g(m_sockMutex);
        // The local shared pointer keeps the socket alive for the whole read loop, even if another
        // call takes m_sock away meanwhile.
        sock = m_sock;
    }
    auto* stream = dynamic_cast<Tessel::CSockStream*>(sock.get());
    if (!stream) {
        FLUMEN_LOG(logError, "[%p], sock invalid, session will destroy\n", static_cast<void*>(this));
        close();
        return -1;
    }
    char buf[readChunk];
    // One call reads at most 8 * 16384 = 131072 bytes, which bounds how long a busy peer holds the
    // thread. m_closed is tested on each turn because a request handled in onBytes can end the
    // session.
    for (int i = 0; i < 8 && !m_closed; ++i) {
        int n = stream->Recv(buf, sizeof buf);
        if (n == 0) return 0;
        if (n < 0) {
            FLUMEN_LOG(logDebug, "[%p], connection ended, ret[%d].\n", static_cast<void*>(this), n);
            dropConnection();
            return -1;
        }
        // Any received bytes count as activity for the idle check, but they do not move the
        // first-request deadline, which runs from m_acceptedMs.
        m_lastActivityMs = Fundus::CTime::getCurrentMilliSecond();
        if (onBytes(buf, static_cast<size_t>(n)) < 0) {
            dropConnection();
            return -1;
        }
    }
    return 0;
}

// Feeds the framer and handles the complete requests it yields. One read may hold part of a
// request, which waits in the framer for more bytes, or several, which are taken one after another
// through next(). Returns -1 when the connection must go, and 0 both when more input is needed and
// when the session was closed by a request.
int CRtcSigSvrSession::onBytes(const char* data, size_t n)
{
    int r = m_framer.feed(data, n);
    while (true) {
        if (r == SigFrameResult::more) return 0;
        if (r == SigFrameResult::bad || r == SigFrameResult::tooLarge) {
            FLUMEN_LOG_LIMITED(logWarn, "[%p], parse http msg failed, session will destroy\n",
                               static_cast<void*>(this));
            sendStatus(r == SigFrameResult::bad ? httpStatusBadRequest : httpStatusPayloadTooLarge, "close");
            return -1;
        }
        SigHttpRequest request = m_framer.request();
        if (handleRequest(request) < 0) return -1;
        // A request may have closed the session, for instance one with "close": true; whatever the
        // framer still holds is then left unhandled.
        if (m_closed) return 0;
        r = m_framer.next();
    }
}

int CRtcSigSvrSession::handleRequest(const SigHttpRequest& request)
{
    // Set for a preflight too, so an OPTIONS request already meets the first-request deadline in
    // handle_timeout.
    m_firstRequestSeen = true;
    FLUMEN_LOG(logDebug, "[%p], request:\n%s%s\n", static_cast<void*>(this), forLog(request.header).c_str(),
               forLog(request.body).c_str());
    // Must come before any reply to this request: sendStatus adds these lines to whatever it
    // sends, and so do the events answered later from dispatchEvent.
    m_corsLines = corsLinesOf(request, m_settings.cors);
    if (request.kind == SigRequestKind::options) {
        std::string reply = std::string("HTTP/1.1 200 OK\r\n") + m_corsLines +
                            "Connection: keep-alive\r\nContent-Length: 0\r\nServer: Corsa/3.0\r\n\r\n";
        if (send(reply) < 1) {
            FLUMEN_LOG(logError, "[%p], process options failed, session will destroy\n", static_cast<void*>(this));
            return -1;
        }
        return 0;
    }
    if (on_process_post(request) < 0) {
        FLUMEN_LOG(logError, "[%p], process post failed, session will destroy\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Offer mode needs the connection kept, because the peer's SDP answer comes in a later POST that
// must reach this same object; full ICE keeps it as well. What remains, an answer session without
// full ICE, gives "close". With status 200 that is only a header: sendStatus drops the connection
// itself just for error statuses.
std::string CRtcSigSvrSession::connection_value() const
{
    return m_iceMode == RtcIceMode::full || m_mode == RtcSessionMode::offer ? "keep-alive" : "close";
}

// Writes the whole text or fails; callers take any result below 1 as failure. A missing socket
// gives -1, so a reply after dropConnection is refused here and not written anywhere.
int CRtcSigSvrSession::send(const std::string& text)
{
    Memory::TSharedPtr<Tessel::CSock> sock;
    {
        std::lock_guard<Fundus::CMutex> g(m_sockMutex);
        sock = m_sock;
    }
    auto* stream = dynamic_cast<Tessel::CSockStream*>(sock.get());
    if (!stream) {
        FLUMEN_LOG(logDebug, "[%p], sock object invalid\n", static_cast<void*>(this));
        return -1;
    }
    // Replies are small; a bounded wait covers a full send buffer.
    int n = stream->Send_n(text.data(), text.size(), 2000 * 1000);
    if (n < 1) FLUMEN_LOG(logWarn, "[%p], send http msg failed\n", static_cast<void*>(this));
    return n;
}

int CRtcSigSvrSession::sendStatus(int status, const std::string& connection, const std::string& extraHeaders,
                                  const std::string& body)
{
    // Content-Length is counted in bytes of the finished body: {"sessionid":"ab:cd"} gives 21. The
    // Content-Type line is left out when there is no body.
    std::string reply = std::string(statusLine(status)) + m_corsLines + extraHeaders + "Connection: " + connection +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!body.empty()) reply += "Content-Type: application/json\r\n";
    reply += "Server: Corsa/3.0\r\n\r\n" + body;
    if (send(reply) < 1) return -1;
    // An error that says it closes does so now, not when the idle check
    // finds the connection; an RTC session it set up goes on without it.
    if (status >= httpStatusBadRequest && connection == "close") dropConnection();
    return 0;
}

int CRtcSigSvrSession::sendJson(int status, const std::string& connection, const Json::Value& body)
{
    return sendStatus(status, connection, std::string(), compactJson(body));
}

int CRtcSigSvrSession::sendEmptyResponse(int status, const std::string& connection, const char* reason)
{
    Json::Value body(Json::objectValue);
    // Empty until dispatchEvent has sent the local SDP, as the id is made there; replies to
    // refused setup requests therefore carry an empty id.
    body["sessionid"] = m_sessionId;
    if (reason) body["reason"] = reason;
    return sendJson(status, connection, body);
}

// Returns 0 when the request may go on, 1 when a refusal or challenge has been sent and the
// request is finished, and -1 when that reply could not be sent. on_process_post turns 1 into 0,
// so a refused login alone does not count as a failed connection.
int CRtcSigSvrSession::authenticate(const SigHttpRequest& request, const std::string& streamUrl, bool wantsTalk)
{
    if (m_settings.authType == Corsa::authTypeNone) return 0;
    // A stream token stands for the monitor right of its channel; talk needs a login.
    if (!wantsTalk && streamUrl.find(";token=") != std::string::npos && request.authorization.empty()) {
        auto service = Component::createComponentObject<IStreamUrlService>(nullptr, Component::ClassID::local);
        // verifyUrl gets a copy, as streamUrl is const here. If the component cannot be created,
        // the token is refused like a wrong one.
        std::string url = streamUrl;
        if (service && service->verifyUrl(url)) return 0;
        FLUMEN_LOG_LIMITED(logWarn, "[%p], stream token refused\n", static_cast<void*>(this));
        return sendStatus(httpStatusUnauthorized, "keep-alive") < 0 ? -1 : 1;
    }
    // Without a stream yet (a client asking for the challenge with an empty
    // body) the challenge is all there is to say.
    const bool challengeOnly = streamUrl.empty();
    // Without a stream URL there is no channel to read, so 0 is passed on for the challenge; a URL
    // that yields a negative channel is refused before an auth module is made.
    int channel = challengeOnly ? 0 : channelOfStreamUrl(streamUrl);
    if (channel < 0) {
        FLUMEN_LOG(logWarn, "[%p], no channel in stream url\n", static_cast<void*>(this));
        return sendStatus(httpStatusForbidden, "close") < 0 ? -1 : 1;
    }
    // The connection keeps one module: its challenge's nonce is the one
    // check's, answered once (or with a growing nc), by this address only.
    if (!m_auth)
        m_auth = CAuthModule::create(static_cast<uint32_t>(m_settings.authType), CAuthModule::accountGeneral, nullptr);
    if (!m_auth)
        return sendStatus(httpStatusForbidden, "close") < 0 ? -1 : 1;
    // Channel, address and request header are set anew for each request, since the module is kept
    // for the connection and would otherwise still hold those of the previous request.
    m_auth->setOption(1, CAuthModule::urlLive, channel, m_remoteIp.c_str());
    m_auth->setRequest(request.header.c_str(), static_cast<int>(request.header.size()));
    std::string lines;
    const std::string& credentials = request.authorization;
    const bool digest = containsNoCase(credentials, "Digest");
    const bool basic = containsNoCase(credentials, "Basic");
    // An answer is checked before any challenge is made: a client that
    // answers on a new connection would otherwise leave a nonce nobody
    // answers in the store with every login.
    if (credentials.empty() || (!digest && !basic) || challengeOnly) {
        const int r = challengeHeaderLines(*m_auth, lines);
        if (r < 0)
            return sendStatus(httpStatusForbidden, "close") < 0 ? -1 : 1;
        if (r == 0) return 0;
        return sendStatus(httpStatusUnauthorized, "keep-alive", lines) < 0 ? -1 : 1;
    }
    std::string detail = credentials;
    // A Digest response is hashed over the request method, which the Authorization header does not
    // carry, so it is added for the check. Preflights never get this far.
    if (digest) detail += ", Method=\"POST\"";
    const int verdict = m_auth->challenge(detail, m_remoteIp);
    switch (verdict) {
    case authOk: return 0;
    case authNoVoiceRight:
        // The missing right concerns voice only, so a viewing session goes on as after a full
        // login, while a talk session gets 403.
        if (!wantsTalk) return 0;
        FLUMEN_LOG(logWarn, "[%p], no voice right for a talk session\n", static_cast<void*>(this));
        return sendStatus(httpStatusForbidden, "close") < 0 ? -1 : 1;
    case authRefused:
        FLUMEN_LOG(logWarn, "[%p], check auth fail!\n", static_cast<void*>(this));
        // A new challenge: a nonce past use (stale) gives way to another.
        if (challengeHeaderLines(*m_auth, lines) < 0) lines.clear();
        return sendStatus(httpStatusUnauthorized, "keep-alive", lines) < 0 ? -1 : 1;
    default: FLUMEN_LOG_LIMITED(logWarn, "[%p], login refused\n", static_cast<void*>(this)); break;
    }
    return sendStatus(httpStatusForbidden, "close") < 0 ? -1 : 1;
}

// Takes one POST through two stages. Before setup it expects a streamurl, checks the login and
// starts the RTC session; after setup it accepts candidates, a close or the remote SDP, all under
// the session id. Returning -1 makes the caller drop the connection; a refusal whose reply was
// sent returns 0.
int CRtcSigSvrSession::on_process_post(const SigHttpRequest& request)
{
    // A request we cannot take as it stands is the peer's fault (400, with
    // why); 500 stays for our own failures.
    auto refuse = [this](const char* reason, const std::string& connection) {
        return sendEmptyResponse(httpStatusBadRequest, connection, reason);
    };
    Json::Value json;
    // The larger of the two byte limits is used, so a body the framer let through under maxBody is
    // not then refused by the JSON reader for its size. The depth limit stays that of peer JSON.
    const JsonRead::JsonLimits limits{std::max(m_settings.maxBody, JsonRead::peerJsonLimits.maxBytes),
                                      JsonRead::peerJsonLimits.maxDepth};
    if (request.body.empty() || !JsonRead::parseText(request.body, json, nullptr, limits) || !json.isObject()) {
        FLUMEN_LOG(logWarn, "[%p], parse http json content failed\n", static_cast<void*>(this));
        // A first POST without a login learns how to log in before anything else.
        if (!m_initialised && request.authorization.empty() && m_settings.authType != Corsa::authTypeNone) {
            int verdict = authenticate(request, std::string(), false);
            return verdict < 0 ? -1 : 0;
        }
        return refuse("body is not a JSON object", "close");
    }
    if (!json.isMember("sdp") && !json.isMember("mediatype")) {
        FLUMEN_LOG(logWarn, "[%p], parser mediainfo failed\n", static_cast<void*>(this));
        return refuse("neither sdp nor mediatype", "close");
    }
    // Some text still holds the four characters \r\n after JSON decoding, because it was escaped
    // twice; these become real line breaks, which SDP lines need. A value that is not a string
    // counts as empty.
    std::string sdp = json["sdp"].isString() ? replaceAllString(json["sdp"].asString(), "\\r\\n", "\r\n") : "";
    std::string mediaType = json["mediatype"].isString() ? json["mediatype"].asString() : "";
    if (request.path.empty()) {
        FLUMEN_LOG(logWarn, "[%p], unsupported signalling, session destroyed\n", static_cast<void*>(this));
        return refuse("unknown signalling path", "close");
    }
    if (m_initialised) {
        // The id is the one dispatchEvent sent with the local SDP, so a request must name the
        // session this connection set up. The check comes before any of the actions below.
        if (!json["sessionid"].isString() || json["sessionid"].asString() != m_sessionId) {
            FLUMEN_LOG(logInfo, "[%p], session[%p] mismatch session id.\n", static_cast<void*>(this),
                       static_cast<void*>(m_rtc));
            return refuse("sessionid does not match", "close");
        }
        if (json.isMember("candidate") && m_rtc) {
            m_rtc->setParam(json);
            return 0;
        }
        if (json.isMember("close")) {
            // The reply goes first, because close() takes the socket away. A value other than true
            // is acknowledged but leaves the session running.
            if (sendEmptyResponse(httpStatusOk, "close") < 0)
                return -1;
            if (json["close"].isBool() && json["close"].asBool()) close();
            return 0;
        }
        if (json.isMember("sdp") && m_rtc && m_remoteSdpTaken) {
            // One remote SDP per session: another would replace the
            // fingerprint (and credentials) the handshake under way is held
            // to. Refused alone; the session set up goes on.
            FLUMEN_LOG(logWarn, "[%p], another remote sdp refused\n", static_cast<void*>(this));
            return refuse("sdp already taken", connection_value());
        }
        if (json.isMember("sdp") && m_rtc) {
            // The answer to our offer is held to what an offer is: one that
            // cannot work is refused with its reason, and its session ends.
            std::string fault = m_mode == RtcSessionMode::offer ? CRtcSvrSession::answerFault(sdp) : std::string();
            if (fault.empty() && !m_rtc->setRemoteSdp(sdp)) fault = "sdp refused";
            if (!fault.empty()) {
                FLUMEN_LOG_LIMITED(logWarn, "[%p], remote sdp refused: %s, session destroyed\n",
                                   static_cast<void*>(this), fault.c_str());
                refuse(fault.c_str(), "close");
                // Needed besides the refusal: with "close" that reply only drops the connection,
                // and an initialised RTC session would live on after it.
                close();
                return 0;
            }
            // Set only after the SDP was accepted; from then on the test above refuses a further
            // one.
            m_remoteSdpTaken = true;
            return sendEmptyResponse(httpStatusOk, connection_value());
        }
        if (!m_rtc) return sendEmptyResponse(httpStatusInternalError, connection_value());
        return refuse("nothing to do in this session", connection_value());
    }
    if (!json["streamurl"].isString()) {
        FLUMEN_LOG(logWarn, "[%p], http json content find key('streamurl') failed\n", static_cast<void*>(this));
        return refuse("no streamurl", "close");
    }
    std::vector<std::string> addresses;
    CRtcSvr::instance().getConfig(RtcSvrConfigId::iceListenAddrs, &addresses);
    // Must stay the last entry: the hint check below leaves the final element out whenever
    // m_localIp is set. With one configured address A and local address B the list is A, B; a
    // stream URL is matched against both, but a hint only against A.
    if (!m_localIp.empty()) addresses.push_back(m_localIp);
    SigStreamUrl url;
    int parsed = parseSigStreamUrl(json["streamurl"].asString(), addresses, url);
    if (parsed != SigUrlResult::ok) {
        FLUMEN_LOG(logWarn, "[%p], parser url failed, reason %d\n", static_cast<void*>(this), parsed);
        return refuse("streamurl not served here", "close");
    }
    // The path decides who offers: on a passive path this side makes the SDP offer and mediatype
    // describes the media, otherwise the peer's body brings the offer. Talk is recognised from the
    // path, or from mediatype on a passive path, and makes authenticate demand a login with the
    // voice right.
    const bool passive = sigIsPassivePath(request.path);
    const bool wantsTalk = request.path.find("talk") != std::string::npos ||
                           (passive && mediaType.find("talk") != std::string::npos);
    // Comes after the URL is parsed, since the right is checked for the channel in it, and before
    // anything is created for the request.
    int verdict = authenticate(request, url.streamUrl, wantsTalk);
    if (verdict != 0) return verdict < 0 ? -1 : 0;
    m_mode = passive ? RtcSessionMode::offer : RtcSessionMode::answer;
    // Local-address hints count only for our own addresses and ports.
    bool hintOk = !url.localIp.empty() && url.localPort >= m_settings.localPortMin &&
                  url.localPort <= m_settings.localPortMax && url.localPort >= 1 &&
                  std::find(addresses.begin(), addresses.end() - (m_localIp.empty() ? 0 : 1), url.localIp) !=
                      addresses.end() - (m_localIp.empty() ? 0 : 1);
    // An ignored hint does not fail the request; the session is started with an empty address and
    // port 0, and init_rtc_session then sets no local address.
    if (!url.localIp.empty() && !hintOk)
        FLUMEN_LOG(logInfo, "[%p], local address hint ignored\n", static_cast<void*>(this));
    if (m_mode == RtcSessionMode::answer) {
        // An offer that cannot work is refused with its reason, before a session is made for it.
        const std::string fault = CRtcSvrSession::offerFault(sdp);
        if (!fault.empty()) {
            FLUMEN_LOG_LIMITED(logWarn, "[%p], offer refused: %s\n", static_cast<void*>(this), fault.c_str());
            Json::Value body(Json::objectValue);
            body["sessionid"] = m_sessionId;
            body["reason"] = fault;
            return sendJson(httpStatusBadRequest, "close", body);
        }
    }
    // Tells the two kinds of failure apart: a reason set by init_rtc_session, such as "unknown
    // mediatype", becomes a 400 with that text, while null means the failure was on this side and
    // gives 500.
    const char* refused = nullptr;
    if (init_rtc_session(url.streamUrl, sdp, mediaType, hintOk ? url.localIp : std::string(),
                         hintOk ? url.localPort : 0, refused) < 0) {
        FLUMEN_LOG(logWarn, "[%p], init rtc session failed.\n", static_cast<void*>(this));
        // Nothing of a failed start is kept: a later request starts afresh,
        // in its own mode, or it would reuse a session made for another.
        if (IRtcSession* rtc = std::exchange(m_rtc, nullptr)) rtc->destroy();
        if (refused) return refuse(refused, "close");
        return sendEmptyResponse(httpStatusInternalError, "close");
    }
    // From here on, later POSTs go to the session branch above and losing the connection no longer
    // ends the RTC session. No reply is sent at this point; the 200 follows from dispatchEvent
    // when the local SDP is ready.
    m_initialised = true;
    return 0;
}

// Creates the RTC session and prepares it in a fixed order: parameters first, then init, then the
// peer's offer in answer mode. On -1 m_rtc may still be set, and the caller has to destroy it.
int CRtcSigSvrSession::init_rtc_session(const std::string& streamUrl, const std::string& sdp,
                                        const std::string& mediaType, const std::string& localIp, int localPort,
                                        const char*& refused)
{
    refused = nullptr;
    if (streamUrl.empty()) {
        refused = "no streamurl";
        return -1;
    }
    if (!m_rtc) m_rtc = CRtcSvrSession::create(streamUrl, m_mode);
    FLUMEN_LOG(logInfo, "[%p], init session mode[%d]\n", static_cast<void*>(this), m_mode);
    if (!m_rtc) {
        FLUMEN_LOG(logError, "[%p], m_rtc_session is null, init rtc session failed.\n", static_cast<void*>(this));
        return -1;
    }
    if (m_mode == RtcSessionMode::offer) {
        Json::Value p(Json::objectValue);
        // Directions are seen from this side: "video" only sends, "talk" exchanges audio and sets
        // no video at all, "videotalk" exchanges both. Any other value is refused, so a new media
        // type needs a branch here.
        if (mediaType == "video") {
            p["video"] = "sendonly";
            p["audio"] = "sendonly";
        } else if (mediaType == "talk") {
            p["audio"] = "sendrecv";
        } else if (mediaType == "videotalk") {
            p["video"] = "sendrecv";
            p["audio"] = "sendrecv";
        } else {
            FLUMEN_LOG(logWarn, "[%p], m_rtc_session init failed, invalid mediatype\n", static_cast<void*>(this));
            refused = "unknown mediatype";
            return -1;
        }
        m_rtc->setParam(p);
    }
    if (!localIp.empty() && localPort >= 1) {
        Json::Value p(Json::objectValue);
        p["localip"] = localIp;
        p["localport"] = localPort;
        m_rtc->setParam(p);
    }
    if (!m_rtc->init(IRtcSession::EventProc(&CRtcSigSvrSession::on_event_proc, this))) {
        FLUMEN_LOG(logWarn, "[%p], m_rtc_session init failed, destroyed\n", static_cast<void*>(this));
        return -1;
    }
    if (m_mode == RtcSessionMode::answer) {
        Corsa::CSdpParser parser;
        if (parser.attach(sdp.c_str()) < 0) {
            FLUMEN_LOG(logWarn, "[%p], attach sdp failed\n", static_cast<void*>(this));
            refused = "sdp unreadable";
            return -1;
        }
        // Becomes the second half of the session id. In offer mode the peer's SDP is not known yet
        // and this step is not run, so the id there ends with the colon.
        m_remoteUfrag = parser.getMediaAttrByIndex(0, "ice-ufrag");
        if (!m_rtc->setRemoteSdp(sdp)) {
            FLUMEN_LOG(logWarn, "[%p], m_rtc_session set remote sdp failed, destroyed\n", static_cast<void*>(this));
            refused = "sdp refused";
            return -1;
        }
        m_remoteSdpTaken = true;
    }
    FLUMEN_LOG(logInfo, "[%p], init session[%p] success\n", static_cast<void*>(this), static_cast<void*>(m_rtc));
    return 0;
}

// Receives events from the RTC session and only queues them. The data behind param is copied
// before returning, so it need not outlive the call. A local SDP event without data is ignored,
// while candidates without data are still queued and reported as an empty list.
void CRtcSigSvrSession::on_event_proc(int event, void* param)
{
    Event e;
    e.event = event;
    if (event == RtcSessionEvent::localSdpReady) {
        if (!param) return;
        e.sdp = static_cast<const char*>(param);
    } else if (event == RtcSessionEvent::iceCandidates) {
        if (param) e.candidates = *static_cast<const RtcIceCandidates*>(param);
    } else if (event != RtcSessionEvent::closeRequest) {
        FLUMEN_LOG(logDebug, "[%p], invalid msg[%d]\n", static_cast<void*>(this), event);
        return;
    }
    {
        std::lock_guard<Fundus::CMutex> g(m_eventMutex);
        // Bounds the queue for a session whose replies are slow to go out; at the limit the new
        // event is dropped and no notification is sent for it.
        if (m_events.size() >= maxQueuedEvents) return;
        m_events.push_back(std::move(e));
    }
    // Replies go out on the session's own thread.
    Notify(GetID(), msgRtcEvent, 0);
}

int CRtcSigSvrSession::handle_message(long, unsigned int msg, long)
{
    if (msg != msgRtcEvent) return 0;
    // One message empties the whole queue, so the messages of events already taken find nothing
    // and return. The lock covers just the removal, which lets on_event_proc add events while a
    // reply is being sent, and m_closed is tested again because an event may close the session.
    while (!m_closed) {
        Event e;
        {
            std::lock_guard<Fundus::CMutex> g(m_eventMutex);
            if (m_events.empty()) break;
            e = std::move(m_events.front());
            m_events.pop_front();
        }
        dispatchEvent(e);
    }
    return 0;
}

void CRtcSigSvrSession::dispatchEvent(const Event& e)
{
    // Comes before the test for a lost connection: an RTC session that outlived its connection
    // must still be able to end this object.
    if (e.event == RtcSessionEvent::closeRequest) {
        close();
        return;
    }
    if (m_connectionGone) return;
    Json::Value body(Json::objectValue);
    body["code"] = 0;
    if (e.event == RtcSessionEvent::localSdpReady) {
        Corsa::CSdpParser parser;
        if (parser.attach(e.sdp.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], compose http msg failed\n", static_cast<void*>(this));
            close();
            return;
        }
        // Joins the ICE user fragments of both sides: local "ab" and remote "cd" give "ab:cd".
        // Later POSTs are compared with this value, so it is set before the reply that tells the
        // peer.
        m_sessionId = parser.getMediaAttrByIndex(0, "ice-ufrag") + ":" + m_remoteUfrag;
        body["sdp"] = e.sdp;
        body["sessionid"] = m_sessionId;
    } else {
        body["sessionid"] = m_sessionId;
        body["sdpMid"] = e.candidates.sdpMid;
        body["sdpMLineIndex"] = e.candidates.sdpMLineIndex;
        body["candidatesize"] = static_cast<int>(e.candidates.candidates.size());
        if (!e.candidates.candidates.empty()) {
            // An object with numbered keys, not an array: two candidates give candidatesize 2 with
            // candidate1 and candidate2, counted from 1.
            Json::Value list(Json::objectValue);
            for (size_t i = 0; i < e.candidates.candidates.size(); ++i)
                list["candidate" + std::to_string(i + 1)] = e.candidates.candidates[i];
            body["candidate"] = list;
        }
    }
    if (sendJson(httpStatusOk, connection_value(), body) < 0) {
        FLUMEN_LOG(logWarn, "[%p], send http msg failed\n", static_cast<void*>(this));
        // Only the signalling connection is given up here; an initialised RTC session continues.
        dropConnection();
    }
}

int CRtcSigSvrSession::handle_timeout(long timerId)
{
    if (timerId != m_idleTimer || m_closed) return 0;
    uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    // The first request is due by a deadline from accept, whatever trickles in.
    if (!m_firstRequestSeen &&
        now - m_acceptedMs >= static_cast<uint64_t>(std::max(1, m_settings.firstRequestSeconds)) * 1000) {
        FLUMEN_LOG(logInfo, "[%p], no complete request by the deadline, closed\n", static_cast<void*>(this));
        close();
        return 0;
    }
    // A connection that never set up an RTC session does not stay forever.
    if (m_initialised && m_rtc) return 0;
    // Measured from the last received bytes, so a client that was sent a challenge has this long
    // to come back with its login on the same connection.
    if (now - m_lastActivityMs >= static_cast<uint64_t>(std::max(1, m_settings.idleTimeoutMs))) {
        FLUMEN_LOG(logInfo, "[%p], signalling session idle, closed\n", static_cast<void*>(this));
        close();
    }
    return 0;
}

} // namespace Ostrel::Flumen
