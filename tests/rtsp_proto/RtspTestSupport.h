#pragma once

#include "Rtsp/RtspInfo.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace RtspTest {

// A built message, freed as the parsers' callers free it.
using Message = std::unique_ptr<char[]>;

inline std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(RTSP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string text(const Message& message) { return message ? std::string(message.get()) : std::string(); }

} // namespace RtspTest
