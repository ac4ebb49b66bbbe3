// What crosses the private HTTP sources' and sinks' host interfaces: why a
// VOD stream ended, the option ids passed on to the host, and the media
// indexes of a source's SDP and frames.
#include "Corsa/ILiveStreamSource.h"
#include "Flumen/HttpOxHostInterfaces.h"
#include "Flumen/HttpOxMediaInterfaces.h"
#include "Flumen/ISessionState.h"
#include "Flumen/SdpMaker.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HttpOxHostCodes)
{
    const NamedCode table[] = {
        {VodEndReason::playCompleted, 0},              {VodEndReason::overCountdown, 1},
        {VodEndReason::invalidPacket, 2},              {IHttpLiveStream::optSourceValue, 1},
        {Corsa::ILiveStreamSource::optionHostValue, 3}, {IHttpStreamSink::optTalkType, 0},
        {SdpTrack::video, 0},                          {SdpTrack::audio1, 1},
        {SdpTrack::audio2, 2},                         {SdpTrack::assist, 3},
        {SdpTrack::onvifMetadata, 4},                  {SdpTrack::backChannel, 5},
        {SdpTrack::talkAudio, 6},                      {SdpTrack::talkVideo, 7},
        {SessionReport::serviceNone, 0},               {SessionReport::serviceLive, 1},
        {SessionReport::servicePlayback, 2},           {SessionReport::serviceDownload, 3},
        {SessionReport::serviceTalk, 4},
    };
    EXPECT_CODES(table);
}

} // namespace
