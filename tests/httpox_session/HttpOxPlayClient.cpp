#include "HttpOxPlayClient.h"

#include "system/ChildProcess.h"

#include <json/reader.h>

#include <memory>

namespace TestSupport {

PlayResult runClient(int port, const std::string& path, const std::vector<std::string>& options,
                     const std::string& dump)
{
    PlayResult result;
    std::vector<std::string> argv = {"/usr/bin/python3", HTTPOX_PLAY_SCRIPT,
                                     "http://127.0.0.1:" + std::to_string(port) + path, "--timeout", "8"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!dump.empty()) {
        argv.push_back("--dump");
        argv.push_back(dump);
    }
    result.ran = Host::runProgram(argv, result.output, 60000) == 0;
    const size_t at = result.output.rfind("\n{");
    const std::string json = result.output.substr(at == std::string::npos ? 0 : at + 1);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    reader->parse(json.data(), json.data() + json.size(), &result.report, &errors);
    return result;
}

} // namespace TestSupport
