// The media relay's stream formats and RTP pack options as the host gives
// them, the UDP channel's transport-info kind and the JT/T 1078 packet
// data types.
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Flumen/MediaRelay.h"
#include "Tool/RelayEndCommon.h"
#include "Tool/Transformat/JT/RtpJTSeparator.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, MediaRelayCodes)
{
    const NamedCode table[] = {
        {RelayFormat::privateFrame, 0},          {RelayFormat::interleavedRtp, 2},
        {RelayFormat::tsOverRtp, 3},             {RelayFormat::psOverRtp, 4},
        {RelayFormat::datagram1440, 6},          {RelayFormat::ts, 7},
        {RelayFormat::jtt1078, 16},              {RelayFormat::lengthPrefixedRtp, 18},
        {RelayFormat::unframed, 99},             {RtpTcpHead::plain, 1},
        {RtpTcpHead::lengthPrefixed, 2},         {RtpMultiVideo::off, 0},
        {RtpMultiVideo::bySsrc, 1},              {RtpMultiVideo::bySsrcTrack1OnChannel0, 2},
        {Corsa::TransportInfo::kindSenderAddress, 1},
        {CRtpJTSeparator::dataVideoI, 0},        {CRtpJTSeparator::dataVideoP, 1},
        {CRtpJTSeparator::dataVideoB, 2},        {CRtpJTSeparator::dataAudio, 3},
        {CRtpJTSeparator::dataTransparent, 4},
        {RelayChannel::video, 0},                {RelayChannel::audio, 1},
        {RelayChannel::second, 3},
    };
    EXPECT_CODES(table);
}

} // namespace
