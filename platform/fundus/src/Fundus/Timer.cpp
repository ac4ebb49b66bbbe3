#include "Fundus/Timer.h"

#include "Fundus/Error.h"
#include "Fundus/Thread.h"
#include "Fundus/Time.h"

#include <chrono>

namespace Fundus {

CTimer::CTimer(const char* name) : m_name(name ? name : "") {}

CTimer::~CTimer()
{
    stopAndWait();
    // Stopped from its own tick and then destroyed there: nothing to join.
    if (m_thread.joinable())
        m_thread.detach();
}

bool CTimer::start(const Proc& proc, uint32_t firstMs, uint32_t periodMs, uint32_t param, uint32_t timeoutMs)
{
    if (proc.empty() || proc.invalid())
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    endRun(lock);
    m_proc = proc;
    m_firstMs = firstMs;
    m_periodMs = periodMs;
    m_param = param;
    m_timeoutMs = timeoutMs;
    m_started = true;
    const uint64_t generation = ++m_generation;
    try {
        m_thread = std::thread(&CTimer::run, this, generation);
    } catch (...) {
        m_started = false;
        return false;
    }
    return true;
}

void CTimer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started)
            return;
        m_started = false;
        ++m_generation;
    }
    m_wake.notify_all();
}

void CTimer::stopAndWait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    endRun(lock);
}

bool CTimer::isStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

// Ends the current run, if any, and waits for its thread (unless called from
// a tick of that run, which ends on return). The mutex is let go while
// waiting so that a running tick can finish.
void CTimer::endRun(std::unique_lock<std::mutex>& lock)
{
    // Loops because another start may have begun a run while we waited.
    while (true) {
        if (m_started) {
            m_started = false;
            ++m_generation;
            m_wake.notify_all();
        }
        if (!m_thread.joinable())
            return;
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
            return;
        }
        std::thread old = std::move(m_thread);
        lock.unlock();
        old.join();
        lock.lock();
    }
}

void CTimer::run(uint64_t generation)
{
    CThread::setCurrentThreadName(m_name.c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_firstMs);
    while (true) {
        if (m_wake.wait_until(lock, next, [&] { return m_generation != generation; }))
            return;
        Proc proc = m_proc;
        const uint32_t param = m_param;
        const uint32_t period = m_periodMs;
        const uint32_t timeout = m_timeoutMs;
        lock.unlock();

        const uint64_t began = CTime::getCurrentMilliSecond();
        proc(param);
        const uint64_t took = CTime::getCurrentMilliSecond() - began;
        if (timeout && took > timeout)
            logError("timer %s: tick took %llu ms (limit %u ms)\n", m_name.c_str(),
                     static_cast<unsigned long long>(took), timeout);

        lock.lock();
        if (m_generation != generation)
            return;
        if (period == 0) {
            m_started = false;
            ++m_generation;
            return;
        }
        // Fixed rate; a tick that ran past its successor's time is not repeated.
        next += std::chrono::milliseconds(period);
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now;
    }
}

} // namespace Fundus
