#pragma once

#include "Corsa/IStreamSeparator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Ostrel::Flumen::SeparatorTable {

// Limits every HTTP-shaped separator applies before it allocates.
inline constexpr uint32_t maxWholeMessage = 32768;  // a text message cut whole
inline constexpr uint32_t maxMediaPacket = 16u << 20;  // one media packet or chunk

using Frame = Corsa::IStreamSeparator::SeparatorFrame;

// A copied head of at most keptCopyBytes stays with its entry, and the next
// copy into that entry reuses its storage when nothing else holds it: a
// kept connection's requests then cost no allocation each.
inline constexpr size_t keptCopyBytes = 2048;

// Empties the entries of the last cut (but for the kept heads' storage).
// Entries are only ever filled at count, and those behind it hold at most
// such storage: the whole table (32 entries and more) is not walked on
// every read of a connection whose state is cold.

inline void clear(std::vector<Frame>& frames, int& count)
{
    const size_t used = std::min(frames.size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < used; ++i) {
        Frame& f = frames[i];
        // Left as it is: a reader may still hold the frame, and its size
        // lives in the shared storage.
        if (f.tag < 0 && f.frame.valid() && !f.frame.isWindow() && f.frame.capacity() <= keptCopyBytes) {
            f.tag = 0;
            f.length = 0;
        } else {
            f = Frame{};
        }
    }
    count = 0;
}

// A copy of n bytes (with a zero byte behind them when terminate) as the
// next entry; false when the table is full or the memory cannot be had.
inline bool pushCopy(std::vector<Frame>& frames, int& count, const uint8_t* data, uint32_t n, int tag,
                     bool terminate = false)
{
    if (count >= static_cast<int>(frames.size()))
        return false;
    Frame& entry = frames[static_cast<size_t>(count)];
    // As a fresh frame: the kept storage when no one else reads it and the
    // bytes fit, new storage otherwise (room for a slightly longer head too).
    const size_t need = static_cast<size_t>(n) + (terminate ? 1 : 0);
    if (!entry.frame.renew(need, std::min(keptCopyBytes, need + need / 2)) || !entry.frame.append(data, n)) {
        entry = Frame{};
        return false;
    }
    if (terminate)
        entry.frame.getBuffer()[n] = 0;
    entry.tag = tag;
    entry.length = static_cast<int>(n);
    ++count;
    return true;
}

inline bool push(std::vector<Frame>& frames, int& count, const Corsa::CMediaFrame& frame, int tag, int length)
{
    if (count >= static_cast<int>(frames.size()))
        return false;
    frames[static_cast<size_t>(count)] = Frame{frame, tag, length};
    ++count;
    return true;
}

// Offset of pattern in [data, data + n), or -1.
inline int64_t find(const uint8_t* data, uint32_t n, const char* pattern, uint32_t from = 0)
{
    const size_t m = std::strlen(pattern);
    if (m == 0 || n < m || from > n - m)
        return -1;
    // The C library's search: every request head of a connection is searched
    // for its end, a byte at a time here before.
    const void* at = memmem(data + from, n - from, pattern, m);
    return at ? static_cast<const uint8_t*>(at) - data : -1;
}

} // namespace Ostrel::Flumen::SeparatorTable
