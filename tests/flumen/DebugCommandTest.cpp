#include "Debug/DebugCommandTable.h"
#include "Debug/NetCmdParser.h"
#include "Fundus/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// Records what a command procedure was called with.
struct Recorder {
    int calls = 0;
    std::vector<std::string> args;
    int onCommand(int argc, char** argv)
    {
        ++calls;
        args.clear();
        for (int i = 0; i < argc; ++i) {
            args.emplace_back(argv[i] ? argv[i] : "<null>");
        }
        for (int i = argc; i < CDebugCommandTable::maxArgs; ++i) {
            EXPECT_EQ(argv[i], nullptr);
        }
        return 0;
    }
};

class DebugCommandTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(table.add(CDebugCommandTable::Proc(&Recorder::onCommand, &rtsp), "rtsp"), 0); }
    CDebugCommandTable table;
    Recorder rtsp;
};

} // namespace

TEST_F(DebugCommandTableTest, SplitsAtBlanksTabsAndLineEnds)
{
    EXPECT_TRUE(table.run("rtsp -i\t5\r\n"));
    EXPECT_EQ(rtsp.calls, 1);
    EXPECT_EQ(rtsp.args, (std::vector<std::string>{"-i", "5"}));
    // Two lines in one read are one command line.
    EXPECT_TRUE(table.run("rtsp a\nrtsp b\n"));
    EXPECT_EQ(rtsp.args, (std::vector<std::string>{"a", "rtsp", "b"}));
    EXPECT_FALSE(table.run(" \r\n\t"));
    EXPECT_FALSE(table.run("exit"));
    EXPECT_FALSE(table.run(nullptr));
    EXPECT_EQ(rtsp.calls, 2);
}

TEST_F(DebugCommandTableTest, LimitsLineArgumentsAndArgumentLength)
{
    std::string line = "rtsp";
    for (int i = 0; i < 70; ++i) {
        line += ' ';
        line += std::to_string(i);
    }
    EXPECT_TRUE(table.run(line.c_str()));
    ASSERT_EQ(rtsp.args.size(), 64u);
    EXPECT_EQ(rtsp.args.back(), "63");

    EXPECT_TRUE(table.run(("rtsp " + std::string(200, 'x')).c_str()));
    ASSERT_EQ(rtsp.args.size(), 1u);
    EXPECT_EQ(rtsp.args[0], std::string(127, 'x'));

    // Only the first 511 characters of a line count.
    EXPECT_TRUE(table.run(("rtsp " + std::string(500, ' ') + "abcdefgh").c_str()));
    ASSERT_EQ(rtsp.args.size(), 1u);
    EXPECT_EQ(rtsp.args[0], "abcdef");

    const std::string huge = "rtsp " + std::string(1 << 20, 'y');
    EXPECT_TRUE(table.run(huge.c_str()));
    EXPECT_EQ(rtsp.args[0], std::string(127, 'y'));
}

TEST_F(DebugCommandTableTest, RegistrationRules)
{
    Recorder other;
    EXPECT_EQ(table.add(CDebugCommandTable::Proc(&Recorder::onCommand, &other), "rtsp"), -1);
    EXPECT_EQ(table.add(CDebugCommandTable::Proc(), "x"), -1);
    EXPECT_EQ(table.add(CDebugCommandTable::Proc(&Recorder::onCommand, &other), ""), -1);
    EXPECT_EQ(table.add(CDebugCommandTable::Proc(&Recorder::onCommand, &other), nullptr), -1);
    EXPECT_TRUE(table.run("rtsp"));
    EXPECT_EQ(rtsp.calls, 1);  // the first procedure stays
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(table.remove("nope"), -1);
    EXPECT_EQ(table.remove(nullptr), -1);
    EXPECT_EQ(table.remove("rtsp"), 0);
    EXPECT_FALSE(table.run("rtsp"));
}

TEST(NetCmdParser, TakesOneDashOffTheCommandWord)
{
    char a0[] = "--i", a1[] = "5";
    char* argv[] = {a0, nullptr, a1};
    CNetCmdParser parser(3, argv);
    EXPECT_STREQ(parser.getCmd(), "-i");
    EXPECT_STREQ(parser.getArg(0), "5");
    EXPECT_EQ(parser.getArg(1), nullptr);
    EXPECT_EQ(parser.getArg(-1), nullptr);

    CNetCmdParser empty(0, argv);
    EXPECT_STREQ(empty.getCmd(), "");
    EXPECT_EQ(empty.getArg(0), nullptr);

    Fundus::setLastError(0);
    EXPECT_FALSE(parser.rev_func1());
    EXPECT_FALSE(parser.rev_func30());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
}
