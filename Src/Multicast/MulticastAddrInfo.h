#pragma once

#include "Flumen/Export.h"

#include <string>

namespace Ostrel::Flumen {

// One multicast destination as the settings give it.
struct MulticastAddrInfo {
    std::string address;   // group address, IPv4 or IPv6 literal
    std::string ipVersion; // "IPV4" or "IPV6"; compared and logged only
    int port = 0;          // RTP group port; RTCP uses port + 1
    int ttl = 64;          // applied as an 8-bit value

    bool operator==(const MulticastAddrInfo& other) const
    {
        return address == other.address && ipVersion == other.ipVersion && port == other.port && ttl == other.ttl;
    }
    bool operator!=(const MulticastAddrInfo& other) const { return !(*this == other); }
    // Sorted containers order by the address text followed by the decimal port.
    bool operator<(const MulticastAddrInfo& other) const
    {
        return address + std::to_string(port) < other.address + std::to_string(other.port);
    }
};

} // namespace Ostrel::Flumen
