#pragma once

#include "Corsa/RtspServiceTypes.h"

#include <string>
#include <vector>

namespace Host {

// How much of the log reaches the console; the values are the logger's levels.
namespace HostLogLevel {
inline constexpr int debug = 2;
inline constexpr int info = 4;
inline constexpr int warn = 5;
inline constexpr int error = 6;
} // namespace HostLogLevel

// Logins of the private HTTP server (--http-auth).
namespace HttpOxHostAuth {
inline constexpr int none = 0;
inline constexpr int digest = 2;
inline constexpr int wsse = 4;
} // namespace HttpOxHostAuth

// flumen-host's command line.
struct HostOptions {
    std::string mediaFolder;
    std::string configFolder;
    std::string descriptionPath;
    // Media files served as channels 1..N in place of the description's channels.
    std::vector<std::string> channelFiles;
    // The one address every listener binds (TCP and UDP), numeric IPv4 or
    // IPv6; empty: every interface.
    std::string listenAddress;
    int rtspPort = 8554; // above 1023: no privileges needed
    // The RTSP server's RTP/RTCP port range (UDP); 0: the RTSP table's.
    int rtpFirstPort = 0;
    int rtpLastPort = 0;
    int rtspsPort = 8555; // the TLS listener (rtsps://)
    // How RTSP requests log in: none (benchmarks only), Basic or Digest.
    int rtspAuthType = Corsa::authTypeDigest;
    // The HLS server listens on each port and the port after it.
    int hlsPort = 8080;
    int hlsTlsPort = 8443;
    // How HLS requests log in: none, Basic or Digest.
    int hlsAuthType = Corsa::authTypeDigest;
    // WebRTC: the media server's UDP port and host candidate, the signalling
    // server's plain and TLS ports.
    int rtcPort = 8000;
    std::string rtcAddress = "127.0.0.1";
    int webrtcPort = 8090;
    int webrtcsPort = 8091;
    int webrtcAuthType = Corsa::authTypeDigest;
    // Full ICE when a STUN server is given (each session checks on its own
    // port of rtcAddress); ICE-lite on rtcPort otherwise.
    std::string stunAddress;
    int stunPort = 0;
    // The RTMP server; plays and publishes carry a token unless --rtmp-auth none.
    int rtmpPort = 1935;
    bool rtmpTokens = true;
    // The HTTP-FLV / WebSocket-FLV server: plain and TLS ports.
    int flvPort = 8088;
    int flvsPort = 8449;
    // The private HTTP server's own port and its login: none, Digest or WSSE.
    int httpPort = 8556;
    int httpAuthType = HttpOxHostAuth::digest;
    int httpMaxSessions = 0; // 0: the server's own limit
    int webrtcMaxSessions = 0; // 0: the signalling server's own limit
    // The library's debug console on a loopback TCP port (off unless given):
    // its "httpox", "hls" and other commands, typed one a line.
    int debugPort = 0;
    // The web pages that may read the HTTP servers' replies (HLS, HTTP-FLV,
    // private HTTP, WebRTC signalling): "*" any, or exact origins
    // ("http://app.example:8080", separated by commas), which may log in.
    std::string corsOrigins = "*";
    // Warnings and errors only: a start that goes well prints just its summary.
    int logLevel = HostLogLevel::warn;
    bool help = false;
};

// Parses argv[1..]; false with `error` for an unknown option, a missing
// value, a --listen-address that is no numeric address, an --rtp-ports
// other than FIRST-LAST (1..65535, FIRST below LAST), an --rtsp-port or --rtsps-port outside 1..65535, an --rtsp-auth other
// than none, basic or digest, a --log-level other than debug, info, warn or
// error, or neither --media nor --channel. A missing --config becomes the
// user's configuration folder ($XDG_CONFIG_HOME/flumen-host, else
// $HOME/.config/flumen-host, else ./flumen-host-config).
bool parseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error);
std::string hostUsage();

} // namespace Host
