#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Address checks of the UDP client transport.

// A numeric IPv4 (224.0.0.0/4) or IPv6 (ff00::/8) multicast address.
FLUMEN_INTERNAL bool isMulticastAddress(const std::string& ip);
// An SDP connection address, or empty for the unspecified addresses that
// name nothing to bind ("0.0.0.0", "::").
FLUMEN_INTERNAL std::string usableConnAddress(const char* address);
// 1..65535 with room for the RTCP port above it when withNext is set.
FLUMEN_INTERNAL bool validUdpPort(uint32_t port, bool withNext = false);

} // namespace Ostrel::Flumen
