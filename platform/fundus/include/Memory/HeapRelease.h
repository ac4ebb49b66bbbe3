#pragma once
// The general allocator keeps the pages of freed memory for reuse, and a
// burst of short connections (an attack, a crowd that leaves) scatters its
// frees over many heap pages and per-thread arenas: the process stays at its
// peak size long after the memory is free. These calls hand such pages back
// to the system. They cost a walk of the allocator's free lists, so the
// reactor calls the check now and then, not per free.

#include <cstddef>

#include "Fundus/Export.h"

namespace Memory::HeapRelease {

// Below this much free memory held, a release is not worth its walk.
inline constexpr size_t defaultMinFreeBytes = size_t(16) << 20;

// What the allocator holds free inside its heaps, in bytes; 0 where the
// allocator does not tell (sanitizer builds, other C libraries).
FUNDUS_API size_t heldFreeBytes();

// Hands every free page of the allocator's heaps back to the system.
// Returns whether the allocator released anything.
FUNDUS_API bool releaseFree();

// Releases when the allocator holds at least minFreeBytes free and more free
// than in use (a steady load reuses what it freed; a peak that has passed
// does not). Returns whether a release was made.
FUNDUS_API bool releaseIfWorthIt(size_t minFreeBytes = defaultMinFreeBytes);

} // namespace Memory::HeapRelease
