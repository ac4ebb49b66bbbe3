// The ICE candidate types, transports and address kinds of the WebRTC
// server, and the names they stand for in a candidate line.
#include "WebRtc/Protocol/Ice/RtcIce.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, IceCandidateCodes)
{
    const NamedCode table[] = {
        {CRtcIce::candidateHost, 0},  {CRtcIce::candidateSrflx, 1}, {CRtcIce::candidatePrflx, 2},
        {CRtcIce::candidateRelay, 3}, {CRtcIce::transportUdp, 0},   {CRtcIce::transportTcp, 1},
        {RtcAddressKind::ipv4, 4},    {RtcAddressKind::ipv6, 6},
    };
    EXPECT_CODES(table);
    EXPECT_EQ(std::string(CRtcIce::candidate_type_name(CRtcIce::candidateRelay)), "relay");
    EXPECT_EQ(CRtcIce::transport_id("TCP"), CRtcIce::transportTcp);
}

} // namespace
