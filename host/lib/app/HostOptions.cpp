#include "app/HostOptions.h"

#include <cstdlib>

namespace Host {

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

} // namespace

std::string hostUsage()
{
    return "usage: flumen-host --media DIR [--config DIR] [--device FILE] [--rtsp-port N] [--rtsps-port N] [--rtsp-auth A]\n"
           "  --media DIR    folder of the media files the channels play (default.mp4 ...)\n"
           "  --config DIR   folder of the configuration tables (default ~/.config/flumen-host)\n"
           "  --device FILE  device description (default <config>/device.json when there)\n"
           "  --rtsp-port N  port of the RTSP service (default 8554)\n"
           "  --rtsps-port N port of its TLS listener (default 8555; self-signed <config>/tls-identity.pem)\n"
           "  --rtsp-auth A  login of RTSP requests: digest (default), basic or none\n"
           "  --hls-port N   port of the HLS server and the port after it (default 8080)\n"
           "  --hls-tls-port N  its HTTPS ports (default 8443, the same identity as rtsps)\n"
           "  --hls-auth A   login of HLS requests: digest (default), basic or none\n";
}

bool parseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error)
{
    out = HostOptions();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            return true;
        }
        if (arg == "--rtsp-port" || arg == "--rtsps-port" || arg == "--hls-port" || arg == "--hls-tls-port") {
            int& port = arg == "--rtsp-port" ? out.rtspPort : arg == "--rtsps-port" ? out.rtspsPort
                      : arg == "--hls-port"  ? out.hlsPort : out.hlsTlsPort;
            if (i + 1 >= args.size() || !parsePort(args[i + 1], port)) {
                error = arg + " needs a port number from 1 to 65535";
                return false;
            }
            ++i;
            continue;
        }
        if (arg == "--rtsp-auth" || arg == "--hls-auth") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            int& type = arg == "--rtsp-auth" ? out.rtspAuthType : out.hlsAuthType;
            type = value == "none" ? 0 : value == "basic" ? 1 : value == "digest" ? 2 : -1;
            if (type < 0) {
                error = arg + " needs none, basic or digest";
                return false;
            }
            ++i;
            continue;
        }
        std::string* target = arg == "--media" ? &out.mediaFolder
                            : arg == "--config" ? &out.configFolder
                            : arg == "--device" ? &out.descriptionPath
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
    }
    if (out.mediaFolder.empty()) {
        error = "--media is required";
        return false;
    }
    if (out.configFolder.empty())
        out.configFolder = defaultConfigFolder();
    return true;
}

} // namespace Host
