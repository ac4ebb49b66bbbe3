#include "BlockCache.h"

#include <array>
#include <cstdint>
#include <new>

namespace Memory::BlockCache {

namespace {

constexpr int stepsPerOctave = 4;
constexpr int classCount = (std::bit_width(largest) - std::bit_width(smallest)) * stepsPerOctave;
// What one thread keeps of one class: about this many bytes, at least two
// blocks (a frame being written while the last one is sent), at most 32.
constexpr size_t keptBytesPerClass = size_t(128) << 10;
constexpr unsigned minKept = 2, maxKept = 32;



// The class of a rounded size inside (smallest, largest]; -1 outside.
constexpr int classOf(size_t rounded)
{
    if (rounded <= smallest || rounded > largest)
        return -1;
    const int e = octaveOf(rounded);
    const int base = (e - (std::bit_width(smallest) - 1)) * stepsPerOctave;
    return base + static_cast<int>(rounded >> (e - 2)) - (stepsPerOctave + 1);
}

static_assert(classOf(roundToClass(smallest + 1)) == 0);
static_assert(classOf(roundToClass(largest)) == classCount - 1);
static_assert(roundToClass(roundToClass(smallest + 1)) == roundToClass(smallest + 1));

constexpr unsigned keptOf(size_t rounded)
{
    const size_t n = keptBytesPerClass / rounded;
    return n < minKept ? minKept : n > maxKept ? maxKept : static_cast<unsigned>(n);
}

// Blocks kept of each class, by class.
constexpr auto keptCounts = [] {
    std::array<uint8_t, classCount> kept{};
    for (size_t n = smallest + 1; n <= largest; n = roundToClass(n) + 1)
        kept[static_cast<size_t>(classOf(roundToClass(n)))] = static_cast<uint8_t>(keptOf(roundToClass(n)));
    return kept;
}();
static_assert(keptCounts[0] == maxKept && keptCounts[classCount - 1] == minKept);

void* allocate(size_t n)
{
    if constexpr (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(n, std::nothrow);
    else
        return ::operator new(n, std::align_val_t(alignment), std::nothrow);
}

void release(void* p)
{
    if constexpr (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(p);
    else
        ::operator delete(p, std::align_val_t(alignment));
}

struct FreeBlock {
    FreeBlock* next;
};

enum class CacheState : uint8_t { unused = 0, live = 1, ended = 2 };

// Plain data, so that a thread's copy needs no construction; its blocks are
// freed by the drain below when the thread ends, and blocks given back after
// that (by destructors running later) go straight to the allocator.
struct ThreadCache {
    FreeBlock* heads[classCount];
    uint8_t counts[classCount];
    CacheState state;
};

thread_local constinit ThreadCache tCache{};

void drain()
{
    for (int i = 0; i < classCount; ++i) {
        while (FreeBlock* b = tCache.heads[i]) {
            tCache.heads[i] = b->next;
            release(b);
        }
        tCache.counts[i] = 0;
    }
    tCache.state = CacheState::ended;
}

struct ThreadCacheDrain {
    ~ThreadCacheDrain() { drain(); }
};

// The first block this thread gives back: the drain is registered for the
// thread's end.
void enroll()
{
    thread_local ThreadCacheDrain drainAtExit;
    (void)&drainAtExit;
    tCache.state = CacheState::live;
}

// Out of line with the thread's copy as argument: inlined, or specialised on
// it, the copy's address is looked up again for each use.
#if defined(__clang__)
#define FUNDUS_OPAQUE_CALL [[gnu::noinline]]
#else
#define FUNDUS_OPAQUE_CALL [[gnu::noipa]]
#endif

FUNDUS_OPAQUE_CALL void* takeFrom(ThreadCache& cache, int c)
{
    FreeBlock* b = cache.heads[c];
    if (b) {
        cache.heads[c] = b->next;
        --cache.counts[c];
    }
    return b;
}

FUNDUS_OPAQUE_CALL bool giveTo(ThreadCache& cache, int c, void* block)
{
    if (cache.state == CacheState::unused)
        enroll();
    if (cache.state != CacheState::live || cache.counts[c] >= keptCounts[c])
        return false;
    FreeBlock* b = static_cast<FreeBlock*>(block);
    b->next = cache.heads[c];
    cache.heads[c] = b;
    ++cache.counts[c];
    return true;
}

} // namespace

void* take(size_t rounded)
{
    if (cached) {
        const int c = classOf(rounded);
        if (c >= 0)
            if (void* b = takeFrom(tCache, c))
                return b;
    }
    return allocate(rounded);
}

void give(void* block, size_t rounded)
{
    if (!block)
        return;
    if (cached) {
        const int c = classOf(rounded);
        if (c >= 0 && giveTo(tCache, c, block))
            return;
    }
    release(block);
}

} // namespace Memory::BlockCache
