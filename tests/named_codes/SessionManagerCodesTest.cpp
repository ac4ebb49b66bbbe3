// How the host picks sessions to stop, the notices the session table
// hands its sessions, the table's own states and the flow kinds of its
// statistics.
#include "Flumen/IFlumen.h"
#include "Rtsp/Server/SessionManager.h"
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
        {CSessionManager::tableRunning, 0},
        {CSessionManager::tableClosing, 1},
        {CSessionManager::tableTunnelsClosed, 2},
        {SessionCalls::flowTalk, 0},
        {SessionCalls::flowLive, 1},
        {SessionCalls::flowVod, 2},
        {SessionCalls::flowNone, 3},
        {SessionCalls::FlowSample().kind, SessionCalls::flowNone},
    };
    EXPECT_CODES(table);
}

} // namespace
