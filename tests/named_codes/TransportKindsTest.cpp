// Transport kinds of the Transport header and the server session's
// sending-path states.
#include "Rtsp/RtspInfo.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, RtspTransportKinds)
{
    const NamedCode table[] = {
        {rtspTransportInterleaved, 0}, {rtspTransportUdp, 1},         {rtspTransportOxtp, 2},
        {rtspTransportTcp, 3},         {rtspTransportMulticast, 4},   {rtspTransportSeparateTcp, 5},
        {rtspTransportNotChosen, 6},
    };
    EXPECT_CODES(table);
    EXPECT_EQ(RtspTransportInfo().transportMode, 0u);
}

TEST(NamedCodes, SendStrategyStates)
{
    const NamedCode table[] = {
        {SendStrategyState::stateUndecided, 0},
        {SendStrategyState::stateStrategy, 1},
        {SendStrategyState::stateHostSender, 2},
        {SendStrategyState::stateDone, 3},
    };
    EXPECT_CODES(table);
    const SendStrategyState fresh;
    EXPECT_EQ(fresh.state, 0);
    EXPECT_EQ(fresh.transType, 6);
}

} // namespace
