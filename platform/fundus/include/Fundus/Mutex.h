#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Fundus {

// Plain (non-recursive) mutex. lock/unlock/try_lock are also provided so that
// std::lock_guard and std::condition_variable_any work with it.
//
// One word rather than a pthread mutex's forty bytes: a server holds a few
// of these in every object of every connection, and thousands of
// connections pay for each byte. Free, it is taken with one compare and
// swap and given back with one exchange, as a pthread mutex is; only a
// thread that finds it taken sleeps (on the word itself), and only an
// unlock that saw a sleeper wakes one.
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void enter() { lock(); }
    void leave() { unlock(); }
    bool tryEnter() { return try_lock(); }

    void lock()
    {
        uint32_t seen = stateFree;
        if (m_state.compare_exchange_strong(seen, stateHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lockContended(seen);
    }
    void unlock()
    {
        if (m_state.exchange(stateFree, std::memory_order_release) == stateWaited) m_state.notify_one();
    }
    bool try_lock()
    {
        uint32_t seen = stateFree;
        return m_state.compare_exchange_strong(seen, stateHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }

private:
    enum : uint32_t { stateFree = 0, stateHeld = 1, stateWaited = 2 };
    // Marks the word as waited for before sleeping, so that the holder's
    // unlock knows to wake; a thread that wakes takes it marked again, as
    // it cannot know whether others still sleep.
    void lockContended(uint32_t seen)
    {
        if (seen != stateWaited) seen = m_state.exchange(stateWaited, std::memory_order_acquire);
        while (seen != stateFree) {
            m_state.wait(stateWaited, std::memory_order_relaxed);
            seen = m_state.exchange(stateWaited, std::memory_order_acquire);
        }
    }
    std::atomic<uint32_t> m_state{stateFree};
};

// Mutex the owning thread may enter again (an observer called with the lock
// held may call back into its subject).
class CRecursiveMutex {
public:
    CRecursiveMutex() = default;
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void enter() { m_mutex.lock(); }
    void leave() { m_mutex.unlock(); }
    bool tryEnter() { return m_mutex.try_lock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Scoped lock over either mutex kind: enters in the constructor, leaves in
// the destructor.
class CGuard {
public:
    explicit CGuard(CMutex& mutex) : m_plain(&mutex) { mutex.enter(); }
    explicit CGuard(CRecursiveMutex& mutex) : m_recursive(&mutex) { mutex.enter(); }
    ~CGuard()
    {
        if (m_plain)
            m_plain->leave();
        else
            m_recursive->leave();
    }

    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

private:
    CMutex* m_plain = nullptr;
    CRecursiveMutex* m_recursive = nullptr;
};

} // namespace Fundus
