// Life of a talkback server session: set-up on the handed-over socket, the
// answers, and the end that the transport's failure starts.
#include "Rtsp/HttpTalkBack/HttpTalkbackSvrSession.h"

#include "AuthCenter/AuthModule.h"
#include "Component/Component.h"
#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackStreamSeparator.h"
#include "Rtsp/HttpTalkBack/TalkTransport.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAddr.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

std::atomic<int> CHttpTalkbackSvrSession::s_live{0};

CHttpTalkbackSvrSession::CHttpTalkbackSvrSession() { s_live.fetch_add(1); }

CHttpTalkbackSvrSession::~CHttpTalkbackSvrSession()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CHttpTalkbackSvrSession \n", static_cast<void*>(this));
    if (m_authModule)
        m_authModule->destroy();
    // The host's components go before the count tells that the session is gone.
    m_audioEnc[0].reset();
    m_audioEnc[1].reset();
    m_audioDecOwner.reset();
    s_live.fetch_sub(1);
}

int CHttpTalkbackSvrSession::liveSessions() { return s_live.load(); }

Fundus::CVersion CHttpTalkbackSvrSession::getVersion()
{
    return Fundus::CVersion("CHttpTalkbackSvrSession", 1, 0, 0, "$Rev: 0 $", "Mar 10 2026");
}

void CHttpTalkbackSvrSession::destroy()
{
    {
        // Given up before it had a connection: the connection's hold goes too.
        Fundus::CGuard guard(m_sessionMutex);
        if (!m_initCalled) {
            m_initCalled = true;
            cleanup();
        }
    }
    dropHold();
}

void CHttpTalkbackSvrSession::dropHold()
{
    // The creator's reference and the connection each hold the session; the
    // last to let go has it deleted on the reactor.
    if (m_holds.fetch_sub(1) == 1)
        Close();
}

int CHttpTalkbackSvrSession::handle_message(long fromId, unsigned int msg, long)
{
    if (msg == CTalkTransport::msgTransportGone && fromId == m_transportId)
        dropHold();
    return 0;
}

int CHttpTalkbackSvrSession::handle_close(Tessel::CNetHandler*)
{
    {
        // An init still running on the hand-over's thread finishes first.
        Fundus::CGuard guard(m_sessionMutex);
    }
    delete this;
    return 0;
}

uint32_t CHttpTalkbackSvrSession::state()
{
    Fundus::CGuard guard(m_stateMutex);
    return m_state;
}

bool CHttpTalkbackSvrSession::setupTransport(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    void* self = static_cast<void*>(this);
    if (!m_transport) {
        m_transport = CTalkTransport::create(GetID());
        if (!m_transport) {
            FLUMEN_LOG(logError, "[%p], new transport failed\n", self);
            return false;
        }
        m_transportId = m_transport->GetID();
    }
    m_transport->addInterleaveChannel(0);
    m_transport->setMediaCallback(Corsa::ChannelMediaProc(&CHttpTalkbackSvrSession::on_recv_audio, this));
    m_transport->setCommandCallback(Corsa::ChannelCommandProc(&CHttpTalkbackSvrSession::on_recv_request, this));
    m_transport->setExceptionCallback(Corsa::ChannelExceptionProc(&CHttpTalkbackSvrSession::on_exception, this));

    auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
    if (!strategy) {
        FLUMEN_LOG(logError, "[%p], new memory for strategy failed\n", self);
        return false;
    }
    Corsa::TransportInitInfo info;
    info.a = 0;
    info.adaptive = 0;
    info.mode = Corsa::sendModeQueued;
    info.sendStrategy = Corsa::StreamSendStrategy();
    const int type = sock->GetType();
    info.transportClass = type == Tessel::CSock::SOCK_TYPE_TCP ? Corsa::transportClassStream : getTransType(type);
    strategy->init(info);
    strategy->setTransStrategy(info.sendStrategy);
    strategy->setAlgorithm(0);
    if (m_transport->setTransStrategyProcessor(strategy) < 0)
        delete strategy;

    // The separator goes in before the socket: the transport may read as
    // soon as it has the socket, and must never cut these bytes as RTSP.
    auto* separator = new (std::nothrow) CHttpTalkbackStreamSeparator();
    if (!separator || m_transport->setStreamSeparator(separator, true) < 0) {
        FLUMEN_LOG(logError, "[%p], set streamseparator failed\n", self);
        delete separator;
        return false;
    }
    if (m_transport->setInterleaveChannelSock(sock, true) < 0) {
        FLUMEN_LOG(logError, "[%p], set interleave channel sock faild\n", self);
        return false;
    }
    return true;
}

