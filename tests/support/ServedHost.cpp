#include "support/ServedHost.h"

#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Listening ports for test hosts come from below the kernel's ephemeral
// range and the media (RTP) range, so that no outgoing connection or media
// listener of a test running beside this one takes a port between the
// probe and the host's bind; a random start per process and no port handed
// out twice by one process keep parallel test processes apart.
constexpr int testPortFirst = 10000;
constexpr int testPortCount = 10000;

bool tcpPortFree(int port)
{
    Tessel::CSockAcceptor probe;
    return probe.Open(Tessel::CSockAddrStorage("127.0.0.1", static_cast<unsigned short>(port))) == 0;
}

// A probe only says that nobody has bound the port yet: a host started with
// it may take seconds (more under load or ASan) to bind, and another test
// process probing meanwhile would be handed the same port. So every port
// handed out is also claimed for the rest of this process's life by a lock
// on its byte of one file that all test processes of the machine share;
// the kernel drops the locks when the process ends, however it ends.
int claimFile()
{
    static const int fd = [] {
        const int opened = ::open("/tmp/flumen-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (opened >= 0)
            ::fchmod(opened, 0666);
        return opened;
    }();
    return fd;
}

// False when another process holds one of the ports; without the shared
// file (not writable) the probe alone decides, as before.
bool claimPorts(int port, int width)
{
    const int fd = claimFile();
    if (fd < 0)
        return true;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = port;
    range.l_len = width;
    return ::fcntl(fd, F_SETLK, &range) == 0;
}

// The next candidate port of this process, walking the test range from a
// random start; each candidate is handed out once.
int nextCandidatePort(int width)
{
    static std::mutex mutex;
    static std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    static int next = static_cast<int>(random() % testPortCount);
    std::lock_guard<std::mutex> lock(mutex);
    int port = testPortFirst + next;
    next = (next + width + static_cast<int>(random() % 16)) % (testPortCount - width);
    return port;
}

// Browsers refuse to fetch from a few well-known service ports whatever the
// page asks (net::ERR_UNSAFE_PORT); of those, only 10080 lies in the test
// range, and a browser test handed it could not reach its host.
constexpr int browserRefusedPort = 10080;

bool coversBrowserRefusedPort(int port, int width)
{
    return port <= browserRefusedPort && browserRefusedPort < port + width;
}

int freeTcpPortRun(int width)
{
    for (int attempt = 0; attempt < 256; ++attempt) {
        int port = nextCandidatePort(width);
        if (coversBrowserRefusedPort(port, width) || !claimPorts(port, width))
            continue;
        bool free = true;
        for (int i = 0; i < width && free; ++i)
            free = tcpPortFree(port + i);
        if (free)
            return port;
    }
    return -1;
}

bool udpPortFree(int port)
{
    Tessel::CSockDgram probe;
    return probe.Open(Tessel::CSockAddrStorage("0.0.0.0", static_cast<unsigned short>(port))) == 0;
}

// evenFirst: the run starts at an even port (RTP there, RTCP next).
int freeUdpPortRun(int width, bool evenFirst)
{
    for (int attempt = 0; attempt < 256; ++attempt) {
        // One spare port, so that moving the start up to an even port stays
        // inside the candidate this process was handed.
        int port = nextCandidatePort(evenFirst ? width + 1 : width);
        if (evenFirst && port % 2 != 0)
            ++port;
        if (!claimPorts(port, width))
            continue;
        bool free = true;
        for (int i = 0; i < width && free; ++i)
            free = udpPortFree(port + i);
        if (free)
            return port;
    }
    return -1;
}

} // namespace

int freeTcpPort()
{
    return freeTcpPortRun(1);
}

int freeTcpPortPair()
{
    return freeTcpPortRun(2);
}

int freeUdpPort()
{
    return freeUdpPortRun(1, false);
}

int freeUdpPortPair()
{
    return freeUdpPortRun(2, false);
}

int freeEvenUdpPorts(int count)
{
    return count > 0 ? freeUdpPortRun(count, true) : -1;
}

bool CServedHost::writeDescription(const std::string& description, const std::vector<std::string>& clips,
                                   std::string& why)
{
    for (const std::string& clip : clips) {
        if (testMediaFile(clip).empty()) {
            why = "test media missing";
            return false;
        }
    }
    if (!writeFile(m_config.file("device.json"), description)) {
        why = "cannot write the device description";
        return false;
    }
    return true;
}

int CServedHost::launch(bool retryTakenPort, std::string& why)
{
    std::vector<std::string> args{m_binary, "--media", testMediaDir(), "--config", m_config.path(), "--device",
                                  m_config.file("device.json"), "--rtsp-port", std::to_string(m_port),
                                  "--rtsps-port", std::to_string(m_tls_port), "--log-level", "info", "--hls-port",
                                  std::to_string(m_hls_port), "--hls-tls-port", std::to_string(m_hls_tls_port),
                                  "--rtmp-port", std::to_string(m_rtmp_port), "--http-port",
                                  std::to_string(m_http_port), "--flv-port", std::to_string(m_flv_port),
                                  "--flvs-port", std::to_string(m_flvs_port), "--webrtc-port",
                                  std::to_string(m_webrtc_port), "--webrtcs-port", std::to_string(m_webrtcs_port),
                                  "--rtc-port", std::to_string(m_rtc_port)};
    args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
    if (m_port <= 0 || m_hls_port <= 0 || m_hls_tls_port <= 0 || m_webrtc_port <= 0 || m_rtc_port <= 0 ||
        m_host.start(args) != 0) {
        why = "flumen-host did not start";
        return -1;
    }
    const bool up = m_host.waitForOutput("running", 60000);
    if (retryTakenPort && m_host.output().find("is in use by another program") != std::string::npos) {
        m_host.signal(SIGTERM);
        m_host.wait(60000);
        return 0;
    }
    if (!up) {
        why = "flumen-host is not running:\n" + m_host.output();
        return -1;
    }
    return 1;
}

