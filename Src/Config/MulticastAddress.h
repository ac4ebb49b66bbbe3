#pragma once

#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// Whether a text names a multicast group: an IPv4 literal in
// 224.0.0.0..239.255.255.255, or (when it holds ':') an IPv6 literal whose
// first byte is 0xFF. Only literals are accepted; a verify procedure never
// waits for a name service.
FLUMEN_INTERNAL bool isValidMulticastAddress(const char* address, const void* owner = nullptr);

// Literal parsers (whole text, no surrounding blanks). Bytes in network order.
FLUMEN_INTERNAL bool parseIpv4Literal(const char* text, unsigned char out[4]);
FLUMEN_INTERNAL bool parseIpv6Literal(const char* text, unsigned char out[16]);

} // namespace Ostrel::Flumen
