// The start-code search of the NAL writers (and its copying forms) against
// the plain byte-by-byte rule, on codes placed at every position around the search's
// block edges and on random buffers rich in zero bytes, in each way of
// searching this processor has (and the one it picks by itself).
#include "Corsa/Codec/StartCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Corsa;

namespace {

struct Found {
    bool any = false;
    uint32_t at = 0, length = 0;
    bool operator==(const Found&) const = default;
};

// The rule, one byte at a time: the first 00 00 01 starting at or after
// `from`, one more zero in front (at or after `from`) making it four bytes.
Found reference(const std::vector<uint8_t>& p, uint32_t from)
{
    const uint32_t n = static_cast<uint32_t>(p.size());
    for (uint32_t i = from; i + 2 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        const bool four = i > from && p[i - 1] == 0;
        const uint32_t at = four ? i - 1 : i;
        return {at + 3 < n, at, four ? 4u : 3u};
    }
    return {};
}

// Null: the search the processor picks.
Found search(const StartCodeSearch* way, const std::vector<uint8_t>& p, uint32_t from)
{
    Found f;
    const uint32_t n = static_cast<uint32_t>(p.size());
    f.any = way ? nextStartCode(*way, p.data(), from, n, f.at, f.length)
                : nextStartCode(p.data(), from, n, f.at, f.length);
    if (!f.any)
        f.at = f.length = 0;
    return f;
}

// The copying search: the same answer, with the bytes before the code (all
// after `from` when there is none) in a destination of exactly the room it
// is promised, so that a store past it shows under the sanitizers.
void expectSameCopy(const StartCodeSearch* way, const std::vector<uint8_t>& p, uint32_t from, const Found& want,
                    const char* what)
{
    const uint32_t n = static_cast<uint32_t>(p.size());
    std::vector<uint8_t> dst(n - from);
    Found f;
    f.any = way ? copyToStartCode(*way, p.data(), from, n, f.at, f.length, dst.data())
                : copyToStartCode(p.data(), from, n, f.at, f.length, dst.data());
    if (!f.any)
        f.at = f.length = 0;
    EXPECT_EQ(f, want) << what << " copying, size " << n << " from " << from;
    const uint32_t copied = want.any ? want.at : n;
    EXPECT_TRUE(std::equal(p.begin() + from, p.begin() + copied, dst.begin()))
        << what << " copying, size " << n << " from " << from;
}

void expectSame(const std::vector<uint8_t>& p, uint32_t from, const char* what)
{
    Found want = reference(p, from);
    if (!want.any)
        want.at = want.length = 0;
    EXPECT_EQ(search(nullptr, p, from), want) << what << " size " << p.size() << " from " << from;
    expectSameCopy(nullptr, p, from, want, what);
    for (StartCodeSearch way : {StartCodeSearch::bytes, StartCodeSearch::sse2, StartCodeSearch::avx2})
        if (startCodeSearchAvailable(way)) {
            EXPECT_EQ(search(&way, p, from), want)
                << what << " way " << static_cast<int>(way) << " size " << p.size() << " from " << from;
            expectSameCopy(&way, p, from, want, what);
        }
}

} // namespace

TEST(StartCode, CodesAtEveryOffsetAroundBlockEdges)
{
    for (uint32_t size : {3u, 4u, 5u, 63u, 64u, 65u, 66u, 67u, 129u, 200u}) {
        for (uint32_t pos = 0; pos + 3 <= size; ++pos) {
            for (bool four : {false, true}) {
                std::vector<uint8_t> p(size, 0x55);
                if (four && pos == 0)
                    continue;
                p[pos] = 0, p[pos + 1] = 0, p[pos + 2] = 1;
                if (four)
                    p[pos - 1] = 0;
                for (uint32_t from : {0u, pos > 0 ? pos - 1 : 0u, pos, pos + 1})
                    expectSame(p, from, four ? "four" : "three");
            }
        }
    }
    // No code, a lone zero pair, a code cut off at the end.
    expectSame(std::vector<uint8_t>(100, 0x55), 0, "none");
    std::vector<uint8_t> pair(100, 0x55);
    pair[70] = pair[71] = 0;
    expectSame(pair, 0, "pair");
    std::vector<uint8_t> cut(100, 0x55);
    cut[97] = cut[98] = 0, cut[99] = 1;
    expectSame(cut, 0, "cut");
    expectSame(std::vector<uint8_t>(100, 0), 0, "zeros");
}

