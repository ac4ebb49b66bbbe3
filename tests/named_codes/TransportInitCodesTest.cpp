// The transport strategy's send modes and transport classes, and the ids
// the session reports and the host's stream records carry.
#include "Corsa/FlowNotifyStrategy.h"
#include "Corsa/TransportPolicy.h"
#include "Flumen/ISessionState.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

TEST(NamedCodes, TransportSendModesAndClasses)
{
    const NamedCode table[] = {
        {Corsa::sendModeAdaptive, 0},
        {Corsa::sendModeQueued, 1},
        {Corsa::sendModeLowLatencyBit, 2},
        {Corsa::transportClassUdtQuic, 0},
        {Corsa::transportClassStream, 1},
        {Corsa::transportClassDatagram, 2},
        {Corsa::flowByPeriod, 0},
        {Corsa::flowByBytes, 1},
        {Corsa::flowNoStrategy, 2},
        {Corsa::sendOptionStandard, 1},
        {Corsa::sendOptionPlaybackNoBlock, 5},
    };
    EXPECT_CODES(table);
}

TEST(NamedCodes, SessionReportIds)
{
    using namespace Ostrel::Flumen::SessionReport;
    const NamedCode table[] = {
        {transportTcp, 0},  {transportUdp, 1},        {transportUdt, 2},          {transportMulticast, 3},
        {transportTls, 7},  {transportQuic, 8},       {protocolRtsp, 2},          {protocolHttpPrivate, 5},
        {protocolRtspOverHttp, 6}, {protocolRtspOverWebSocket, 7}, {protocolPrivateUrlStyle, 9},
        {serviceLive, 1},   {servicePlayback, 2},     {serviceDownload, 3},       {serviceTalk, 4},
    };
    EXPECT_CODES(table);
}

} // namespace
