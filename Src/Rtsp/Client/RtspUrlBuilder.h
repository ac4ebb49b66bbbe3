#pragma once

#include "Flumen/Export.h"

#include "Component/ServerInfo.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// RTSP URLs of another device's streams, made from the device's protocol
// name and the address, port (0: 554) and login type (3: LDAP) of its
// server information. Channels are 0-based here and 1-based in the URL.
// Every URL is cut to 511 characters. The address is the only text taken
// from the record: credentials never go into these URLs.

// A live channel. A protocol this builder does not know comes back as it is.
FLUMEN_INTERNAL std::string getRtspRealUrl(const std::string& protocol, const Component::ServerInfo& info,
                                           uint32_t channel, uint32_t subtype);
// A recording by time (texts placed as given); empty for a protocol other
// than the private ones.
FLUMEN_INTERNAL std::string getRtspUrl(const std::string& protocol, const Component::ServerInfo& info,
                                       uint32_t channel, uint32_t subtype, const std::string& startTime,
                                       const std::string& endTime);
// A recording by its path on the device.
FLUMEN_INTERNAL std::string getRtspPathUrl(const std::string& protocol, const Component::ServerInfo& info,
                                           const std::string& path);
// The URL subtype of a stream name ("Main" 0 ... "Extra4" 7), -1 for any
// other name (compared exactly).
FLUMEN_INTERNAL int getVideoType(const std::string& name);

} // namespace Ostrel::Flumen
