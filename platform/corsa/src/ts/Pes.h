#pragma once
// PES packet header writing and parsing, shared by the TS and PS cores.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Corsa::Pes {

inline constexpr size_t maxHeaderSize = 19;  // 9 fixed + PTS + DTS

// Writes a PES header for payloadLen bytes; withPts=false writes the short
// form used by continuation packets in program streams. A packet length that
// does not fit 16 bits is written as 0 (allowed for video in TS only).
size_t writeHeader(uint8_t* out, uint8_t streamId, bool withPts, int64_t pts, int64_t dts,
                   size_t payloadLen, bool dataAlignment);

struct Header {
    uint8_t streamId = 0;
    size_t packetLength = 0;  // PES_packet_length (0 = unbounded)
    size_t headerSize = 0;    // bytes before the payload
    int64_t pts = -1;
    int64_t dts = -1;
};

// Parses the header at the start of bytes; false when it is not a PES header
// or is cut short.
bool parseHeader(std::span<const uint8_t> bytes, Header& h);

void writeTimestamp(uint8_t* out, uint8_t prefix, int64_t t);
int64_t readTimestamp(const uint8_t* p);

}  // namespace Corsa::Pes
