// Option ids of the exported RTSP client class, and the values of its
// keep-alive and trace-level options.
#include "Flumen/RtspClientSession.h"
#include "Rtsp/Client/RtspClientDefs.h"
#include "Rtsp/RtspInfo.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

// A caller passes these ids as plain numbers, so a build against an older header keeps sending the
// old ones. An option slipped into the middle of the enum would shift the ids after it, and such a
// caller would then set a different option without any compile error.
TEST(NamedCodes, RtspClientOptions)
{
    // The rows run from 0 to 57 without a gap. Id 43 is held by clientConfigUnassigned, which
    // keeps clientConfigRtpStatEx at 44. The count is one past the last option:
    // clientConfigPeerMileStone is 56, so clientConfigOptionCount is 57. An option added at the
    // end takes 57 and moves the count to 58, and both rows must follow.
    const NamedCode table[] = {
        {clientConfigStatisticsFlag, 0},         {clientConfigKeepAliveMethod, 1},
        {clientConfigKeepAliveInterval, 2},      {clientConfigOnvifBackChannel, 3},
        {clientConfigEncrypt, 4},                {clientConfigRecvBuf, 5},
        {clientConfigSetOptimizingFlag, 6},      {clientConfigSetPacketType, 7},
        {clientConfigFirstRequest, 8},           {clientConfigMediaNotify, 9},
        {clientConfigVrqStrategy, 10},           {clientConfigRedirDisable, 11},
        {clientConfigSetRtpNonstandard, 12},     {clientConfigDisorderWindow, 13},
        {clientConfigWaitMessageTimeout, 14},    {clientConfigGetExtraError, 15},
        {clientConfigSendBuf, 16},               {clientConfigMulticastSrcFilter, 17},
        {clientConfigStreamInfo, 18},            {clientConfigSetInitFrameUtc, 19},
        {clientConfigTOS, 20},                   {clientConfigChannelInfo, 21},
        {clientConfigOXEncrypt3, 22},            {clientCloseAuthRetry, 23},
        {clientConfigRecvFrameRateStat, 24},     {clientConfigSetupExtraMedia, 25},
        {clientConfigSetRemoteTimeInfo, 26},     {clientConfigOXEncrypt4, 27},
        {clientConfigTraceLevel, 28},            {clientConfigRecvPolicy, 29},
        {clientConfigRealTimeRecv, 30},          {clientConfigRtpStatEnable, 31},
        {clientConfigGBRequire, 32},             {clientConfigMultiPath, 33},
        {clientConfigRtspOverHttpBackStreamByGet, 34}, {clientConfigSetUtcByPts, 35},
        {clientConfigStreamTimeout, 36},         {clientConfigZLVEncrypt, 37},
        {clientConfigUdpConnect, 38},            {clientConfigUdpPortRange, 39},
        {clientConfigTransformat, 40},           {clientConfigCheckAliveInterval, 41},
        {clientConfigGMDecrypt, 42},             {clientConfigUnassigned, 43},
        {clientConfigRtpStatEx, 44},
        {clientConfigRtpDiscardFrameIfLost, 45}, {clientConfigNackSender, 46},
        {clientConfigSupRawTrans, 47},           {clientConfigSessionTracerEnable, 48},
        {clientConfigFlowEnable, 49},            {clientConfigPVEncrypt5, 50},
        {clientConfigSessionWithPackType, 51},   {clientConfigStreamVerifyEnable, 52},
        {clientConfigSetupMedia, 53},            {clientConfigSdpCallbackEnable, 54},
        {clientConfigForcePVPackField, 55},      {clientConfigPeerMileStone, 56},
        {clientConfigOptionCount, 57},
    };
    EXPECT_CODES(table);
}

// Three small sets of values share this table, so a number may repeat between sets: both "from
// server" marks are -1, but one belongs to the method and the other to the interval.
TEST(NamedCodes, RtspClientKeepAliveAndTrace)
{
    // The mark -1 lies outside the method numbers 0 and 9. Zero could not serve as "no choice
    // made", because it already names OPTIONS.
    const NamedCode table[] = {
        {clientAliveMethodFromServer, -1}, {rtspAliveIntervalFromServer, -1},
        {rtspOptions, 0},                  {rtspGetParameter, 9},
        {clientTraceNormal, 1},            {clientTraceDebug, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
