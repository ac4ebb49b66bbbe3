#pragma once

#include "app/StartBlock.h"

#include <string>

namespace Host {

// A listener as the start block reports it. One that did not start gets
// `cause` as its reason or, without one, what stands in its port's way
// (looked at only then, since the probe binds the port).
StartListener listenerOutcome(const char* name, const char* flag, int port, bool started,
                              const std::string& cause = std::string());

} // namespace Host
