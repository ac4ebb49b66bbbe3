#include "Fundus/DeadlineSleep.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Fundus {

namespace {

constexpr long fallbackSliceNs = 10000000;

long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* at)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op | FUTEX_PRIVATE_FLAG, value, at, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

} // namespace

CDeadlineSleep::SleepResult CDeadlineSleep::sleepUntil(Clock::time_point deadline)
{
    // The steady clock is CLOCK_MONOTONIC, the clock an absolute futex wait
    // without FUTEX_CLOCK_REALTIME counts in: the kernel compares, no read
    // here.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (since <= 0) return isCut() ? sleepCut : sleepReached;
    const timespec at{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
    for (;;) {
        if (isCut()) return sleepCut;
        // Sleeps only while the word still says "not cut": a cut between the
        // check and the call makes the kernel return at once.
        if (futex(m_cut, FUTEX_WAIT_BITSET, 0, &at) == 0) continue; // woken: look again
        if (errno == ETIMEDOUT) return isCut() ? sleepCut : sleepReached;
        if (errno == EINTR || errno == EAGAIN) continue;
        // Any other failure (none expected): short sleeps, looking for a cut
        // between them.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec >= at.tv_nsec)) return sleepReached;
        timespec slice{now.tv_sec, now.tv_nsec + fallbackSliceNs};
        if (slice.tv_nsec >= 1000000000) {
            slice.tv_sec += 1;
            slice.tv_nsec -= 1000000000;
        }
        if (slice.tv_sec > at.tv_sec || (slice.tv_sec == at.tv_sec && slice.tv_nsec > at.tv_nsec)) slice = at;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &slice, nullptr);
    }
}

void CDeadlineSleep::cut()
{
    m_cut.store(1, std::memory_order_release);
    futex(m_cut, FUTEX_WAKE, INT_MAX, nullptr);
}

} // namespace Fundus
