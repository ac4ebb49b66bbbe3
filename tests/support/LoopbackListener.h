#pragma once

namespace TestSupport {

// A listening TCP socket on 127.0.0.1 at a port the system picked, for the
// tests' own scripted servers: the descriptor, or -1 (nothing left open)
// when any step failed; port receives the bound port.
int listenLoopbackTcp(int& port);

} // namespace TestSupport
