#pragma once

#include <string>

namespace HostTest {

// Lines of a host's log at warning level or above ("W ..." and "E ..."): a
// start, or a play that ends normally, has none.
inline std::string warningLines(const std::string& output)
{
    std::string found;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        if (line.rfind("W ", 0) == 0 || line.rfind("E ", 0) == 0)
            found += line + "\n";
        at = end + 1;
    }
    return found;
}

} // namespace HostTest
