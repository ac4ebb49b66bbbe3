#pragma once
// Runs the project's private HTTP client (scripts/httpox-play.py) against a
// loopback port and reads the JSON report it prints at the end.

#include <json/value.h>

#include <string>
#include <vector>

namespace TestSupport {

struct PlayResult {
    bool ran = false;
    std::string output;
    Json::Value report;
};

// options: the client's own words (--user, --steps ...); dump: a file for
// the frames (the report then goes to standard output).
PlayResult runClient(int port, const std::string& path, const std::vector<std::string>& options,
                     const std::string& dump = "");

} // namespace TestSupport
