#pragma once

#include <string>
#include <vector>

namespace Host {

// flumen-host's command line.
struct HostOptions {
    std::string mediaFolder;
    std::string configFolder;
    std::string descriptionPath;
    bool help = false;
};

// Parses argv[1..]; false with `error` for an unknown option or a missing
// value. A missing --config becomes the user's configuration folder
// ($XDG_CONFIG_HOME/flumen-host, else $HOME/.config/flumen-host, else
// ./flumen-host-config).
bool parseHostOptions(const std::vector<std::string>& args, HostOptions& out, std::string& error);
std::string hostUsage();

} // namespace Host
