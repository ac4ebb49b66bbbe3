#include "Corsa/Codec/StartCode.h"

#include <cstring>

#include <bit>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Corsa {

namespace {

constexpr uint32_t round = 64;

#if defined(__SSE2__)
// Rounds of 64 positions from `from` (n - from above one round), then one
// round over the last 64 positions, reaching back but counting nothing
// before where the rounds stopped: the first zero pair, n when none.
// pairBits(q) gives the bits j in [0, 64) where q[j] and q[j + 1] are both
// zero (it reads q[0, 65)): the larger of each byte and the one after it is
// zero only there. Coded data holds zero bytes in many rounds but zero pairs
// in few, so a round mostly ends at one test. Inlined into each way's
// function, so that its lanes are those of the way.
template <class PairBits>
inline __attribute__((always_inline)) uint32_t zeroPairRounds(const uint8_t* p, const uint32_t from, uint32_t n,
                                                              PairBits pairBits)
{
    uint32_t i = from;
    for (; n - i > round; i += round)
        if (const uint64_t pairs = pairBits(p + i))
            return i + static_cast<uint32_t>(__builtin_ctzll(pairs));
    if (n - i < 2)
        return n;
    const uint32_t back = n - round - 1;
    const uint64_t pairs = pairBits(p + back) & (~uint64_t(0) << (i - back));
    return pairs ? back + static_cast<uint32_t>(__builtin_ctzll(pairs)) : n;
}

uint32_t nextPairSse2(const uint8_t* p, const uint32_t from, uint32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    auto pairBits = [&zero](const uint8_t* q) -> uint64_t {
        auto both = [q](int at) {
            return _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at + 1)));
        };
        const __m128i a = both(0), b = both(16), c = both(32), d = both(48);
        const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) == 0)
            return 0;
        auto bits = [&zero](__m128i v) { return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))); };
        return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
    };
    return zeroPairRounds(p, from, n, pairBits);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define CORSA_ZERO_PAIRS_AVX2 1
// The same with 32-byte lanes, on processors that have them.
__attribute__((target("avx2"))) uint32_t nextPairAvx2(const uint8_t* p, const uint32_t from, uint32_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    auto pairBits = [&zero](const uint8_t* q) __attribute__((target("avx2"))) -> uint64_t {
        auto both = [q](int at) __attribute__((target("avx2"))) {
            return _mm256_max_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + at)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + at + 1)));
        };
        const __m256i a = both(0), b = both(32);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a, b), zero)) == 0)
            return 0;
        const uint64_t low = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
        const uint64_t high = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
        return low | high << 32;
    };
    return zeroPairRounds(p, from, n, pairBits);
}
#endif

StartCodeSearch bestSearch()
{
#if defined(CORSA_ZERO_PAIRS_AVX2)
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
#if defined(CORSA_ZERO_PAIRS_AVX2)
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

// The copying search a byte at a time, and for spans too short for a round.
uint32_t copyBytes(const uint8_t* p, uint32_t from, uint32_t to, uint32_t n, uint8_t* dst)
{
    // Pairs at k < to, and k + 1 < n.
    const uint32_t k = nextZeroPair(StartCodeSearch::bytes, p, from, to < n ? to + 1 : n);
    const uint32_t end = k + 1 < n && k < to ? k : to;
    if (end > from) // an empty span may come with no destination
        std::memcpy(dst, p + from, end - from);
    return end;
}

// Rounds of a few vectors, each stored whole and then checked for pairs:
// the bytes are read once for both. round(p, at, d) stores p[at, at +
// size) at d and answers where in them the first pair starts (reading p[at
// + size] too), size when none does. After the first round the rounds move
// so that their stores are aligned: a store across two cache lines costs
// far more than a load across them, and the destination's alignment (where
// the chunk headers put it) has nothing to do with the source's. The
// positions left after the last whole round are checked by one more round
// reaching back, as the skipping search does. A round that overlaps
// positions already checked finds no pair among them.
template <class Round>
inline uint32_t copyInRounds(const uint8_t* p, uint32_t from, uint32_t to, uint32_t n, uint8_t* dst, Round round)
{
    constexpr uint32_t size = Round::size;
    if (from >= to)
        return to;
    const uint32_t lim = to < n ? to : n - 1; // pairs start before lim
    if (lim < from + size)
        return copyBytes(p, from, to, n, dst);
    if (const uint32_t k = round(p, from, dst); k < size)
        return from + k;
    const auto skew = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst) & (Round::align - 1));
    uint32_t i = from + size - skew;
    for (; lim - i >= size; i += size)
        if (const uint32_t k = round(p, i, dst + (i - from)); k < size)
            return i + k;
    // Where the source goes on past a whole round, the last positions take
    // one more lined-up round that runs past `to` (the caller leaves room
    // for it) rather than one reaching back: a round reaching back stores
    // across cache lines, over bytes just stored, at every span's end.
    if (i < lim && n - i > size) {
        const uint32_t k = round(p, i, dst + (i - from));
        return k < lim - i ? i + k : to;
    }
    if (i < lim) {
        const uint32_t at = lim - size;
        if (const uint32_t k = round(p, at, dst + (at - from)); k < size)
            return at + k;
    }
    if (to > lim) // to == n: its last byte starts no pair
        dst[lim - from] = p[lim];
    return to;
}

