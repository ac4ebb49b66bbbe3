#pragma once
// One process-wide thread that ticks every engine object that asked for it
// (sessions: reports, time-outs, held packets), so that nothing periodic
// depends on frames arriving. A tick never runs after detach returned,
// except on the tick thread itself (detach from inside a tick does not wait).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Corsa::Detail {

class CEngineClock {
public:
    static constexpr int periodMs = 100;
    using TickProc = std::function<void(uint64_t nowMs)>;

    struct Hook {
        std::mutex mutex;
        std::condition_variable idle;
        TickProc proc;
        bool running = false;
    };

    static std::shared_ptr<Hook> attach(TickProc proc);
    static void detach(const std::shared_ptr<Hook>& hook);
    // Monotonic milliseconds.
    static uint64_t nowMs();
};

} // namespace Corsa::Detail
