#pragma once

#include <condition_variable>
#include <mutex>

#include "Fundus/Export.h"

namespace Fundus {

// Counting semaphore.
class FUNDUS_API CSemaphore {
public:
    explicit CSemaphore(int count = 0);

    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void post();
    // Waits without limit.
    void wait();
    // Waits at most ms milliseconds (0 = only test); false on time-out.
    bool wait(int ms);
    int getCount();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    int m_count;
};

} // namespace Fundus
