#pragma once
// Counts the callbacks running inside an object (frames and events from a
// source's thread) so that the object can wait for them before it changes
// what they use or goes away, without waiting for the calling thread's own
// callback (destroy and stopMedia may be called from inside one).
//
// Every session and channel of every viewer holds one, and a fan-out passes
// every viewer's gate once a frame, so the common case costs one compare and
// swap in and one out: one thread inside at a time (a viewer's callbacks come
// from its source's or its reactor's thread), nobody waiting. That thread
// holds the slot: a bit of the state word, its id beside it. Anything else
// (nested entries, several threads at once, a waiter, a closed gate) sets a
// bit of the word, so that the single-word exchanges fail and every entry
// and leave goes under the mutex, to the list (made the first time) and to
// the waiters' wake-up.
//
// A waiter that finds the gate idle may end the object at once. It looks
// only under the mutex, so a leave under the mutex is safe until it lets
// go; a leave by exchange touches nothing after it: its exchange only
// succeeds when nobody waits, and from then on the gate may be gone.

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
        const auto id = std::this_thread::get_id();
        uint32_t state = stateIdle;
        if (m_state.compare_exchange_strong(state, stateSlot, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            m_slotOwner.store(id, std::memory_order_relaxed);
            return true;
        }
        return enterSlow(id);
    }
    void leave()
    {
        const auto id = std::this_thread::get_id();
        // Only the slot's holder writes its id, and clears it before it lets
        // the slot go, so this thread reads its own id there exactly when it
        // holds the slot.
        const bool slot = m_slotOwner.load(std::memory_order_relaxed) == id;
        if (slot) {
            m_slotOwner.store(std::thread::id(), std::memory_order_relaxed);
            uint32_t state = stateSlot;
            if (m_state.compare_exchange_strong(state, stateIdle, std::memory_order_release,
                                                std::memory_order_relaxed))
                return; // the gate may be gone now
        }
        leaveSlow(id, slot);
    }
    void close()
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        m_state.fetch_or(stateClosed, std::memory_order_acq_rel);
    }
    // Waits until only callbacks of the calling thread remain.
    void waitIdle()
    {
        const auto id = std::this_thread::get_id();
        for (;;) {
            uint32_t seen;
            {
                std::lock_guard<Fundus::CMutex> g(m_mutex);
                seen = m_state.load(std::memory_order_acquire);
                for (;;) {
                    if (idleExceptLocked(seen, id)) return;
                    if (seen & stateWaited) break;
                    // Marked in the same exchange that saw it busy: a leave
                    // after it cannot take the single-word way out, and wakes.
                    if (m_state.compare_exchange_weak(seen, seen | stateWaited, std::memory_order_acquire,
                                                      std::memory_order_acquire)) {
                        seen |= stateWaited;
                        break;
                    }
                }
            }
            m_state.wait(seen, std::memory_order_acquire);
        }
    }
    // The same, at most for timeout; false when a callback still runs then.
    // Rare (a channel closed from another thread while its callback runs):
    // it looks again at short, growing intervals, and leaves need not wake it.
    template <class Duration>
    bool waitIdleFor(Duration timeout)
    {
        const auto id = std::this_thread::get_id();
        const auto end = std::chrono::steady_clock::now() + timeout;
        auto pause = std::chrono::microseconds(50);
        while (!idleExcept(id)) {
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
        const auto id = std::this_thread::get_id();
        if (m_slotOwner.load(std::memory_order_relaxed) == id) return true;
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        return m_more && std::find(m_more->begin(), m_more->end(), id) != m_more->end();
    }

private:
    // The state word's bits. The single-word ways in and out expect the word
    // to be exactly idle or exactly the slot; each other bit sends every
    // entry and leave under the mutex.
    enum : uint32_t {
        stateIdle = 0,
        stateSlot = 1u << 0,   // a thread inside, its id in m_slotOwner
        stateListed = 1u << 1, // entries in m_more
        stateWaited = 1u << 2, // a waiter sleeps on the word
        stateClosed = 1u << 3,
    };

    bool enterSlow(std::thread::id id)
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        uint32_t state = m_state.load(std::memory_order_relaxed);
        for (;;) {
            if (state & stateClosed) return false;
            if (state & stateSlot) break;
            if (m_state.compare_exchange_weak(state, state | stateSlot, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                m_slotOwner.store(id, std::memory_order_relaxed);
                return true;
            }
        }
        // The slot is held, by this thread or another. Should its holder
        // leave by exchange before the mark below, the entry is listed with
        // the slot free, which is as good.
        if (!m_more) m_more = std::make_unique<std::vector<std::thread::id>>();
        m_more->push_back(id);
        m_state.fetch_or(stateListed, std::memory_order_relaxed);
        return true;
    }
    void leaveSlow(std::thread::id id, bool slot)
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        // One entry of this thread goes; which one does not matter.
        uint32_t state;
        if (slot) {
            state = m_state.fetch_and(~stateSlot, std::memory_order_acq_rel) & ~stateSlot;
        } else {
            if (!takeFromMore(id)) return; // never entered
            state = m_state.load(std::memory_order_relaxed);
            if (m_more->empty()) state = m_state.fetch_and(~stateListed, std::memory_order_acq_rel) & ~stateListed;
        }
        if (state & stateWaited) {
            // Every waiter wakes and looks again under the mutex, marking the
            // word again if it still has to wait.
            m_state.fetch_and(~stateWaited, std::memory_order_release);
            m_state.notify_all();
        }
    }
    bool idleExcept(std::thread::id id)
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        return idleExceptLocked(m_state.load(std::memory_order_acquire), id);
    }
    // Whether none but the given thread is inside, the word as read then.
    bool idleExceptLocked(uint32_t state, std::thread::id id) const
    {
        // The slot taken but its id not written yet reads as another thread.
        if ((state & stateSlot) && m_slotOwner.load(std::memory_order_relaxed) != id) return false;
        if (m_more)
            for (auto t : *m_more)
                if (t != id) return false;
        return true;
    }
    // Under the mutex: one entry of the thread out of the list, if it has one there.
    bool takeFromMore(std::thread::id id)
    {
        if (!m_more) return false;
        auto it = std::find(m_more->begin(), m_more->end(), id);
        if (it == m_more->end()) return false;
        m_more->erase(it);
        return true;
    }

    std::atomic<uint32_t> m_state{stateIdle};
    Fundus::CMutex m_mutex; // the list, the marks, and every look a waiter takes
    std::atomic<std::thread::id> m_slotOwner{};
    std::unique_ptr<std::vector<std::thread::id>> m_more; // entries beyond the slot
    static_assert(std::atomic<std::thread::id>::is_always_lock_free);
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
