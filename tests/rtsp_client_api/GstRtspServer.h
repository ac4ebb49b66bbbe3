#pragma once
// gst-rtsp-server (Debian's python3 with gir1.2-gst-rtsp-server-1.0) serving
// one clip at /test, through the client tests' script.

#include "system/ChildProcess.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace ApiTest {

inline const char* pythonPath = "/usr/bin/python3";

inline bool gstServerAvailable()
{
    std::string output;
    return Host::runProgram({pythonPath, "-c",
                             "import gi; gi.require_version('GstRtspServer', '1.0'); "
                             "from gi.repository import GstRtspServer"},
                            output, 30000) == 0;
}

// Its first output line is the port it listens on.
class CGstRtspServer {
public:
    // args: further options of the script (e.g. --srtp).
    bool start(const std::string& media, std::string& why, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {pythonPath, GST_RTSP_SERVER_SCRIPT, "--media", media};
        argv.insert(argv.end(), args.begin(), args.end());
        if (m_process.start(argv) != 0) {
            why = "gst-rtsp-server did not start";
            return false;
        }
        if (!m_process.waitForOutput("\n", 30000)) {
            why = "gst-rtsp-server printed no port: " + m_process.output();
            return false;
        }
        m_port = std::atoi(m_process.output().c_str());
        if (m_port <= 0) {
            why = "gst-rtsp-server: " + m_process.output();
            return false;
        }
        return true;
    }
    int port() const { return m_port; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/test"; }

private:
    Host::CChildProcess m_process; // killed and reaped when the test ends
    int m_port = -1;
};

} // namespace ApiTest
