// The GET connection of the tunnel: the session cookie, the GET request
// and the server's answer head, gathered and checked before the POST
// connection is opened.
#include "Rtsp/Client/RtspOverHttpClientSession.h"
#include "Rtsp/Client/RtspOverHttpClientText.h"

#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspUrlParser.h"

#include "FlumenLog.h"

#include "Corsa/Random.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncStream.h"
#include "Utils/Base64.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

namespace {

constexpr long answerTimeoutUs = 10000000;
constexpr size_t cookieBytes = 16;

} // namespace

int CRtspOverHttpClientSession::initGet()
{
    void* self = static_cast<void*>(this);
    if (!getSock) {
        FLUMEN_LOG(logError, "[%p], getSock invalid !\n", self);
        return -1;
    }
    if (initCookie() < 0) {
        FLUMEN_LOG(logError, "[%p], init session cookie error!\n", self);
        return -1;
    }
    if (sendGetReq() < 0) {
        FLUMEN_LOG(logError, "[%p], send GET request error!\n", self);
        return -1;
    }
    if (getSock->IsValid() && RegisterSock(getSock, MASK_READ, answerTimeoutUs) < 0) {
        FLUMEN_LOG(logError, "[%p], register get socket READ_MASK error!\n", self);
        return -1;
    }
    return 0;
}

int CRtspOverHttpClientSession::initCookie()
{
    void* self = static_cast<void*>(this);
    if (!getSock) {
        FLUMEN_LOG(logError, "[%p], getSock invalid !\n", self);
        return -1;
    }
    // The cookie is all that ties the POST to the GET on the server: it
    // must not be guessable, so it comes from the system's generator.
    unsigned char random[cookieBytes];
    if (!Corsa::random_bytes(random, sizeof random)) {
        FLUMEN_LOG(logError, "[%p], no random bytes for the session cookie\n", self);
        return -1;
    }
    int length = Utils::base64EncodeLenEx(static_cast<int>(sizeof random));
    if (length <= 0 || length >= 256) {
        FLUMEN_LOG(logError, "[%p], cookieLen:%d is long than cookie size:%lu \n", self, length,
                   static_cast<unsigned long>(length));
        return -1;
    }
    std::string cookie(static_cast<size_t>(length), '\0');
    int written = Utils::base64EncodeEx(cookie.data(), length, random, static_cast<int>(sizeof random));
    if (written <= 0)
        return -1;
    cookie.resize(static_cast<size_t>(written));
    m_cookie = cookie;
    return 0;
}

int CRtspOverHttpClientSession::getUrlContent(std::string& content)
{
    CRtspUrlParser parser;
    content.clear();
    if (!parser.getContentFromUrl(m_plain_url, content))
        content.clear();
    return 0;
}

int CRtspOverHttpClientSession::sendTunnelRequest(bool get, const char* failLog, const char* sentLog)
{
    void* self = static_cast<void*>(this);
    std::string content;
    getUrlContent(content);
    std::string request;
    if (!buildTunnelRequest(get, content, m_cookie, request)) {
        FLUMEN_LOG(logError, "[%p], the URL's path cannot go into an HTTP request line\n", self);
        return -1;
    }
    if (sendData(get ? getSock : postSock, request.data(), request.size()) < 0) {
        FLUMEN_LOG(logError, failLog, self);
        return -1;
    }
    FLUMEN_LOG(logInfo, sentLog, self, tunnelLoggableRequest(request, m_cookie).c_str());
    return 0;
}

int CRtspOverHttpClientSession::sendGetReq()
{
    return sendTunnelRequest(true, "[%p], sendGetReq failed. \n", "[%p], send GET request: %s\n");
}

