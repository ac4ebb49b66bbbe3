#include "Rtsp/Client/RtspUdpSessionAddress.h"

#include "Tessel/SockAddr.h"

#include <cstdint>
#include <cstring>

namespace Ostrel::Flumen {

bool isMulticastAddress(const std::string& ip)
{
    if (ip.empty())
        return false;
    Tessel::CSockAddrStorage address;
    // Numeric texts only: a name would go to the resolver.
    bool numeric = ip.find_first_not_of("0123456789abcdefABCDEF.:[]") == std::string::npos;
    if (!numeric || address.SetAddr(ip.c_str(), 0) != 0 || !address.IsValid())
        return false;
    if (address.GetAddrType() == Tessel::CSockAddr::ADDR_TYPE_IPV4) {
        uint32_t v4 = address.GetIp();
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v4);
        return (bytes[0] & 0xF0) == 0xE0;
    }
    uint8_t v6[16];
    if (address.GetIpv6Bytes(v6) != 0)
        return false;
    return v6[0] == 0xFF;
}

std::string usableConnAddress(const char* address)
{
    if (!address)
        return {};
    std::string text(address, strnlen(address, 16));
    if (text == "0.0.0.0" || text == "::")
        return {};
    return text;
}

bool validUdpPort(uint32_t port, bool withNext) { return port >= 1 && port <= (withNext ? 65534u : 65535u); }

} // namespace Ostrel::Flumen
