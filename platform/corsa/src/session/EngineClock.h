#pragma once
// One process-wide thread that ticks every engine object that asked for it
// (sessions: reports, time-outs, held packets), so that nothing periodic
// depends on frames arriving. A tick never runs after detach returned,
// except on the tick thread itself (detach from inside a tick does not wait).
// Each tick answers when it is next due: an idle object is not called (nor
// touched) until then, so a thousand idle sessions cost the clock nothing
// per period; poke brings an object's next tick forward to the next period.

#include "Fundus/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Corsa::Detail {

class CEngineClock {
public:
    static constexpr int periodMs = 100;
    // Returns the monotonic ms it is next due at; 0 (or anything before the
    // next period) means the next period.
    using TickProc = std::function<uint64_t(uint64_t nowMs)>;

    // One per session: a lock word, and a tick's end is waited for on `running`.
    struct Hook {
        Fundus::CMutex mutex;
        std::atomic<uint32_t> running{0}; // a tick is under way (set under mutex)
        TickProc proc;
        uint64_t dueMs = 0;    // under the clock's lock: the one schedule entry that counts
        bool detached = false; // under the clock's lock
    };

    static std::shared_ptr<Hook> attach(TickProc proc);
    static void detach(const std::shared_ptr<Hook>& hook);
    // Due at the next period, whatever its last tick answered (a setting
    // changed that may need ticks).
    static void poke(const std::shared_ptr<Hook>& hook);
    // Ticks run since the process started (for tests and benchmarks).
    static uint64_t ticksRun();
    // Monotonic milliseconds.
    static uint64_t nowMs();
};

} // namespace Corsa::Detail
