#pragma once

#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// A loopback TCP port that was free a moment ago; -1 when none could be had.
int freeTcpPort();
// A free loopback TCP port whose next port is free too (the HLS servers
// listen on both); -1 when none could be had.
int freeTcpPortPair();
// A UDP port (any address) from the same range; -1 when none could be had.
int freeUdpPort();
// A free UDP port whose next port is free too (a STUN server's port and its
// alternative port); -1 when none could be had.
int freeUdpPortPair();
// count UDP ports in a row from an even one (RTP/RTCP pairs), free a moment
// ago and, like every port above, claimed for the rest of this process: no
// other test process is handed them. A peer program that binds them itself
// gets them this way; -1 when none could be had.
int freeEvenUdpPorts(int count);

// One flumen-host serving the channels of a device description from the
// generated clips on a free RTSP port, for a whole test suite. Its output
// is read all the time so that its log never fills the pipe.
class CServedHost {
public:
    // hostBinary: the flumen-host to run; description: the device JSON;
    // clips: the clips it needs (a missing one fails the start).
    bool start(const std::string& hostBinary, const std::string& description, const std::vector<std::string>& clips,
               std::string& why);
    // A "Test Camera" with serial number serial and one channel serving
    // h264_aac.mp4; the host is stopped again when the start fails.
    bool startSingleClipCamera(const std::string& hostBinary, const std::string& serial, std::string& why);
    // Stops the host and starts it again on the same ports with the same
    // configuration folder (accounts, TLS identity), now serving description:
    // a device that restarts, as the clients that stay see it.
    bool restart(const std::string& description, const std::vector<std::string>& clips, std::string& why);
    // The output of the run that the last restart ended.
    const std::string& previousOutput() const { return m_previousOutput; }
    void stop();
    ~CServedHost();

    // Whether the host still runs (or ended cleanly after stop) and has
    // reported no sanitizer finding; the output is read with the pump paused.
    bool healthy(std::string& why);

    // Waits up to timeoutMs for text in the host's output (the pump is
    // paused meanwhile).
    bool waitForOutput(const std::string& text, int timeoutMs);

    // Output so far; only while the pump is stopped or after stop().
    std::string output() const { return m_host.output(); }
    bool running() const { return m_host.running(); }
    // The host's process id (its /proc entry tells its memory).
    int pid() const { return m_host.pid(); }
    // Output so far, while the host runs (the pump is paused for the copy).
    std::string outputNow();
    // The host's threads now (from /proc); -1 when they cannot be read.
    int threadCount() const;
    // Stops the host (SIGSTOP) for ms and lets it go on: whatever fell due
    // meanwhile, a source's next frames above all, goes out that much late.
    bool holdStill(int ms);
    int port() const { return m_port; }
    // The TLS listener's port and its self-signed identity (certificate and key).
    int tlsPort() const { return m_tls_port; }
    // The HLS server's plain and HTTPS ports (each also listens on the next).
    int hlsPort() const { return m_hls_port; }
    int hlsTlsPort() const { return m_hls_tls_port; }
    // The RTMP server's port.
    int rtmpPort() const { return m_rtmp_port; }
    // The private HTTP server's port (a test's own --http-port overrides it).
    int httpPort() const { return m_http_port; }
    // The HTTP-FLV server's plain and TLS ports.
    int flvPort() const { return m_flv_port; }
    int flvsPort() const { return m_flvs_port; }
    // The WebRTC signalling server's plain and TLS ports and the media UDP
    // port (a test's own --webrtc-port, --webrtcs-port or --rtc-port overrides them).
    int webrtcPort() const { return m_webrtc_port; }
    int webrtcsPort() const { return m_webrtcs_port; }
    int rtcPort() const { return m_rtc_port; }
    // Command-line words added to flumen-host's (set before start).
    void setExtraArgs(const std::vector<std::string>& args) { m_extraArgs = args; }
    std::string tlsIdentityPath() const { return m_config.file("tls-identity.pem"); }
    // A file in the host's configuration folder (the host writes received talk-back audio there).
    std::string configFile(const std::string& name) const { return m_config.file(name); }
    const std::string& password() const { return m_password; }
    // The administrator's login as curl's -u takes it ("admin:<password>").
    std::string login() const { return "admin:" + m_password; }
    std::string url(int channel, int subtype = 0, bool withCredentials = true) const;
    // The plain HLS server's URL of path ("/live/ch1_0.m3u8"), with the
    // login in it when withCredentials.
    std::string hlsUrl(const std::string& path, bool withCredentials = false) const;
    // The first URL of the host's stream-urls file (its tokenised play and
    // publish URLs) that starts with prefix; empty when none does.
    std::string streamUrl(const std::string& prefix) const;
    // The token part (";token=...") of that URL.
    std::string streamToken(const std::string& prefix) const;

private:
    void startPump();
    bool writeDescription(const std::string& description, const std::vector<std::string>& clips, std::string& why);
    // Starts the host on the chosen ports and waits for it to run: 1 when it
    // runs, 0 when a port was taken (retryTakenPort: the host was stopped
    // again), -1 when it failed (why says how).
    int launch(bool retryTakenPort, std::string& why);

    CTempFolder m_config{"flumen-served-host"};
    Host::CChildProcess m_host;
    int m_port = -1;
    int m_tls_port = -1;
    int m_hls_port = -1;
    int m_hls_tls_port = -1;
    int m_rtmp_port = -1;
    int m_http_port = -1;
    int m_flv_port = -1;
    int m_flvs_port = -1;
    int m_webrtc_port = -1;
    int m_webrtcs_port = -1;
    int m_rtc_port = -1;
    std::vector<std::string> m_extraArgs;
    std::string m_binary;
    std::string m_previousOutput;
    std::string m_password;
    std::atomic<bool> m_pumping{false};
    bool m_stopped = false;
    std::thread m_pump;
};

} // namespace TestSupport
