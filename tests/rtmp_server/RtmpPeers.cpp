/*
 * Runs a real nginx as a child process on a configuration written for the test, and reads packet
 * lists out of media files through ffprobe. Constructing CNginx writes the configuration and
 * launches the program without waiting, so ready() has to succeed before a test connects. The
 * error log in the same folder is what waitForLog() searches, and the destructor stops the
 * process. Check nginxPresent() first, because the constructor uses the module path without
 * testing it.
 */
#include "RtmpPeers.h"

#include "RtmpPeerHarness.h"
#include "support/ServedHost.h"

#include <chrono>
#include <csignal>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace RtmpServerTest {

namespace {

using Clock = std::chrono::steady_clock;

// Cuts the module's file name out of the snippet's first line and looks for it in two folders.
// With "load_module modules/x.so;" start is 12 and end 24, so 4 characters from position 20 give
// "x.so". A missing snippet leaves the line empty and yields "".
std::string rtmpModule()
{
    std::ifstream snippet("/usr/share/nginx/modules-available/mod-rtmp.conf");
    std::string line;
    std::getline(snippet, line);
    const size_t start = line.find("modules/");
    const size_t end = line.find(';');
    if (start == std::string::npos || end == std::string::npos) return "";
    const std::string name = line.substr(start + 8, end - start - 8);
    for (const char* dir : {"/usr/lib/nginx/modules/", "/usr/share/nginx/modules/"}) {
        const std::string path = std::string(dir) + name;
        if (::access(path.c_str(), R_OK) == 0) return path;
    }
    return "";
}

} // namespace

bool peersPresent() { return TestSupport::ffmpegAvailable() && TestSupport::ffprobeAvailable(); }
bool nginxPresent() { return Host::programAvailable("nginx") && !rtmpModule().empty(); }

CNginx::CNginx(const TestSupport::CTempFolder& dir, const std::string& application) : m_dir(dir.path())
{
    m_port = TestSupport::freeTcpPort();
    ::mkdir((m_dir + "/logs").c_str(), 0755);
    // With daemon and master process off, nginx stays the very process that was started, so
    // signals and waits reach it directly.
    std::ofstream conf(m_dir + "/nginx.conf");
    conf << "load_module " << rtmpModule() << ";\n"
         << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << m_dir << "/logs/error.log info;\npid " << m_dir << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen 127.0.0.1:" << m_port << "; chunk_size 4096;\n"
         << "  application live { live on; " << application << " } } }\n";
    // Closing flushes the text to disk; nginx could otherwise read an incomplete configuration.
    conf.close();
    m_process.start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf"});
}

CNginx::~CNginx() { stop(); }

// A successful connect is the proof that nginx listens. If it exits early, for instance over a bad
// directive, the loop ends without using up the 10 s.
bool CNginx::ready()
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && m_process.running()) {
        const int fd = RtmpPeer::connectLoopback(m_port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        m_process.wait(50);
    }
    return false;
}

void CNginx::stop()
{
    if (!m_process.running()) return;
    // SIGQUIT asks nginx for a graceful end; SIGKILL follows only when 10 s were not enough.
    m_process.signal(SIGQUIT);
    if (!m_process.wait(10000)) m_process.signal(SIGKILL);
    m_process.wait(5000);
}

// The whole log is read again on each pass, so text written before the call matches too.
bool CNginx::waitForLog(const std::string& text, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (log().find(text) != std::string::npos) return true;
        m_process.wait(50);
    }
    return false;
}

std::string CNginx::log() const
{
    std::string text;
    TestSupport::readFile(m_dir + "/logs/error.log", text);
    return text;
}

bool run(const std::vector<std::string>& argv, std::string& out, int timeoutMs)
{
    return Host::runProgram(argv, out, timeoutMs) == 0;
}

bool packetsOf(const std::string& path, std::vector<TestSupport::ProbePacket>& video,
               std::vector<TestSupport::ProbePacket>& audio)
{
    // When the video probe fails the audio one is not run, and `audio` stays as the caller passed
    // it.
    return TestSupport::probePackets(path, "v:0", video) && TestSupport::probePackets(path, "a:0", audio);
}

// Equal neighbours pass: 0, 0.04, 0.04 is rising, 0, 0.08, 0.04 is not. An empty list passes as
// well, so callers check the count themselves.
bool rising(const std::vector<TestSupport::ProbePacket>& packets)
{
    for (size_t i = 1; i < packets.size(); ++i)
        if (packets[i].ptsTime < packets[i - 1].ptsTime) return false;
    return true;
}

} // namespace RtmpServerTest
