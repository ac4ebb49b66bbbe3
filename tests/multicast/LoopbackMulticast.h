#pragma once
// Multicast in these tests never leaves the machine: the test process moves
// itself, before any thread exists, into a network namespace of its own in
// which only the loopback device exists, and routes 224.0.0.0/4 over it.
// Everything the tests start (ffmpeg, ffprobe) inherits that namespace, and
// it disappears with the process. Tests that send multicast skip when it
// could not be set up (not root, no namespaces).

#include <string>

namespace MulticastTest {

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

} // namespace MulticastTest

#define REQUIRE_LOOPBACK_MULTICAST()                                                                       \
    do {                                                                                                   \
        if (!MulticastTest::loopbackMulticastReady())                                                      \
            GTEST_SKIP() << "loopback multicast unavailable: " << MulticastTest::loopbackMulticastProblem(); \
    } while (0)
