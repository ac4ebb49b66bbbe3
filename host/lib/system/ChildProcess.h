#pragma once

#include <string>
#include <vector>

namespace Host {

// A program started by the host (the tests start ffprobe and flumen-host
// through it). Its standard output and error are collected together. No
// shell is involved: the arguments go to the program as they are.
class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess(); // kills and reaps a child that is still running
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH when it has no '/'). 0 or -1.
    int start(const std::vector<std::string>& argv);

    // Sends a signal (SIGINT, SIGTERM, ...). 0 or -1.
    int signal(int number);

    // Waits up to timeoutMs for the program to end, collecting its output.
    // True when it ended; exitCode() then tells how.
    bool wait(int timeoutMs);

    // Reads what the program has written so far without waiting longer than
    // timeoutMs; true when `text` appeared in the output.
    bool waitForOutput(const std::string& text, int timeoutMs);

    bool running() const { return m_pid > 0 && !m_ended; }
    int pid() const { return m_pid; }
    // The exit status, or 128 + signal number when a signal ended it.
    int exitCode() const { return m_exitCode; }
    const std::string& output() const { return m_output; }

private:
    bool pump(int timeoutMs); // reads output; true when something arrived or the pipe closed
    bool reap(bool block);

    int m_pid = -1;
    int m_outFd = -1;
    bool m_ended = false;
    int m_exitCode = -1;
    std::string m_output;
};

// Runs a program to its end (at most timeoutMs, then it is killed); the exit
// code, or -1 when it could not be started or timed out. Output in `output`.
int runProgram(const std::vector<std::string>& argv, std::string& output, int timeoutMs = 60000);

// Whether a program of that name is found in PATH.
bool programAvailable(const std::string& name);

} // namespace Host
