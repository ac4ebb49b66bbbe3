#include "Fundus/Semaphore.h"

#include <chrono>

namespace Fundus {

CSemaphore::CSemaphore(int count) : m_count(count > 0 ? count : 0) {}

void CSemaphore::post()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }
    m_ready.notify_one();
}

void CSemaphore::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait(lock, [this] { return m_count > 0; });
    --m_count;
}

bool CSemaphore::wait(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_ready.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

int CSemaphore::getCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

} // namespace Fundus
