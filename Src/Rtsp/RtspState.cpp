#include "Rtsp/RtspState.h"

#include "Rtsp/RtspInfo.h"

namespace Ostrel::Flumen {

namespace {

// Allowed methods by state (columns: method ids 0..9); SETUP in state 1
// is decided by the sub-state.
constexpr bool allowed[6][10] = {
    //  OPT   DESC   ANN    SETUP  PLAY   REC    PAUSE  TEAR  SET   GET
    {true, true, true, false, false, false, false, true, true, true},   // initial
    {true, true, true, false, false, false, false, true, true, true},   // described
    {true, false, false, true, true, true, false, true, true, true},    // ready
    {true, false, false, true, true, false, true, true, true, true},    // playing
    {true, false, false, true, false, true, true, true, true, true},    // recording
    {false, false, false, false, false, false, false, false, false, false}, // ended
};

} // namespace

bool CRtspState::checkLocked(int method)
{
    if (method < 0 || method >= static_cast<int>(rtspNoMethod) || m_state > ended)
        return false;
    if (m_state == described && method == static_cast<int>(rtspSetup)) {
        if (m_subState == noSetup) {
            m_subState = firstSetupPending;
            return true;
        }
        return m_subState == setupDone;
    }
    return allowed[m_state][method];
}

void CRtspState::updateLocked(int method)
{
    if (method == static_cast<int>(rtspTeardown)) {
        m_state = ended;
        return;
    }
    switch (m_state) {
    case initial:
        if (method == static_cast<int>(rtspDescribe) || method == static_cast<int>(rtspAnnounce))
            m_state = described;
        break;
    case described:
        if (method == static_cast<int>(rtspSetup)) {
            m_state = ready;
            m_subState = setupDone;
        }
        break;
    case ready:
        if (method == static_cast<int>(rtspPlay))
            m_state = playing;
        else if (method == static_cast<int>(rtspRecord))
            m_state = recording;
        break;
    case playing:
    case recording:
        if (method == static_cast<int>(rtspPause))
            m_state = ready;
        break;
    default:
        break;
    }
}

bool CRtspState::check(int method)
{
    Fundus::CGuard guard(m_lock);
    return checkLocked(method);
}

bool CRtspState::allows(int method)
{
    Fundus::CGuard guard(m_lock);
    if (m_state == described && method == static_cast<int>(rtspSetup))
        return m_subState == noSetup || m_subState == setupDone;
    return method >= 0 && method < static_cast<int>(rtspNoMethod) && m_state <= ended && allowed[m_state][method];
}

void CRtspState::update(int method)
{
    Fundus::CGuard guard(m_lock);
    updateLocked(method);
}

bool CRtspState::checkAndUpdate(int method)
{
    Fundus::CGuard guard(m_lock);
    if (!checkLocked(method))
        return false;
    updateLocked(method);
    return true;
}

void CRtspState::reset()
{
    Fundus::CGuard guard(m_lock);
    m_state = initial;
    m_subState = noSetup;
}

uint32_t CRtspState::getState()
{
    Fundus::CGuard guard(m_lock);
    return m_state;
}

uint32_t CRtspState::getSubState()
{
    Fundus::CGuard guard(m_lock);
    return m_subState;
}

bool CRtspState::end()
{
    Fundus::CGuard guard(m_lock);
    if (m_state == ended)
        return false;
    m_state = ended;
    return true;
}

void CRtspState::releaseFirstSetup()
{
    Fundus::CGuard guard(m_lock);
    if (m_state == described && m_subState == firstSetupPending)
        m_subState = noSetup;
}

void RtspRequestQueue::pushBack(const RtspRequestRecord& record)
{
    Fundus::CGuard guard(mutex);
    records.push_back(record);
}

void RtspRequestQueue::popFront()
{
    Fundus::CGuard guard(mutex);
    if (!records.empty())
        records.pop_front();
}

void RtspRequestQueue::clear()
{
    Fundus::CGuard guard(mutex);
    records.clear();
}

} // namespace Ostrel::Flumen
