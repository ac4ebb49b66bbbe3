#pragma once
// Records the RTSP client hands to its host's callbacks.

#include <cstdint>
#include <list>
#include <string>

namespace Corsa {

// RTSP request methods by their wire order; rtspMethodAll names every request
// where a method list is chosen (extra headers).
enum RtspMethod : int {
    rtspMethodOptions = 0,
    rtspMethodDescribe = 1,
    rtspMethodAnnounce = 2,
    rtspMethodSetup = 3,
    rtspMethodPlay = 4,
    rtspMethodRecord = 5,
    rtspMethodPause = 6,
    rtspMethodTeardown = 7,
    rtspMethodSetParameter = 8,
    rtspMethodGetParameter = 9,
    rtspMethodAll = 10,
};

// Header lines a host adds to one request just before it leaves; each entry
// is one "Name: value" line without its line end.
struct RtspReqExtMsg {
    std::list<std::string> lines;
};

// The back-channel audio of a two-way audio session, as the server describes it.
struct TalkInfo {
    uint32_t encoding = 5;   // 0 PCMU, 1 PCMA, 5 anything else
    uint32_t sampleRate = 0; // Hz
    uint32_t channels = 0;
    uint32_t trackIndex = 0; // the back-channel track of the description
};

} // namespace Corsa
