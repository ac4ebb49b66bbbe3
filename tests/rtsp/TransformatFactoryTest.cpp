#include "Rtsp/TransformatFactory.h"

#include "Rtsp/OXTransformat.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

struct Destroy {
    void operator()(Corsa::ITransformat* t) const
    {
        if (t)
            t->destroy();
    }
};
using Owned = std::unique_ptr<Corsa::ITransformat, Destroy>;

} // namespace

TEST(TransformatFactory, PrivateFrameConvertersKeepTheirIds)
{
    struct Case {
        int src, dst;
    } cases[] = {{0, 1}, {1, 0}, {0, 20}, {7, 20}, {0, 21}};
    for (const Case& c : cases) {
        Owned t(CTransformatFactory::createTransformat(c.src, c.dst));
        auto* ox = dynamic_cast<COXTransformat*>(t.get());
        ASSERT_NE(ox, nullptr) << c.src << "->" << c.dst;
        EXPECT_EQ(ox->getSourceType(), c.src);
        EXPECT_EQ(ox->getDestinationType(), c.dst);
    }
    Owned raw(CTransformatFactory::createTransformat(0, 8));
    auto* r = dynamic_cast<COX2RawTransformat*>(raw.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getDestinationType(), 8);
}

TEST(TransformatFactory, UnsupportedAndAbsentComponentsGiveNull)
{
    // Unsupported pairs, and pairs whose converter components are not
    // registered in this process (RTMP, FLV, fMP4, CFLV).
    struct Case {
        int src, dst;
    } cases[] = {{20, 0}, {8, 0}, {12, 0}, {11, 1}, {0, 7}, {0, 5}, {0, 10}, {0, 11},
                 {11, 0}, {0, 12}, {0, 14}, {0, 19}, {19, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CTransformatFactory::createTransformat(c.src, c.dst), nullptr) << c.src << "->" << c.dst;
}
