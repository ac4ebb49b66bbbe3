#pragma once

#include <mutex>

namespace Fundus {

// Plain (non-recursive) mutex. lock/unlock/try_lock are also provided so that
// std::lock_guard and std::condition_variable_any work with it.
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void enter() { m_mutex.lock(); }
    void leave() { m_mutex.unlock(); }
    bool tryEnter() { return m_mutex.try_lock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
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
