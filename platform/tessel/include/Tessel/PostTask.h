#pragma once

#include <functional>

namespace Tessel {

class CNetHandler;

// Runs fn once on the target handler's thread, in order with the messages
// posted to it and never after its handle_close. -1 when the target is
// unknown or closing; fn is then destroyed without running, as it is when
// the target ends before its turn. For work that belongs on a connection's
// thread but has no handler of its own.
int PostTask(long targetId, std::function<void(CNetHandler*)> fn);

} // namespace Tessel
