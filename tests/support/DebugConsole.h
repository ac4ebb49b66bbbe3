#pragma once
// flumen-host's debug console (--debug-port) as a test types on it.

#include <string>
#include <vector>

namespace TestSupport {

// Types each command on the console at 127.0.0.1:port, one a line with a
// pause after each (the console takes one line a read), then "exit". What
// the commands print goes to the host's log, not back here.
bool typeOnDebugConsole(int port, const std::vector<std::string>& commands, std::string& output);

} // namespace TestSupport
