#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Fundus/Export.h"
#include "Fundus/Function.h"

namespace Fundus {

// A named periodic timer with a thread of its own: one tick at a time, each
// tick calls the procedure with the parameter given to start.
//
//   m_timer.start(Fundus::CTimer::Proc(&CService::onTick, this), 10, 1000, 0, 60000);
//
// Ticks come on the timer's thread. stop() ends further ticks without
// waiting; stopAndWait() also waits for a running tick (not when called from
// that tick). The destructor stops and waits.
class FUNDUS_API CTimer {
public:
    using Proc = TFunction1<void, uint32_t>;

    explicit CTimer(const char* name);
    ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // First tick after firstMs, then every periodMs (0: only one tick). A
    // tick running longer than timeoutMs (0: no limit) is reported on
    // standard error. Restarts a running timer with the new settings. False
    // for an empty procedure or when the thread cannot start.
    bool start(const Proc& proc, uint32_t firstMs, uint32_t periodMs, uint32_t param = 0, uint32_t timeoutMs = 0);
    void stop();
    void stopAndWait();

    bool isStarted();
    const std::string& getName() const { return m_name; }

private:
    void run(uint64_t generation);
    void endRun(std::unique_lock<std::mutex>& lock);

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    Proc m_proc;
    uint32_t m_firstMs = 0;
    uint32_t m_periodMs = 0;
    uint32_t m_param = 0;
    uint32_t m_timeoutMs = 0;
    uint64_t m_generation = 0; // changes on every start and stop
    bool m_started = false;
};

} // namespace Fundus
