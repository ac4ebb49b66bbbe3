#include "support/WaitForZero.h"

#include <thread>

namespace TestSupport {

namespace {

template <class Count>
bool pollForZero(const Count& count, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (count() != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

bool waitForZero(const std::atomic<int>& count, std::chrono::milliseconds timeout)
{
    return pollForZero([&count] { return count.load(); }, timeout);
}

bool waitForZero(int (*count)(), std::chrono::milliseconds timeout)
{
    return pollForZero(count, timeout);
}

} // namespace TestSupport
