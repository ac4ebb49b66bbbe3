#pragma once

#include <string>
#include <vector>

namespace Host {

// flumen-host's command line.
struct HostOptions {
    std::string mediaFolder;
    std::string configFolder;
    std::string descriptionPath;
    int rtspPort = 8554; // above 1023: no privileges needed
    int rtspsPort = 8555; // the TLS listener (rtsps://)
    // How RTSP requests log in: 0 no login (benchmarks only), 1 Basic, 2 Digest.
    int rtspAuthType = 2;
    // The HLS server listens on each port and the port after it.
    int hlsPort = 8080;
    int hlsTlsPort = 8443;
    // How HLS requests log in: 0 none, 1 Basic, 2 Digest.
    int hlsAuthType = 2;
    bool help = false;
};

// Parses argv[1..]; false with `error` for an unknown option, a missing
// value, an --rtsp-port or --rtsps-port outside 1..65535 or an --rtsp-auth other than
// none, basic or digest. A missing --config becomes the
// user's configuration folder ($XDG_CONFIG_HOME/flumen-host, else $HOME/.config/flumen-host, else
// ./flumen-host-config).
bool parseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error);
std::string hostUsage();

} // namespace Host
