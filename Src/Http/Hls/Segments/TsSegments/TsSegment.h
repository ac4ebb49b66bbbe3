#pragma once
// The packet record of every store's segments, and one TS segment.

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Memory/MemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

struct TsPacket {
    int packetType = 0;
    Corsa::CMediaFrame frame;
};

struct TsSegment {
    std::deque<TsPacket> packets;
    int tsLen = 0;
    int duration = 0; // milliseconds
    bool discontinuity = false;
    bool hasKey = false;
    std::string keyUri;
    std::string ivHex;
    uint64_t firstPts = 0; // of its first key frame, milliseconds
    // The packets' bytes again, for plain connections to send from (null:
    // the pieces alone).
    std::shared_ptr<const Memory::CMemoryFile> file;
};

// A closed segment's packets copied into pieces of at most `most` bytes
// each (a larger packet stays alone), so that every connection sending it
// handles a few large pieces rather than hundreds of small ones: one copy
// per segment, shared by all. False, the packets left as they were, when
// memory is short.
FLUMEN_INTERNAL bool joinPackets(std::deque<TsPacket>& packets, size_t most);

// A memory file of the packets' bytes in order, which a plain TCP
// connection sends from without copying them; null when the system has
// none to give (the pieces are then sent as they are).
FLUMEN_INTERNAL std::shared_ptr<const Memory::CMemoryFile> fileOfPackets(const std::deque<TsPacket>& packets);

// The piece size the live stores keep their segments in.
inline constexpr size_t storedPieceBytes = 256 * 1024;

} // namespace Ostrel::Flumen
