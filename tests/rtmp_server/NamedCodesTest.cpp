// The numbers behind the RTMP server's named codes: configuration ids,
// statistic types and the states its parts keep.
#include "Flumen/IRtmpSvr.h"
#include "Rtmp/Server/RtmpSessionManager.h"
#include "Rtmp/Server/RtmpSessionRecords.h"
#include "Rtmp/StreamSource/RtmpSourceSdp.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;

// The right-hand numbers are written out as literals, so renumbering a constant, say by putting a
// new one in the middle of a list, fails here instead of silently changing what callers pass.
TEST(RtmpServerCodes, ValuesAreTheInterfaces)
{
    // Both columns are plain int, so constants of several unrelated types can share one table;
    // each has to convert to int implicitly.
    const struct {
        int name;
        int value;
    } table[] = {
        {RtmpSvrConfigSndBuffer, 0},
        {RtmpSvrConfigStreamSinkCreateProc, 1},
        {RtmpSvrConfigUrlMapProc, 2},
        {RtmpSvrConfigFlowStatistics, 3},
        {RtmpSvrConfigTokenCheck, 4},
        {RtmpSvrConfigMaxWaiting, 5},
        {RtmpSvrConfigMaxSessions, 6},
        {RtmpSvrConfigFirstRequestSeconds, 7},
        {RtmpSvrConfigMaxPendingPerAddress, 8},
        {RtmpSvrConfigMaxSessionsPerAddress, 9},
        {RtmpSvrConfigMaxMediaMessageBytes, 10},
        {RtmpSvrConfigMaxHeldMegabytes, 11},
        {RtmpSvrConfigStreamStartSeconds, 12},
        {rtmpTokenWhenService, 0},
        {rtmpTokenRequired, 1},
        {rtmpTokenOff, 2},
        {rtmpStatisticSessionInfo, 0},
        {rtmpStatisticDataSrcRef, 1},
        {rtmpStopByUrl, 3},
        {RtmpSessionState::active, 0},
        {RtmpSessionState::closeRequested, 1},
        {RtmpSessionState::destroyed, 2},
        {RtmpUrlType::live, 0},
        {RtmpUrlType::playback, 1},
        {RtmpUrlType::none, 2},
        {RtmpManagerStatus::running, 0},
        {RtmpManagerStatus::closing, 1},
        {RtmpManagerStatus::cleanedUp, 2},
        {RtmpSourceInit::none, 0},
        {RtmpSourceInit::waiting, 1},
        {RtmpSourceInit::ready, 2},
        {RtmpSourceInit::failed, 3},
        {RtmpSourceInit::changed, 4},
    };
    // EXPECT lets the remaining rows run after a mismatch. A failure shows only the two numbers,
    // not which constant it was.
    for (const auto& row : table) EXPECT_EQ(row.name, row.value);
    // Sizes include padding, so a new, widened or reordered field can change them.
    // getStatisticInfo takes the record's size from its caller and refuses 39 for the 40-byte
    // statistic.
    EXPECT_EQ(sizeof(RtmpFlowStatConfig), 20u);
    EXPECT_EQ(sizeof(RtmpSessionStatistic), 40u);
    EXPECT_EQ(sizeof(IRtmpSvrSessionObserver::FlowInfo), 88u);
}
