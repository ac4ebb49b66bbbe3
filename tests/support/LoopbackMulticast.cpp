#include "support/LoopbackMulticast.h"

#include "support/ServedHost.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace TestSupport {

namespace {

struct Setup {
    bool ready = false;
    std::string problem;

    Setup()
    {
        if (geteuid() != 0) {
            problem = "not running as root";
            return;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            problem = "cannot create a network namespace";
            return;
        }
        int rc = std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo");
        if (rc != 0) {
            problem = "cannot route multicast over the loopback device";
            return;
        }
        // Check that the route is really there before anyone relies on it.
        ready = std::system("ip route show 224.0.0.0/4 | grep -q lo") == 0;
        if (!ready) problem = "multicast route missing";
    }
};

// Static initialisation: before gtest (or anything else) starts a thread.
Setup& setup()
{
    static Setup s;
    return s;
}
[[maybe_unused]] const bool setupAtLoad = setup().ready;

} // namespace

bool loopbackMulticastReady() { return setup().ready; }

std::string loopbackMulticastProblem() { return setup().problem; }

std::string testGroup(int n)
{
    // The namespace is private to the process, so fixed groups are safe.
    return "239.10.0." + std::to_string(1 + n);
}

int freeEvenUdpPort()
{
    // Below the ephemeral range, where no outgoing socket of this process
    // or of a peer it starts can take it meanwhile.
    return freeEvenUdpPorts(2);
}

bool udpPortBound(int port)
{
    char needle[16];
    std::snprintf(needle, sizeof needle, ":%04X ", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line))
            if (line.find(needle) != std::string::npos && line.find(needle) < 40) return true;
    }
    return false;
}

} // namespace TestSupport
