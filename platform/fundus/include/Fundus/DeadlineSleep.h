#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Fundus/Export.h"

namespace Fundus {

// A thread's sleep to a point of the steady clock that another thread can
// cut short: a paced loop (one frame a period) waits for its next deadline
// without a mutex, a condition variable or a clock read of its own, and a
// stop still wakes it at once.
//
// One sleeper at a time; cut() and reset() from any thread. Once cut, every
// sleep returns at once until reset().
class FUNDUS_API CDeadlineSleep {
public:
    using Clock = std::chrono::steady_clock;

    enum SleepResult : int {
        sleepReached = 0, // the deadline came (or had passed)
        sleepCut = 1,     // cut() was called, before or during the sleep
    };

    CDeadlineSleep() = default;
    CDeadlineSleep(const CDeadlineSleep&) = delete;
    CDeadlineSleep& operator=(const CDeadlineSleep&) = delete;

    SleepResult sleepUntil(Clock::time_point deadline);
    void cut();
    void reset() { m_cut.store(0, std::memory_order_release); }
    bool isCut() const { return m_cut.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<uint32_t> m_cut{0};
};

} // namespace Fundus
