// Source and engine event numbers, as sources raise them and sessions read them.
#include "Corsa/Events.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, StreamEvents)
{
    const NamedCode table[] = {
        {Corsa::streamEventInitSdpSuccess, 0},  {Corsa::streamEventInitSdpFailed, 1},
        {Corsa::streamEventInitSdpChange, 2},   {Corsa::streamEventFilePlayComplete, 3},
        {Corsa::streamEventInterException, 4},  {Corsa::streamEventEncryptChange, 8},
        {Corsa::streamEventPlayOver, 11},       {Corsa::streamEventSourceReady, 12},
        {Corsa::streamEventIgnored, 13},        {Corsa::streamEventInitSdpChanging, 14},
        {Corsa::streamEventContentChange, 16},  {Corsa::streamEventLiveOver, 17},
        {Corsa::streamEventEncryptFailed, 26},  {Corsa::streamEventDecryptFailed, 27},
        {Corsa::streamEventSleepCountdown, 28}, {Corsa::streamEventReqMsg, 29},
        {Corsa::streamEventRspMsg, 30},         {Corsa::streamEventTrace, 32},
        {Corsa::streamEventSinkEvent, 33},      {Corsa::streamEventDisconnect, 35},
        {Corsa::streamEventPtsJump, 36},
    };
    EXPECT_CODES(table);
}

TEST(NamedCodes, MediaEvents)
{
    const NamedCode table[] = {
        {Corsa::mediaEventException, 4},           {Corsa::mediaEventRtcpBye, 5},
        {Corsa::mediaEventPeerAlive, 6},           {Corsa::mediaEventRtcpPacket, 7},
        {Corsa::mediaEventMediaNotify, 9},         {Corsa::mediaEventDataReceived, 10},
        {Corsa::mediaEventSendStatistics, 15},     {Corsa::mediaEventContentChange, 16},
        {Corsa::mediaEventFirstVideoSent, 18},     {Corsa::mediaEventFirstIFrameReceived, 19},
        {Corsa::mediaEventDroppedFrames, 20},      {Corsa::mediaEventLostFrames, 21},
        {Corsa::mediaEventFrameDelay, 22},         {Corsa::mediaEventFirstAudioSent, 23},
        {Corsa::mediaEventFirstAudioReceived, 24}, {Corsa::mediaEventFlowReport, 25},
        {Corsa::mediaEventRecvStatistics, 34},
    };
    EXPECT_CODES(table);
}

TEST(NamedCodes, EventParameterKinds)
{
    const NamedCode table[] = {
        {Corsa::eventKindRtcpPacket, 1}, {Corsa::eventKindSendStatistics, 4}, {Corsa::eventKindLostFrames, 6},
        {Corsa::eventKindFrameDelay, 7}, {Corsa::eventKindFirstIFrame, 8},    {Corsa::eventKindAudioEncoding, 9},
    };
    EXPECT_CODES(table);
}

} // namespace
