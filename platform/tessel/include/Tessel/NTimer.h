#pragma once

#include "Tessel/NetHandler.h"

#include <atomic>
#include <vector>

namespace Tessel {

class CNTimer;

// An event that hangs on a CNTimer. Each tick of the timer runs
// handle_timer_event on the timer's reactor thread while the event is
// started, one event after another, so ticks of one event never overlap; a
// stopped or closed event gets no later tick.
//
// An event is not a reactor handler of its own: thousands of sessions keep
// one, and all it does is count the shared clock's ticks. It still has an
// id from the handlers' id space (no handler has the same one while the
// event lives), so an owner can tell its notices from a handler's.
//
// Life cycle: the owner ends it with Close(); handle_close then runs once,
// on the timer's thread after any tick under way, or within Close for an
// event on no timer. Delete an event without Close only once no tick can
// reach it (never pushed, or its timer gone). A tick that throws closes its
// event the same way; the timer and its other events go on.
class CNTimerEvent {
public:
    CNTimerEvent();
    virtual ~CNTimerEvent();
    CNTimerEvent(const CNTimerEvent&) = delete;
    CNTimerEvent& operator=(const CNTimerEvent&) = delete;

    virtual int Close();
    virtual int handle_timer_event();
    virtual int handle_close(CNTimerEvent* event);

    int Start();
    int Stop();
    bool IsStarted() const { return m_started.load(); }

    // Unique among live handlers and events, > 0 and < 2^31.
    long GetID() const { return m_id; }
    // handle_message(GetID(), msg, param) on the target handler's thread;
    // dropped when the target is unknown or closed.
    int Notify(long targetId, unsigned int msg, long param);

private:
    friend class CNTimer;
    void finish();

    std::atomic<bool> m_started{false};
    bool m_closing = false;     // guarded by the timers' link lock
    CNTimer* m_timer = nullptr; // guarded by the timers' link lock
    long m_id;
};

// One periodic clock shared by many timer events (one reactor timer; each
// tick walks the started events on the timer's thread). Made by Create;
// ended by Close(), after which it deletes itself on its reactor thread
// (never delete it directly: a tick may be running). Events still on it
// then end as events on no timer.
class CNTimer : public CNetHandler {
public:
    // A new timer ticking every periodUs, or null.
    static CNTimer* Create(long periodUs);

    // 0: the event gets this timer's ticks; < 0 for a null or closed event
    // or one already on another timer.
    int PushTimerEvent(CNTimerEvent* event);
    int handle_timeout(long timerId) override;
    int handle_close(CNetHandler* handler) override;

private:
    friend class CNTimerEvent;
    explicit CNTimer(long periodUs);
    ~CNTimer() override;
    // Ends the events closed since the last sweep (on the timer's thread).
    void sweep();

    std::atomic<long> m_timerId;
    // Guarded by the timers' link lock.
    std::vector<CNTimerEvent*> m_events;
    bool m_sweepDue = false;
    bool m_ended = false;
    std::vector<CNTimerEvent*> m_ticking; // the tick's own copy, timer's thread only
};

} // namespace Tessel
