#pragma once
// Real peers of the RTMP server tests: nginx with its RTMP module in its own
// folder, and the packets ffprobe reads from a file.

#include "support/Ffprobe.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <string>
#include <vector>

namespace RtmpServerTest {

bool peersPresent();
bool nginxPresent();

// nginx on a free loopback port with one application "live" holding the
// given directives; stopped by its pid.
class CNginx {
public:
    CNginx(const TestSupport::CTempFolder& dir, const std::string& application);
    ~CNginx();
    bool ready();
    void stop();
    bool waitForLog(const std::string& text, int timeoutMs = 15000);
    int port() const { return m_port; }
    std::string log() const;

private:
    std::string m_dir;
    int m_port = -1;
    Host::CChildProcess m_process;
};

// Runs a program to its end (bounded); true when it exited 0. Its output in `out`.
bool run(const std::vector<std::string>& argv, std::string& out, int timeoutMs = 60000);

// Video and audio packets of a file; false when ffprobe fails.
bool packetsOf(const std::string& path, std::vector<TestSupport::ProbePacket>& video,
               std::vector<TestSupport::ProbePacket>& audio);

// Every packet time at or after the one before it.
bool rising(const std::vector<TestSupport::ProbePacket>& packets);

} // namespace RtmpServerTest
