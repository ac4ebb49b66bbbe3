#pragma once

#include <string>

// What flumen-pull was asked to do: the source URL, the file the received
// frames go to and how long to pull.
struct PullOptions {
    std::string url;
    std::string output;
    int seconds = 10;
    bool verbose = false; // the library's info lines too
};
