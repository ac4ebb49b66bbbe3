// The engine as a reactor handler: connection completion, time-out and
// exception, the teardown messages and the final close; the notices to the
// owner and the start of keep-alive.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "FlumenLog.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Util/SessionTracer.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncStream.h"

namespace Ostrel::Flumen {

int CHttpClientSessionImpl::notifyOwner(uint32_t code, uint32_t param)
{
    long owner;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        owner = m_client_sink.id;
    }
    if ((code == HttpClientNotice::failed || code == HttpClientNotice::streamStalled) && m_tracer != nullptr)
        m_tracer->info().errorCode = param;
    dealSessionStat(code, param);
    if (owner != 0)
        NotifySerial(owner, code, static_cast<long>(param), 0);
    return 0;
}

int CHttpClientSessionImpl::handle_output(int fd)
{
    if (!m_sock || m_sock->GetHandle() != fd)
        return 0;
    void* self = static_cast<void*>(this);
    auto failWith = [&](const char* log, const char* text, uint32_t code) {
        fail(log, text);
        notifyOwner(HttpClientNotice::failed, code);
        return 0;
    };
    switch (m_sockType) {
    case Tessel::CSock::SOCK_TYPE_TCP: {
        int status = static_cast<Tessel::CSockStream*>(m_sock.get())->GetConnectStatus();
        if (status == Tessel::CSockStream::connectPending) {
            FLUMEN_LOG(logWarn, "[%p], socket is connecting...!\n", self);
            return 0;
        }
        if (status == Tessel::CSockStream::connectFailed)
            return failWith("connect failed \n", "[connect failed]", HttpClientError::connectFailed);
        break;
    }
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC: {
        int status = static_cast<Tessel::CSslAsyncStream*>(m_sock.get())->GetConnectStatus();
        if (status == Tessel::CSslAsyncStream::tlsConnectPending) {
            FLUMEN_LOG(logWarn, "[%p], ssl socket is connecting...!\n", self);
            return 0;
        }
        if (status == Tessel::CSslAsyncStream::tlsConnectFailed)
            return failWith("ssl connect failed \n", "[ssl connect failed]", HttpClientError::connectFailed);
        break;
    }
    case Tessel::CSock::SOCK_TYPE_UDT: {
        if (!m_oxtsConvert)
            return failWith("invalid socktype: 5\n", "[invalid socktype]", HttpClientError::internal);
        int status = m_oxtsConvert->getConnectStatus(*static_cast<Tessel::CSockStream*>(m_sock.get()));
        if (status == Corsa::OxtsConnectStatus::connecting) {
            FLUMEN_LOG(logWarn, "[%p], udt socket is connecting \n", self);
            return 0;
        }
        if (status == Corsa::OxtsConnectStatus::failed)
            return failWith("udt connect failed \n", "[udt connect failed]", HttpClientError::connectFailed);
        break;
    }
    case Tessel::CSock::SOCK_TYPE_QUIC:
    case Tessel::CSock::SOCK_TYPE_KWRT:
        break;
    default:
        FLUMEN_LOG(logError, "[%p], invalid socktype: %d\n", self, m_sockType);
        appendTrace("[invalid socktype]");
        notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
        return 0;
    }
    initTracer(m_sockType, fd);
    if (m_verify != nullptr)
        m_verify->socketType = m_sockType;
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_sock && m_sock->IsValid()) {
            RemoveSock(m_sock);
            if (create_trans_channel(m_sock, true) < 0) {
                fail("connected create_trans_channel fail \n", "[connected create transport channel fail]");
                notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
                return 0;
            }
        } else {
            return 0;
        }
    }
    if (m_paasPushMode)
        send_paas_cmd();
    else
        send_first_cmd();
    return 0;
}

int CHttpClientSessionImpl::handle_output_timeout(int fd)
{
    if (!m_sock || m_sock->GetHandle() != fd)
        return -1;
    fail("connect timeout \n", "[connect timeout]");
    RemoveSock(m_sock);
    if (m_sockType == Tessel::CSock::SOCK_TYPE_UDT) {
        FLUMEN_LOG(logWarn, "[%p], udt connect timeout \n", static_cast<void*>(this));
        notifyOwner(HttpClientNotice::failed, HttpClientError::udtFailed);
    } else {
        notifyOwner(HttpClientNotice::failed, HttpClientError::connectTimeout);
    }
    return -1;
}

