#pragma once
// Counts the callbacks running inside an object (frames and events from a
// source's thread) so that the object can wait for them before it changes
// what they use or goes away, without waiting for the calling thread's own
// callback (destroy and stopMedia may be called from inside one).
//
// Every session and channel of every viewer holds one, so it is kept to a
// lock word, a wake-up word and the threads inside: a waiter sleeps on the
// wake-up word, which every leave moves on. One thread inside at a time is
// the rule (a viewer's callbacks come from its source's or its reactor's
// thread) and takes no heap; more at once (nested, or on several threads)
// go to a list made the first time.

#include "Fundus/Mutex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Corsa::Detail {

class CCallbackGate {
public:
    // False once closed: the callback must not run.
    bool enter()
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        if (m_closed) return false;
        const auto id = std::this_thread::get_id();
        if (m_inside == std::thread::id()) {
            m_inside = id;
        } else {
            if (!m_more) m_more = std::make_unique<std::vector<std::thread::id>>();
            m_more->push_back(id);
        }
        return true;
    }
    void leave()
    {
        // Woken under the lock: a waiter that finds the gate idle may end
        // the object, which must then be left alone.
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        const auto id = std::this_thread::get_id();
        // One entry of this thread goes; which one does not matter.
        if (!takeFromMore(id) && m_inside == id) m_inside = std::thread::id();
        m_left.fetch_add(1, std::memory_order_release);
        m_left.notify_all();
    }
    void close()
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        m_closed = true;
    }
    // Waits until only callbacks of the calling thread remain.
    void waitIdle()
    {
        uint32_t seen = 0;
        while (!idleExceptMe(seen)) m_left.wait(seen, std::memory_order_acquire);
    }
    // The same, at most for timeout; false when a callback still runs then.
    // Rare (a channel closed from another thread while its callback runs):
    // it looks again at short, growing intervals.
    template <class Duration>
    bool waitIdleFor(Duration timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        auto pause = std::chrono::microseconds(50);
        uint32_t seen = 0;
        while (!idleExceptMe(seen)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return false;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, end - now));
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
        }
        return true;
    }
    // Whether the calling thread is inside a callback now.
    bool insideCallback()
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        const auto id = std::this_thread::get_id();
        if (m_inside == id) return true;
        if (m_more)
            for (auto t : *m_more)
                if (t == id) return true;
        return false;
    }

private:
    // Whether only the calling thread's callbacks remain; else the wake-up
    // word as it was then, to sleep on (a leave after the look moves it on).
    bool idleExceptMe(uint32_t& seen)
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        const auto id = std::this_thread::get_id();
        bool idle = m_inside == std::thread::id() || m_inside == id;
        if (idle && m_more)
            for (auto t : *m_more)
                if (t != id) {
                    idle = false;
                    break;
                }
        if (!idle) seen = m_left.load(std::memory_order_relaxed);
        return idle;
    }
    // Under the lock: one entry of the thread out of the list, if it has one there.
    bool takeFromMore(std::thread::id id)
    {
        if (!m_more) return false;
        auto it = std::find(m_more->begin(), m_more->end(), id);
        if (it == m_more->end()) return false;
        m_more->erase(it);
        return true;
    }

    Fundus::CMutex m_mutex;
    std::atomic<uint32_t> m_left{0}; // moves on at every leave
    bool m_closed = false;
    std::thread::id m_inside; // a thread inside, or none (the default id)
    std::unique_ptr<std::vector<std::thread::id>> m_more; // the others inside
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
