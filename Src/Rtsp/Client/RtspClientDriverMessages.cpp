// What the client session tells the driver (posted messages on the reactor
// thread), and the frames it hands over on its media threads.
#include "Rtsp/Client/RtspClient.h"

#include "Flumen/RtspClientSession.h"
#include "FlumenLog.h"
#include "Rtsp/Client/RtspClientDefs.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Fundus/Error.h"

#include <algorithm>
#include <chrono>

namespace Ostrel::Flumen {

namespace {

// Media lines the frame callback is attached for at most.
constexpr int maxTracks = 8;

} // namespace

int CRtspClient::handle_message(long fromId, unsigned int msg, long param)
{
    void* self = static_cast<void*>(this);
    if (msg != closeDeferredMessage && !fromCurrentSession(fromId)) {
        FLUMEN_LOG(logDebug, "[%p], message %#x of an earlier session dropped\n", self, msg);
        return 0;
    }
    switch (msg) {
    case MSG_RTSP_FAIL:
    case MSG_RTSP_FINISH: {
        if (msg == MSG_RTSP_FAIL && retryOverOtherTransport())
            break;
        FLUMEN_LOG(logWarn, msg == MSG_RTSP_FAIL ? "[%p], MSG_RTSP_FAIL \n" : "[%p], MSG_RTSP_FINISH \n", self);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_play_answered = false;
            m_playing = false;
            m_answer_state = answerDone;
            stopLocked();
        }
        handle_event();
        report_error(static_cast<int>(param));
        break;
    }
    case MSG_RTSP_READY: {
        bool wanted;
        {
            std::lock_guard<std::mutex> frames(m_frame_mutex);
            wanted = !m_frame_proc.empty();
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_answer_state = answerDone;
            if (m_session && m_state != stateStopped && wanted)
                callSession(lock, [&](CRtspClientSession* session) { attachFrames(session); });
        }
        FLUMEN_LOG(logDebug, "[%p], MSG_RTSP_READY \n", self);
        handle_event();
        break;
    }
    case MSG_RTSP_PAUSE: {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answer_state = answerDone;
        }
        handle_event();
        break;
    }
    case MSG_RTSP_PLAY:
        onPlayAnswered();
        FLUMEN_LOG(logDebug, "[%p], MSG_RTSP_PLAY \n", self);
        handle_event();
        break;
    case closeDeferredMessage:
        closeDeferred();
        break;
    default:
        FLUMEN_LOG(logDebug, "[%p], type error type:%u\n", self, msg);
        break;
    }
    return 0;
}

bool CRtspClient::fromCurrentSession(long fromId)
{
    // A session's messages are posted before its close and may be read after
    // the next session started: an earlier PLAY answer would hand that
    // session its play before its DESCRIBE was answered, an earlier failure
    // would end it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session_id == 0 || fromId == m_session_id;
}

void CRtspClient::onPlayAnswered()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_answer_state = answerDone;
    m_play_answered = true;
    const bool iframe = m_iframe_pending;
    const bool vrq = m_vrq_pending;
    const int vrqValue = m_vrq_value;
    m_iframe_pending = false;
    m_vrq_pending = false;
    if (!iframe && !vrq)
        return;
    callSession(lock, [&](CRtspClientSession* session) {
        if (iframe)
            session->setIFrame();
        if (vrq)
            session->setConfig(clientConfigVrqStrategy, &vrqValue, 4);
    });
}

void CRtspClient::attachFrames(CRtspClientSession* session)
{
    // Every medium of the description: the session hands frames per track.
    const Corsa::CSdpParser* sdp = session->getSdpParser();
    const int total = std::clamp(sdp ? sdp->getMediaTotal() : 1, 1, maxTracks);
    for (int track = 0; track < total; ++track)
        session->attachDataProc(track, RtspDataProc(&CRtspClient::onSessionFrame, this));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attached_tracks = std::max(m_attached_tracks, total);
}

void CRtspClient::onSessionFrame(int track, Corsa::CMediaFrame& frame) { deliver(track, frame); }

