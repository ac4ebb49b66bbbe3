#include "EngineClock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace Corsa::Detail {

namespace {

class CClockThread {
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
        m_hooks.push_back(hook);
        if (!m_thread.joinable() && !m_stop) m_thread = std::thread([this] { run(); });
    }

    void remove(const std::shared_ptr<CEngineClock::Hook>& hook)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_hooks.erase(std::remove(m_hooks.begin(), m_hooks.end(), hook), m_hooks.end());
    }

    bool onTickThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run()
    {
        auto next = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<CEngineClock::Hook>> list;
        while (true) {
            next += std::chrono::milliseconds(CEngineClock::periodMs);
            {
                std::unique_lock<std::mutex> g(m_mutex);
                if (m_cond.wait_until(g, next, [&] { return m_stop; })) return;
                list = m_hooks;
            }
            // A late tick does not try to catch up.
            auto now = std::chrono::steady_clock::now();
            if (now > next + std::chrono::milliseconds(CEngineClock::periodMs)) next = now;
            uint64_t ms = CEngineClock::nowMs();
            for (auto& h : list) {
                CEngineClock::TickProc proc;
                {
                    std::lock_guard<std::mutex> g(h->mutex);
                    if (!h->proc) continue;
                    h->running = true;
                    proc = h->proc;
                }
                proc(ms);
                {
                    std::lock_guard<std::mutex> g(h->mutex);
                    h->running = false;
                }
                h->idle.notify_all();
            }
            list.clear();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::shared_ptr<CEngineClock::Hook>> m_hooks;
    std::thread m_thread;
    bool m_stop = false;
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
    std::unique_lock<std::mutex> g(hook->mutex);
    hook->proc = nullptr;
    if (!t.onTickThread()) hook->idle.wait(g, [&] { return !hook->running; });
}

uint64_t CEngineClock::nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace Corsa::Detail
