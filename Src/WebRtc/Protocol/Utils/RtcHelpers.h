#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tessel {
class CSockAddr;
}

namespace Ostrel::Flumen {

// Lower-case hexadecimal text of the first min(length, maximum) bytes for log
// lines: a blank between bytes, a line feed after the blank of every 128th
// byte; at most 16,384 characters and never ending in a separator; empty for
// null data or a length below 1.
FLUMEN_INTERNAL std::string hexDumpString(const unsigned char* data, int length, int maximum);
FLUMEN_INTERNAL std::string hexDumpString(const unsigned char* data, int length);
FLUMEN_INTERNAL std::string hexDumpString(const std::string& data);

// count characters of digits and lower-case letters drawn from the
// cryptographic generator (ICE credentials, cnames); empty for count < 1.
FLUMEN_INTERNAL std::string randomString(int count);

// text with every occurrence of pattern replaced. The search restarts at the
// inserted text, so the pattern must be non-empty and must not occur in the
// replacement.
FLUMEN_INTERNAL std::string replaceAllString(std::string text, std::string pattern, std::string replacement);

// Raw address bytes (4 for IPv4 as GetIp holds them, 16 for IPv6) and the
// port. *length is the room on entry and the bytes written on success.
// 0, or -1 (nothing changed) for another family or too little room.
FLUMEN_INTERNAL int sockAddrToBytes(const Tessel::CSockAddr& addr, unsigned char* out, size_t* length,
                                    uint16_t* port);

} // namespace Ostrel::Flumen
