// The waiting-table rules every listener shares: a deadline counted from
// accept, one address's share, and slow connections making room for new
// ones before young silent ones do.
#include "Util/PendingIntake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Ostrel::Flumen::CPendingIntake;

namespace {

CPendingIntake::Limits limits(long total, long perAddress, uint64_t deadlineMs = 5000)
{
    CPendingIntake::Limits l;
    l.total = total;
    l.perAddress = perAddress;
    l.deadlineMs = deadlineMs;
    return l;
}

TEST(PendingIntake, AdmissionTable)
{
    struct Step {
        int fd;
        const char* address;
        uint64_t atMs;
        int partialFd; // marked partial before this step (-1: none)
        bool admitted;
        int evicted;
    };
    struct Case {
        const char* name;
        long total;
        long perAddress;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"room: taken in", 4, 2, {{1, "a", 0, -1, true, -1}, {2, "b", 0, -1, true, -1}}},
        {"address full of young silent ones: its oldest gives way",
         8,
         2,
         {{1, "a", 0, -1, true, -1}, {2, "a", 10, -1, true, -1}, {3, "a", 20, -1, true, 1}}},
        {"address full, one partial: the partial one gives way",
         8,
         2,
         {{1, "a", 0, -1, true, -1}, {2, "a", 10, -1, true, -1}, {3, "a", 20, 2, true, 2}}},
        {"address full: another address's slow one never pays",
         8,
         1,
         {{1, "b", 0, -1, true, -1}, {2, "a", 10, -1, true, -1}, {3, "a", 2000, 1, true, 2}}},
        {"table full: the oldest slow one overall gives way",
         2,
         8,
         {{1, "a", 0, -1, true, -1}, {2, "b", 500, -1, true, -1}, {3, "c", 1600, -1, true, 1}}},
        {"table full of young silent ones: the oldest gives way",
         2,
         8,
         {{1, "a", 0, -1, true, -1}, {2, "b", 100, -1, true, -1}, {3, "c", 900, -1, true, 1}}},
        {"no share for an address: refused", 8, 0, {{1, "a", 0, -1, false, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPendingIntake intake;
        for (const Step& s : c.steps) {
            if (s.partialFd >= 0) {
                intake.notePartial(s.partialFd);
            }
            const CPendingIntake::Admission a = intake.admit(s.fd, s.address, s.atMs, limits(c.total, c.perAddress));
            EXPECT_EQ(a.admitted, s.admitted) << "fd " << s.fd;
            EXPECT_EQ(a.evicted, s.evicted) << "fd " << s.fd;
            EXPECT_EQ(intake.contains(s.fd), s.admitted);
            if (s.evicted >= 0) {
                EXPECT_FALSE(intake.contains(s.evicted));
            }
        }
    }
}

TEST(PendingIntake, DeadlineCountsFromAcceptWhateverArrives)
{
    CPendingIntake intake;
    ASSERT_TRUE(intake.admit(7, "a", 1000, limits(-1, 32, 5000)).admitted);
    ASSERT_TRUE(intake.admit(8, "a", 3000, limits(-1, 32, 5000)).admitted);
    intake.notePartial(7); // bytes arriving change nothing
    EXPECT_EQ(intake.remainingMs(7, 2000), 4000u);
    EXPECT_TRUE(intake.expired(5999).empty());
    EXPECT_EQ(intake.expired(6000), std::vector<int>{7});
    EXPECT_EQ(intake.remainingMs(7, 6000), 0u);
    std::vector<int> late = intake.expired(9000);
    std::sort(late.begin(), late.end());
    EXPECT_EQ(late, (std::vector<int>{7, 8}));
}

TEST(PendingIntake, CountsFollowErasesAndReusedDescriptors)
{
    CPendingIntake intake;
    ASSERT_TRUE(intake.admit(3, "a", 0, limits(-1, 1)).admitted);
    // The descriptor number comes back for a new connection of another peer.
    ASSERT_TRUE(intake.admit(3, "b", 10, limits(-1, 1)).admitted);
    EXPECT_EQ(intake.countOf("a"), 0u);
    EXPECT_EQ(intake.countOf("b"), 1u);
    EXPECT_EQ(intake.size(), 1u);
    intake.erase(3);
    EXPECT_EQ(intake.size(), 0u);
    EXPECT_EQ(intake.countOf("b"), 0u);
    // An unknown address (no peer name) is held to the total only.
    EXPECT_TRUE(intake.admit(4, "", 0, limits(-1, 0)).admitted);
}

} // namespace
