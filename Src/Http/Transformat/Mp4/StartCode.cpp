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
// Rounds of 64 bytes from `from` (each byte ORed with the one after it; a
// lane of the smallest OR is zero only where a pair starts): the start of
// the first round that holds a pair, where the byte-wise search goes on.
// Less than a round before n, one more round over the last 64 positions
// (reaching back, never before `from`) answers n when they hold none.
uint32_t skipRoundsSse2(const uint8_t* p, const uint32_t from, uint32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    auto pairs = [p](uint32_t at) {
        return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1)));
    };
    auto hasPair = [&](uint32_t at) {
        const __m128i low = _mm_min_epu8(pairs(at), pairs(at + 16));
        const __m128i high = _mm_min_epu8(pairs(at + 32), pairs(at + 48));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(low, high), zero)) != 0;
    };
    uint32_t i = from;
    for (; n - i > round; i += round)
        if (hasPair(i))
            return i;
    return n - from > round && !hasPair(n - round - 1) ? n : i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define FLUMEN_ZERO_PAIRS_AVX2 1
// The same with 32-byte lanes, on processors that have them.
__attribute__((target("avx2"))) uint32_t skipRoundsAvx2(const uint8_t* p, const uint32_t from, uint32_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    auto pairs = [p](uint32_t at) __attribute__((target("avx2"))) {
        return _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1)));
    };
    auto hasPair = [&](uint32_t at) __attribute__((target("avx2"))) {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(pairs(at), pairs(at + 32)), zero)) != 0;
    };
    uint32_t i = from;
    for (; n - i > round; i += round)
        if (hasPair(i))
            return i;
    return n - from > round && !hasPair(n - round - 1) ? n : i;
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

uint32_t skipRounds(StartCodeSearch search, const uint8_t* p, uint32_t i, uint32_t n)
{
    switch (search) {
#if defined(FLUMEN_ZERO_PAIRS_AVX2)
    case StartCodeSearch::avx2: return skipRoundsAvx2(p, i, n);
#endif
#if defined(__SSE2__)
    case StartCodeSearch::sse2: return skipRoundsSse2(p, i, n);
#endif
    default: return i;
    }
}

// The first i at or after `from` with p[i] and p[i + 1] both zero; n when
// there is none.
uint32_t nextZeroPair(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n)
{
    uint32_t i = from < n ? skipRounds(search, p, from, n) : from;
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