void CRtspClient::deliver(int track, Corsa::CMediaFrame& frame)
{
    FrameProc proc;
    {
        std::lock_guard<std::mutex> lock(m_frame_mutex);
        if (m_frame_proc.empty())
            return;
        proc = m_frame_proc;
        m_delivering.push_back(std::this_thread::get_id());
    }
    proc(track, frame);
    std::lock_guard<std::mutex> lock(m_frame_mutex);
    auto mine = std::find(m_delivering.begin(), m_delivering.end(), std::this_thread::get_id());
    if (mine != m_delivering.end())
        m_delivering.erase(mine);
    m_frame_cond.notify_all();
}

// Waits for deliveries on other threads in steps, logging each, and gives up
// after frameWaitGiveUp: a delivery stuck that long is a deadlock.
void CRtspClient::clearFrameProc()
{
    constexpr auto frameWaitStep = std::chrono::seconds(2);
    constexpr auto frameWaitGiveUp = std::chrono::seconds(30);
    std::unique_lock<std::mutex> lock(m_frame_mutex);
    m_frame_proc.reset();
    const std::thread::id self = std::this_thread::get_id();
    auto othersDone = [&] {
        return std::all_of(m_delivering.begin(), m_delivering.end(), [&](std::thread::id id) { return id == self; });
    };
    for (auto waited = std::chrono::seconds(0); !m_frame_cond.wait_for(lock, frameWaitStep, othersDone);) {
        waited += frameWaitStep;
        FLUMEN_LOG(logError, "[%p], a frame delivery still runs after %d s\n", static_cast<void*>(this),
                   static_cast<int>(waited.count()));
        if (waited >= frameWaitGiveUp) {
            FLUMEN_LOG(logError, "[%p], clearFrameProc goes on without the running delivery\n",
                       static_cast<void*>(this));
            return;
        }
    }
}

bool CRtspClient::insideDelivery()
{
    std::lock_guard<std::mutex> lock(m_frame_mutex);
    return std::find(m_delivering.begin(), m_delivering.end(), std::this_thread::get_id()) != m_delivering.end();
}

void CRtspClient::closeDeferred()
{
    std::vector<CRtspClientSession*> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sessions.swap(m_deferred);
    }
    for (CRtspClientSession* session : sessions)
        closeSession(session);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cond.notify_all();
}

bool CRtspClient::retryOverOtherTransport()
{
    void* self = static_cast<void*>(this);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_auto_transport || m_transport_retried || m_state == stateStopped || !m_session)
        return false;
    int cause = 0;
    callSession(lock, [&](CRtspClientSession* session) { session->getErrorCode(&cause); });
    if (static_cast<uint32_t>(cause) != RtspClientError::transportRefused || m_transport_retried ||
        m_state == stateStopped)
        return false;
    m_transport_retried = true;
    m_transport = m_transport == rtspTransTcp ? rtspTransUdp : rtspTransTcp;
    FLUMEN_LOG(logWarn, "[%p], transport refused, pulling again over %s\n", self,
               m_transport == rtspTransTcp ? "TCP" : "UDP");
    retireSession(lock);
    const int kind = m_transport;
    lock.unlock();
    CRtspClientSession* session = CRtspClientSession::create(kind, false);
    long sessionId = 0;
    if (session) {
        configureSession(session);
        sessionId = session->getId();
    }
    lock.lock();
    if (!session)
        return false; // the failure goes to the owner as it is
    if (m_session || m_state == stateStopped) {
        // Stopped (or started anew) meanwhile: the new session has no use.
        lock.unlock();
        session->close();
        return true;
    }
    m_session = session;
    m_session_id = sessionId;
    m_answer_state = answerHanding;
    m_attached_tracks = 0;
    m_play_answered = false;
    m_events.clear();
    m_events.push_back(m_play);
    start_session(lock);
    // A session that could not even start leaves the failure to report.
    return m_session != nullptr;
}

bool CRtspClient::waitForDeliveries(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_frame_mutex);
    return m_frame_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_delivering.empty(); });
}

void CRtspClient::report_error(int error)
{
    FLUMEN_LOG(logWarn, "[%p], report_error, error=%d \n", static_cast<void*>(this), error);
    bool wanted;
    {
        std::lock_guard<std::mutex> frames(m_frame_mutex);
        wanted = !m_frame_proc.empty();
    }
    int index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the first report reaches the owner.
        if (!wanted || m_last_error != -1)
            return;
        m_last_error = error;
        index = m_callback_index;
    }
    Fundus::setLastError(error);
    Corsa::CMediaFrame empty;
    deliver(index, empty);
}

} // namespace Ostrel::Flumen
