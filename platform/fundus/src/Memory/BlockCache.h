#pragma once
// Storage for packet blocks, with a per-thread free list of the common block
// sizes: a stream allocates and drops a packet per frame, and the general
// allocator's path for blocks of several kilobytes costs more than the
// frame's own work. A block may be given back on any thread; it joins that
// thread's list (a bounded number per size), which the thread frees when it
// ends. In sanitizer builds nothing is kept, so that a use after release is
// still seen.

#include <bit>
#include <cstddef>

namespace Memory::BlockCache {

// Every block starts on this boundary, a cache line: a packet's count has
// the first line of its block to itself.
inline constexpr size_t alignment = 64;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FUNDUS_BLOCKS_UNCACHED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define FUNDUS_BLOCKS_UNCACHED 1
#endif
#endif

// Whether released blocks are kept for reuse in this build.
inline constexpr bool cached =
#ifdef FUNDUS_BLOCKS_UNCACHED
    false;
#else
    true;
#endif

// Classes cover (256 B, 256 KiB]. Smaller blocks are cheap in the general
// allocator already; larger ones are rare.
inline constexpr size_t smallest = 256;
inline constexpr size_t largest = size_t(1) << 18;

// Octave e holds the sizes in (2^e, 2^(e+1)], cut in four steps of 2^(e-2).
constexpr int octaveOf(size_t n) { return std::bit_width(n - 1) - 1; }

constexpr size_t roundToClass(size_t n)
{
    const size_t step = size_t(1) << (octaveOf(n) - 2);
    return (n + step - 1) & ~(step - 1);
}

// The size a block of n bytes really takes: n rounded up to its size class
// where blocks of that size are kept for reuse (a quarter of a power of two
// at most above), n itself otherwise.
constexpr size_t roundedSize(size_t n)
{
    if (!cached || n <= smallest || n > largest)
        return n;
    return roundToClass(n);
}

// Storage of `rounded` bytes (a value of roundedSize); null when the memory
// cannot be had.
void* take(size_t rounded);
// Gives back storage from take of the same size, on any thread.
void give(void* block, size_t rounded);

} // namespace Memory::BlockCache
