// Option ids of the media session, as sessions set them and the engine
// stores them.
#include "Corsa/Session/MediaSession.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, MediaSessionOptions)
{
    const NamedCode table[] = {
        {Corsa::mediaConfigOptimizing, 0},       {Corsa::mediaConfigFlowReport, 1},
        {Corsa::mediaConfigFrameEvents, 2},      {Corsa::mediaConfigTimeZone, 3},
        {Corsa::mediaConfigRtpNonstandard, 4},   {Corsa::mediaConfigSyncPts, 5},
        {Corsa::mediaConfigGopCache, 6},         {Corsa::mediaConfigRtpExtraNtp, 7},
        {Corsa::mediaConfigStreamRtp, 8},
        {Corsa::mediaConfigLostReport, 9},       {Corsa::mediaConfigStartReport, 10},
        {Corsa::mediaConfigSourceWord, 11},      {Corsa::mediaConfigFrameRateStat, 12},
        {Corsa::mediaConfigRtpPtsInitProc, 13},  {Corsa::mediaConfigSrtp, 15},
        {Corsa::mediaConfigRemoteTime, 16},      {Corsa::mediaConfigRecvPolicy, 17},
        {Corsa::mediaConfigVodIFrameFirst, 18},  {Corsa::mediaConfigRtpStatistics, 19},
        {Corsa::mediaConfigNackReceive, 23},     {Corsa::mediaConfigUtcByPts, 24},
        {Corsa::mediaConfigTransformat, 25},     {Corsa::mediaConfigFlowStrategy, 26},
        {Corsa::mediaConfigRtpStatisticsEx, 30}, {Corsa::mediaConfigDiscardIfLost, 31},
        {Corsa::mediaConfigNackSender, 32},      {Corsa::mediaConfigRawTransport, 33},
        {Corsa::mediaConfigPackType, 34},        {Corsa::mediaConfigSpeed, 37},
        {Corsa::mediaConfigExtendedRtmp, 38},    {Corsa::mediaConfigKept14, 14},
        {Corsa::mediaConfigKept20, 20},          {Corsa::mediaConfigLocalSsrcs, 21},
        {Corsa::mediaConfigKept22, 22},          {Corsa::mediaConfigKept28, 28},
        {Corsa::mediaConfigCrossFileRtp, 36},          {Corsa::mediaConfigAudioPacketMs, 40},
        {Corsa::mediaStatBytesSent, 0},          {Corsa::mediaStatBytesReceived, 1},
        {Corsa::mediaStatRecvJitter, 2},
        {Corsa::statisticLive, 0},               {Corsa::statisticPlayback, 1},
        {Corsa::statisticCounters, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
