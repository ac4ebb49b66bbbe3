#pragma once

#include "Flumen/Export.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace Ostrel::Flumen {

// Lets calls into an owner (a host callback, a listener's procedure) run
// without a lock, and lets the owner shut them off: after close() returns,
// no call enters any more and none is still running on another thread (the
// wait is bounded). A call on the closing thread itself is not waited for,
// so an owner may close from inside one of its own calls.
class FLUMEN_INTERNAL CCallGate {
public:
    static constexpr int closeWaitMs = 5000;

    // True when the call may run; then leave() follows it.
    bool enter()
    {
        m_inside.fetch_add(1);
        if (m_closed.load()) {
            m_inside.fetch_sub(1);
            return false;
        }
        stack().push_back(this);
        return true;
    }
    void leave()
    {
        auto& s = stack();
        auto it = std::find(s.rbegin(), s.rend(), this);
        if (it != s.rend()) s.erase(std::next(it).base());
        m_inside.fetch_sub(1);
    }
    // False when a call on another thread was still running after closeWaitMs.
    bool close()
    {
        m_closed = true;
        const auto& s = stack();
        const int own = static_cast<int>(std::count(s.begin(), s.end(), this));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(closeWaitMs);
        while (m_inside.load() > own) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool closed() const { return m_closed.load(); }

    // Runs f when the gate is open.
    template <class F>
    bool run(F&& f)
    {
        if (!enter()) return false;
        f();
        leave();
        return true;
    }

private:
    static std::vector<const CCallGate*>& stack()
    {
        static thread_local std::vector<const CCallGate*> inside;
        return inside;
    }

    std::atomic<int> m_inside{0};
    std::atomic<bool> m_closed{false};
};

} // namespace Ostrel::Flumen
