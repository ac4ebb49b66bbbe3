#include "Corsa/Session/PeerBlocks.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Corsa::Detail {

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ordinaryHeap = true;
#else
constexpr bool ordinaryHeap = false;
#endif
constexpr size_t blocksPerSlab = 64;
} // namespace

struct CPeerBlocks::State {
    size_t size;
    size_t align;
    std::mutex mutex;
    void* free = nullptr; // each free block holds the next one's address
    // The newest slab's blocks not handed out yet, cut off one at a time:
    // a slab's pages are touched (and made resident) only as its blocks are
    // used, so the first peer does not pay for the other 63.
    char* uncut = nullptr;
    size_t uncutCount = 0;
    std::vector<const char*> slabs;
};

CPeerBlocks::CPeerBlocks(size_t size, size_t align) : m_state(new State{})
{
    m_state->align = align < alignof(void*) ? alignof(void*) : align;
    // Whole multiples of the alignment, room for the free list's link.
    const size_t least = size < sizeof(void*) ? sizeof(void*) : size;
    m_state->size = (least + m_state->align - 1) / m_state->align * m_state->align;
}

CPeerBlocks& CPeerBlocks::of(size_t size, size_t align)
{
    static std::mutex mutex;
    // Never destroyed: objects may be freed by threads still running at exit.
    static auto* pools = new std::map<std::pair<size_t, size_t>, CPeerBlocks*>();
    std::lock_guard<std::mutex> g(mutex);
    auto& slot = (*pools)[{size, align}];
    if (!slot) slot = new CPeerBlocks(size, align);
    return *slot;
}

void* CPeerBlocks::take()
{
    State& s = *m_state;
    if (ordinaryHeap) return ::operator new(s.size, std::align_val_t(s.align));
    std::lock_guard<std::mutex> g(s.mutex);
    if (void* block = s.free) {
        s.free = *static_cast<void**>(block);
        return block;
    }
    if (s.uncutCount == 0) {
        auto* slab = static_cast<char*>(::operator new(s.size * blocksPerSlab, std::align_val_t(s.align)));
        s.slabs.push_back(slab);
        s.uncut = slab;
        s.uncutCount = blocksPerSlab;
    }
    void* block = s.uncut;
    s.uncut += s.size;
    --s.uncutCount;
    return block;
}

void CPeerBlocks::give(void* block)
{
    if (!block) return;
    State& s = *m_state;
    if (ordinaryHeap) {
        ::operator delete(block, std::align_val_t(s.align));
        return;
    }
    std::lock_guard<std::mutex> g(s.mutex);
    *static_cast<void**>(block) = s.free;
    s.free = block;
}

bool CPeerBlocks::owns(const void* block)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> g(s.mutex);
    const auto at = reinterpret_cast<uintptr_t>(block);
    for (const char* slab : s.slabs) {
        const auto from = reinterpret_cast<uintptr_t>(slab);
        if (at >= from && at < from + s.size * blocksPerSlab) return true;
    }
    return false;
}

} // namespace Corsa::Detail
