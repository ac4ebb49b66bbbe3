// The default tables are written once per process, so each case runs in a
// process of its own (a death-test child that exits 0 when all checks held).
#include "Config/ConfigSupplier.h"
#include "Flumen/Config/ConfigTableNames.h"
#include "HostFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace Ostrel::Flumen;

namespace {

#define CHILD_CHECK(condition)                                                             \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__);   \
            std::_Exit(1);                                                                 \
        }                                                                                  \
    } while (0)

class DefaultConfigTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void defaultsPerChannelAndStream()
{
    Host::CHostComponents::Product product;
    product.values["MaxRemoteInputChannels"] = 2;
    TestHost host(product);
    host.inputs.video = 3;
    host.inputs.audio = 1;
    // Channel 3 (the first remote one) has no encoder at all; channel 4 only audio.
    host.inputs.videoEncoders = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 5}};
    host.inputs.audioEncoders = {{4, 0}};
    host.registerAll();
    CConfigSupplier* supplier = CConfigSupplier::createConfigSupplier();
    CHILD_CHECK(supplier != nullptr);

    Json::Value rtsp;
    CHILD_CHECK(host.config().getDefault(cfgRtsp, rtsp));
    CHILD_CHECK(rtsp["Port"].asInt() == 554 && rtsp["RTP"]["StartPort"].asInt() == 20000 &&
                rtsp["RTP"]["EndPort"].asInt() == 40000 && rtsp["Enable"].asBool());

    Json::Value multicast;
    CHILD_CHECK(host.config().getDefault(cfgMulticast, multicast));
    const Json::Value& ts = multicast["TS"];
    CHILD_CHECK(ts.size() == 6);
    const int channels[] = {0, 0, 1, 2, 2, 4};
    const char* streams[] = {"Main", "Extra1", "Main", "Main", "Extra4", "Main"};
    for (int k = 0; k < 6; ++k) {
        CHILD_CHECK(ts[k]["Channel"].asInt() == channels[k]);
        CHILD_CHECK(ts[k]["StreamType"].asString() == streams[k]);
        CHILD_CHECK(ts[k]["Port"].asInt() == 10000 + 16 * k);
        CHILD_CHECK(ts[k]["MulticastAddr"].asString() == "224.1.2.3");
        CHILD_CHECK(!ts[k]["Enable"].asBool() && ts[k]["TTL"].asInt() == 64);
        CHILD_CHECK(multicast["RTP"][k]["MulticastAddr"].asString() == "224.1.2.4");
        CHILD_CHECK(multicast["RTP"][k]["Enable"].asBool());
    }
    Json::Value hpv;
    CHILD_CHECK(host.config().getDefault(cfgMultiHpv, hpv));
    CHILD_CHECK(hpv[2]["Extra4"]["MulticastAddr"].asString() == "224.1.2.7" && hpv[2]["Extra4"]["Enable"].asBool());
    CHILD_CHECK(hpv[3].isNull() || hpv[3].empty());
    Json::Value av;
    CHILD_CHECK(!host.config().getDefault(cfgMultiRtpAv, av) || av.empty());

    // The defaults are written once: a second supplier writes nothing.
    host.tables().setDefault(cfgRtsp, Json::Value("marker"));
    CConfigSupplier* second = CConfigSupplier::createConfigSupplier();
    CHILD_CHECK(second != nullptr);
    CHILD_CHECK(host.config().getDefault(cfgRtsp, rtsp) && rtsp.asString() == "marker");
    CConfigSupplier::destroyConfigSupplier(second);
    CConfigSupplier::destroyConfigSupplier(supplier);
    std::_Exit(0);
}

void separateAudioVideoAndPortWrap()
{
    Host::CHostComponents::Product product;
    product.values["ValidMultiRTPVA"] = true;
    TestHost host(product);
    host.inputs.video = 700;
    host.inputs.audio = 0;
    host.inputs.anyVideo = [](int, int) { return true; };
    host.registerAll();
    CHILD_CHECK(CConfigSupplier::createConfigSupplier() != nullptr);
    CHILD_CHECK(CConfigSupplier::separateAudioVideoMulticast());
    Json::Value multicast;
    CHILD_CHECK(host.config().getDefault(cfgMulticast, multicast));
    const Json::Value& ts = multicast["TS"];
    CHILD_CHECK(ts.size() == 3500);
    CHILD_CHECK(multicast["RTP"].empty());
    CHILD_CHECK(ts[3125]["Port"].asInt() == 60000 && ts[3125]["MulticastAddr"].asString() == "224.1.2.3");
    CHILD_CHECK(ts[3126]["Port"].asInt() == 10000 && ts[3126]["MulticastAddr"].asString() == "224.1.3.3");
    Json::Value av;
    CHILD_CHECK(host.config().getDefault(cfgMultiRtpAv, av));
    CHILD_CHECK(av[0]["TTL"].asInt() == 64);
    CHILD_CHECK(av[0]["Main"]["Video"]["Port"].asInt() == 10000 && av[0]["Main"]["Audio"]["Port"].asInt() == 10002);
    std::_Exit(0);
}

void noConfigManagerFirst()
{
    TestHost host;
    CHILD_CHECK(CConfigSupplier::createConfigSupplier() == nullptr);
    host.registerAll();
    CConfigSupplier* supplier = CConfigSupplier::createConfigSupplier();
    CHILD_CHECK(supplier != nullptr);
    Json::Value multicast;
    CHILD_CHECK(!host.config().getDefault(cfgMulticast, multicast));
    CConfigSupplier::destroyConfigSupplier(supplier);
    std::_Exit(0);
}

} // namespace

TEST_F(DefaultConfigTest, WrittenOncePerChannelAndStreamWithAnEncoder)
{
    EXPECT_EXIT(defaultsPerChannelAndStream(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DefaultConfigTest, SeparateAudioVideoAndPortWrap)
{
    EXPECT_EXIT(separateAudioVideoAndPortWrap(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DefaultConfigTest, SecondSupplierSucceedsAfterAFirstWithoutHost)
{
    EXPECT_EXIT(noConfigManagerFirst(), ::testing::ExitedWithCode(0), "");
}
