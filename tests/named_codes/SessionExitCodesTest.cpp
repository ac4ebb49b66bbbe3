// Exit codes of server sessions, as the session-state reports and the
// offline notices carry them.
#include "Rtsp/Server/SvrSessionBase.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

namespace Exit = Ostrel::Flumen::SessionExit;

TEST(NamedCodes, SessionExitCodes)
{
    const NamedCode table[] = {
        {Exit::none, 0xFFFFFFFFll},           {Exit::noCause, 0},
        {Exit::teardown, 0x010000},           {Exit::remoteClose, 0x020000},
        {Exit::sendError, 0x030000},          {Exit::sendTimeout, 0x040000},
        {Exit::rtcpBye, 0x050000},            {Exit::requestTimeout, 0x060000},
        {Exit::separationFailed, 0x320000},   {Exit::refusedRequest, 0x330000},
        {Exit::mediaCreateFailed, 0x640000},  {Exit::sdpInitFailed, 0x650000},
        {Exit::playFailed, 0x660000},         {Exit::sourceError, 0x670000},
        {Exit::streamOver, 0x680000},         {Exit::streamSinkFailed, 0x690000},
        {Exit::sdpChanged, 0x6A0000},         {Exit::serviceStop, 0x960000},
        {Exit::setupRefused, 0x970000},       {Exit::rechallengeFailed, 0x980000},
        {Exit::forbidden, 0x990000},          {Exit::sessionStopped, 0x9A0000},
        {Exit::settingsChanged, 0x9B0000},    {Exit::multicastDisabled, 0x9C0000},
        {Exit::srtpFailed, 0xC80000},         {Exit::encryptChanged, 0xC90000},
    };
    EXPECT_CODES(table);
    // A transport cause keeps the transport's error below it.
    EXPECT_EQ(Exit::causeOf(Exit::remoteClose | 0x68), Exit::remoteClose);
}

TEST(NamedCodes, SessionEndReasons)
{
    using Ostrel::Flumen::CSvrSessionBase;
    const NamedCode table[] = {
        {CSvrSessionBase::endEncodeChanged, 0}, {CSvrSessionBase::endFileOver, 1},
        {CSvrSessionBase::endInternalError, 2}, {CSvrSessionBase::endLiveOver, 3},
        {CSvrSessionBase::endNone, 4},
    };
    EXPECT_CODES(table);
}

} // namespace
