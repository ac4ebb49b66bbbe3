// The SDP writer's track ids and process-wide options, the SDP's media
// kinds and directions, and the multicast settings tables a session reads.
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/SdpMaker.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, SdpMakerCodes)
{
    const NamedCode table[] = {
        {SdpTrack::video, 0},
        {SdpTrack::audio1, 1},
        {SdpTrack::audio2, 2},
        {SdpTrack::assist, 3},
        {SdpTrack::onvifMetadata, 4},
        {SdpTrack::backChannel, 5},
        {SdpTrack::unassigned, -1987},
        {SdpOptionDewarp, 0},
        {SdpOptionPayloadNames, 1},
        {SdpOptionBackChannelAudio, 2},
        {SdpOptionCustomEncrypt, 3},
        {Corsa::sdpMediaAudio, 0},
        {Corsa::sdpMediaVideo, 1},
        {Corsa::sdpMediaApplication, 3},
        {Corsa::sdpMediaUnknown, 5},
        {Corsa::sdpSendRecv, 0},
        {Corsa::sdpSendOnly, 1},
        {Corsa::sdpRecvOnly, 2},
        {CSvrSessionBase::multicastTableRtp, 0},
        {CSvrSessionBase::multicastTablePrivate, 1},
    };
    EXPECT_CODES(table);
}

} // namespace
