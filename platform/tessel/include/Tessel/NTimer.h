#pragma once

#include "Tessel/NetHandler.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Tessel {

// An event that hangs on a CNTimer. Each tick of the timer runs
// handle_timer_event on the event's own reactor thread while the event is
// started; a stopped or closed event gets no later tick. The owner ends it
// with Close(), after which the reactor calls its handle_close once.
class CNTimerEvent : public CNetHandler {
public:
    CNTimerEvent();
    ~CNTimerEvent() override;

    int Close() override;
    virtual int handle_timer_event();

    int Start();
    int Stop();
    bool IsStarted() const { return m_started.load(); }

private:
    std::atomic<bool> m_started{false};
};

// One periodic clock shared by many timer events (one reactor timer, one
// message per event and tick). Made by Create; ended by Close(), after which
// it deletes itself on its reactor thread (never delete it directly: a tick
// may be running).
class CNTimer : public CNetHandler {
public:
    // A new timer ticking every periodUs, or null.
    static CNTimer* Create(long periodUs);

    int PushTimerEvent(CNTimerEvent* event);
    int handle_timeout(long timerId) override;
    int handle_close(CNetHandler* handler) override;

private:
    explicit CNTimer(long periodUs);
    ~CNTimer() override;
    std::atomic<long> m_timerId;
    std::mutex m_mutex;
    std::vector<long> m_events;
};

} // namespace Tessel
