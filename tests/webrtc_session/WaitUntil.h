#pragma once

// Polls done until it holds (sessions that end on their own threads have no
// event to wait on); false when ms passed first.

#include <chrono>
#include <functional>
#include <thread>

namespace WebRtcTests {

inline bool waitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace WebRtcTests
