#pragma once

#include <string>

namespace HttpTest {

// Output of a shell command (stdout and stderr), and its exit status.
std::string run(const std::string& command, int* status = nullptr);
bool havePeer(const char* program);
// Starts a shell command in the background; its process id, or -1.
int startBackground(const std::string& command);
// Ends a process this test started, by its id, and reaps it.
void stopProcess(int pid);
// Whether 127.0.0.1:port accepts within timeoutMs.
bool waitForPort(int port, int timeoutMs);
// A port nothing listens on right now.
int freePort();
// A fresh temporary folder (removed by removeDir).
std::string makeTempDir();
void removeDir(const std::string& dir);

} // namespace HttpTest
