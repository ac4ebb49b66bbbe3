#pragma once

#include "Flumen/Export.h"

#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Tessel/NTimer.h"

#include <atomic>
#include <cstdint>

namespace Ostrel::Flumen {

// A slow periodic event for a session (keep-alive requests, idle time-out)
// hung on the one process-wide one-second timer. The callback runs every
// `period` ticks on that timer's reactor thread; restart() whenever the
// connection shows life.
//
// Life cycle: create, Start once, restart / Stop as needed, release() as the
// owner's last act (the object then deletes itself on the timer's thread
// and, when an owner id was given, posts closedMessage to that handler).
class FLUMEN_INTERNAL CSessionAliveTimer : public Tessel::CNTimerEvent {
public:
    using Callback = Fundus::TFunction0<void>;

    enum Status : uint32_t { statusCreated = 0, statusStarted = 1, statusStopped = 2, statusReleased = 3 };
    // The message the owner handler gets once the timer is closed.
    static constexpr unsigned closedMessage = 1;

    // A new timer on the shared timer (created on first use), or null when
    // it cannot be allocated. ownerId: the handler to tell when it is closed,
    // 0 for none.
    static CSessionAliveTimer* create(long ownerId);

    // Stores the callback and the period (0 means 1) and starts ticking: 0.
    int Start(int period, const Callback& callback);
    // The next callback comes only after `period` full ticks from now.
    void restart();
    // 0; no effect once stopped or released.
    int Stop();
    // The owner's last act: stops, waits for a callback running on another
    // thread, and closes. The owner must not touch the object afterwards.
    void release();

    int handle_timer_event() override;
    int handle_close(Tessel::CNTimerEvent* event) override;

    uint32_t getStatus() const { return m_status.load(); }
    uint32_t getPeriod() const { return m_period; }
    int32_t getTicks() const { return m_ticks.load(); }

protected:
    explicit CSessionAliveTimer(long ownerId);
    ~CSessionAliveTimer() override;

private:
    std::atomic<int32_t> m_ticks{0};
    Callback m_callback;
    uint32_t m_period = 1;
    std::atomic<uint32_t> m_status{statusCreated};
    long m_ownerId;
    // Held while the callback runs, so that release() can wait for it.
    Fundus::CMutex m_callMutex;
    std::atomic<uint32_t> m_callingThread{0};
};

} // namespace Ostrel::Flumen
