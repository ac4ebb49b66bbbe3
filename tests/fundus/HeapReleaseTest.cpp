#include "Memory/HeapRelease.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What a burst of short connections leaves: many small blocks freed, with a
// few survivors scattered among them so that no heap can shrink from its top.
struct ScatteredFrees {
    std::vector<char*> survivors;
    void make(size_t blocks, size_t blockSize, size_t keepEvery)
    {
        std::vector<char*> all;
        all.reserve(blocks);
        for (size_t i = 0; i < blocks; ++i) {
            char* p = new char[blockSize];
            for (size_t j = 0; j < blockSize; j += 256)
                p[j] = static_cast<char>(j); // make the pages resident
            all.push_back(p);
        }
        for (size_t i = 0; i < blocks; ++i) {
            if (i % keepEvery == 0)
                survivors.push_back(all[i]);
            else
                delete[] all[i];
        }
    }
    ~ScatteredFrees()
    {
        for (char* p : survivors)
            delete[] p;
    }
};

TEST(HeapRelease, FreedPeakGoesBackToTheSystem)
{
    ScatteredFrees frees;
    // On another thread, as the reactor's connections are: its own arena.
    std::thread([&] { frees.make(96 * 1024, 1024, 64); }).join();

    if (TestSupport::addressSanitized) {
        // The sanitizer's allocator keeps its own books: the calls only
        // have to be harmless.
        Memory::HeapRelease::releaseIfWorthIt();
        Memory::HeapRelease::releaseFree();
        return;
    }
    const size_t freed = size_t(96 * 1024) * 1024 * 63 / 64;
    ASSERT_GE(Memory::HeapRelease::heldFreeBytes(), freed / 2);
    const size_t before = residentBytes();
    EXPECT_TRUE(Memory::HeapRelease::releaseIfWorthIt());
    const size_t after = residentBytes();
    EXPECT_GE(before - std::min(before, after), freed / 2) << "before " << before << " after " << after;
}

TEST(HeapRelease, NothingIsReleasedBelowTheThresholdOrWhileMostIsInUse)
{
    // A huge threshold: never worth it.
    EXPECT_FALSE(Memory::HeapRelease::releaseIfWorthIt(size_t(1) << 50));
    if (TestSupport::addressSanitized)
        return;
    // Much in use, little free: a steady load keeps what it reuses.
    std::vector<std::vector<char>> inUse;
    for (int i = 0; i < 64; ++i)
        inUse.emplace_back(size_t(1) << 20, 'x');
    Memory::HeapRelease::releaseFree();
    EXPECT_FALSE(Memory::HeapRelease::releaseIfWorthIt(size_t(1) << 20));
}

} // namespace
