/*
 * Builds one listener entry for the start summary; a listener that started keeps an empty reason,
 * even when a cause is passed.
 */
#include "app/ListenerOutcome.h"

#include "system/PortProbe.h"

namespace Host {

StartListener listenerOutcome(const char* name, const char* flag, int port, bool started, const std::string& cause)
{
    StartListener listener{name, flag, port, started, std::string()};
    if (!started) listener.why = cause.empty() ? whyPortUnusable(port) : cause;
    return listener;
}

} // namespace Host