bool CServedHost::start(const std::string& hostBinary, const std::string& description,
                        const std::vector<std::string>& clips, std::string& why)
{
    m_binary = hostBinary;
    if (!writeDescription(description, clips, why))
        return false;
    // A port handed out here can be taken by another test process before
    // the host binds it: a host that says so is started again on new ports.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        m_port = freeTcpPort();
        m_tls_port = freeTcpPort();
        m_hls_port = freeTcpPortPair();
        m_hls_tls_port = freeTcpPortPair();
        m_rtmp_port = freeTcpPort();
        m_http_port = freeTcpPort();
        m_flv_port = freeTcpPort();
        m_flvs_port = freeTcpPort();
        m_webrtc_port = freeTcpPort();
        m_webrtcs_port = freeTcpPort();
        m_rtc_port = freeUdpPort();
        const int launched = launch(attempt < attempts, why);
        if (launched < 0)
            return false;
        if (launched > 0)
            break;
    }
    std::string password;
    if (!readFile(m_config.file("initial-admin-password"), password)) {
        why = "no administrator password";
        return false;
    }
    m_password = password.substr(0, password.find('\n'));
    startPump();
    return true;
}

bool CServedHost::restart(const std::string& description, const std::vector<std::string>& clips, std::string& why)
{
    if (m_binary.empty()) {
        why = "the host was never started";
        return false;
    }
    stop();
    m_previousOutput = m_host.output();
    if (m_host.exitCode() != 0) {
        why = "flumen-host stopped with " + std::to_string(m_host.exitCode()) + ":\n" + m_host.output();
        return false;
    }
    if (!writeDescription(description, clips, why))
        return false;
    m_stopped = false;
    // The ports stay this process's (their claims last as long as it does).
    if (launch(false, why) <= 0)
        return false;
    startPump();
    return true;
}

bool CServedHost::startSingleClipCamera(const std::string& hostBinary, const std::string& serial, std::string& why)
{
    const std::string description = R"({"Name": "Test Camera", "SerialNumber": ")" + serial +
                                    R"(", "Channels": [{"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
    if (start(hostBinary, description, {"h264_aac.mp4"}, why))
        return true;
    stop();
    return false;
}

void CServedHost::startPump()
{
    m_pumping = true;
    m_pump = std::thread([this] {
        while (m_pumping) {
            m_host.waitForOutput("\x01 never printed", 100);
        }
    });
}

void CServedHost::stop()
{
    m_stopped = true;
    m_pumping = false;
    if (m_pump.joinable()) {
        m_pump.join();
    }
    if (m_host.running()) {
        m_host.signal(SIGTERM);
        m_host.wait(60000);
    }
}

CServedHost::~CServedHost() { stop(); }

std::string CServedHost::streamUrl(const std::string& prefix) const
{
    std::string text;
    if (!readFile(m_config.file("stream-urls"), text))
        return std::string();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            return line;
    return std::string();
}

std::string CServedHost::streamToken(const std::string& prefix) const
{
    const std::string url = streamUrl(prefix);
    const size_t at = url.rfind(";token=");
    return at == std::string::npos ? std::string() : url.substr(at);
}

bool CServedHost::holdStill(int ms)
{
    if (m_host.signal(SIGSTOP) != 0) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return m_host.signal(SIGCONT) == 0;
}

bool CServedHost::healthy(std::string& why)
{
    const bool pumping = m_pumping.exchange(false);
    if (m_pump.joinable()) {
        m_pump.join();
    }
    const std::string& text = m_host.output();
    bool ok = true;
    for (const char* finding : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
        if (text.find(finding) != std::string::npos) {
            why = text.substr(text.find(finding) > 2000 ? text.find(finding) - 2000 : 0, 6000);
            ok = false;
        }
    }
    if (ok && m_stopped && m_host.exitCode() != 0) {
        why = "flumen-host stopped with " + std::to_string(m_host.exitCode()) + ":\n" +
              text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
        ok = false;
    }
    if (ok && !m_stopped && !m_host.running()) {
        why = "flumen-host ended:\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
        ok = false;
    }
    if (pumping) {
        startPump();
    }
    return ok;
}

std::string CServedHost::outputNow()
{
    const bool pumping = m_pumping.exchange(false);
    if (m_pump.joinable()) {
        m_pump.join();
    }
    m_host.waitForOutput("\x01 never printed", 50);
    std::string text = m_host.output();
    if (pumping) {
        startPump();
    }
    return text;
}

int CServedHost::threadCount() const
{
    std::ifstream status("/proc/" + std::to_string(m_host.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return -1;
}

bool CServedHost::waitForOutput(const std::string& text, int timeoutMs)
{
    const bool pumping = m_pumping.exchange(false);
    if (m_pump.joinable()) {
        m_pump.join();
    }
    const bool seen = m_host.waitForOutput(text, timeoutMs);
    if (pumping) {
        startPump();
    }
    return seen;
}

std::string CServedHost::url(int channel, int subtype, bool withCredentials) const
{
    const std::string who = withCredentials ? login() + "@" : "";
    return "rtsp://" + who + "127.0.0.1:" + std::to_string(m_port) + "/cam/realmonitor?channel=" +
           std::to_string(channel) + "&subtype=" + std::to_string(subtype);
}

std::string CServedHost::hlsUrl(const std::string& path, bool withCredentials) const
{
    const std::string who = withCredentials ? login() + "@" : "";
    return "http://" + who + "127.0.0.1:" + std::to_string(m_hls_port) + path;
}

} // namespace TestSupport
