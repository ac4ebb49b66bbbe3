#pragma once

// The JSON reports of the peer scripts (browser and Python peers): they end
// with one line that is a JSON object.

#include <json/json.h>

#include <sstream>
#include <string>

namespace TestSupport {

// The last line of output that starts with '{', parsed.
inline bool lastJsonLine(const std::string& output, Json::Value& result)
{
    std::istringstream lines(output);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') last = line;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream json(last);
    return Json::parseFromStream(reader, json, &result, &errors);
}

} // namespace TestSupport
