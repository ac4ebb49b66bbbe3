// The HTTP talkback client's connection choice and the verdicts of the
// talkback server on a request.
#include "Flumen/ITalkback.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackSvrSession.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, TalkbackCodes)
{
    const NamedCode table[] = {
        {ITalkback::talkConnectPlain, 0},
        {ITalkback::talkConnectTls, 1},
        {ITalkback::talkClientSendBuffer, 0},
        {ITalkback::talkClientRecvBuffer, 1},
        {ITalkback::talkClientTrustFile, 2},
        {CHttpTalkbackSvrSession::requestAccepted, 0},
        {CHttpTalkbackSvrSession::requestChallenged, -1},
        {CHttpTalkbackSvrSession::requestRefused, -2},
    };
    EXPECT_CODES(table);
}

} // namespace
