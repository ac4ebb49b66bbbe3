// The session-state reporter's event codes and track ids, and the state
// values of the session-state record handed to the host.
#include "Flumen/ISessionState.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SessionStateCodes)
{
    const NamedCode table[] = {
        {ISessionState::eventInit, 1},
        {ISessionState::eventExit, 2},
        {ISessionState::eventDisconnect, 4},
        {ISessionState::eventLostFrame, 8},
        {ISessionState::eventDelay, 16},
        {ISessionState::eventInitTimeOut, 32},
        {SessionTrack::video, 0},
        {SessionTrack::audio, 1},
        {SessionTrack::backChannel, 5},
        {SessionTrack::talkAudio, 6},
        {SessionStatusState::ended, 0},
        {SessionStatusState::ending, 1},
        {SessionStatusState::started, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
