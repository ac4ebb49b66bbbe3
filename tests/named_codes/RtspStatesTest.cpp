// The protocol states of an RTSP session (server and client): the client
// logs the requested state by number when a request comes out of order.
#include "Rtsp/RtspState.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, RtspStates)
{
    const NamedCode table[] = {
        {CRtspState::initial, 0}, {CRtspState::described, 1},         {CRtspState::ready, 2},
        {CRtspState::playing, 3}, {CRtspState::recording, 4},         {CRtspState::ended, 5},
        {CRtspState::noSetup, 0}, {CRtspState::firstSetupPending, 1}, {CRtspState::setupDone, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
