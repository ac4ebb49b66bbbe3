#pragma once

#include <atomic>
#include <chrono>

namespace TestSupport {

// Polls count until it is 0 (objects that delete themselves on another
// thread have no event to wait on); false when timeout passed first.
bool waitForZero(const std::atomic<int>& count, std::chrono::milliseconds timeout);
// The same for a count the library gives through a function.
bool waitForZero(int (*count)(), std::chrono::milliseconds timeout);

// Counts one object alive in count. Listed as the first base of a class it
// is built before and destroyed after every other part of the object, so a
// waitForZero on count returns only once the whole destructor chain (the
// engine's own base classes included) has run, not when the derived part's
// destructor starts.
class CLiveCount {
public:
    explicit CLiveCount(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~CLiveCount() { --m_count; }
    CLiveCount(const CLiveCount&) = delete;
    CLiveCount& operator=(const CLiveCount&) = delete;

private:
    std::atomic<int>& m_count;
};

} // namespace TestSupport
