// Start, options and life of the stream sources' RTSP client; its event
// queue is in RtspClientDriverQueue.cpp, the session's messages and the
// frames in RtspClientDriverMessages.cpp, play control in
// RtspClientDriverPlay.cpp.
#include "Rtsp/Client/RtspClient.h"

#include "Flumen/RtspClientSession.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <chrono>
#include <cstring>

namespace Ostrel::Flumen {

RtspClientEvent RtspClientEvent::nptPlay(float start, float end, float speed)
{
    RtspClientEvent event;
    event.type = playNpt;
    event.range.npt.start = start;
    event.range.npt.end = end;
    event.speed = speed;
    event.scale = false;
    return event;
}

RtspClientEvent RtspClientEvent::ofType(uint32_t type)
{
    RtspClientEvent event;
    event.type = type;
    return event;
}

CRtspClient::CRtspClient(const FrameProc& proc) : m_frame_proc(proc) {}

CRtspClient::~CRtspClient()
{
    m_events.clear();
    FLUMEN_LOG(logInfo, "[%p], CRtspClient destroy \n", static_cast<void*>(this));
}

bool CRtspClient::start(const std::string& url, const std::string& user, const std::string& password,
                        const std::string& transport)
{
    void* self = static_cast<void*>(this);
    const bool automatic = transport == "Auto";
    const int kind = transport == "RtpOverRtsp" || automatic ? 1 : (transport == "MultiCast" ? 2 : 0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_session) {
            FLUMEN_LOG(logError, "[%p], CRtspClient::start already!\n", self);
            return false;
        }
    }
    // Made and configured without the lock: the session's own locks are
    // never taken under the driver's.
    CRtspClientSession* session = CRtspClientSession::create(kind, false);
    if (!session) {
        FLUMEN_LOG(logError, "[%p], CRtspClient::start, create session failed. \n", self);
        return false;
    }
    configureSession(session);
    const long sessionId = session->getId();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_session) { // another start came first
        lock.unlock();
        FLUMEN_LOG(logError, "[%p], CRtspClient::start already!\n", self);
        session->close();
        return false;
    }
    m_url = url;
    m_user = user;
    m_password = password;
    m_answer_state = answerHanding;
    m_last_error = -1;
    m_transport = kind;
    m_auto_transport = automatic;
    m_transport_retried = false;
    m_session = session;
    m_session_id = sessionId;
    m_attached_tracks = 0;
    m_play_answered = false;
    // Events left from an earlier session mean nothing to this one.
    m_events.clear();
    m_events.push_back(m_play);
    start_session(lock);
    return m_state == stateStarted && m_playing && m_answer_state != answerHanding;
}

void CRtspClient::configureSession(CRtspClientSession* session)
{
    std::string agent;
    uint64_t recvBuf;
    uint8_t window[sizeof(m_disorder_window)];
    bool extraError, realTime, rawTrans;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        agent = m_user_agent;
        recvBuf = m_recv_buf;
        std::memcpy(window, m_disorder_window, sizeof(window));
        extraError = m_extra_error;
        realTime = m_realtime_recv;
        rawTrans = m_raw_trans;
    }
    if (!agent.empty())
        session->setRtspMsgHeadField(10, "User-Agent", agent.c_str(), 'r');
    session->setConfig(clientConfigRecvBuf, &recvBuf, static_cast<int>(sizeof(recvBuf)));
    session->setConfig(clientConfigDisorderWindow, window, static_cast<int>(sizeof(window)));
    const uint8_t on = 1;
    if (extraError)
        session->setConfig(clientConfigGetExtraError, &on, 1);
    if (realTime)
        session->setConfig(clientConfigRealTimeRecv, &on, 1);
    if (rawTrans)
        session->setConfig(clientConfigSupRawTrans, &on, 1);
}

void CRtspClient::start_session(std::unique_lock<std::mutex>& lock)
{
    void* self = static_cast<void*>(this);
    if (!m_session) {
        m_session = CRtspClientSession::create(m_transport, false);
        if (!m_session) {
            FLUMEN_LOG(logError, "[%p], m_session invalid\n", self);
            m_answer_state = answerDone;
            return;
        }
        m_session_id = m_session->getId();
    }
    if (m_sock_type == Tessel::CSock::SOCK_TYPE_SSL)
        m_sock_type = Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
    const std::string url = m_url, user = m_user, password = m_password;
    std::string userAuth = m_user_auth;
    const auto sockType = static_cast<Tessel::CSock::SOCKET_TYPE>(m_sock_type);
    const long owner = GetID();
    CRtspClientSession* const mine = m_session;
    int result = -1;
    // The answer is awaited from now on: READY may come before init returns.
    m_answer_state = answerAwaited;
    // The connect may take its time: the lock is not held meanwhile, and a
    // stop that comes then closes the session after it.
    callSession(lock, [&](CRtspClientSession* session) {
        session->setAuthorization(user.c_str(), password.c_str());
        session->setUserAuth(userAuth);
        Memory::TSharedPtr<Tessel::CSock> sock;
        result = session->init(url.c_str(), owner, sockType, sock, nullptr, true, RtspMessageProc());
    });
    if (m_session != mine) // stopped meanwhile: the stop closed it
        return;
    if (result >= 0) {
        m_state = stateStarted;
        m_playing = true;
        return;
    }
    FLUMEN_LOG(logError, "[%p], CRtspClient start failured!!! error(%d)\n", self, result);
    m_answer_state = answerDone;
    retireSession(lock);
}

