// The option table: what each option accepts and refuses (lengths first,
// then ranges), and the options whose effect shows without a server.
#include "ClassTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ClassTest;
using namespace Ostrel::Flumen;

namespace {

// Calls setConfig on sessions that are created but never started, and checks that it answers 0 or
// -1. Each row of the table gets a fresh session, so rows cannot influence one another, while the
// ConfigTest cases keep one session over several calls to see what it stores, read back through
// getConnectInfo and getStreamVerifyInfo. The byte helpers build the raw values, whose vector size
// is the length handed over. Both fixtures wait after each test for the engines to be gone, so one
// left behind fails the test that made it.
std::vector<uint8_t> intValue(int32_t v)
{
    std::vector<uint8_t> bytes(4);
    memcpy(bytes.data(), &v, 4);
    return bytes;
}

// Two 32-bit values back to back, at offsets 0 and 4, as the port range and buffer options take
// them.
std::vector<uint8_t> pairValue(int32_t a, int32_t b)
{
    std::vector<uint8_t> bytes(8);
    memcpy(bytes.data(), &a, 4);
    memcpy(bytes.data() + 4, &b, 4);
    return bytes;
}

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// One call and its expected result. With nullValue the pointer is null but the length still comes
// from value, so {1} with true means a null pointer with length 1, and {} with true a null pointer
// with length 0.
struct OptionCase {
    const char* name;
    int option;
    std::vector<uint8_t> value;
    bool nullValue;
    int result;
};

class Option : public ::testing::TestWithParam<OptionCase> {
protected:
    // Runs after the test body, when its local session handle has already been destroyed; the
    // engines get up to 10 s to go.
    void TearDown() override { EXPECT_TRUE(waitEnginesGone(10s)); }
};

TEST_P(Option, LengthAndRangeDecide)
{
    const OptionCase& c = GetParam();
    CHandle session(CRtspClientSession::create(1, false));
    ASSERT_TRUE(session);
    const void* value = c.nullValue ? nullptr : c.value.data();
    EXPECT_EQ(session->setConfig(c.option, value, static_cast<int>(c.value.size())), c.result);
}

// Many rows sit on both sides of a limit: interval 9999 is refused and 10000 taken, packet type 98
// taken and 99 refused, a disorder window of 87 bytes refused and 88 taken. Result 0 only means
// that the call was accepted, since several accepted values have no effect. A new row needs a name
// that stays unique after the replacement done below.
const OptionCase optionCases[] = {
    {"unknown ids", 43, intValue(1), false, -1},
    {"past the last id", 57, intValue(1), false, -1},
    {"negative id", -1, intValue(1), false, -1},
    {"flag of the wrong length", clientConfigStatisticsFlag, intValue(1), false, -1},
    {"flag without a value", clientConfigRedirDisable, {1}, true, -1},
    {"flag", clientConfigRedirDisable, {1}, false, 0},
    {"keep-alive method 4", clientConfigKeepAliveMethod, intValue(4), false, -1},
    {"keep-alive method -1", clientConfigKeepAliveMethod, intValue(-1), false, 0},
    {"keep-alive method GET_PARAMETER", clientConfigKeepAliveMethod, intValue(9), false, 0},
    {"keep-alive method short", clientConfigKeepAliveMethod, {0, 0}, false, -1},
    {"keep-alive interval 9999", clientConfigKeepAliveInterval, intValue(9999), false, -1},
    {"keep-alive interval 10000", clientConfigKeepAliveInterval, intValue(10000), false, 0},
    {"packet type 99", clientConfigSetPacketType, intValue(99), false, -1},
    {"packet type -1", clientConfigSetPacketType, intValue(-1), false, -1},
    {"packet type 98", clientConfigSetPacketType, intValue(98), false, 0},
    {"packet type from one byte", clientConfigSetPacketType, {2}, false, -1},
    {"optimizing flag from one byte", clientConfigSetOptimizingFlag, {1}, false, -1},
    {"port range below 1025", clientConfigUdpPortRange, pairValue(1024, 2000), false, -1},
    {"empty port range", clientConfigUdpPortRange, pairValue(3000, 3000), false, -1},
    {"port range past 65535", clientConfigUdpPortRange, pairValue(2000, 65536), false, -1},
    {"whole port range", clientConfigUdpPortRange, pairValue(1025, 65535), false, 0},
    {"tos 256", clientConfigTOS, intValue(256), false, -1},
    {"tos -1", clientConfigTOS, intValue(-1), false, -1},
    {"tos 0", clientConfigTOS, intValue(0), false, 0},
    {"stream info short", clientConfigStreamInfo, zeros(100), false, -1},
    {"first request short", clientConfigFirstRequest, zeros(39), false, -1},
    {"media notice long", clientConfigMediaNotify, zeros(73), false, -1},
    {"disorder window", clientConfigDisorderWindow, zeros(88), false, 0},
    {"disorder window short", clientConfigDisorderWindow, zeros(87), false, -1},
    {"receive policy", clientConfigRecvPolicy, zeros(56), false, 0},
    {"transformat long", clientConfigTransformat, zeros(57), false, -1},
    {"encryption record short", clientConfigEncrypt, zeros(1043), false, -1},
    {"decryptor record of the wrong size", clientConfigOXEncrypt3, zeros(339), false, -1},
    {"PV5 record of 100 bytes", clientConfigPVEncrypt5, zeros(100), false, -1},
    {"remote time short", clientConfigSetRemoteTimeInfo, zeros(151), false, -1},
    {"remote time", clientConfigSetRemoteTimeInfo, zeros(152), false, 0},
    {"buffer pair short", clientConfigRecvBuf, intValue(1), false, -1},
    {"buffer pair", clientConfigSendBuf, pairValue(65536, 65536), false, 0},
    {"setup mask", clientConfigSetupMedia, {1, 0}, false, 0},
    {"setup mask as int", clientConfigSetupMedia, intValue(1), false, -1},
    {"init frame UTC short", clientConfigSetInitFrameUtc, intValue(1), false, -1},
    {"trace level 3 is ignored", clientConfigTraceLevel, intValue(3), false, 0},
    {"stream time-out 0 makes nothing", clientConfigStreamTimeout, intValue(0), false, 0},
    {"stream time-out -5 makes nothing", clientConfigStreamTimeout, intValue(-5), false, 0},
    {"back channel reads nothing", clientConfigOnvifBackChannel, {}, true, 0},
    {"GM decrypt off does nothing", clientConfigGMDecrypt, {0}, false, 0},
    {"tracer off does nothing", clientConfigSessionTracerEnable, {0}, false, 0},
    {"tracer", clientConfigSessionTracerEnable, {1}, false, 0},
    {"nack sender short", clientConfigNackSender, zeros(47), false, -1},
    {"multipath of the wrong size", clientConfigMultiPath, zeros(16), false, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, Option, ::testing::ValuesIn(optionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become '_': "tos -1" turns into "tos__1", which stays
                             // distinct from a "tos 1".
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

class ConfigTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(waitEnginesGone(10s)); }
};

// Covers the one field check that depends on another field, then follows the request id from the
// option to the connection info.
TEST_F(ConfigTest, StreamInfoChecksItsLostDuration)
{
    CHandle session(CRtspClientSession::create(1, false));
    RtspClientStreamInfo info{};
    // With this event mask a lostDuration of 0 is refused, while 5 is accepted with everything
    // else unchanged.
    info.eventmask = 8;
    info.lostDuration = 0;
    EXPECT_EQ(setRecord(*session.get(), clientConfigStreamInfo, info), -1);
    info.lostDuration = 5;
    EXPECT_EQ(setRecord(*session.get(), clientConfigStreamInfo, info), 0);
    // Without a request id there is nothing to report.
    CRtspClientSession::RtspConnectInfo connect{};
    // Succeeds on a session that never connected; the ports are then 0, as checked at the end.
    ASSERT_EQ(session->getConnectInfo(connect), 0);
    EXPECT_EQ(connect.requestIdLength, 0);
    info.requestInfo = "req-17";
    // Setting the option again is allowed, and the new request id shows in the next query.
    EXPECT_EQ(setRecord(*session.get(), clientConfigStreamInfo, info), 0);
    ASSERT_EQ(session->getConnectInfo(connect), 0);
    // Built from pointer and length, so the check does not rely on a terminating zero.
    EXPECT_EQ(std::string(connect.requestId, static_cast<size_t>(connect.requestIdLength)), "req-17");
    EXPECT_EQ(connect.localPort, 0);
    EXPECT_EQ(connect.remotePort, 0);
}

// Traces the count through four calls on one session: 0 after the call with add 0, then 1, then 2,
// and the last call is refused. The address is the same each time, so equal paths are not merged
// but take a place each.
TEST_F(ConfigTest, MultiPathHoldsTwoAtMost)
{
    CHandle session(CRtspClientSession::create(1, false));
    RtspClientMultiPath path{};
    path.address = Tessel::CSockAddrStorage("127.0.0.1", 9000);
    path.add = 0;
    // If this call took a place, the second real addition below would already be refused.
    EXPECT_EQ(setRecord(*session.get(), clientConfigMultiPath, path), 0); // adds nothing
    path.add = 1;
    EXPECT_EQ(setRecord(*session.get(), clientConfigMultiPath, path), 0);
    EXPECT_EQ(setRecord(*session.get(), clientConfigMultiPath, path), 0);
    EXPECT_EQ(setRecord(*session.get(), clientConfigMultiPath, path), -1);
}

// Checks that the packet type given before the verify record was enabled shows up in that record,
// and that neither repeated switching nor a refused value changes it.
TEST_F(ConfigTest, PacketTypeAndVerifyRecordAreKept)
{
    CHandle session(CRtspClientSession::create(1, false));
    int32_t type = 5;
    ASSERT_EQ(session->setConfig(clientConfigSetPacketType, &type, 4), 0);
    uint8_t on = 1, off = 0;
    ASSERT_EQ(session->setConfig(clientConfigStreamVerifyEnable, &on, 1), 0);
    // A second enable keeps the record, 0 never removes it.
    ASSERT_EQ(session->setConfig(clientConfigStreamVerifyEnable, &on, 1), 0);
    // Switching off is accepted with 0, yet the query below still finds the record.
    ASSERT_EQ(session->setConfig(clientConfigStreamVerifyEnable, &off, 1), 0);
    StreamVerifyInfo info{};
    ASSERT_EQ(session->getStreamVerifyInfo(&info), 0);
    EXPECT_EQ(info.packetType, 5);
    // A refused value leaves the field as it was.
    type = 120;
    // 98 is the highest type accepted in the table, so 120 is out of range; the query after it
    // must still give 5.
    EXPECT_EQ(session->setConfig(clientConfigSetPacketType, &type, 4), -1);
    ASSERT_EQ(session->getStreamVerifyInfo(&info), 0);
    EXPECT_EQ(info.packetType, 5);
}

} // namespace
