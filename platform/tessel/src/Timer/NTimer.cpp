#include "Tessel/NTimer.h"

#include "../Reactor/Reactor.h"
#include "../Reactor/Tasks.h"

#include "Fundus/Error.h"
#include "Fundus/Mutex.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace Tessel {

namespace {

// Which event hangs on which timer, and the timers' lists: one lock for
// all, as an event's Close and a timer's end must agree on who ends it.
Fundus::CMutex g_links;

void eraseEvent(std::vector<CNTimerEvent*>& events, CNTimerEvent* event)
{
    auto it = std::find(events.begin(), events.end(), event);
    if (it != events.end()) {
        *it = events.back();
        events.pop_back();
    }
}

// Thousands of sessions share a timer: an event whose tick throws is closed
// on its own (handle_close after the tick, as for a Close from inside it)
// rather than ending the timer and every other event with it.
void tickShielded(CNTimerEvent* event)
{
    try {
        event->handle_timer_event();
        return;
    } catch (...) {
    }
    Fundus::logError("tessel: a timer event's handle_timer_event threw; the event is closed\n");
    try {
        event->Close();
    } catch (...) {
    }
}

} // namespace

CNTimerEvent::CNTimerEvent() : m_id(Detail::CReactor::instance().reserveId()) {}

CNTimerEvent::~CNTimerEvent()
{
    {
        std::lock_guard<Fundus::CMutex> lock(g_links);
        if (m_timer)
            eraseEvent(m_timer->m_events, this);
        m_timer = nullptr;
    }
    Detail::CReactor::instance().releaseId(m_id);
}

int CNTimerEvent::Close()
{
    m_started = false;
    long sweeper = 0;
    {
        std::lock_guard<Fundus::CMutex> lock(g_links);
        if (m_closing)
            return 0; // a second Close changes nothing
        m_closing = true;
        if (m_timer) {
            // From here the timer ends the event, in a sweep or at its own
            // end: the event may be gone as soon as the lock is let go.
            if (m_timer->m_sweepDue)
                return 0;
            m_timer->m_sweepDue = true;
            sweeper = m_timer->GetID();
        }
    }
    if (sweeper == 0) {
        finish(); // on no timer: nothing else can reach it
        return 0;
    }
    // Fails only when the timer is ending; its end then finds the event.
    Detail::postTask(sweeper, [](CNetHandler* h) { static_cast<CNTimer*>(h)->sweep(); });
    return 0;
}

int CNTimerEvent::handle_timer_event() { return 0; }

int CNTimerEvent::handle_close(CNTimerEvent*) { return 0; }

int CNTimerEvent::Start()
{
    m_started = true;
    return 0;
}

int CNTimerEvent::Stop()
{
    m_started = false;
    return 0;
}

int CNTimerEvent::Notify(long targetId, unsigned int msg, long param)
{
    return CNetHandler::NotifyFrom(m_id, targetId, msg, param);
}

void CNTimerEvent::finish()
{
    handle_close(this);
}

CNTimer* CNTimer::Create(long periodUs)
{
    if (periodUs <= 0)
        return nullptr;
    auto* timer = new (std::nothrow) CNTimer(periodUs);
    if (!timer)
        return nullptr;
    // Started only once the object is whole: the first tick may come at once.
    long id = timer->SetTimer(periodUs);
    if (id <= 0) {
        delete timer;
        return nullptr;
    }
    timer->m_timerId = id;
    return timer;
}

CNTimer::CNTimer(long) : m_timerId(0) {}

CNTimer::~CNTimer() = default;

int CNTimer::handle_close(CNetHandler*)
{
    std::vector<CNTimerEvent*> closing;
    {
        std::lock_guard<Fundus::CMutex> lock(g_links);
        m_ended = true;
        for (CNTimerEvent* ev : m_events) {
            ev->m_timer = nullptr;
            if (ev->m_closing)
                closing.push_back(ev);
        }
        m_events.clear();
    }
    for (CNTimerEvent* ev : closing)
        ev->finish();
    delete this;
    return 0;
}

int CNTimer::PushTimerEvent(CNTimerEvent* event)
{
    if (!event)
        return -1;
    std::lock_guard<Fundus::CMutex> lock(g_links);
    if (m_ended || event->m_closing || (event->m_timer && event->m_timer != this))
        return -1;
    if (!event->m_timer) {
        event->m_timer = this;
        m_events.push_back(event);
    }
    return 0;
}

void CNTimer::sweep()
{
    std::vector<CNTimerEvent*> closing;
    {
        std::lock_guard<Fundus::CMutex> lock(g_links);
        m_sweepDue = false;
        for (size_t i = 0; i < m_events.size();) {
            CNTimerEvent* ev = m_events[i];
            if (ev->m_closing) {
                ev->m_timer = nullptr;
                closing.push_back(ev);
                m_events[i] = m_events.back();
                m_events.pop_back();
            } else {
                ++i;
            }
        }
    }
    for (CNTimerEvent* ev : closing)
        ev->finish();
}

int CNTimer::handle_timeout(long timerId)
{
    if (timerId != m_timerId)
        return 0;
    {
        std::lock_guard<Fundus::CMutex> lock(g_links);
        m_ticking.assign(m_events.begin(), m_events.end());
    }
    // No event of the copy can end meanwhile: events on this timer end only
    // in a sweep or at the timer's end, both on this thread.
    for (CNTimerEvent* ev : m_ticking)
        if (ev->IsStarted())
            tickShielded(ev);
    return 0;
}

} // namespace Tessel
