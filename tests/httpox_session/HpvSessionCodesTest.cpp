// The numbers of the session's named codes, as they cross the wire and the
// manager's interface.
#include "Http/HttpOx/Server/HpvSession.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

TEST(HpvSessionCodes, ValuesStayOnTheWire)
{
    const struct {
        long long actual;
        long long expected;
    } table[] = {
        {HpvSessionMessage::startStreaming, 4096}, {HpvSessionMessage::switchMedia, 4097},
        {HpvMethod::play, 0},                    {HpvMethod::pause, 1},
        {HpvMethod::keepAlive, 2},               {HpvMethod::stop, 3},
        {HpvMethod::announce, 4},                {HpvExitCause::stop, 0x1},
        {HpvExitCause::remoteClose, 0x2},        {HpvExitCause::sendError, 0x3},
        {HpvExitCause::sendTimeout, 0x4},        {HpvExitCause::keepAliveTimeout, 0x5},
        {HpvExitCause::separatorFailed, 0x32},   {HpvExitCause::badRequest, 0x33},
        {HpvExitCause::sdpFailed, 101},          {HpvExitCause::playFailed, 102},
        {HpvExitCause::disableFailed, 103},      {HpvExitCause::sourceException, 104},
        {HpvExitCause::sinkRefused, 105},        {HpvExitCause::badTransport, 0x6a},
        {HpvExitCause::keyChanged, 153},         {HpvExitCause::preempted, 0x9a},
        {HpvAuthResult::pass, 0},                {HpvAuthResult::challenge, 1},
        {HpvAuthResult::internal, 2},            {HpvAuthResult::notReady, 3},
        {HpvAuthResult::noRight, 4},             {HpvAuthResult::blocked, 5},
        {HpvAuthState::digestAfterWsse, 2},      {HpvAuthState::passed, 4},
        {HpvAuthState::failed, 8},               {HpvStreamMode::pull, 0},
        {HpvStreamMode::push, 1},                {HpvStreamMode::talk, 2},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.actual, row.expected);
    }
}