TEST(StartCode, RandomBuffersAgreeWithTheByteRule)
{
    std::mt19937 random(28);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> p(1 + random() % 700);
        // Few distinct values: zero pairs, runs and codes show up often.
        const uint32_t spread = 2 + random() % 6;
        for (uint8_t& b : p)
            b = static_cast<uint8_t>(random() % spread);
        uint32_t from = static_cast<uint32_t>(random() % p.size());
        for (int walk = 0; walk < 50 && from < p.size(); ++walk) {
            expectSame(p, from, "random");
            const Found f = reference(p, from);
            if (!f.any)
                break;
            from = f.at + f.length;
        }
    }
}

// The copying search finds the same first zero pair as the byte rule and
// copies exactly the bytes before it, writing nothing past the room it may
// take (the destination holds min(n, to + copyOverrun) - from bytes, so a
// store beyond it is an overflow under the sanitizers), and what it writes
// past the pair is the source's bytes. Spans around the round size, with and
// without pairs, and ending at the buffer's end, where the last byte starts
// none.
TEST(StartCode, CopyingSearchCopiesUpToTheFirstPair)
{
    std::mt19937 random(36);
    const auto reference = [](const std::vector<uint8_t>& p, uint32_t from, uint32_t to) {
        for (uint32_t k = from; k < to && k + 1 < p.size(); ++k)
            if (p[k] == 0 && p[k + 1] == 0)
                return k;
        return to;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> p(1 + random() % 400);
        const bool sparse = round % 3 != 0;
        for (uint8_t& b : p)
            b = static_cast<uint8_t>(sparse ? (random() % 97 == 0 ? 0 : 1 + random() % 255) : random() % 3);
        const auto n = static_cast<uint32_t>(p.size());
        const uint32_t from = static_cast<uint32_t>(random() % n);
        const uint32_t to = round % 4 == 0 ? n : from + static_cast<uint32_t>(random() % (n - from + 1));
        const uint32_t want = reference(p, from, to);
        const auto check = [&](const StartCodeSearch* way) {
            // The rounds line up with the destination: every offset of it
            // within a vector, the span still ending at the buffer's end.
            const uint32_t skew = static_cast<uint32_t>(random() % 32);
            const uint32_t room = std::min(n, to + copyOverrun) - from;
            std::vector<uint8_t> dst(skew + room, 0xA5);
            uint8_t* d = dst.data() + skew;
            const uint32_t got =
                way ? copyToZeroPair(*way, p.data(), from, to, n, d) : copyToZeroPair(p.data(), from, to, n, d);
            ASSERT_EQ(got, want) << "size " << n << " from " << from << " to " << to << " skew " << skew;
            EXPECT_TRUE(std::equal(d, d + (want - from), p.begin() + from))
                << "size " << n << " from " << from << " to " << to << " skew " << skew;
            for (uint32_t k = want - from; k < room; ++k)
                if (d[k] != 0xA5 && d[k] != p[from + k]) {
                    ADD_FAILURE() << "stray byte at " << k << ", size " << n << " from " << from << " to " << to;
                    break;
                }
        };
        check(nullptr);
        for (StartCodeSearch way : {StartCodeSearch::bytes, StartCodeSearch::sse2, StartCodeSearch::avx2})
            if (startCodeSearchAvailable(way))
                check(&way);
        EXPECT_EQ(nextZeroPair(p.data(), from, n), reference(p, from, n));
    }
}
