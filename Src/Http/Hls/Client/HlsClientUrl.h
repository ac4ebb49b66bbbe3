#pragma once
// What the HLS pull client reads of a URL: scheme, literal address, port
// and the path it requests. Host names are never resolved: the client
// connects only where the URL says, by address.

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Why a URL was refused (HlsClientUrl::parse).
enum class HlsUrlError {
    none,
    scheme,   // neither "http://" nor "https://"
    noPath,   // no '/' after the host, or an empty host
    address,  // not a literal IPv4 or IPv6 address
    port,     // not a number from 1 to 65535
    userInfo, // "user:password@": this client sends no login
};

struct FLUMEN_INTERNAL HlsClientUrl {
    bool tls = false;
    std::string ip;      // without brackets
    uint16_t port = 0;   // 80 or 443 when the URL names none
    bool ipv6 = false;
    std::string path;    // from the first '/' after the host, query included

    HlsUrlError parse(const std::string& url);
    // Scheme, address and port alike: a request for
    // `other` may go on a connection made for this one.
    bool sameOrigin(const HlsClientUrl& other) const;
    // The "Host" header value.
    std::string hostHeader() const;
};

FLUMEN_INTERNAL const char* hlsUrlErrorText(HlsUrlError error);

} // namespace Ostrel::Flumen
