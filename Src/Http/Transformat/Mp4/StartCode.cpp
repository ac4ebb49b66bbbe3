#include "Http/Transformat/Mp4/StartCode.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// The first i at or after `from` with p[i] and p[i + 1] both zero; n when
// there is none.
uint32_t nextZeroPair(const uint8_t* p, uint32_t from, uint32_t n)
{
    uint32_t i = from;
#if defined(__GNUC__)
    // 64 bytes a round, compared with the same bytes one further on; the
    // compiler keeps this in vector registers on every target it has them.
    using Bytes = uint8_t __attribute__((vector_size(16)));
    using Words = uint64_t __attribute__((vector_size(16)));
    constexpr uint32_t round = 64;
    while (i < n && n - i > round) {
        Bytes hit = {};
        for (uint32_t k = 0; k < round; k += 16) {
            Bytes a, b;
            std::memcpy(&a, p + i + k, sizeof a);
            std::memcpy(&b, p + i + k + 1, sizeof b);
            hit |= (Bytes)((a | b) == 0);
        }
        const Words w = (Words)hit;
        if ((w[0] | w[1]) != 0)
            break;
        i += round;
    }
#endif
    for (; i + 1 < n; ++i)
        if ((p[i] | p[i + 1]) == 0)
            return i;
    return n;
}

} // namespace

bool nextStartCode(const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length)
{
    for (uint32_t i = from; i + 2 < n; ++i) {
        i = nextZeroPair(p, i, n);
        if (i + 2 >= n)
            return false;
        if (p[i + 2] != 1)
            continue;
        const bool four = i > from && p[i - 1] == 0;
        at = four ? i - 1 : i;
        length = four ? 4 : 3;
        return at + 3 < n;
    }
    return false;
}

} // namespace Ostrel::Flumen
