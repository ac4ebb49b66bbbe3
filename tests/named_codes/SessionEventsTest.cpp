// Session events, as sessions raise them through the server-wide
// session-event procedure.
#include "Rtsp/Server/SessionEventHandler.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SessionEvents)
{
    const NamedCode table[] = {
        {sessionEventNone, 0},       {sessionEventConnected, 1},    {sessionEventDisconnected, 2},
        {sessionEventState, 3},      {sessionEventFrame, 4},        {sessionEventStreamAdd, 5},
        {sessionEventStreamRemove, 6},
    };
    EXPECT_CODES(table);
}

} // namespace