void CRtspClient::stopLocked()
{
    if (m_state == stateStopped)
        return;
    m_state = stateStopped;
    m_playing = false;
    m_play_answered = false;
    queueEvent(RtspClientEvent::ofType(RtspClientEvent::stopStream));
}

void CRtspClient::stop()
{
    FLUMEN_LOG(logInfo, "[%p], stop_session \n", static_cast<void*>(this));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopLocked();
    }
    handle_event();
}

int CRtspClient::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopLocked();
    }
    handle_event();
    return Tessel::CNetHandler::Close();
}

int CRtspClient::handle_close(Tessel::CNetHandler*)
{
    // Calls of other threads on a session, and frames being handed out,
    // still use this object: it goes once they are over. One that never
    // ends keeps the object (a leak, never a use after free).
    constexpr auto bound = std::chrono::seconds(10);
    closeDeferred();
    bool idle;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        idle = m_cond.wait_for(lock, bound, [this] { return m_borrowers == 0 && m_retired.empty(); });
    }
    idle = idle && waitForDeliveries(static_cast<int>(std::chrono::milliseconds(bound).count()));
    if (!idle) {
        FLUMEN_LOG(logError, "[%p], CRtspClient still in use at close, kept\n", static_cast<void*>(this));
        return 0;
    }
    delete this;
    return 0;
}

int CRtspClient::setOptions(int option, const void* value)
{
    void* self = static_cast<void*>(this);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (option == optionPacketType) {
        if (!value) {
            FLUMEN_LOG(logError, "[%p], input para(%p, %d) is invlid for setPacketType\n", self, value, 4);
            return -1;
        }
        if (!callSession(lock, [&](CRtspClientSession* s) { s->setConfig(clientConfigSetPacketType, value, 4); })) {
            FLUMEN_LOG(logError, "[%p], m_session == NULL \n", self);
            return -1;
        }
        return 0;
    }
    if (option == optionVrqStrategy) {
        if (!value) {
            FLUMEN_LOG(logError, "[%p], invalid parameters ptr(%p), len(%d, %u)", self, value, 4, 4u);
            return -2;
        }
        if (m_session && m_play_answered) {
            callSession(lock, [&](CRtspClientSession* s) { s->setConfig(clientConfigVrqStrategy, value, 4); });
            return 0;
        }
        std::memcpy(&m_vrq_value, value, sizeof(m_vrq_value));
        m_vrq_pending = true;
        FLUMEN_LOG(logDebug, "[%p], set clientConfigVrqStrategy, recvdPlayRsp:%d, session:%p \n", self,
                   m_play_answered ? 1 : 0, static_cast<void*>(m_session));
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], do not support option = %d\n", self, option);
    return -1;
}

void CRtspClient::setUserAgent(const std::string& agent)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_user_agent = agent;
    callSession(lock, [&](CRtspClientSession* s) { s->setRtspMsgHeadField(10, "User-Agent", agent.c_str(), 'r'); });
}

void CRtspClient::setUserAuth(const std::string& text) { storeLocked(m_user_auth, text); }

void CRtspClient::setRecvBuf(uint64_t value) { storeLocked(m_recv_buf, value); }

void CRtspClient::setSockType(int type) { storeLocked(m_sock_type, type); }

void CRtspClient::setDisorderWindow(const uint8_t record[88])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(m_disorder_window, record, sizeof(m_disorder_window));
}

void CRtspClient::setExtraError(bool on) { storeLocked(m_extra_error, on); }

void CRtspClient::setRealTimeRecv(bool on) { storeLocked(m_realtime_recv, on); }

void CRtspClient::setSupRawTrans(bool on) { storeLocked(m_raw_trans, on); }

int CRtspClient::state() { return loadLocked(m_state); }

bool CRtspClient::playing() { return loadLocked(m_playing); }

int CRtspClient::socketType() { return loadLocked(m_sock_type); }

int CRtspClient::getErrorCode() { return loadLocked(m_last_error); }

} // namespace Ostrel::Flumen
