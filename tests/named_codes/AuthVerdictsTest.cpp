// Verdicts of the authentication modules and the results of their
// challenge step, as the RTSP and talkback sessions map them to replies.
#include "AuthCenter/AuthModule.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, AuthVerdicts)
{
    const NamedCode table[] = {
        {authOk, 0},          {authRefused, 1},    {authNoRight, 2},      {authNoChannel, 3},
        {authNotReady, 4},    {authBlocked, 5},    {authOnvifStopped, 6}, {authNoVoiceRight, 7},
        {IAuthModule::checkAuthNotNeeded, 0}, {IAuthModule::checkAuthChallenge, 1},
        {IAuthModule::checkAuthWholeRequest, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
