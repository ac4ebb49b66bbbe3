/*
 * Checks that TThreadObject gives each thread its own object, made at the first get() and
 * destroyed when that thread ends. Counted's constructor and destructor feed two global counters
 * that the test reads.
 */
#include "Fundus/ThreadObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_ended{0};

struct Counted {
    Counted() { g_made.fetch_add(1); }
    ~Counted() { g_ended.fetch_add(1); }
    int value = 0;
};

TEST(ThreadObjectTest, OneObjectAThreadMadeOnFirstUseEndedWithTheThread)
{
    // Starting values, so that the checks count only what this test adds.
    const int madeBefore = g_made.load();
    const int endedBefore = g_ended.load();
    Counted* here = &Fundus::TThreadObject<Counted>::get();
    here->value = 7;
    EXPECT_EQ(&Fundus::TThreadObject<Counted>::get(), here);
    EXPECT_EQ(g_made.load(), madeBefore + 1);

    Counted* there = nullptr;
    int seenThere = -1;
    std::thread other([&] {
        there = &Fundus::TThreadObject<Counted>::get();
        seenThere = there->value;
        EXPECT_EQ(&Fundus::TThreadObject<Counted>::get(), there);
    });
    other.join();
    // The other thread's object has ended by now, so there serves only as an address and is not
    // read through.
    EXPECT_NE(there, here);
    EXPECT_EQ(seenThere, 0);
    EXPECT_EQ(g_made.load(), madeBefore + 2);
    EXPECT_EQ(g_ended.load(), endedBefore + 1); // the other thread's, at its exit
    EXPECT_EQ(Fundus::TThreadObject<Counted>::get().value, 7);
}

} // namespace
