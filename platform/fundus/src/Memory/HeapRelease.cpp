/*
 * Reads the C library's heap figures and asks it to hand free memory back to the system, where
 * glibc offers these calls.
 */
#include "Memory/HeapRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
// mallinfo2, with byte counts that do not wrap at 4 GB, came with glibc 2.33.
#if __GLIBC_PREREQ(2, 33)
#define FUNDUS_HAVE_MALLINFO2 1
#endif
#endif

namespace Memory::HeapRelease {

namespace {

struct HeapFigures {
    size_t inUse = 0;
    size_t free = 0;
};

HeapFigures figures()
{
    HeapFigures f;
#if defined(FUNDUS_HAVE_MALLINFO2)
    const struct mallinfo2 info = mallinfo2();
    f.inUse = info.uordblks;
    f.free = info.fordblks;
#endif
    return f;
}

} // namespace

size_t heldFreeBytes() { return figures().free; }

bool releaseFree()
{
#if defined(__GLIBC__)
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}

bool releaseIfWorthIt(size_t minFreeBytes)
{
    const HeapFigures f = figures();
    // Free bytes must reach the minimum and also exceed those in use; without mallinfo2 both
    // figures are 0, so the answer is false.
    if (f.free < minFreeBytes || f.free <= f.inUse)
        return false;
    releaseFree();
    // Tells that a trim was tried, not that memory went back.
    return true;
}

} // namespace Memory::HeapRelease