// The first pair among 64 positions, from the zero bytes among them (bit
// j: p[at + j] is 0) and whether the byte after them is 0; 64 when none.
inline uint32_t firstPair(uint64_t zeros, bool nextZero)
{
    const uint64_t pairs = zeros & (zeros >> 1 | static_cast<uint64_t>(nextZero) << 63);
    return static_cast<uint32_t>(std::countr_zero(pairs));
}

#if defined(__SSE2__)
// A frame larger than the core's own cache streams in from the shared one,
// and the copy waits on it far more than on its own work: the lines a few
// rounds ahead are asked for into the nearest cache (asking for lines
// further ahead into the next one as well measured no faster: the
// hardware's own prefetcher follows a stream that far). Addresses past the
// frame are only hints, never read.
inline void prefetchAhead(const uint8_t* p, uint32_t at)
{
    constexpr uintptr_t nearAhead = 512;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p) + at;
    _mm_prefetch(reinterpret_cast<const char*>(base + nearAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(base + nearAhead + 64), _MM_HINT_T0);
}

struct CopyRoundSse2 {
    static constexpr uint32_t size = round;
    static constexpr uint32_t align = 16;
    uint32_t operator()(const uint8_t* p, uint32_t at, uint8_t* d) const
    {
        const __m128i zero = _mm_setzero_si128();
        const auto load = [p, at](uint32_t k) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * k));
        };
        prefetchAhead(p, at);
        const __m128i v[4] = {load(0), load(1), load(2), load(3)};
        for (uint32_t k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), v[k]);
        // No zero byte, no pair: one test for the round.
        const __m128i least = _mm_min_epu8(_mm_min_epu8(v[0], v[1]), _mm_min_epu8(v[2], v[3]));
        if (!_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)))
            return size;
        uint64_t zeros = 0;
        for (uint32_t k = 0; k < 4; ++k)
            zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], zero))))
                     << (16 * k);
        return firstPair(zeros, p[at + size] == 0);
    }
};

uint32_t copyToPairSse2(const uint8_t* p, uint32_t from, uint32_t to, uint32_t n, uint8_t* dst)
{
    return copyInRounds(p, from, to, n, dst, CopyRoundSse2{});
}
#endif

#if defined(CORSA_ZERO_PAIRS_AVX2)
// Two rounds' worth a time: the test per 128 bytes is what the loop costs
// beyond the copy.
struct CopyRoundAvx2 {
    static constexpr uint32_t size = 2 * round;
    static constexpr uint32_t align = 32;
    __attribute__((target("avx2"))) uint32_t operator()(const uint8_t* p, uint32_t at, uint8_t* d) const
    {
        const auto load = [p, at](uint32_t k) __attribute__((target("avx2"))) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32 * k));
        };
        prefetchAhead(p, at);
        const __m256i v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), v1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), v2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), v3);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i least = _mm256_min_epu8(_mm256_min_epu8(v0, v1), _mm256_min_epu8(v2, v3));
        if (_mm256_testz_si256(_mm256_cmpeq_epi8(least, zero), _mm256_set1_epi8(-1)))
            return size;
        const auto zerosOf = [zero](__m256i lo, __m256i hi) __attribute__((target("avx2"))) {
            const auto l = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
            const auto h = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
            return l | static_cast<uint64_t>(h) << 32;
        };
        const uint64_t zeros[2] = {zerosOf(v0, v1), zerosOf(v2, v3)};
        const uint32_t first = firstPair(zeros[0], (zeros[1] & 1) != 0);
        return first < round ? first : round + firstPair(zeros[1], p[at + size] == 0);
    }
};

