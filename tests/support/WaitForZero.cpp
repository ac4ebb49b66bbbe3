#include "support/WaitForZero.h"

#include "support/WaitUntil.h"

namespace TestSupport {

bool waitForZero(const std::atomic<int>& count, std::chrono::milliseconds timeout)
{
    return waitUntil([&count] { return count.load() == 0; }, timeout);
}

bool waitForZero(int (*count)(), std::chrono::milliseconds timeout)
{
    return waitUntil([count] { return count() == 0; }, timeout);
}

} // namespace TestSupport
