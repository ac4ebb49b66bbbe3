#include "Component/Component.h"
#include "Flumen/ICapacitySet.h"
#include "Flumen/InitFlumen.h"
#include "Fundus/Error.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

using namespace Ostrel::Flumen;

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// The set is one per process: each test starts from what the others left,
// so they only look at what they change.
class CapacitySetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initFlumenCapacitySetComponent();
        initFlumenCapacitySetComponent();  // a second call registers nothing more
        caps = Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
        ASSERT_TRUE(caps);
    }
    Json::Value document()
    {
        Json::Value out;
        EXPECT_TRUE(caps->getConfigCaps(out));
        return out;
    }
    bool set(const std::string& text)
    {
        Json::Value config = parse(text);
        return caps->setConfigCaps(config);
    }
    Component::TComPtr<ICapacitySet> caps;
};

} // namespace

TEST_F(CapacitySetTest, OneSharedSetWithDefaults)
{
    auto again = Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
    EXPECT_EQ(again.get(), caps.get());
    const Json::Value doc = document();
    EXPECT_TRUE(doc["httpPrivate"]["reusedRtspPort"].asBool());
    EXPECT_TRUE(doc["httpPrivate"].isMember("live"));
    EXPECT_EQ(caps->getVersion().getName(), "CCapacitySet");
    Fundus::setLastError(0);
    EXPECT_FALSE(caps->rev_func1());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
}

TEST_F(CapacitySetTest, MergesKnownMembersOfTheRightKind)
{
    EXPECT_TRUE(set(R"({"httpPrivate":{"live":1,"vod":true,"reusedRtspPort":false,"linkMode":"tcp",
                         "playForwardMaxSpeed":16.0,"adaptiveStream":5,
                         "transport":{"LHTS":true,"QCTS":"yes"},"push":{"live":true}}})"));
    const Json::Value http = document()["httpPrivate"];
    EXPECT_TRUE(http["live"].asBool());
    EXPECT_TRUE(http["vod"].asBool());
    EXPECT_TRUE(http["reusedRtspPort"].asBool());  // no input changes it
    EXPECT_EQ(http["linkMode"].asString(), "tcp");
    EXPECT_DOUBLE_EQ(http["playForwardMaxSpeed"].asDouble(), 16.0);
    EXPECT_FALSE(http.isMember("adaptiveStream"));
    EXPECT_TRUE(http["transport"]["LHTS"].asBool());
    EXPECT_FALSE(http["transport"].isMember("QCTS"));
    EXPECT_TRUE(http["push"]["live"].asBool());

    EXPECT_TRUE(set("{}"));
    EXPECT_EQ(document()["httpPrivate"], http);
}

TEST_F(CapacitySetTest, RefusesInvalidInputKeepingEarlierChanges)
{
    const Json::Value before = document();
    EXPECT_FALSE(set(R"({"httpPrivate":{"push":{"live":true}}})"));
    EXPECT_EQ(document(), before);
    Json::Value null;
    EXPECT_FALSE(caps->setConfigCaps(null));

    EXPECT_TRUE(set(R"({"commonSet":{"summary":")" + std::string(128, 's') + R"("}})"));
    EXPECT_EQ(document()["commonSet"]["summary"].asString().size(), 128u);
    EXPECT_FALSE(set(R"({"commonSet":{"summary":")" + std::string(129, 's') + R"("}})"));
    EXPECT_FALSE(set(R"({"commonSet":{"protocolStyle":""}})"));

    // No rollback: what came before the bad text stays.
    EXPECT_FALSE(set(R"({"httpPrivate":{"talk":true},"commonSet":{"lumatikType":"x","summary":""}})"));
    EXPECT_TRUE(document()["httpPrivate"]["talk"].asBool());
    EXPECT_EQ(document()["commonSet"]["summary"].asString().size(), 128u);
}