// flatten: the rounds are inlined here, where the processor's lanes are
// allowed, not left as a call per round.
__attribute__((target("avx2"), flatten)) uint32_t copyToPairAvx2(const uint8_t* p, uint32_t from, uint32_t to,
                                                                  uint32_t n, uint8_t* dst)
{
    return copyInRounds(p, from, to, n, dst, CopyRoundAvx2{});
}
#endif

using CopySearch = CopyToZeroPair;

CopySearch copySearchOf(StartCodeSearch search)
{
    switch (search) {
#if defined(CORSA_ZERO_PAIRS_AVX2)
    case StartCodeSearch::avx2: return copyToPairAvx2;
#endif
#if defined(__SSE2__)
    case StartCodeSearch::sse2: return copyToPairSse2;
#endif
    default: return copyBytes;
    }
}

// Whether the zero pair at i (i + 2 < n) opens a start code, and where the
// code begins and how long it is: a zero before the pair, searched from
// `from`, makes it a 4-byte code.
inline bool codeAt(const uint8_t* p, uint32_t from, uint32_t i, uint32_t& at, uint32_t& length)
{
    if (p[i + 2] != 1)
        return false;
    const bool four = i > from && p[i - 1] == 0;
    at = four ? i - 1 : i;
    length = four ? 4 : 3;
    return true;
}

bool find(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length)
{
    for (uint32_t i = from; i + 2 < n; ++i) {
        i = nextZeroPair(search, p, i, n);
        if (i + 2 >= n)
            return false;
        if (codeAt(p, from, i, at, length))
            return at + 3 < n;
    }
    return false;
}

// find() with the bytes it passes copied: each zero pair that starts no
// code is copied with the bytes before it, and the search goes on behind it.
bool copyFind(CopySearch copy, const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length,
              uint8_t* dst)
{
    uint32_t i = from;
    while (i + 2 < n) {
        i = copy(p, i, n, n, dst + (i - from));
        if (i + 2 >= n)
            break;
        if (codeAt(p, from, i, at, length)) {
            if (at + 3 < n)
                return true;
            break;
        }
        // 00 00 and a byte above 1 (an emulation escape) starts no pair at
        // i + 1 either; 00 00 00 may.
        const uint32_t step = p[i + 2] == 0 ? 1 : 2;
        std::memcpy(dst + (i - from), p + i, step);
        i += step;
    }
    if (i < n)
        std::memcpy(dst + (i - from), p + i, n - i);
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
#if defined(CORSA_ZERO_PAIRS_AVX2)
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

uint32_t nextZeroPair(const uint8_t* p, uint32_t from, uint32_t n)
{
    static const StartCodeSearch best = bestSearch();
    return nextZeroPair(best, p, from, n);
}

CopyToZeroPair copyToZeroPairSearch()
{
    static const CopySearch best = copySearchOf(bestSearch());
    return best;
}

uint32_t copyToZeroPair(const uint8_t* p, uint32_t from, uint32_t to, uint32_t n, uint8_t* dst)
{
    return copyToZeroPairSearch()(p, from, to, n, dst);
}

uint32_t copyToZeroPair(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t to, uint32_t n,
                        uint8_t* dst)
{
    return copySearchOf(startCodeSearchAvailable(search) ? search : StartCodeSearch::bytes)(p, from, to, n, dst);
}

bool copyToStartCode(const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at, uint32_t& length, uint8_t* dst)
{
    return copyFind(copyToZeroPairSearch(), p, from, n, at, length, dst);
}

bool copyToStartCode(StartCodeSearch search, const uint8_t* p, uint32_t from, uint32_t n, uint32_t& at,
                     uint32_t& length, uint8_t* dst)
{
    return copyFind(copySearchOf(startCodeSearchAvailable(search) ? search : StartCodeSearch::bytes), p, from, n, at,
                    length, dst);
}

} // namespace Corsa
