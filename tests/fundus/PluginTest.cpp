#include "Component/Component.h"
#include "PluginGreeter.h"

#include <gtest/gtest.h>

namespace {

TEST(PluginTest, ComponentFromHiddenVisibilityObjectIsFoundAndCast)
{
    initPluginGreeter();
    EXPECT_FALSE(initPluginGreeter()); // registered once only

    auto greeter = Component::getComponentInstance<IPluginGreeter>(Component::ClassID::local,
                                                                   Component::ServerInfo::none);
    ASSERT_TRUE(greeter);
    // The current user set here is the one the other object sees.
    EXPECT_EQ(greeter->currentUser(), greeter.getClient()->getUserID());
}

} // namespace
