// Which reports an RTSP session makes: the event-mask bits of the service's
// settings and console, and the URL's trace levels that turn them on.
#include "Rtsp/RtspUrlParser.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SessionReportBitsAndTraceLevels)
{
    const NamedCode table[] = {
        {reportStartOk, 0x1},       {reportDisconnect, 0x2},     {reportStartFailed, 0x4},
        {reportLostFrames, 0x8},    {reportDelay, 0x10},         {reportResumeTimeout, 0x20},
        {reportStreamEnd, 0x6},     {reportAllBits, 63},         {reportNormalTrace, 39},
        {CRtspUrlParser::traceNone, 0}, {CRtspUrlParser::traceNormal, 1}, {CRtspUrlParser::traceDebug, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
