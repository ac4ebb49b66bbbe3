// The start-up cost figures a pushing client's trace record gets.
#include "Http/HttpOx/Server/HpvTraceCost.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

struct CostCase {
    const char* name;
    uint32_t cost, connect;
    uint64_t firstIFrame, pushStart, pushReq;
    bool known;
    uint32_t wantCost, wantPeer, wantNet;
};

TEST(HttpOxTraceCost, FiguresFromThePushStartOrItsRequest)
{
    const CostCase cases[] = {
        {"from the push start", 300, 100, 11000, 10000, 0, true, 1000, 200, 700},
        {"push start wins over the request", 300, 100, 11000, 10000, 10500, true, 1000, 200, 700},
        {"from the request only", 300, 100, 10900, 0, 10000, true, 1000, 200, 700},
        {"connect above cost: no peer part", 100, 300, 11000, 10000, 0, true, 1000, 0, 900},
        {"first frame before the start", 300, 100, 9000, 10000, 0, true, 0, 200, 0},
        {"client cost above the whole", 2000, 100, 11000, 10000, 0, true, 1000, 1900, 0},
        {"request: net below the peer part", 300, 0, 10100, 0, 10000, true, 300, 300, 0},
        {"no time known", 300, 100, 11000, 0, 0, false, 0, 0, 0},
    };
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.name);
        HpvTraceCost out;
        ASSERT_EQ(hpvStartUpCost(c.cost, c.connect, c.firstIFrame, c.pushStart, c.pushReq, out), c.known);
        if (!c.known) continue;
        EXPECT_EQ(out.cost, c.wantCost);
        EXPECT_EQ(out.peer, c.wantPeer);
        EXPECT_EQ(out.net, c.wantNet);
    }
}

} // namespace
