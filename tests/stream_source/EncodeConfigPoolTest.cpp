// The viewers of one encoder stream keep one copy of its settings, and a
// changed setting is a copy of its own, never an edit of the shared one.
#include "StreamSource/EncodeConfigPool.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

Json::Value settings(int bitRate, bool audio)
{
    Json::Value v;
    v["VideoEnable"] = true;
    v["AudioEnable"] = audio;
    v["Video"]["BitRate"] = bitRate;
    v["Audio"]["Channels"].append(1);
    return v;
}

} // namespace

TEST(EncodeConfigPool, EqualSettingsShareOneCopyAndChangedOnesGetTheirOwn)
{
    const auto first = shareEncodeConfig(settings(4096, true));
    const auto second = shareEncodeConfig(settings(4096, true));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(*first, settings(4096, true));

    const auto changed = shareEncodeConfig(settings(4096, false));
    EXPECT_NE(changed.get(), first.get());
    EXPECT_EQ((*changed)["AudioEnable"].asBool(), false);
    EXPECT_EQ((*first)["AudioEnable"].asBool(), true);
}

TEST(EncodeConfigPool, SettingsNobodyHoldsAreNotKept)
{
    std::weak_ptr<const Json::Value> gone;
    {
        const auto held = shareEncodeConfig(settings(1234, true));
        gone = held;
    }
    EXPECT_TRUE(gone.expired());
    const auto again = shareEncodeConfig(settings(1234, true));
    EXPECT_EQ(*again, settings(1234, true));
}
