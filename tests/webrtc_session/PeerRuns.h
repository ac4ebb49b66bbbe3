#pragma once

// Runs of the real WebRTC peers against a served flumen-host: the aiortc
// client script and headless Chromium driven by playwright-core, each
// reporting one JSON line.

#include "support/JsonLine.h"
#include "support/TestMedia.h"
#include "system/ChildProcess.h"

#include <json/json.h>

#include <fstream>
#include <string>

namespace WebRtcPeerRuns {

using TestSupport::lastJsonLine;

inline bool aiortcAvailable()
{
    std::string out;
    return Host::runProgram({"/usr/bin/python3", "-c", "import aiortc, aioice"}, out, 30000) == 0;
}

inline bool chromiumAvailable(const std::string& browserDir)
{
    return Host::programAvailable("chromium") && Host::programAvailable("node") &&
           std::ifstream(browserDir + "/node_modules/playwright-core/package.json").good();
}

// peers/aiortc_client.py against the signalling port: its exit code and
// its JSON line.
inline int runAiortc(const std::string& peersDir, int signallingPort, const std::string& streamUrl,
                     const std::string& user, const std::string& password, const std::string& mode, double seconds,
                     Json::Value& result, std::string& output)
{
    const int rc = Host::runProgram({"/usr/bin/python3", peersDir + "/aiortc_client.py", mode, "127.0.0.1",
                                     std::to_string(signallingPort), streamUrl, user, password,
                                     std::to_string(seconds), TestSupport::testMediaFile("g711a.wav")},
                                    output, static_cast<int>(seconds * 1000) + 40000);
    return rc == 0 && lastJsonLine(output, result) ? 0 : -1;
}

// tests/browser/webrtc_play.js: Chromium plays (or talks) for up to seconds.
inline int runChromium(const std::string& browserDir, int signallingPort, const std::string& streamUrl,
                       const std::string& user, const std::string& password, const std::string& mode, int seconds,
                       Json::Value& result, std::string& output)
{
    const std::string origin = "http://127.0.0.1:" + std::to_string(signallingPort);
    const int rc = Host::runProgram({"node", browserDir + "/webrtc_play.js", "/usr/bin/chromium", origin, user,
                                     password, std::to_string(seconds), mode, streamUrl},
                                    output, 90000);
    return rc == 0 && lastJsonLine(output, result) ? 0 : -1;
}

} // namespace WebRtcPeerRuns
