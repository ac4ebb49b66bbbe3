// Play control of the driver: each call changes the current play record
// (what a start or a resume plays) and, while playing, queues the pause and
// the play that carry the change to the server.
#include "Rtsp/Client/RtspClient.h"

#include "Flumen/RtspClientSession.h"

#include <cstdint>

namespace Ostrel::Flumen {

namespace {

constexpr uint64_t openEndPosition = 0x7FFFFFFFFFFFFFFFull;

} // namespace

bool CRtspClient::pause()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_playing)
            return false;
        m_playing = false;
        // Resuming goes on from where the server paused.
        m_play = RtspClientEvent::nptPlay(-1.0f, -1.0f, m_play.speed);
        queueEvent(RtspClientEvent::ofType(RtspClientEvent::pauseStream));
    }
    handle_event();
    return true;
}

bool CRtspClient::resume()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_playing || m_state != stateStarted)
            return false;
        m_playing = true;
        queueEvent(m_play);
    }
    handle_event();
    return true;
}

void CRtspClient::replay(const RtspClientEvent& play)
{
    bool run;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_play = play;
        run = m_playing;
        if (run) {
            queueEvent(RtspClientEvent::ofType(RtspClientEvent::pauseStream));
            queueEvent(m_play);
        }
    }
    if (run)
        handle_event();
}

bool CRtspClient::seekBySeconds(float seconds)
{
    replay(RtspClientEvent::nptPlay(seconds, -1.0f, getSpeed()));
    return true;
}

bool CRtspClient::setSpeed(float speed)
{
    replay(RtspClientEvent::nptPlay(-1.0f, -1.0f, speed));
    return true;
}

bool CRtspClient::seekByTime(const uint32_t time[7])
{
    RtspClientEvent play;
    play.type = RtspClientEvent::playClock;
    // The weekday (field 3) is not part of a clock range.
    play.range.clock.start = RtspClientEvent::ClockFields{time[0], time[1], time[2], time[4], time[5], time[6], 0};
    play.range.clock.end = RtspClientEvent::ClockFields{};
    play.speed = getSpeed();
    play.scale = false;
    replay(play);
    return true;
}

bool CRtspClient::seekByPos(uint64_t position)
{
    bool run;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        RtspClientEvent play;
        play.type = RtspClientEvent::playPosition;
        play.range.position.start = position;
        play.range.position.end = openEndPosition;
        play.speed = m_play.speed;
        play.scale = false;
        m_play = play;
        run = m_playing;
    }
    // The new position takes effect with the next resume.
    if (run)
        handle_event();
    return true;
}

float CRtspClient::getSpeed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_play.speed;
}

bool CRtspClient::setIFrame()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_session && m_play_answered) {
        bool result = false;
        callSession(lock, [&](CRtspClientSession* session) { result = session->setIFrame(); });
        return result;
    }
    m_iframe_pending = true;
    return false;
}

} // namespace Ostrel::Flumen
