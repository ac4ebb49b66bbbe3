#pragma once
// Feeds a separator the way a transport channel does, read sizes taken from
// the input, touching every byte of every frame.
#include "Corsa/IStreamSeparator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FuzzHttp {

// onFrame (optional) sees every cut frame after its bytes were touched.
template <class OnFrame>
inline void drive(Corsa::IStreamSeparator& sep, const uint8_t* data, size_t size, size_t step, OnFrame&& onFrame)
{
    size_t at = 0;
    size_t sum = 0;
    while (at < size) {
        int room = 0;
        uint8_t* p = sep.getBuffer(room);
        if (!p || room <= 0)
            return;
        const size_t n = std::min({step, size - at, size_t(room)});
        std::memcpy(p, data + at, n);
        at += n;
        int r = sep.separate(unsigned(n));
        for (int rounds = 0; r >= 0 && rounds < 64; ++rounds) {
            int count = 0;
            Corsa::IStreamSeparator::SeparatorFrame* frames = sep.getFrames(count);
            for (int i = 0; i < count; ++i) {
                for (size_t k = 0; k < frames[i].frame.size(); ++k)
                    sum += frames[i].frame.getBuffer()[k];
                onFrame(frames[i]);
            }
            if (count == 0 || sep.isBufferEmpty())
                break;
            int spare = 0;
            if (!sep.getBuffer(spare))
                break;
            r = sep.separate(0);
        }
        if (r < 0)
            return;
        // As the channel does once a read's frames are handed on.
        sep.releaseWhenIdle();
    }
    asm volatile("" : : "r"(sum));
}

inline void drive(Corsa::IStreamSeparator& sep, const uint8_t* data, size_t size, size_t step)
{
    drive(sep, data, size, step, [](Corsa::IStreamSeparator::SeparatorFrame&) {});
}

} // namespace FuzzHttp
