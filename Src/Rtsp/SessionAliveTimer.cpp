#include "Rtsp/SessionAliveTimer.h"

#include "FlumenLog.h"
#include "Fundus/Thread.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

Fundus::CMutex g_sharedTimerMutex;
Tessel::CNTimer* g_sharedTimer = nullptr; // kept until the process ends

constexpr long sharedTimerPeriodUs = 1000000;

} // namespace

CSessionAliveTimer* CSessionAliveTimer::create(long ownerId)
{
    Tessel::CNTimer* shared;
    {
        Fundus::CGuard guard(g_sharedTimerMutex);
        if (!g_sharedTimer)
            g_sharedTimer = Tessel::CNTimer::Create(sharedTimerPeriodUs);
        shared = g_sharedTimer;
    }
    auto* timer = new (std::nothrow) CSessionAliveTimer(ownerId);
    if (!timer)
        return nullptr;
    // Without a shared timer the object still works; it just never ticks.
    if (shared)
        shared->PushTimerEvent(timer);
    return timer;
}

CSessionAliveTimer::CSessionAliveTimer(long ownerId) : m_ownerId(ownerId) {}

CSessionAliveTimer::~CSessionAliveTimer() = default;

int CSessionAliveTimer::Start(int period, const Callback& callback)
{
    if (&callback != &m_callback)
        m_callback = callback;
    m_period = period <= 0 ? 1u : static_cast<uint32_t>(period);
    CNTimerEvent::Start();
    m_status = statusStarted;
    return 0;
}

void CSessionAliveTimer::restart()
{
    if (m_status.load() != statusReleased)
        m_ticks = -1;
}

int CSessionAliveTimer::Stop()
{
    uint32_t status = m_status.load();
    if (status == statusStopped || status == statusReleased)
        return 0;
    CNTimerEvent::Stop();
    m_status = statusStopped;
    return 0;
}

void CSessionAliveTimer::release()
{
    Stop();
    if (m_callingThread.load() == Fundus::CThread::getCurrentThreadId()) {
        // Released from inside its own callback: nothing else can be running.
        m_status = statusReleased;
    } else {
        // A tick may be calling the owner right now; the owner is about to go
        // away, so wait for that call to return before closing.
        Fundus::CGuard guard(m_callMutex);
        m_status = statusReleased;
    }
    Close();
}

int CSessionAliveTimer::handle_timer_event()
{
    if (m_status.load() == statusStopped)
        FLUMEN_LOG(logError, "[%p], CSessionAliveTimer has stoped. \n", static_cast<void*>(this));
    int32_t ticks = ++m_ticks;
    if (ticks != static_cast<int32_t>(m_period))
        return 0;
    {
        Fundus::CGuard guard(m_callMutex);
        if (m_status.load() != statusReleased && !m_callback.empty()) {
            m_callingThread = Fundus::CThread::getCurrentThreadId();
            Callback callback = m_callback;
            callback();
            m_callingThread = 0;
        }
    }
    m_ticks = 0;
    return 0;
}

int CSessionAliveTimer::handle_close(Tessel::CNTimerEvent* event)
{
    m_callback = Callback();
    if (m_ownerId != 0)
        Notify(m_ownerId, closedMessage, 0);
    delete this;
    return -1;
}

} // namespace Ostrel::Flumen
