#pragma once

#include <chrono>
#include <string>

namespace TestSupport {

// How a connection from a chosen loopback address is made and left.
enum class ConnectMode {
    blocking,            // blocking connect; the socket stays blocking
    waitThenNonBlocking, // blocking connect, then non-blocking
    nonBlocking,         // non-blocking from the start (the connect may still be in progress)
};

// A TCP connection from `from` (127.x.y.z: an audience of many hosts on one
// machine) to 127.0.0.1:port; -1 on failure.
int connectFromAddress(const std::string& from, int port, ConnectMode mode);
// The same, blocking, with reads that give up after receiveTimeout, so that a
// server that never answers cannot hold the test.
int connectFromAddress(const std::string& from, int port, std::chrono::seconds receiveTimeout);

} // namespace TestSupport
