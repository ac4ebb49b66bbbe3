#include "Fundus/Function.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Fundus::TFunction0;
using Fundus::TFunction1;
using Fundus::TFunction2;
using Fundus::TFunction5;

struct CBase {
    virtual ~CBase() = default;
    virtual int kind(int x) { return x + 1; }
};

struct CDerived : CBase {
    int kind(int x) override { return x + 100; }
};

struct CCounter {
    int total = 0;
    void add(int a, int& out) { total += a; out = total; }
    void sub(int a, int& out) { total -= a; out = total; }
    int value() const { return total; }
    // Overloads: the function object's signature picks one.
    int pick(int a) { return a; }
    int pick(int a, int b) { return a + b; }
};

int twice(int x) { return 2 * x; }
int thrice(int x) { return 3 * x; }
std::string join(std::string a, const std::string& b, int c, char d, double e)
{
    return a + b + std::to_string(c) + d + std::to_string(static_cast<int>(e));
}

TEST(FunctionTest, LayoutIsFixed)
{
    EXPECT_EQ(sizeof(TFunction0<void>), 32u);
    EXPECT_EQ(sizeof(TFunction2<int, int, int&>), 32u);
    EXPECT_EQ(sizeof(TFunction5<std::string, std::string, const std::string&, int, char, double>), 32u);
}

TEST(FunctionTest, EmptyAndInvalid)
{
    TFunction1<int, int> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.isMember());
    EXPECT_EQ(empty(5), 0); // calling an empty one is harmless

    TFunction1<int, int> nullFree(static_cast<int (*)(int)>(nullptr));
    EXPECT_TRUE(nullFree.empty());

    CBase* nobody = nullptr;
    TFunction1<int, int> noObject(&CBase::kind, nobody);
    EXPECT_FALSE(noObject.empty());
    EXPECT_TRUE(noObject.invalid());
    EXPECT_EQ(noObject(1), 0);
}

TEST(FunctionTest, FreeAndMemberCalls)
{
    TFunction1<int, int> f(&twice);
    EXPECT_TRUE(f.isFree());
    EXPECT_EQ(f(21), 42);

    CCounter counter;
    int out = 0;
    TFunction2<void, int, int&> add(&CCounter::add, &counter);
    EXPECT_TRUE(add.isMember());
    EXPECT_EQ(add.getObject(), &counter);
    add(5, out);
    add(7, out);
    EXPECT_EQ(out, 12);

    const CCounter& constant = counter;
    TFunction0<int> value(&CCounter::value, &constant);
    EXPECT_EQ(value(), 12);

    TFunction1<int, int> pick1(&CCounter::pick, &counter);
    TFunction2<int, int, int> pick2(&CCounter::pick, &counter);
    EXPECT_EQ(pick1(4), 4);
    EXPECT_EQ(pick2(4, 5), 9);

    TFunction5<std::string, std::string, const std::string&, int, char, double> j(&join);
    EXPECT_EQ(j("a", "b", 3, 'd', 5.0), "ab3d5");

    TFunction1<int, int> lambda([](int x) { return x - 1; });
    EXPECT_EQ(lambda(1), 0);
}

TEST(FunctionTest, VirtualMemberDispatchesOnTheObject)
{
    CDerived derived;
    CBase* base = &derived;
    TFunction1<int, int> f(&CBase::kind, base);
    EXPECT_EQ(f(1), 101);
}

TEST(FunctionTest, EqualityBySameObjectAndMember)
{
    CCounter a, b;
    using Proc = TFunction2<void, int, int&>;
    EXPECT_EQ(Proc(&CCounter::add, &a), Proc(&CCounter::add, &a));
    EXPECT_NE(Proc(&CCounter::add, &a), Proc(&CCounter::add, &b));
    EXPECT_NE(Proc(&CCounter::add, &a), Proc(&CCounter::sub, &a));
    using Free = TFunction1<int, int>;
    EXPECT_EQ(Free(&twice), Free(&twice));
    EXPECT_NE(Free(&twice), Free(&thrice));
    EXPECT_NE(Free(&twice), Free());
    EXPECT_EQ(Proc(), Proc());
}

// More distinct members than a thread keeps at hand, bound on two threads
// and bound again: each binding calls its own member and equals the same
// member's binding made elsewhere.
struct CMany {
    template <int I>
    void add(int a, int& out) { out = a + I; }
};

template <int... I>
std::vector<TFunction2<void, int, int&>> bindAll(CMany* many, std::integer_sequence<int, I...>)
{
    return {TFunction2<void, int, int&>(&CMany::add<I>, many)...};
}

TEST(FunctionTest, ManyMembersBoundOnSeveralThreads)
{
    CMany many;
    constexpr auto members = std::make_integer_sequence<int, 150>{};
    std::vector<TFunction2<void, int, int&>> here = bindAll(&many, members);
    std::vector<TFunction2<void, int, int&>> again = bindAll(&many, members);
    std::vector<TFunction2<void, int, int&>> there;
    std::thread other([&] { there = bindAll(&many, members); });
    other.join();
    for (size_t i = 0; i < here.size(); ++i) {
        int out = -1;
        here[i](1000, out);
        EXPECT_EQ(out, 1000 + static_cast<int>(i));
        EXPECT_EQ(here[i], again[i]) << i;
        EXPECT_EQ(here[i], there[i]) << i;
        if (i > 0) {
            EXPECT_NE(here[i], here[i - 1]) << i;
        }
    }
}

TEST(FunctionTest, ByteWiseCopyStaysCallable)
{
    CCounter counter;
    TFunction2<void, int, int&> original(&CCounter::add, &counter);
    alignas(TFunction2<void, int, int&>) unsigned char raw[32];
    std::memcpy(raw, &original, sizeof raw);
    TFunction2<void, int, int&> copy;
    std::memcpy(static_cast<void*>(&copy), raw, sizeof raw);
    int out = 0;
    copy(3, out);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(copy, original);
}

} // namespace