void CHttpTalkbackSvrSession::recordClientAddress(const Memory::TSharedPtr<Tessel::CSock>& sock)
{
    Tessel::CSockAddrStorage peer;
    if (sock->GetRemoteAddr(peer) != 0 || !peer.GetIpStr(m_clientIp, sizeof m_clientIp))
        m_clientIp[0] = '\0';
}

bool CHttpTalkbackSvrSession::init(const Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int length)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_sessionMutex);
    if (m_initCalled) {
        FLUMEN_LOG(logError, "[%p], session already has a connection\n", self);
        return false;
    }
    m_initCalled = true;
    if (!sock || !data || length < 1) {
        FLUMEN_LOG(logError, "[%p], Invalid args, sock:%p, buf:%p, len:%d \n", self, static_cast<void*>(sock.get()),
                   static_cast<const void*>(data), length);
        cleanup();
        return false;
    }
    if (sock->GetHandle() < 1) {
        FLUMEN_LOG(logError, "[%p], Invalid args, fd:%d \n", self, sock->GetHandle());
        cleanup();
        return false;
    }
    if (!setupTransport(sock)) {
        // The transport never read the socket: nothing else will end us.
        cleanup();
        return false;
    }
    recordClientAddress(sock);

    const std::string request(data, strnlen(data, static_cast<size_t>(length)));
    if (request.find(TalkWire::headEnd) == std::string::npos)
        return false;
    const int handled = deal_request(request);
    if (handled == requestAccepted)
        return answerAccepted();
    if (handled == requestChallenged) {
        FLUMEN_LOG(logDebug, "[%p], check auth failed \n", self);
        send_response(httpStatusUnauthorized, m_challengeLines);
        return true;
    }
    FLUMEN_LOG(logWarn, "[%p], deal_request failed \n", self);
    send_response(httpStatusForbidden, std::string());
    return false;
}

bool CHttpTalkbackSvrSession::answerAccepted()
{
    void* self = static_cast<void*>(this);
    const uint32_t now = state();
    if (now == stateNew) {
        if (!startEncDec()) {
            FLUMEN_LOG(logWarn, "[%p], startEncDec failed \n", self);
            send_response(httpStatusForbidden, std::string());
            return false;
        }
        // The answer goes out before the device's first packet can.
        send_response(httpStatusOk, std::string());
        Fundus::CGuard guard(m_stateMutex);
        if (m_state == stateNew)
            m_state = stateTalking;
        return true;
    }
    if (now == stateTalking) {
        send_response(httpStatusOk, std::string());
        return true;
    }
    FLUMEN_LOG(logWarn, "[%p], talkback stop \n", self);
    send_response(httpStatusForbidden, std::string());
    return false;
}

int CHttpTalkbackSvrSession::send_response(int status, const std::string& challengeLines)
{
    void* self = static_cast<void*>(this);
    std::string text;
    CHttpTalkBackParser().getResponse(status, text,
                                      status == httpStatusUnauthorized ? challengeLines.c_str() : nullptr);
    if (text.empty())
        return -1;
    Corsa::CMediaFrame frame(text.size());
    if (!frame.valid() || !m_transport) {
        FLUMEN_LOG(logError, "[%p], invalid media frame, maybe packet pool's memory is unsufficient \n", self);
        return -1;
    }
    frame.append(text.data(), text.size());
    FLUMEN_LOG(logInfo, "[%p], send response:%s\n", self, redactForLog(text, TalkWire::logOptions()).c_str());
    return m_transport->sendCommand(frame);
}

void CHttpTalkbackSvrSession::on_exception(int code)
{
    Fundus::CGuard guard(m_sessionMutex);
    FLUMEN_LOG_LIMITED(logWarn, "[%p], recv exception [%d], ready to stop talk and release resource\n",
                       static_cast<void*>(this), code);
    cleanup();
}

void CHttpTalkbackSvrSession::cleanup()
{
    void* self = static_cast<void*>(this);
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_cleaned) {
            FLUMEN_LOG(logInfo, "[%p], CHttpTalkbackSvrSession has stoped \n", self);
            return;
        }
        m_cleaned = true;
        m_state = stateStopped;
    }
    // Encoders first: their packets go out through the transport.
    stopEncDec();
    CTalkTransport* transport = m_transport;
    m_transport = nullptr;
    stopDecoder();
    if (transport) {
        // Deleted once its running callback (maybe this one) has returned;
        // its last word lets go of the session.
        transport->stop();
        transport->destroy();
    } else {
        dropHold();
    }
}

} // namespace Ostrel::Flumen
