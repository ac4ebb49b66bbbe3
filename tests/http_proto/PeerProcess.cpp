/*
 * Runs shell commands and helper programs for tests, waits for their ports and cleans up after
 * them. The id from startBackground goes to stopProcess, which signals and reaps the process, and
 * the folder from makeTempDir goes to removeDir. Failures come back as values: -1, 0, false or an
 * empty string.
 */
#include "PeerProcess.h"

#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace HttpTest {

std::string run(const std::string& command, int* status)
{
    std::string out;
    // The parentheses make 2>&1 cover a compound command, so for "a; b" the errors of a are caught
    // too.
    FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool havePeer(const char* program)
{
    int status = -1;
    run(std::string("command -v ") + program + " >/dev/null", &status);
    return status == 0;
}

int startBackground(const std::string& command)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // exec puts the program in the shell's place, so the returned id is the program's own and
    // stopProcess signals it directly.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void stopProcess(int pid)
{
    // kill gives 0 and -1 a group meaning, and -1 is also startBackground's failure value.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // Bounded: a peer that ignores SIGTERM is killed after two seconds.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool waitForPort(int port, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0)
            ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int freePort()
{
    int port = 0;
    const int fd = TestSupport::listenLoopbackTcp(port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

std::string makeTempDir()
{
    // mkdtemp writes the chosen name over the Xs, so this must be a writable array.
    char pattern[] = "/tmp/flumen-http-XXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

void removeDir(const std::string& dir)
{
    // The prefix check limits deletion to names of this form; the empty string of a failed
    // makeTempDir is ignored.
    if (dir.rfind("/tmp/flumen-http-", 0) == 0)
        run("rm -rf '" + dir + "'");
}

} // namespace HttpTest
