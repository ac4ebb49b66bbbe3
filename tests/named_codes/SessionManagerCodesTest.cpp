// How the host picks sessions to stop, and the notices the session table
// hands its sessions.
#include "Flumen/IFlumen.h"
#include "Rtsp/Server/SessionManagerSessionCalls.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SessionManagerCodes)
{
    const NamedCode table[] = {
        {IFlumen::stopById, 0},
        {IFlumen::stopByUser, 1},
        {IFlumen::stopByUrlText, 3},
        {SessionCalls::noticeServiceStop, 0},
        {SessionCalls::noticeSettingsChanged, 1},
        {SessionCalls::noticeStopSession, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
