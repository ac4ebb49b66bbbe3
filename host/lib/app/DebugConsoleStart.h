#pragma once
// flumen-host's opening of the library's debug console (--debug-port): the
// commands the library's services registered ("httpox", "hls", ...), one a
// line, on a loopback TCP port; what they print goes to the host's log.

#include "app/HostOptions.h"
#include "app/StartBlock.h"

namespace Host {

// Before the library starts: the console must exist when the services
// register their commands.
void prepareDebugConsole(const HostOptions& options);
// After the services started: opens the port.
void startDebugConsole(const HostOptions& options, StartSummary& summary);
void stopDebugConsole();

} // namespace Host
