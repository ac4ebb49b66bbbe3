/*
 * Drives the frame state component through setConfig and queryState, the way its callers do. One
 * command takes a pointer to an int and flips a process-wide switch that queryState reports. The
 * other two take text, which is either accepted or refused. Because the switch outlives each
 * object and each test, a test that turns it off has to turn it on again before it ends.
 */
#include "Corsa/FrameState.h"

#include "Component/Component.h"

#include <gtest/gtest.h>

namespace {

Component::TComPtr<Corsa::IFrameState> makeFrameState()
{
    // Registration comes before creation here, and since this helper runs for every object, it is
    // repeated many times in one process.
    Corsa::initCorsaFrameStateComponent();
    return Component::createComponentObject<Corsa::IFrameState>(nullptr, Component::ClassID::local, 0);
}

bool setStatistics(Corsa::IFrameState& state, int on)
{
    return state.setConfig(Corsa::IFrameState::commandStatistics, &on);
}

} // namespace

// The switch is shared by every object: a later object (a stream source)
// sees what an earlier one (the console) set.
TEST(CoreFrameState, StatisticsSwitchIsSharedByAllObjects)
{
    auto console = makeFrameState();
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->queryState()); // on until switched off
    EXPECT_NE(makeFrameState().get(), console.get()) << "each create gives a new object";

    // The objects made below are temporaries, so what they report can only come from shared state.
    // Switching back on also matters to the other test, which expects true at its end.
    ASSERT_TRUE(setStatistics(*console, 0));
    EXPECT_FALSE(makeFrameState()->queryState());
    ASSERT_TRUE(setStatistics(*console, 1));
    EXPECT_TRUE(makeFrameState()->queryState());
    EXPECT_FALSE(console->setConfig(Corsa::IFrameState::commandStatistics, nullptr));
    EXPECT_TRUE(console->queryState());
}

TEST(CoreFrameState, TextCommandsAreCheckedBeforeTheyAreKept)
{
    auto state = makeFrameState();
    ASSERT_TRUE(state);
    struct Case {
        uint32_t command;
        const char* argument;
        bool accepted;
    };
    // A threshold text needs exactly eight unsigned numbers parted by '|'. Repeated values and
    // zeros are fine.
    const Case cases[] = {
        {Corsa::IFrameState::commandOutputFolder, "/home", true},
        {Corsa::IFrameState::commandOutputFolder, "//", true}, // stops writing
        {Corsa::IFrameState::commandOutputFolder, "", false},
        {Corsa::IFrameState::commandOutputFolder, nullptr, false},
        {Corsa::IFrameState::commandThresholds, "20|20|40|40|50|60|0|40", true},
        {Corsa::IFrameState::commandThresholds, "20|0|0|0|0|0|0|0", true},
        {Corsa::IFrameState::commandThresholds, "20|20|40|40|50|60|0", false},     // seven
        {Corsa::IFrameState::commandThresholds, "1|2|3|4|5|6|7|8|9", false},       // nine
        {Corsa::IFrameState::commandThresholds, "1|2|3||5|6|7|8", false},          // empty field
        {Corsa::IFrameState::commandThresholds, "1|2|3|-4|5|6|7|8", false},        // sign
        {Corsa::IFrameState::commandThresholds, "1|2|3|4|5|6|7|99999999999", false}, // overflows
        {Corsa::IFrameState::commandThresholds, nullptr, false},
        {3, "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state->setConfig(c.command, c.argument), c.accepted)
            << c.command << " " << (c.argument ? c.argument : "(null)");
    const std::string tooLong(5000, '/');
    EXPECT_FALSE(state->setConfig(Corsa::IFrameState::commandOutputFolder, tooLong.c_str()));
    EXPECT_TRUE(state->queryState()); // texts never touch the switch
}
