#pragma once

#include <atomic>
#include <chrono>

namespace TestSupport {

// Polls count until it is 0 (objects that delete themselves on another
// thread have no event to wait on); false when timeout passed first.
bool waitForZero(const std::atomic<int>& count, std::chrono::milliseconds timeout);

} // namespace TestSupport