int CRtspOverHttpClientSession::handle_input(int fd)
{
    void* self = static_cast<void*>(this);
    SockSlot get = slotOf(getSock), post = slotOf(postSock);
    if (get && fd >= 0 && get->GetHandle() == fd) {
        handleGetInput();
        return 0;
    }
    if (post && fd >= 0 && post->GetHandle() == fd) {
        handlePostInput();
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], unknown handle: %d, getSock:%p, postSock:%p\n", self, fd, static_cast<void*>(get.get()),
               static_cast<void*>(post.get()));
    return -1;
}

int CRtspOverHttpClientSession::recvData(const SockSlot& slot, char* buffer, size_t size)
{
    if (!slot)
        return -1;
    int type = slot->GetType();
    if (type == Tessel::CSock::SOCK_TYPE_TCP)
        return static_cast<Tessel::CSockStream*>(slot.get())->Recv(buffer, size);
    if (type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC)
        return doSslRecv(slot.get(), buffer, static_cast<int>(size));
    return 0;
}

int CRtspOverHttpClientSession::handleGetInput()
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_tunnel_mutex);
    if (m_get_done || isClosed())
        return 0;
    if (!getSock) {
        FLUMEN_LOG(logError, "[%p], getSock invalid !\n", self);
        failTunnel("[recv GET rsp data error]", rtspCodeSendFailed, RtspClientError::general);
        return -1;
    }
    // The head may come in pieces; it is gathered up to a bound. Bytes
    // behind it in the same read are dropped: a server sends nothing more
    // before the first request.
    char buffer[readBlock];
    int result = 0;
    while (!m_get_done) {
        size_t room = maxAnswerHead - m_get_answer.size();
        result = recvData(getSock, buffer, room < sizeof buffer ? room : sizeof buffer);
        if (result <= 0)
            break;
        m_get_answer.append(buffer, static_cast<size_t>(result));
        size_t end = m_get_answer.find("\r\n\r\n");
        if (end != std::string::npos) {
            if (end + 4 < m_get_answer.size())
                FLUMEN_LOG(logWarn, "[%p], %zu bytes after the GET answer head ignored\n", self,
                           m_get_answer.size() - end - 4);
            m_get_answer.resize(end + 4);
            m_get_done = true;
        } else if (m_get_answer.size() >= maxAnswerHead) {
            break;
        }
    }
    if (!m_get_done) {
        if (result < 0) {
            FLUMEN_LOG(logError, "[%p], recv GET rsp data error!\n", self);
            RemoveSock(getSock);
            failTunnel("[recv GET rsp data error]", rtspCodeSendFailed, RtspClientError::remoteClosed);
            return -1;
        }
        if (m_get_answer.size() >= maxAnswerHead || !tunnelAnswerMayStart(m_get_answer)) {
            FLUMEN_LOG(logError, "[%p], bad GET answer (%zu bytes)\n", self, m_get_answer.size());
            RemoveSock(getSock);
            failTunnel("[bad GET answer]", rtspCodeBadMessage, RtspClientError::separationFailed);
            return -1;
        }
        return 0; // the rest of the head is still to come
    }
    FLUMEN_LOG(logInfo, "[%p], recv GET response: %s\n", self, redactForLog(m_get_answer).c_str());
    int status = tunnelAnswerStatus(m_get_answer);
    if (status < 0) {
        FLUMEN_LOG(logError, "[%p], bad GET answer\n", self);
        RemoveSock(getSock);
        failTunnel("[bad GET answer]", rtspCodeBadMessage, RtspClientError::separationFailed);
        return -1;
    }
    // Some servers answer the GET with odd statuses and still tunnel; the
    // RTSP dialogue decides.
    if (status / 100 != 2)
        FLUMEN_LOG(logWarn, "[%p], GET answered with status %d, going on\n", self, status);
    RemoveSock(getSock);
    if (initPostConnect() < 0) {
        FLUMEN_LOG(logError, "[%p], initPostConnect failed \n", self);
        failTunnel("[initPostConnect failed]", rtspCodeConnectFailed, RtspClientError::connectFailed);
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen
