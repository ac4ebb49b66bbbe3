#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <string>

namespace Ostrel::Flumen {

// What the DTLS engine is shown of one datagram. Anyone can send datagrams
// from the peer's address, and the engine ends the association on some
// malformed records (a protected record shorter than its nonce and tag is
// an "internal error" to it), where RFC 6347 4.1.2.7 asks for invalid
// records to be discarded. So each record is checked first, and only those
// that could be the peer's go on.
namespace RtcDtlsRecordScreen {
// No cipher agreed yet: a protected record cannot be the peer's.
inline constexpr size_t noCipher = 0;
} // namespace RtcDtlsRecordScreen

// The records of data[0..len) that parse (whole 13-byte header, a length
// inside the datagram and at most 2^14 + 2048, content type 20..23, a DTLS
// version) and, when of an epoch past 0, carry at least protectedMinimum
// bytes (noCipher: none does), in their order. dropped counts the records
// (and trailing bytes that make no record) left out.
FLUMEN_INTERNAL std::string screenDtlsRecords(const char* data, size_t len, size_t protectedMinimum,
                                              size_t& dropped);

} // namespace Ostrel::Flumen
