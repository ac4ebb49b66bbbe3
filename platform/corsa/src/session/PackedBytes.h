#pragma once
// Bytes of a packing. They are sized once from the frame and then written
// whole by the packetizer, so growing them leaves the new bytes as they are
// instead of zeroing a frame's worth of memory that is overwritten at once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Corsa::Detail {

template <class T>
struct TUninitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = TUninitAllocator<U>;
    };
    TUninitAllocator() noexcept = default;
    template <class U>
    TUninitAllocator(const TUninitAllocator<U>&) noexcept
    {
    }
    // Value-initialisation (resize) leaves the element as it is; anything
    // given a value is constructed as usual.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const TUninitAllocator<T>&, const TUninitAllocator<U>&) noexcept
{
    return true;
}

using PackedBytes = std::vector<uint8_t, TUninitAllocator<uint8_t>>;

// Appends n bytes in one copy (an insert of a range would construct them
// one at a time through the allocator).
inline void appendBytes(PackedBytes& bytes, const uint8_t* from, size_t n)
{
    const size_t at = bytes.size();
    bytes.resize(at + n);
    if (n) std::memcpy(bytes.data() + at, from, n);
}

} // namespace Corsa::Detail
