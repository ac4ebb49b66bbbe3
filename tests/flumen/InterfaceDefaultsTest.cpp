#include "Component/Component.h"
#include "Debug/ConsoleCmdParser.h"
#include "Debug/NetCmdParser.h"
#include "Flumen/IRtspSessionObserver.h"
#include "Fundus/Error.h"
#include "HostFixture.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

namespace {

// A host observer that implements nothing: every operation is the default.
class NothingObserver : public IRtspSessionObserver {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("NothingObserver", 1, 0, 0, "", ""); }
};

int countOnly(int argc, char**) { return argc; }

} // namespace

TEST(InterfaceDefaults, NotImplementedOperationsLeaveTheReservedError)
{
    NothingObserver observer;
    IRtspSessionObserver::FlowSubscribe subscribe;
    IRtspSessionObserver::FlowInfo info;
    Corsa::FlowNotifyStrategy strategy{};
    Fundus::setLastError(0);
    EXPECT_FALSE(observer.flowSubscription(subscribe));
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    Fundus::setLastError(0);
    EXPECT_EQ(observer.notifyFlowInfo(info), -1);
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    Fundus::setLastError(0);
    EXPECT_EQ(observer.getNotifyStrategy(strategy), -1);
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    Fundus::setLastError(0);
    EXPECT_FALSE(observer.rev_func28());
    EXPECT_FALSE(observer.rev_func1());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    EXPECT_STREQ(IRtspSessionObserver::IFactory::iid(), "Flumen::RtspSessionObserver");
}

TEST(ConsoleCmdParser, ReadsTheHostConsolesCurrentCommand)
{
    TestHost host;
    host.registerAll();
    auto console = Component::getComponentInstance<Manager::IConsole>(Component::ClassID::local,
                                                                      Component::ServerInfo::none);
    ASSERT_TRUE(console);
    CConsoleCmdParser parser(console);
    EXPECT_EQ(parser.getCmd(), nullptr);  // no command is being run

    char word[] = "-i", arg[] = "5";
    char* argv[] = {word, arg};
    CNetCmdParser current(2, argv);
    host.components().console().setCurrentParser(&current);
    EXPECT_STREQ(parser.getCmd(), "i");
    EXPECT_STREQ(parser.getArg(0), "5");
    EXPECT_EQ(parser.getArg(1), nullptr);
    host.components().console().setCurrentParser(nullptr);

    ASSERT_EQ(host.components().console().registerCmd(Manager::IConsole::CmdProc(&countOnly), "rtsp", "help"), 0);
    EXPECT_EQ(host.components().console().run({"rtsp", "-i", "5"}), 2);
    EXPECT_EQ(host.components().console().run({"nope"}), -1);

    CConsoleCmdParser empty{Component::TComPtr<Manager::IConsole>()};
    EXPECT_EQ(empty.getCmd(), nullptr);
    EXPECT_EQ(empty.getArg(0), nullptr);
}
