#include "Http/Hls/Transport/OfferedSend.h"

#include <vector>

namespace Ostrel::Flumen {

long sendOffered(Corsa::CTransportChannelInterleave& channel, const CStreamBuffer::Range* ranges, unsigned int count,
                 bool fromFiles)
{
    if (!ranges) return -1;
    if (count > CStreamBuffer::maxRanges) count = CStreamBuffer::maxRanges;
    // Sized to the call, as the send buffer's own list is.
    Corsa::SendSegment inlineOut[CStreamBuffer::inlineBatch];
    std::vector<Corsa::SendSegment> moreOut;
    Corsa::SendSegment* out = inlineOut;
    if (count > CStreamBuffer::inlineBatch) {
        moreOut.resize(count);
        out = moreOut.data();
    }
    long total = 0;
    unsigned int i = 0;
    while (i < count) {
        unsigned int j = i;
        uint64_t offered = 0;
        long w;
        if (fromFiles && ranges[i].file) {
            // One send for ranges that follow each other in one file.
            const Memory::CMemoryFile* file = ranges[i].file;
            const uint64_t from = ranges[i].fileOffset;
            while (j < count && ranges[j].file == file && ranges[j].fileOffset == from + offered)
                offered += ranges[j++].bytes.size;
            w = channel.sendFile(*file, from, static_cast<size_t>(offered));
        } else {
            unsigned int n = 0;
            while (j < count && !(fromFiles && ranges[j].file)) {
                out[n++] = ranges[j].bytes;
                offered += ranges[j++].bytes.size;
            }
            w = channel.sendRanges(out, n);
        }
        // What went before a failure still counts, once.
        if (w < 0) return total > 0 ? total : -1;
        total += w;
        if (static_cast<uint64_t>(w) < offered) break;
        i = j;
    }
    return total;
}

} // namespace Ostrel::Flumen
