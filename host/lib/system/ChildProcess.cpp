#include "system/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Host {

namespace {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CChildProcess::~CChildProcess()
{
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
    if (m_outFd >= 0)
        ::close(m_outFd);
}

int CChildProcess::start(const std::vector<std::string>& argv)
{
    // A child that has ended (and was waited for) may be followed by another.
    if (argv.empty() || (m_pid > 0 && !m_ended))
        return -1;
    if (m_outFd >= 0) {
        ::close(m_outFd);
        m_outFd = -1;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    m_pid = pid;
    m_outFd = fds[0];
    m_ended = false;
    m_exitCode = -1;
    m_output.clear();
    return 0;
}

int CChildProcess::signal(int number)
{
    if (m_pid <= 0 || m_ended)
        return -1;
    return ::kill(m_pid, number) == 0 ? 0 : -1;
}

bool CChildProcess::pump(int timeoutMs)
{
    if (m_outFd < 0)
        return false;
    pollfd pfd{m_outFd, POLLIN, 0};
    int rc = ::poll(&pfd, 1, timeoutMs);
    if (rc <= 0)
        return false;
    char buffer[4096];
    ssize_t n = ::read(m_outFd, buffer, sizeof buffer);
    if (n > 0) {
        m_output.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(m_outFd);
        m_outFd = -1;
        return true;
    }
    return false;
}

bool CChildProcess::reap(bool block)
{
    if (m_pid <= 0)
        return false;
    if (m_ended)
        return true;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc != m_pid)
        return false;
    m_ended = true;
    if (WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_exitCode = 128 + WTERMSIG(status);
    return true;
}

bool CChildProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return false;
    int64_t deadline = nowMs() + timeoutMs;
    // Read until the pipe closes (the program and anything it started are
    // done writing), then collect the exit status.
    while (m_outFd >= 0) {
        int64_t left = deadline - nowMs();
        if (left <= 0)
            break;
        pump(static_cast<int>(std::min<int64_t>(left, 100)));
        if (reap(false) && m_outFd >= 0) {
            while (pump(0) && m_outFd >= 0) {
            }
            break;
        }
    }
    while (!reap(false)) {
        if (nowMs() >= deadline)
            return false;
        ::usleep(10000);
    }
    return true;
}

bool CChildProcess::waitForOutput(const std::string& text, int timeoutMs)
{
    int64_t deadline = nowMs() + timeoutMs;
    // Only what arrived since the last look is searched again: a long-running
    // child's output would otherwise be scanned whole for every read.
    size_t from = 0;
    for (;;) {
        if (m_output.find(text, from) != std::string::npos)
            return true;
        from = m_output.size() >= text.size() ? m_output.size() - text.size() + 1 : 0;
        int64_t left = deadline - nowMs();
        if (left <= 0 || m_outFd < 0)
            return false;
        pump(static_cast<int>(std::min<int64_t>(left, 100)));
    }
}

int runProgram(const std::vector<std::string>& argv, std::string& output, int timeoutMs)
{
    CChildProcess child;
    output.clear();
    if (child.start(argv) != 0)
        return -1;
    bool ended = child.wait(timeoutMs);
    output = child.output();
    if (!ended)
        return -1; // the destructor kills it
    return child.exitCode();
}

bool programAvailable(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string dirs = path;
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = end > begin ? dirs.substr(begin, end - begin) : std::string(".");
        candidate += '/';
        candidate += name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

} // namespace Host
