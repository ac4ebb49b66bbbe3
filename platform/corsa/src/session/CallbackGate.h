#pragma once
// Counts the callbacks running inside an object (frames and events from a
// source's thread) so that the object can wait for them before it changes
// what they use or goes away, without waiting for the calling thread's own
// callback (destroy and stopMedia may be called from inside one).

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Corsa::Detail {

class CCallbackGate {
public:
    // False once closed: the callback must not run.
    bool enter()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_closed) return false;
        m_threads.push_back(std::this_thread::get_id());
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        auto id = std::this_thread::get_id();
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it)
            if (*it == id) {
                m_threads.erase(it);
                break;
            }
        m_cond.notify_all();
    }
    void close()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_closed = true;
    }
    // Waits until only callbacks of the calling thread remain.
    void waitIdle()
    {
        std::unique_lock<std::mutex> g(m_mutex);
        auto id = std::this_thread::get_id();
        m_cond.wait(g, [&] {
            for (auto t : m_threads)
                if (t != id) return false;
            return true;
        });
    }
    // The same, at most for timeout; false when a callback still runs then.
    template <class Duration>
    bool waitIdleFor(Duration timeout)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        auto id = std::this_thread::get_id();
        return m_cond.wait_for(g, timeout, [&] {
            for (auto t : m_threads)
                if (t != id) return false;
            return true;
        });
    }
    // Whether the calling thread is inside a callback now.
    bool insideCallback()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (auto t : m_threads)
            if (t == std::this_thread::get_id()) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::thread::id> m_threads;
    bool m_closed = false;
};

// Scoped enter / leave.
class CGatePass {
public:
    explicit CGatePass(CCallbackGate& gate) : m_gate(gate), m_in(gate.enter()) {}
    ~CGatePass()
    {
        if (m_in) m_gate.leave();
    }
    explicit operator bool() const { return m_in; }

private:
    CCallbackGate& m_gate;
    bool m_in;
};

} // namespace Corsa::Detail
