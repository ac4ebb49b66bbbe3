#include "EngineClock.h"

#include <algorithm>
#include <atomic>
#include <queue>
#include <chrono>
#include <vector>

namespace Corsa::Detail {

namespace {

class CClockThread {
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration period = std::chrono::milliseconds(CEngineClock::periodMs);

public:
    // Ends the thread; the object itself stays (see clockThread).
    void stop()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
            m_cond.notify_all();
        }
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    }

    void add(const std::shared_ptr<CEngineClock::Hook>& hook)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        scheduleLocked(hook, CEngineClock::nowMs() + CEngineClock::periodMs);
        if (!m_thread.joinable() && !m_stop) m_thread = std::thread([this] { run(); });
    }

    // The schedule's entry is dropped when its turn comes (dueMs 0 never matches).
    void remove(const std::shared_ptr<CEngineClock::Hook>& hook)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        hook->dueMs = 0;
        hook->detached = true;
    }

    void poke(const std::shared_ptr<CEngineClock::Hook>& hook)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const uint64_t soon = CEngineClock::nowMs() + CEngineClock::periodMs;
        // dueMs 0: its tick is under way; the entry made here outlasts that tick's answer.
        if (!hook->detached && (hook->dueMs == 0 || hook->dueMs > soon)) scheduleLocked(hook, soon);
    }

    bool onTickThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    uint64_t ticksRun() const { return m_ticks.load(); }

private:
    struct Entry {
        uint64_t dueMs;
        std::shared_ptr<CEngineClock::Hook> hook;
        bool operator>(const Entry& o) const { return dueMs > o.dueMs; }
    };

    void scheduleLocked(const std::shared_ptr<CEngineClock::Hook>& hook, uint64_t dueMs)
    {
        hook->dueMs = dueMs;
        m_schedule.push({dueMs, hook});
        // The thread sleeps to the period its earliest entry falls in: one
        // due before that must wake it to aim again.
        if (dueMs < m_sleepingUntilMs) m_cond.notify_all();
    }

    // The first period boundary on the grid of `tick` at or after the
    // schedule's earliest entry (max when the schedule is empty).
    Clock::time_point wakeAt(Clock::time_point tick) const
    {
        if (m_schedule.empty()) return Clock::time_point::max();
        const Clock::time_point first = tick + period;
        const Clock::time_point due{std::chrono::milliseconds(m_schedule.top().dueMs)};
        if (due <= first) return first;
        return first + (due - first + period - Clock::duration(1)) / period * period;
    }

    void run()
    {
        // The last period boundary: ticks run on boundaries a whole number
        // of periods apart, and periods with nothing due are slept through.
        auto tick = Clock::now();
        std::vector<std::shared_ptr<CEngineClock::Hook>> list;
        while (true) {
            {
                std::unique_lock<std::mutex> g(m_mutex);
                while (true) {
                    if (m_stop) return;
                    const Clock::time_point at = wakeAt(tick);
                    m_sleepingUntilMs = at == Clock::time_point::max()
                                            ? sleepingUntilWoken
                                            : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                        at.time_since_epoch())
                                                                        .count());
                    if (at == Clock::time_point::max()) {
                        m_cond.wait(g);
                    } else if (m_cond.wait_until(g, at) == std::cv_status::timeout) {
                        tick = at;
                        break;
                    }
                    // Stopped, or an earlier entry came: aim again.
                }
                // Awake: what is scheduled now is looked at before the next sleep.
                m_sleepingUntilMs = sleepingNot;
                // Only the entries that are due; a stale one (rescheduled,
                // poked or removed since) is dropped.
                const uint64_t now = CEngineClock::nowMs();
                while (!m_schedule.empty() && m_schedule.top().dueMs <= now) {
                    Entry e = m_schedule.top();
                    m_schedule.pop();
                    if (e.hook->dueMs == e.dueMs) {
                        e.hook->dueMs = 0;
                        list.push_back(std::move(e.hook));
                    }
                }
            }
            // A late tick does not try to catch up.
            auto now = Clock::now();
            if (now > tick + period) tick = now;
            uint64_t ms = CEngineClock::nowMs();
            for (auto& h : list) {
                CEngineClock::TickProc proc;
                {
                    std::lock_guard<Fundus::CMutex> g(h->mutex);
                    if (!h->proc) continue;
                    h->running.store(1, std::memory_order_relaxed);
                    proc = h->proc;
                }
                uint64_t due = proc(ms);
                m_ticks.fetch_add(1, std::memory_order_relaxed);
                bool attached;
                {
                    // Woken under the lock: a detach that sees the tick over
                    // may let the hook go.
                    std::lock_guard<Fundus::CMutex> g(h->mutex);
                    h->running.store(0, std::memory_order_release);
                    h->running.notify_all();
                    attached = static_cast<bool>(h->proc);
                }
                if (!attached) continue;
                std::lock_guard<std::mutex> g(m_mutex);
                // Poked meanwhile (dueMs set): that entry stands. Removed: none.
                if (h->dueMs == 0 && !h->detached) scheduleLocked(h, std::max(due, ms + CEngineClock::periodMs));
            }
            list.clear();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> m_schedule;
    std::thread m_thread;
    std::atomic<uint64_t> m_ticks{0};
    bool m_stop = false;
    // The monotonic ms the thread sleeps until, or one of these.
    static constexpr uint64_t sleepingNot = 0;                 // awake: sees every entry before it sleeps
    static constexpr uint64_t sleepingUntilWoken = UINT64_MAX; // nothing scheduled
    uint64_t m_sleepingUntilMs = sleepingNot;
};

// Never freed: a session destroyed by another static's destructor at exit
// still finds it (its thread has ended by then, so nothing ticks).
CClockThread& clockThread()
{
    static CClockThread* t = new CClockThread;
    static struct Stopper {
        ~Stopper() { t->stop(); }
    } stopper;
    return *t;
}

} // namespace

std::shared_ptr<CEngineClock::Hook> CEngineClock::attach(TickProc proc)
{
    auto hook = std::make_shared<Hook>();
    hook->proc = std::move(proc);
    clockThread().add(hook);
    return hook;
}

void CEngineClock::detach(const std::shared_ptr<Hook>& hook)
{
    if (!hook) return;
    auto& t = clockThread();
    t.remove(hook);
    {
        std::lock_guard<Fundus::CMutex> g(hook->mutex);
        hook->proc = nullptr;
    }
    if (t.onTickThread()) return;
    // The proc is gone, so no tick starts again: only one under way is waited for.
    while (hook->running.load(std::memory_order_acquire)) hook->running.wait(1, std::memory_order_acquire);
}

void CEngineClock::poke(const std::shared_ptr<Hook>& hook)
{
    if (hook) clockThread().poke(hook);
}

uint64_t CEngineClock::ticksRun() { return clockThread().ticksRun(); }

uint64_t CEngineClock::nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace Corsa::Detail
