#pragma once

#include "Flumen/Export.h"

#include <string>
#include <vector>

namespace Ostrel::Flumen {

// Why a "streamurl" value was refused (0 accepted).
namespace SigUrlResult {
inline constexpr int ok = 0;
inline constexpr int empty = 1;
inline constexpr int unsupported = 2;  // neither webrtc:// nor rtsp(s)://
inline constexpr int noPath = 3;       // webrtc:// without a stream after the authority
inline constexpr int userInfo = 4;     // credentials inside the URL
inline constexpr int foreignHost = 5;  // an rtsp URL of another device
} // namespace SigUrlResult

struct SigStreamUrl {
    std::string streamUrl;  // what the RTC session serves
    std::string localIp;    // "localip=" hint, empty when none
    int localPort = 0;      // "localport=" hint, 0 when none
    bool rtsp = false;
};

// Reads a signalling request's "streamurl": "webrtc://<authority>/<stream>"
// gives <stream>; an rtsp:// or rtsps:// URL is taken whole, but only when
// its host is one of deviceAddresses. URLs with user info are refused.
FLUMEN_INTERNAL int parseSigStreamUrl(const std::string& value, const std::vector<std::string>& deviceAddresses,
                                      SigStreamUrl& out);

// Channel (from 0) that a stream URL names: "ch<N>" or "live/<N>"; -1 none.
FLUMEN_INTERNAL int channelOfStreamUrl(const std::string& url);

} // namespace Ostrel::Flumen
