#include "Http/Transformat/Mp4/StartCode.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Ostrel::Flumen {

namespace {

constexpr uint32_t round = 64;

#if defined(__SSE2__)
// Bit j set where p[j] and p[j + 1] are both zero, for j in [0, 64), from
// the zero bits of those 64 bytes and the byte after them.
inline uint64_t pairBits(uint64_t zeros, uint8_t next)
{
    return zeros & (zeros >> 1 | uint64_t(next == 0) << 63);
}

// Rounds of 64 positions from `from` (n - from above one round), then one
// round over the last 64 positions, reaching back but counting nothing
// before where the rounds stopped: the first zero pair, n when none.
// zeroBits(q) gives the zero bits of the 64 bytes from q, 0 as soon as a
// quick look finds no zero byte among them (the common case in coded data).
// Inlined into each way's function, so that its lanes are those of the way.
template <class ZeroBits>
inline __attribute__((always_inline)) uint32_t zeroPairRounds(const uint8_t* p, const uint32_t from, uint32_t n,
                                                              ZeroBits zeroBits)
{
    uint32_t i = from;
    for (; n - i > round; i += round)
        if (const uint64_t zeros = zeroBits(p + i))
            if (const uint64_t pairs = pairBits(zeros, p[i + round]))
                return i + static_cast<uint32_t>(__builtin_ctzll(pairs));
    if (n - i < 2)
        return n;
    const uint32_t back = n - round - 1;
    const uint64_t pairs = pairBits(zeroBits(p + back), p[back + round]) & (~uint64_t(0) << (i - back));
    return pairs ? back + static_cast<uint32_t>(__builtin_ctzll(pairs)) : n;
}

uint32_t nextPairSse2(const uint8_t* p, const uint32_t from, uint32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    auto zeroBits = [&zero](const uint8_t* q) -> uint64_t {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48));
        const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) == 0)
            return 0;
        auto bits = [&zero](__m128i v) { return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))); };
        return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
    };
    return zeroPairRounds(p, from, n, zeroBits);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define FLUMEN_ZERO_PAIRS_AVX2 1
// The same with 32-byte lanes, on processors that have them.
__attribute__((target("avx2"))) uint32_t nextPairAvx2(const uint8_t* p, const uint32_t from, uint32_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    auto zeroBits = [&zero](const uint8_t* q) __attribute__((target("avx2"))) -> uint64_t {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a, b), zero)) == 0)
            return 0;
        const uint64_t low = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
        const uint64_t high = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
        return low | high << 32;
    };
    return zeroPairRounds(p, from, n, zeroBits);
}
#endif

StartCodeSearch bestSearch()
{
#if defined(FLUMEN_ZERO_PAIRS_AVX2)
    if (__builtin_cpu_supports("avx2"))
        return StartCodeSearch::avx2;
#endif
#if defined(__SSE2__)
    return StartCodeSearch::sse2;
#else
    return StartCodeSearch::bytes;
#endif
}

// The first i at or after `from` with p[i] and p[i + 1] both zero; n when
// there is none.
uint32_t nextZeroPair(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n)
{
    if (from < n && n - from > round) {
        switch (search) {
#if defined(FLUMEN_ZERO_PAIRS_AVX2)
        case StartCodeSearch::avx2: return nextPairAvx2(p, from, n);
#endif
#if defined(__SSE2__)
        case StartCodeSearch::sse2: return nextPairSse2(p, from, n);
#endif
        default: break;
        }
    }
    uint32_t i = from;
    while (i + 1 < n) {
        // A byte after i that is not zero rules out pairs at i and i + 1.
        if (p[i + 1] != 0)
            i += 2;
        else if (p[i] == 0)
            return i;
        else
            ++i;
    }
    return n;
}

bool find(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length)
{
    for (uint32_t i = from; i + 2 < n; ++i) {
        i = nextZeroPair(search, p, i, n);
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

} // namespace

bool startCodeSearchAvailable(StartCodeSearch search)
{
    switch (search) {
    case StartCodeSearch::bytes: return true;
#if defined(__SSE2__)
    case StartCodeSearch::sse2: return true;
#endif
#if defined(FLUMEN_ZERO_PAIRS_AVX2)
    case StartCodeSearch::avx2: return __builtin_cpu_supports("avx2");
#endif
    default: return false;
    }
}

bool nextStartCode(const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length)
{
    static const StartCodeSearch best = bestSearch();
    return find(best, p, from, n, at, length);
}

bool nextStartCode(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at,
                   uint32_t& length)
{
    return find(startCodeSearchAvailable(search) ? search : StartCodeSearch::bytes, p, from, n, at, length);
}

} // namespace Ostrel::Flumen