int CHttpClientSessionImpl::handle_exception(int fd)
{
    if (!m_sock || m_sock->GetHandle() != fd)
        return -1;
    long owner;
    {
        Fundus::CGuard guard(m_client_sink.mutex);
        owner = m_client_sink.id;
    }
    FLUMEN_LOG(logWarn, "[%p], socket exception, m_client_sink.id = %ld \n", static_cast<void*>(this), owner);
    appendTrace("[socket exception]");
    int status = 0;
    if (m_sockType == Tessel::CSock::SOCK_TYPE_UDT && m_oxtsConvert) {
        status = m_oxtsConvert->getConnectStatus(*static_cast<Tessel::CSockStream*>(m_sock.get()));
        FLUMEN_LOG(logWarn, "[%p], udt connect status:%d \n", static_cast<void*>(this), status);
    }
    RemoveSock(m_sock);
    notifyOwner(HttpClientNotice::failed, status == Corsa::OxtsConnectStatus::exception ? HttpClientError::udtFailed : HttpClientError::socketException);
    return -1;
}

int CHttpClientSessionImpl::handle_message(long fromId, unsigned int msg, long param)
{
    (void)param;
    if (msg != HttpClientMessage::teardown)
        return 0;
    uint32_t left;
    {
        Fundus::CGuard guard(m_stopMutex);
        if (fromId == m_aliveTimerId && m_aliveTimerId != 0)
            m_stopFlags &= ~HttpClientStopFlag::aliveTimer;
        if (fromId == GetID())
            m_stopFlags &= ~HttpClientStopFlag::engine;
        if (m_checker && m_checker->getTimerId() == fromId)
            m_stopFlags &= ~HttpClientStopFlag::checker;
        left = m_stopFlags;
    }
    FLUMEN_LOG(logInfo, "[%p], from_id:%ld, session_resource:%#x \n", static_cast<void*>(this), fromId, left);
    if (left == 0)
        Close();
    return 0;
}

int CHttpClientSessionImpl::handle_close(Tessel::CNetHandler* handler)
{
    (void)handler;
    // The media session still writes to and detaches from its channel when
    // it goes: it must go before the channels do.
    if (m_media_session != nullptr) {
        Corsa::CMediaSession::destroy(m_media_session);
        m_media_session = nullptr;
    }
    if (m_trans_chn_tcp != nullptr) {
        m_trans_chn_tcp->detachCallbacks();
        m_trans_chn_tcp->destroy();
        m_trans_chn_tcp = nullptr;
    }
    if (m_trans_chn_data) {
        m_trans_chn_data->stop();
        m_trans_chn_data.reset();
    }
    m_checker.reset();
    delete this;
    return 0;
}

void CHttpClientSessionImpl::startAliveTimer()
{
    uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    m_lastActiveTime = now;
    m_connectReqMark = now;
    m_reqMark = now;
    if (m_sessionState)
        m_sessionState->setInitstat("connect", now);
    Fundus::CGuard guard(m_stateMutex);
    if (m_state == HttpClientState::closed)
        return;
    if (m_aliveTimer == nullptr) {
        m_aliveTimer = CSessionAliveTimer::create(GetID());
        if (m_aliveTimer != nullptr) {
            m_aliveTimerId = m_aliveTimer->GetID();
            m_aliveInterval = m_keepAliveInterval;
            int period = m_aliveInterval / 5;
            m_aliveTimer->Start(period > 0 ? period : 1,
                                CSessionAliveTimer::Callback(&CHttpClientSessionImpl::keepAliveTimeout, this));
        }
    }
    FLUMEN_LOG(logInfo, "[%p], send_first_cmd, alive_timerid:%ld, message_timeout:%d \n", static_cast<void*>(this),
               m_aliveTimerId, m_aliveInterval);
    m_state = HttpClientState::connected;
}

} // namespace Ostrel::Flumen
