// The driver's event queue: play control goes to the session one event at a
// time, each once the previous one was answered; a stop goes at once.
#include "Rtsp/Client/RtspClient.h"

#include "Flumen/RtspClientSession.h"
#include "FlumenLog.h"

#include "Corsa/RangeInfo.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace Ostrel::Flumen {

namespace {

// How long a stop waits for another thread's call on the session; after
// that the call's thread closes the session when it returns.
constexpr auto borrowerWait = std::chrono::seconds(2);

Corsa::ClockTime clockOf(const RtspClientEvent::ClockFields& f)
{
    return Corsa::ClockTime{f.year, f.month, f.day, f.hour, f.minute, f.second, f.zero};
}

} // namespace

void CRtspClient::queueEvent(const RtspClientEvent& event)
{
    if (event.type == RtspClientEvent::stopStream)
        m_events.clear();
    m_events.push_back(event);
}

CRtspClientSession* CRtspClient::borrowLocked()
{
    if (!m_session)
        return nullptr;
    ++m_borrowers;
    m_borrower_threads.push_back(std::this_thread::get_id());
    return m_session;
}

std::vector<CRtspClientSession*> CRtspClient::returnLocked()
{
    --m_borrowers;
    auto mine = std::find(m_borrower_threads.begin(), m_borrower_threads.end(), std::this_thread::get_id());
    if (mine != m_borrower_threads.end())
        m_borrower_threads.erase(mine);
    std::vector<CRtspClientSession*> retired;
    if (m_borrowers == 0)
        retired.swap(m_retired);
    m_cond.notify_all();
    return retired;
}

void CRtspClient::closeRetired(std::unique_lock<std::mutex>& lock, std::vector<CRtspClientSession*> retired)
{
    if (retired.empty())
        return;
    lock.unlock();
    for (CRtspClientSession* session : retired)
        closeSession(session);
    lock.lock();
    m_cond.notify_all();
}

bool CRtspClient::waitForBorrowers(std::unique_lock<std::mutex>& lock)
{
    const std::thread::id self = std::this_thread::get_id();
    auto othersDone = [&] {
        return std::all_of(m_borrower_threads.begin(), m_borrower_threads.end(),
                           [&](std::thread::id id) { return id == self; });
    };
    if (m_cond.wait_for(lock, borrowerWait, othersDone))
        return std::find(m_borrower_threads.begin(), m_borrower_threads.end(), self) == m_borrower_threads.end();
    FLUMEN_LOG(logWarn, "[%p], handle_event time out \n", static_cast<void*>(this));
    return false;
}

void CRtspClient::retireSession(std::unique_lock<std::mutex>& lock)
{
    CRtspClientSession* session = m_session;
    m_session = nullptr;
    m_session_id = 0;
    if (!session)
        return;
    if (insideDelivery()) {
        // A frame procedure stopped the stream: the session is inside its own
        // callback, so it is closed on the reactor thread instead.
        m_deferred.push_back(session);
        Notify(GetID(), closeDeferredMessage, 0);
        return;
    }
    if (!waitForBorrowers(lock)) {
        // Still in use (also by this very thread, further up): the last call
        // closes it.
        m_retired.push_back(session);
        return;
    }
    lock.unlock();
    closeSession(session);
    lock.lock();
    m_cond.notify_all();
}

void CRtspClient::closeSession(CRtspClientSession* session)
{
    int tracks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tracks = std::max(m_attached_tracks, 1);
    }
    // Detaching waits for a frame being delivered on another thread, so no
    // frame reaches this object once the session is closed.
    for (int track = 0; track < tracks; ++track)
        session->detachDataProc(track);
    session->close();
}

bool CRtspClient::handToSession(CRtspClientSession* session, const RtspClientEvent& event)
{
    Corsa::RangeInfo range;
    range.type = Corsa::rangeNone;
    switch (event.type) {
    case RtspClientEvent::playClock:
        range.type = Corsa::rangeClock;
        range.value.clock.start = clockOf(event.range.clock.start);
        range.value.clock.end = clockOf(event.range.clock.end);
        break;
    case RtspClientEvent::playNpt:
        range.type = Corsa::rangeNpt;
        range.value.npt.start = static_cast<double>(event.range.npt.start);
        range.value.npt.end = static_cast<double>(event.range.npt.end);
        break;
    case RtspClientEvent::playPosition:
        range.type = Corsa::rangePosition;
        range.value.position.start = static_cast<int64_t>(event.range.position.start);
        range.value.position.end = static_cast<int64_t>(event.range.position.end);
        break;
    case RtspClientEvent::pauseStream:
        return session->pause() >= 0;
    default:
        FLUMEN_LOG(logError, "[%p], event_type error event_type:%d\n", static_cast<void*>(this),
                   static_cast<int>(event.type));
        return false;
    }
    session->setPlayInfo(range, event.speed, event.scale);
    return session->play(-1) >= 0;
}

void CRtspClient::handle_event()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_session || m_events.empty())
            return;
        const RtspClientEvent event = m_events.front();
        const bool stopping = event.type == RtspClientEvent::stopStream;
        // Play control waits for the answer to the previous event.
        if (!stopping && (m_answer_state != answerDone || m_state == stateStopped))
            return;
        m_events.pop_front();
        if (stopping) {
            m_answer_state = answerHanding;
            retireSession(lock);
            m_answer_state = answerAwaited;
            return;
        }
        // Awaited before the hand-over: the answer may arrive before the
        // call returns.
        m_answer_state = answerAwaited;
        bool accepted = false;
        callSession(lock, [&](CRtspClientSession* session) { accepted = handToSession(session, event); });
        if (accepted)
            return;
        // Refused at once: no answer will come, so it does not hold the queue.
        if (m_answer_state == answerAwaited)
            m_answer_state = answerDone;
    }
}

} // namespace Ostrel::Flumen
