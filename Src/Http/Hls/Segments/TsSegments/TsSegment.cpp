/*
 * Prepares a closed segment for sending: one function merges its small packets into larger pieces,
 * the other puts their bytes into a memory file. Both can fail for lack of memory without harming
 * the segment, which can then go out from the packets it already has.
 */
#include "Http/Hls/Segments/TsSegments/TsSegment.h"

#include "FlumenLog.h"

#include <cstddef>
#include <vector>

namespace Ostrel::Flumen {

// Nothing touches the caller's list until the final swap. With most at 256 KB, packets of 100,
// 100, 100 and 300 KB become pieces of 200, 100 and 300 KB; a merged piece takes its first
// packet's type.
bool joinPackets(std::deque<TsPacket>& packets, size_t most)
{
    if (packets.size() < 2 || most == 0) return true;
    std::deque<TsPacket> joined;
    size_t i = 0;
    while (i < packets.size()) {
        // The pieces this one takes: at least one, a large piece alone.
        size_t bytes = 0, end = i;
        while (end < packets.size() && (end == i || bytes + packets[end].frame.size() <= most))
            bytes += packets[end++].frame.size();
        if (end == i + 1) {
            joined.push_back(packets[i]);
            i = end;
            continue;
        }
        Corsa::CMediaFrame frame(bytes);
        if (!frame.valid()) return false;
        for (size_t k = i; k < end; ++k) frame.append(packets[k].frame.getBuffer(), packets[k].frame.size());
        if (frame.size() != bytes) return false;
        joined.push_back({packets[i].packetType, frame});
        i = end;
    }
    packets.swap(joined);
    return true;
}

std::shared_ptr<const Memory::CMemoryFile> fileOfPackets(const std::deque<TsPacket>& packets)
{
    std::vector<Memory::CMemoryFile::Part> parts;
    parts.reserve(packets.size());
    for (const TsPacket& p : packets) parts.push_back({p.frame.getBuffer(), p.frame.size()});
    std::shared_ptr<const Memory::CMemoryFile> file =
        Memory::CMemoryFile::create("flumen-hls-segment", parts.data(), parts.size());
    if (!file) FLUMEN_LOG(logWarn, "no memory file for a segment of %zu pieces: sent from memory\n", packets.size());
    return file;
}

} // namespace Ostrel::Flumen
