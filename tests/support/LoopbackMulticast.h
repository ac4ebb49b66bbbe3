#pragma once
// Multicast in these tests never leaves the machine: the test process moves
// itself, before any thread exists, into a network namespace of its own in
// which only the loopback device exists, and routes 224.0.0.0/4 over it.
// Everything the tests start (ffmpeg, ffprobe) inherits that namespace, and
// it disappears with the process. Tests that send multicast skip when it
// could not be set up (not root, no namespaces), and fail where peers
// are required. Only a test program that
// uses these functions links this part of the support library, so no
// other test program changes its network.

#include "support/MissingPeer.h"
#include <string>

namespace TestSupport {

bool loopbackMulticastReady();
// Why it is not ready (for the skip message).
std::string loopbackMulticastProblem();

// Groups and ports for one test: distinct per test process.
std::string testGroup(int n = 0);
// An even UDP port not bound now (RTCP may take the next one).
int freeEvenUdpPort();
// Whether some socket of this namespace is bound to that UDP port (a
// receiver started as a program is ready).
bool udpPortBound(int port);

} // namespace TestSupport

#define REQUIRE_LOOPBACK_MULTICAST()                                                                       \
    do {                                                                                                   \
        if (!TestSupport::loopbackMulticastReady())                                                      \
            FLUMEN_SKIP_OR_FAIL() << "loopback multicast unavailable: " << TestSupport::loopbackMulticastProblem(); \
    } while (0)
