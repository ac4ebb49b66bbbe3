#include "app/HostOptions.h"

#include <Corsa/PrintLog.h>

#include <cstdlib>

namespace Host {

static_assert(HostLogLevel::debug == Corsa::logDebug && HostLogLevel::info == Corsa::logInfo &&
              HostLogLevel::warn == Corsa::logWarn && HostLogLevel::error == Corsa::logError);

namespace {

std::string defaultConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/flumen-host";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config/flumen-host";
    return "flumen-host-config";
}

bool parsePort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// Digits, dots, hex digits and colons: the library checks the rest, and no
// name ever reaches a resolver.
bool looksNumericAddress(const std::string& text)
{
    if (text.empty() || text.size() > 45)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':'))
            return false;
    return true;
}

bool parsePortRange(const std::string& text, int& first, int& last)
{
    const size_t dash = text.find('-');
    int low = 0;
    int high = 0;
    if (dash == std::string::npos || !parsePort(text.substr(0, dash), low) || !parsePort(text.substr(dash + 1), high) ||
        low >= high)
        return false;
    first = low;
    last = high;
    return true;
}

} // namespace

std::string hostUsage()
{
    return "usage: flumen-host (--media DIR | --channel FILE...) [options]\n"
           "  --media DIR        folder of the media files: default.mp4, the clips a device description names,\n"
           "                     the recordings (no default; optional with --channel)\n"
           "  --channel FILE     serve FILE as the next channel (repeatable: channels 1..N, in order);\n"
           "                     replaces the channels of the device description (default: none)\n"
           "  --config DIR       folder of the configuration tables, accounts and TLS identity\n"
           "                     (default $XDG_CONFIG_HOME/flumen-host, else ~/.config/flumen-host)\n"
           "  --device FILE      device description (default <config>/device.json when there, else one\n"
           "                     channel playing <media>/default.mp4)\n"
           "  --listen-address A every listener (TCP and UDP) binds only address A, e.g. 127.0.0.1\n"
           "                     (default: every interface); the start block's URLs use it\n"
           "  --rtsp-port N      port of the RTSP service, its HTTP tunnel and WebSocket (default 8554)\n"
           "  --rtsps-port N     port of the TLS listener (default 8555; self-signed <config>/tls-identity.pem)\n"
           "  --rtsp-auth A      login of RTSP requests: digest (default), basic or none\n"
           "  --rtp-ports F-L    UDP ports of RTSP's RTP and RTCP (default: \"RTP\" of <config>/RTSP.json,\n"
           "                     20000-40000)\n"
           "  --hls-port N       port of the HLS server, and the port after it (default 8080)\n"
           "  --hls-tls-port N   its HTTPS port, and the port after it (default 8443; the TLS identity)\n"
           "  --hls-auth A       login of HLS requests: digest (default), basic or none\n"
           "  --webrtc-port N    WebRTC signalling port (default 8090); --webrtcs-port N its TLS port (8091)\n"
           "  --rtc-port N       WebRTC media UDP port (default 8000); --rtc-address A its host candidate\n"
           "                     (default 127.0.0.1); --webrtc-auth A: digest (default), basic or none\n"
           "  --stun-server A:P  full ICE (trickle candidates, own port per session) with that STUN server\n"
           "                     for the server-reflexive candidate (default: ICE-lite on --rtc-port)\n"
           "  --rtmp-port N      port of the RTMP server (default 1935)\n"
           "  --rtmp-auth A      RTMP plays and publishes: token (default) or none\n"
           "  --flv-port N       port of the HTTP-FLV and WebSocket-FLV server (default 8088)\n"
           "  --flvs-port N      its TLS port (default 8449; the TLS identity)\n"
           "  --http-port N      port of the private HTTP server (default 8556; it also takes its requests\n"
           "                     on the RTSP port)\n"
           "  --http-auth A      login of private HTTP requests: digest (default), wsse or none\n"
           "  --http-max-sessions N  private HTTP sessions at once (default: the server's 20)\n"
           "  --webrtc-max-sessions N  WebRTC signalling sessions (and so viewers) at once (default: the server's 256)\n"
           "  --cors-origins L   web pages that may read the HTTP servers' replies: * (default, any page) or\n"
           "                     exact origins, comma separated (http://app.example:8080), which may log in\n"
           "  --debug-port N     the library's debug console on loopback port N (off unless given; no login)\n"
           "  --log-level L      console log threshold: debug, info, warn (default) or error\n"
           "  -h, --help         this text\n";
}

