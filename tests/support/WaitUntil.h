#pragma once

// Polls done until it holds (sessions and objects that end on their own
// threads have no event to wait on); false when the timeout passed first.
// Header-only, so that suites which link nothing of the test support
// library can use it too.

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool waitUntil(const std::function<bool()>& done, int ms)
{
    return waitUntil(done, std::chrono::milliseconds(ms));
}

} // namespace TestSupport
