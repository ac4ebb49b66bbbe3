#pragma once
// Shared by the separator harnesses: feeds bytes to a separator the way a
// transport channel does, in reads of `step` bytes, and touches every frame
// it hands out so that a frame pointing outside its buffer is caught.
#include "Corsa/IStreamSeparator.h"
#include "Corsa/PrintLog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FuzzDrive {

// Every rejected input logs an error line; keep the fuzzer's output readable.
inline void quietLogs() { Corsa::CPrintLog::setLevel(Corsa::logError + 1); }

// The input's first byte sets how many bytes a read delivers (1 to 2041,
// so one input tries both dribbled and bulk reads); false for an empty input.
inline bool takeStep(const uint8_t*& data, size_t& size, size_t& step)
{
    if (size < 1)
        return false;
    step = size_t(data[0]) * 8 + 1;
    data += 1;
    size -= 1;
    return true;
}

// False once the separator refused the input (-1) or offered no room.
inline bool drive(Corsa::IStreamSeparator& sep, const uint8_t* data, size_t size, size_t step)
{
    size_t at = 0;
    size_t sum = 0;
    while (at < size) {
        int room = 0;
        uint8_t* p = sep.getBuffer(room);
        if (!p || room <= 0)
            return false;
        const size_t n = std::min({step, size - at, size_t(room)});
        std::memcpy(p, data + at, n);
        at += n;
        int r = sep.separate(unsigned(n));
        for (int rounds = 0; r >= 0 && rounds < 64; ++rounds) {
            int count = 0;
            Corsa::IStreamSeparator::SeparatorFrame* frames = sep.getFrames(count);
            for (int i = 0; i < count; ++i)
                for (size_t k = 0; k < frames[i].frame.size(); ++k)
                    sum += frames[i].frame.getBuffer()[k];
            if (count == 0 || sep.isBufferEmpty())
                break;
            int spare = 0;
            if (!sep.getBuffer(spare))
                break;
            r = sep.separate(0);
        }
        if (r < 0)
            return false;
    }
    asm volatile("" : : "r"(sum));
    return true;
}

} // namespace FuzzDrive
