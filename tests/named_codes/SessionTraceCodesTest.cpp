// Codes of the session reports: which side traces, what the session carries
// and over which protocol; the host's tracer sees these numbers.
#include "Flumen/ISessionTracer.h"
#include "Util/SessionTracer.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SessionTraceCodes)
{
    const NamedCode table[] = {
        {TraceMode::clientPlay, 0},
        {TraceMode::clientPush, 1},
        {TraceMode::server, 2},
        {SessionTraceInfo::mediaLive, 1},
        {SessionTraceInfo::mediaPlayback, 2},
        {SessionTraceInfo::mediaTalk, 4},
        {SessionTraceInfo::streamLiveAndTalk, 3},
        {SessionTraceInfo::protocolRtsv, 0},
        {SessionTraceInfo::protocolRtsp, 1},
        {SessionTraceInfo::protocolRtmp, 2},
        {SessionTraceInfo::protocolHls, 3},
    };
    EXPECT_CODES(table);
    EXPECT_EQ(SessionTracerKey().mode, 0u);
}

} // namespace
