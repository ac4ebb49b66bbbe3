// Send-policy kinds and the stream send strategy's bits, as the settings
// store them and the transport strategy reads them.
#include "Corsa/TransportPolicy.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, SendPolicyKinds)
{
    const NamedCode table[] = {
        {Corsa::sendPolicyNone, 0},
        {Corsa::sendPolicyWithSlot, 1},
        {Corsa::sendPolicyUniform, 2},
        {Corsa::streamSendAdaptive, 1},
    };
    EXPECT_CODES(table);
    // The service's defaults: paced UDP, unpaced TCP.
    const Ostrel::Flumen::RtspSvrSessionConfig config;
    EXPECT_EQ(config.udpSendPolicy.policy, 2u);
    EXPECT_EQ(config.tcpSendPolicy.policy, 0u);
}

} // namespace
