#include "TesselTestUtil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using namespace TesselTest;
using namespace Tessel;

namespace {

// Runs body in a child process (it may change descriptor limits or close
// standard descriptors without harming the test binary); its result is the
// child's exit code.
int inChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(DescriptorLimits, SocketsNeverTakeStandardDescriptors)
{
    int rc = inChild([] {
        close(0);
        close(2);
        CSockDgram d;
        if (d.Open("127.0.0.1", 0) != 0)
            return 10;
        if (d.GetHandle() < 3)
            return 11;
        CSockStream s;
        if (s.Connect(CSockAddrStorage("127.0.0.1", localPort(d))) < 0 && s.GetHandle() < 0)
            return 0; // connect may fail outright; no descriptor then
        return s.GetHandle() >= 3 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
}

TEST(DescriptorLimits, ListenerOutOfDescriptorsDropsWaitingConnection)
{
    int rc = inChild([] {
        CSockAcceptor acceptor;
        if (acceptor.Open(CSockAddrStorage("127.0.0.1", 0), false) != 0)
            return 10;
        CSockStream client;
        if (client.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000) != 0)
            return 11;
        // Use up every descriptor the limit leaves.
        int used = openFdCount();
        rlimit lim{static_cast<rlim_t>(used + 2), static_cast<rlim_t>(used + 2)};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return 12;
        std::vector<int> hogs;
        for (int fd; (fd = dup(1)) >= 0;)
            hogs.push_back(fd);
        CSockStream served;
        if (acceptor.Accept(served, nullptr) == 0)
            return 13; // there was no room for it
        // The connection was taken off the backlog and dropped, so a
        // level-triggered listener does not spin on it.
        char b[4];
        bool dropped = waitFor([&] { return client.Recv(b, sizeof(b)) < 0; }, 5000);
        for (int fd : hogs)
            close(fd);
        if (!dropped)
            return 14;
        // With room again the listener works as before.
        CSockStream next;
        if (next.ConnectEx(CSockAddrStorage("127.0.0.1", localPort(acceptor)), true, 2000) != 0)
            return 15;
        return waitFor([&] { return acceptor.Accept(served, nullptr) == 0; }, 5000) ? 0 : 16;
    });
    EXPECT_EQ(rc, 0);
}