bool parseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error)
{
    out = HostOptions();
    bool rtcAddressGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            return true;
        }
        if (arg == "--rtsp-port" || arg == "--rtsps-port" || arg == "--hls-port" || arg == "--hls-tls-port" ||
            arg == "--rtmp-port" || arg == "--http-port" || arg == "--flv-port" || arg == "--flvs-port" ||
            arg == "--rtc-port" || arg == "--webrtc-port" || arg == "--webrtcs-port" || arg == "--debug-port") {
            int& port = arg == "--rtsp-port" ? out.rtspPort : arg == "--rtsps-port" ? out.rtspsPort
                      : arg == "--hls-port"  ? out.hlsPort : arg == "--rtmp-port" ? out.rtmpPort
                      : arg == "--http-port" ? out.httpPort : arg == "--flv-port" ? out.flvPort
                      : arg == "--flvs-port" ? out.flvsPort : arg == "--rtc-port" ? out.rtcPort
                      : arg == "--webrtc-port" ? out.webrtcPort : arg == "--webrtcs-port" ? out.webrtcsPort
                      : arg == "--debug-port"  ? out.debugPort : out.hlsTlsPort;
            if (i + 1 >= args.size() || !parsePort(args[i + 1], port)) {
                error = arg + " needs a port number from 1 to 65535";
                return false;
            }
            ++i;
            continue;
        }
        if (arg == "--rtsp-auth" || arg == "--hls-auth" || arg == "--webrtc-auth") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            int& type = arg == "--rtsp-auth" ? out.rtspAuthType : arg == "--hls-auth" ? out.hlsAuthType
                                                                                      : out.webrtcAuthType;
            if (value == "none") {
                type = Corsa::authTypeNone;
            } else if (value == "basic") {
                type = Corsa::authTypeBasic;
            } else if (value == "digest") {
                type = Corsa::authTypeDigest;
            } else {
                error = arg + " needs none, basic or digest";
                return false;
            }
            ++i;
            continue;
        }
        if (arg == "--stun-server") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            const size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 || !parsePort(value.substr(colon + 1), out.stunPort)) {
                error = arg + " needs ADDRESS:PORT";
                return false;
            }
            out.stunAddress = value.substr(0, colon);
            ++i;
            continue;
        }
        if (arg == "--listen-address") {
            if (i + 1 >= args.size() || !looksNumericAddress(args[i + 1])) {
                error = arg + " needs a numeric IPv4 or IPv6 address (127.0.0.1, ::1)";
                return false;
            }
            out.listenAddress = args[++i];
            continue;
        }
        if (arg == "--rtp-ports") {
            if (i + 1 >= args.size() || !parsePortRange(args[i + 1], out.rtpFirstPort, out.rtpLastPort)) {
                error = arg + " needs FIRST-LAST, two ports from 1 to 65535 with FIRST below LAST";
                return false;
            }
            ++i;
            continue;
        }
        if (arg == "--cors-origins") {
            if (i + 1 >= args.size()) {
                error = arg + " needs * or a list of origins (scheme://host:port)";
                return false;
            }
            out.corsOrigins = args[++i];
            continue;
        }
        if (arg == "--rtmp-auth") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            if (value != "token" && value != "none") {
                error = arg + " needs token or none";
                return false;
            }
            out.rtmpTokens = value == "token";
            ++i;
            continue;
        }
        if (arg == "--http-max-sessions" || arg == "--webrtc-max-sessions") {
            const int value = i + 1 < args.size() ? std::atoi(args[i + 1].c_str()) : 0;
            if (value < 1 || value > 100000) {
                error = arg + " needs a number from 1 to 100000";
                return false;
            }
            (arg == "--http-max-sessions" ? out.httpMaxSessions : out.webrtcMaxSessions) = value;
            ++i;
            continue;
        }
        if (arg == "--http-auth") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            if (value == "none") {
                out.httpAuthType = HttpOxHostAuth::none;
            } else if (value == "digest") {
                out.httpAuthType = HttpOxHostAuth::digest;
            } else if (value == "wsse") {
                out.httpAuthType = HttpOxHostAuth::wsse;
            } else {
                error = arg + " needs none, digest or wsse";
                return false;
            }
            ++i;
            continue;
        }
        if (arg == "--log-level") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            out.logLevel = value == "debug" ? HostLogLevel::debug
                         : value == "info"  ? HostLogLevel::info
                         : value == "warn"  ? HostLogLevel::warn
                         : value == "error" ? HostLogLevel::error
                                            : -1;
            if (out.logLevel < 0) {
                error = arg + " needs debug, info, warn or error";
                return false;
            }
            ++i;
            continue;
        }
        std::string channelFile;
        std::string* target = arg == "--media"     ? &out.mediaFolder
                            : arg == "--config"    ? &out.configFolder
                            : arg == "--device"    ? &out.descriptionPath
                            : arg == "--channel"   ? &channelFile
                            : arg == "--rtc-address" ? &out.rtcAddress
                                                   : nullptr;
        if (!target) {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = arg + " needs a value";
            return false;
        }
        *target = args[++i];
        rtcAddressGiven = rtcAddressGiven || target == &out.rtcAddress;
        if (target == &channelFile)
            out.channelFiles.push_back(channelFile);
    }
    if (out.mediaFolder.empty() && out.channelFiles.empty()) {
        error = "--media or --channel is required";
        return false;
    }
    if (out.configFolder.empty())
        out.configFolder = defaultConfigFolder();
    // The WebRTC media port binds the listen address too: its candidate is there.
    if (!rtcAddressGiven && !out.listenAddress.empty() && out.listenAddress != "0.0.0.0" && out.listenAddress != "::")
        out.rtcAddress = out.listenAddress;
    return true;
}

} // namespace Host
