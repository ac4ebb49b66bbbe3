#pragma once

#include <functional>

namespace Tessel {
class CNetHandler;
}

namespace Tessel::Detail {

// Runs fn on the target handler's thread, in order with its messages and
// never after its handle_close; dropped (-1) when the target is gone.
int postTask(long targetId, std::function<void(CNetHandler*)> fn);
int postTaskAfter(long targetId, long delayUs, std::function<void(CNetHandler*)> fn);

} // namespace Tessel::Detail
