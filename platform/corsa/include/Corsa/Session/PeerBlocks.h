#pragma once
// Where the per-peer objects a fan-out sender reaches once a frame for
// every peer live (each peer's channel, its track state): blocks of one
// size carved from slabs, so that those objects of a thousand peers share a
// few hundred pages instead of each sitting on a page of its own among its
// peer's other allocations. One sender thread touching three scattered
// pages per peer needs more address translations than the processor
// keeps, and a fetch ahead waits for its page's translation.
//
// Slabs stay for the process's life (a freed block is reused by the next
// object of its size). Built with AddressSanitizer, the blocks come from
// the ordinary heap, so that every use after free is still caught.

#include <cstddef>
#include <memory>
#include <new>

namespace Corsa::Detail {

class CPeerBlocks {
public:
    // A pool of blocks of `size` bytes aligned to `align` (one per size and
    // alignment in the process).
    static CPeerBlocks& of(size_t size, size_t align);

    void* take();
    void give(void* block);
    // Whether the block is one of this pool's (slow: for the rare caller
    // that does not know where its block came from).
    bool owns(const void* block);

    CPeerBlocks(size_t size, size_t align);
    CPeerBlocks(const CPeerBlocks&) = delete;
    CPeerBlocks& operator=(const CPeerBlocks&) = delete;

private:
    struct State;
    State* m_state; // never freed: blocks may be given back during exit
};

// An allocator of single objects from the peer blocks (for allocate_shared);
// arrays go to the ordinary heap.
template <typename T>
struct TPeerAllocator {
    using value_type = T;
    TPeerAllocator() = default;
    template <typename U>
    TPeerAllocator(const TPeerAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n == 1) return static_cast<T*>(CPeerBlocks::of(sizeof(T), alignof(T)).take());
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n == 1) CPeerBlocks::of(sizeof(T), alignof(T)).give(p);
        else ::operator delete(p, std::align_val_t(alignof(T)));
    }
    template <typename U>
    bool operator==(const TPeerAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace Corsa::Detail
