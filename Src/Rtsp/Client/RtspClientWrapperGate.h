#pragma once
// Counts the host callbacks running out of one wrapper, so that its close can
// promise the host that none runs once the close has returned. The wait is
// bounded: a host callback that blocks (typically on a lock the host holds
// while it closes) must not hang the close for ever. When the wait gives up,
// the last callback to leave is told so and finishes the close itself.
//
// Held by shared pointer: a callback keeps the gate alive until it has left,
// even when the wrapper around it is deleted right after.

#include "FlumenLog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Ostrel::Flumen {

class CRtspClientWrapperGate {
public:
    // False once closed: the callback must not call the host.
    bool enter()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_closed)
            return false;
        m_threads.push_back(std::this_thread::get_id());
        return true;
    }

    // True for the one caller that has to finish a close that stopped waiting.
    bool leave()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto id = std::this_thread::get_id();
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
            if (*it == id) {
                m_threads.erase(it);
                break;
            }
        }
        m_cond.notify_all();
        if (m_finishPending && m_threads.empty()) {
            m_finishPending = false;
            return true;
        }
        return false;
    }

    // Closes the gate and waits up to `timeout` for the callbacks of other
    // threads (a callback of the calling thread is the caller itself). True
    // when none is left; false hands the finishing to the last one out.
    bool closeAndWait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_closed = true;
        auto self = std::this_thread::get_id();
        auto othersGone = [&] {
            for (auto id : m_threads)
                if (id != self)
                    return false;
            return true;
        };
        if (m_cond.wait_for(guard, timeout, othersGone))
            return true;
        m_finishPending = true;
        return false;
    }

    // closeAndWait for a wrapper's close: when the wait gives up, the line
    // for owner tells that the close completes after the late callback.
    bool closeAndWaitLogged(std::chrono::milliseconds timeout, const void* owner)
    {
        if (closeAndWait(timeout))
            return true;
        FLUMEN_LOG(logWarn, "[%p], a host callback did not return within %d ms, the close completes after it\n", owner,
                   static_cast<int>(timeout.count()));
        return false;
    }

    bool closed()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_closed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::thread::id> m_threads;
    bool m_closed = false;
    bool m_finishPending = false;
};

} // namespace Ostrel::Flumen
